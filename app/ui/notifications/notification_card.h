#pragma once
// The in-app notification card and the "Hide all" chip, painted by hand.
//
// The card (340 px wide, rounded, one-pixel border, soft shadow) shows from left to right an
// avatar circle with the first character of the sender's name, the name in bold on one line and
// the message on at most two lines, each cut with an ellipsis, and a round close button. A click
// anywhere but the close button is a tap. Peer text is only ever painted as plain text.
//
// The look sits in the constants block below until the kit's palette and metrics take over: the
// card tokens of both themes and the card's sizes, in one place.

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace varnel::ui {

// ---- look ---------------------------------------------------------------------------------------
struct NotificationCardColors {
    QColor cardBottom;    // card and chip background
    QColor cardBorder;    // their border
    QColor pressedBg;     // hover of the close button and the chip
    QColor text;          // the sender's name
    QColor textSecondary; // message, close icon, chip text
    QColor gradTop;       // avatar gradient
    QColor gradBottom;
    QColor avatarText; // the letter on the avatar
    QColor shadow;     // darkest step of the shadow

    static NotificationCardColors light();
    static NotificationCardColors dark();
};

struct NotificationCardMetrics {
    static constexpr int kWidth = 340; // the card itself, without its shadow
    static constexpr int kShadow = 10; // room for the shadow around the card
    static constexpr int kRadius = 14;
    static constexpr int kPadding = 12;
    static constexpr int kAvatar = 40;
    static constexpr int kGap = 12;       // avatar to text, text to close button
    static constexpr int kTextGap = 3;    // name to message
    static constexpr int kClose = 24;     // close button diameter
    static constexpr int kCloseInset = 8; // from the card's top and right edges
    static constexpr int kCloseCross = 8; // the cross inside it
    static constexpr int kTitlePx = 13;
    static constexpr int kBodyPx = 12;
    static constexpr qreal kBodyLineHeight = 1.45;
    static constexpr int kBodyLines = 2;
    static constexpr int kLetterPx = 18;
    static constexpr int kChipPx = 12;
    static constexpr int kChipHeight = 26;
    static constexpr int kChipPadding = 12;
    static constexpr int kCorner = 16; // the column's distance from the window's edges
    static constexpr int kSpacing = 8; // between cards, and above them to the chip
};
// -------------------------------------------------------------------------------------------------

// The letter on the avatar: the first user-perceived character of the trimmed name in upper
// case, "?" for a blank name.
QString avatarLetter(const QString &title);

class NotificationCard : public QWidget {
    Q_OBJECT

public:
    explicit NotificationCard(QWidget *parent = nullptr);

    // What the card shows; the widget is reused for later cards.
    void setContent(const QString &key, const QString &title, const QString &body);
    void setDark(bool dark);
    // 0 (gone) to 1 (in place): painted opacity; the host moves the card.
    void setAppearance(qreal appearance);

    const QString &key() const { return key_; }
    const QString &title() const { return title_; }
    const QString &body() const { return body_; }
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
    NotificationCardColors colors_ = NotificationCardColors::light();
    QFont titleFont_;
    QFont bodyFont_;
    QFont letterFont_;
    qreal appearance_ = 1;
    bool closeHovered_ = false;
    bool pressedOnClose_ = false;
};

class HideAllChip : public QWidget {
    Q_OBJECT

public:
    explicit HideAllChip(QWidget *parent = nullptr);

    void setText(const QString &text);
    const QString &text() const { return text_; }
    void setDark(bool dark);
    bool hovered() const { return hovered_; }

    QSize sizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString text_;
    QFont font_;
    NotificationCardColors colors_ = NotificationCardColors::light();
    bool hovered_ = false;
};

} // namespace varnel::ui
