#pragma once
// The outline button of the options window's encryption tab, whose "Link a device…" starts the
// device-link flows. GUI thread only.

#include <QAbstractButton>

namespace varnel::ui {

// The outline button of the options window: bgElevated inside a 1 px border, a bold label.
class KavOptionsOutlineButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit KavOptionsOutlineButton(const QString &label, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool hovered_ = false;
};

} // namespace varnel::ui
