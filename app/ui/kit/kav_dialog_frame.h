#pragma once
// The box of an in-window dialog as the theme draws it: bgElevated on a soft shadow, a radius-14
// outline of border, the title (15 px bold, text) and an optional message (12 px,
// textSecondary), then whatever the dialog puts in body(), then its buttons right-aligned in
// actions(). Push it on the overlay as a Dialog route.
//
// Title and message are plain text (never markup), drawn by the frame itself so they follow a
// theme change frame by frame.

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QBoxLayout;
class QPainter;
class QHBoxLayout;
class QVBoxLayout;

namespace varnel::ui {

// A bottom sheet's ground over the whole of `rect`: bgElevated with a 1 px border line, the top
// corners rounded by `radius`, the bottom ones running past the edge.
void paintKavBottomSheet(QPainter &painter, const QRect &rect, qreal radius);

class KavDialogFrame : public QWidget {
    Q_OBJECT
public:
    explicit KavDialogFrame(const QString &title, QWidget *parent = nullptr);

    void setMessage(const QString &message);
    QString message() const { return message_; }
    QString title() const { return title_; }

    QVBoxLayout *body() const { return body_; }
    QHBoxLayout *actions() const { return actions_; }
    // Where the title and the message are drawn.
    QWidget *textBlock() const;

    // The width the dialog asks for, its shadow included; 0 (the default) takes its content's,
    // between the theme's bounds. Its height hint is always the height at that width.
    void setPreferredWidth(int width);

    // What Enter does when no button has the focus: clicks this button (while it is shown and
    // enabled). Enter on a focused button clicks that button, as a focused push button does.
    void setDefaultButton(QAbstractButton *button);
    QAbstractButton *defaultButton() const { return default_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    class TextBlock;

    QString title_;
    QString message_;
    TextBlock *text_;
    QVBoxLayout *body_;
    QHBoxLayout *actions_;
    int preferredWidth_ = 0;
    QPointer<QAbstractButton> default_;
};

} // namespace varnel::ui
