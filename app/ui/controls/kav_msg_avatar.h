#pragma once
// The round avatar of message rows, the chat header and the forward dialog: the main gradient
// for the own side, else the sheet colour; a bookmark for the self chat, a hash for a group,
// otherwise the initial.

#include <QWidget>

namespace varnel::ui {

class KavMsgAvatar final : public QWidget {
    Q_OBJECT
public:
    KavMsgAvatar(QString initial, bool own, bool bookmark, bool hash, qreal diameter, QWidget *parent = nullptr);

    void setInitial(const QString &initial);
    // 13 px text above 32 px of diameter, 12 px otherwise.
    static qreal initialSize(qreal diameter);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString initial_;
    bool own_;
    bool bookmark_;
    bool hash_;
    qreal diameter_;
};

} // namespace varnel::ui
