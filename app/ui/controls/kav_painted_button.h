#pragma once
// The base under every painted clickable control. It keeps the pointer state (isOver()), the
// press (isDown(), from QAbstractButton), a hover fraction eased on the kit's animation clock,
// and activation by Space, Enter or Return while focused; `clicked` comes from QAbstractButton.
// A subclass only says what it paints from those states.
//
// Disabled, the button is never over, never down and never clicks; enabled again, it is over if
// the pointer is. The fraction jumps under reduced motion and with a duration of 0
// (the default), so a plain hover costs no frames.
//
// Assistive technology hears the button by its accessible name, else its text, else its tooltip
// (an icon button's only words), with the role and check mark the subclass gives. GUI thread only.

#include "varnel/ui/kit/kav_animation.h"

#include <QAbstractButton>
#include <QAccessible>

#include <optional>

namespace varnel::ui {

class KavPaintedButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit KavPaintedButton(QWidget *parent = nullptr);

    // The pointer is over the (enabled) button.
    bool isOver() const { return over_; }
    // 0 while the pointer is away, 1 while it is over, eased between over hoverDuration().
    qreal overFraction() const;
    // The ease of the fraction, in ms; 0 switches at once.
    void setHoverDuration(int ms) { fade_.setDuration(ms); }
    int hoverDuration() const { return fade_.duration(); }
    // The ease of the fraction (the look's ease by default).
    void setHoverCurve(const QEasingCurve &curve) { fade_.setCurve(curve); }

    // What the control is to assistive technology, and its check mark when it has one.
    virtual QAccessible::Role accessibleRole() const { return QAccessible::Button; }
    virtual std::optional<bool> accessibleChecked() const { return std::nullopt; }

signals:
    void overChanged(bool over);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setOver(bool over);

    KavAnimation fade_;
    bool over_ = false;
    qreal from_ = 0;
};

} // namespace varnel::ui
