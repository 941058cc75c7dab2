#include "varnel/ui/controls/kav_painted_button.h"

#include "varnel/ui/kit/kav_theme.h"

#include <QKeyEvent>

namespace varnel::ui {

namespace {

bool isActivationKey(const QKeyEvent *event)
{
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
           (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

} // namespace

KavPaintedButton::KavPaintedButton(QWidget *parent) : QAbstractButton(parent), fade_(0, KavCurves::ease())
{
    connect(&fade_, &KavAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    kavRepaintOnThemeChange(this);
}

qreal KavPaintedButton::overFraction() const
{
    const qreal target = over_ ? 1 : 0;
    return from_ + (target - from_) * fade_.value();
}

void KavPaintedButton::setOver(bool over)
{
    if (over == over_)
        return;
    from_ = overFraction();
    over_ = over;
    fade_.start();
    update();
    emit overChanged(over_);
}

void KavPaintedButton::enterEvent(QEnterEvent *event)
{
    setOver(isEnabled());
    QAbstractButton::enterEvent(event);
}

void KavPaintedButton::leaveEvent(QEvent *event)
{
    setOver(false);
    QAbstractButton::leaveEvent(event);
}

void KavPaintedButton::keyPressEvent(QKeyEvent *event)
{
    // QAbstractButton answers Space itself; Enter and Return click at once, as a focused push
    // button does.
    if (isActivationKey(event)) {
        if (isEnabled() && !event->isAutoRepeat())
            click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void KavPaintedButton::keyReleaseEvent(QKeyEvent *event)
{
    if (isActivationKey(event)) {
        event->accept();
        return;
    }
    QAbstractButton::keyReleaseEvent(event);
}

void KavPaintedButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange) {
        if (!isEnabled())
            setDown(false);
        setOver(isEnabled() && underMouse());
        update();
    }
    QAbstractButton::changeEvent(event);
}

} // namespace varnel::ui
