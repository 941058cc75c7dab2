#pragma once
// A short notice as a toast card on the window's overlay: one line of plain text on the elevated
// background, framed and rounded. The composer's notices and the attachment opener's use it.

#include <QLabel>
#include <QString>

namespace varnel::ui {

struct KavNoticeMetrics {
    static constexpr qreal kTextSize = 13;
    static constexpr int kPadH = 14, kPadV = 9;
    static constexpr qreal kRadius = 10;
};

class KavNoticeCard final : public QLabel {
    Q_OBJECT
public:
    // The text is shown as plain text.
    explicit KavNoticeCard(const QString &text, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace varnel::ui
