#pragma once
// The in-app notification card and the "Hide all" chip, painted by hand.
//
// The card (340 px wide, rounded, one-pixel border, soft shadow) shows from left to right an
// avatar circle with the first character of the sender's name, the name in bold on one line and
// the message on at most two lines, each cut with an ellipsis, and a round close button. A card
// that stands for more than one message of its chat says how many in a pill after the name. A
// click anywhere but the close button is a tap. Peer text is only ever painted as plain text.
//
// Colours, sizes and type come from the kit (kav(), KavNotificationMetrics, KavType); both
// widgets repaint when the theme moves.

#include "varnel/ui/controls/kav_painted_button.h"

#include <QFont>
#include <QString>
#include <QWidget>

namespace varnel::ui {

// The letter on the avatar: the first user-perceived character of the trimmed name in upper
// case, "?" for a blank name.
QString avatarLetter(const QString &title);

class KavNotificationCard : public QWidget {
    Q_OBJECT

public:
    explicit KavNotificationCard(QWidget *parent = nullptr);

    // What the card shows; the widget is reused for later cards.
    void setContent(const QString &key, const QString &title, const QString &body, int count = 1);
    // 0 (gone) to 1 (in place): painted opacity; the host moves the card.
    void setAppearance(qreal appearance);

    const QString &key() const { return key_; }
    const QString &title() const { return title_; }
    const QString &body() const { return body_; }
    int count() const { return count_; }
    bool closeHovered() const { return closeHovered_; }
    // The close button in widget coordinates.
    QRect closeRect() const;
    // Card height for the current text (the widget adds the shadow margin).
    int cardHeight() const;

    QSize sizeHint() const override;

signals:
    void tapped();
    void closeClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QRect cardRect() const;
    QStringList bodyLines(int width) const;
    void setCloseHovered(bool hovered);

    QString key_;
    QString title_;
    QString body_;
    int count_ = 1;
    QFont titleFont_;
    QFont countFont_;
    QFont bodyFont_;
    QFont letterFont_;
    qreal appearance_ = 1;
    bool closeHovered_ = false;
    bool pressedOnClose_ = false;
};

class KavHideAllChip : public KavPaintedButton {
    Q_OBJECT

public:
    explicit KavHideAllChip(QWidget *parent = nullptr);

    // The label; the chip takes its size from it.
    void setText(const QString &text);
    bool hovered() const { return isOver(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont font_;
};

} // namespace varnel::ui
