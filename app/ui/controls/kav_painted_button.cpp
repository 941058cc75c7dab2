/*
 * Turns pointer, key and enabled-state events into one hover flag, an eased hover fraction and
 * clicks, and describes the button to assistive technology. Hover changes pass through setOver(),
 * which restarts the fade and emits overChanged(). Keys and accessible actions both end in
 * click(), so a subclass or listener has one activation path. The accessible interface keeps no
 * state and asks the button each time.
 */
#include "varnel/ui/controls/kav_painted_button.h"

#include "varnel/ui/kit/kav_accessible.h"
#include "varnel/ui/kit/kav_theme.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QTextDocumentFragment>

namespace varnel::ui {

namespace {

// Keypad Enter carries KeypadModifier, so that bit is masked out. With Ctrl, Shift or Alt held the
// key is no activation and goes on to the base class.
bool isActivationKey(const QKeyEvent *event)
{
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
           (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

class PaintedButtonInterface final : public QAccessibleWidget {
public:
    explicit PaintedButtonInterface(KavPaintedButton *button) : QAccessibleWidget(button, QAccessible::Button) {}

    KavPaintedButton *button() const { return static_cast<KavPaintedButton *>(widget()); }

    QAccessible::Role role() const override { return button()->accessibleRole(); }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // An empty optional leaves the state untouched, while a held false still marks the button
        // checkable, only unchecked.
        if (const std::optional<bool> checked = button()->accessibleChecked()) {
            state.checkable = true;
            state.checked = *checked;
        }
        state.pressed = button()->isDown();
        return state;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            if (!button()->accessibleName().isEmpty())
                return button()->accessibleName();
            QString text = button()->text();
            text.remove(QLatin1Char('&'));
            return text.isEmpty() ? button()->toolTip() : text;
        }
        // A tooltip is read as its words, not its markup, and not twice when it already names
        // the button.
        if (t == QAccessible::Description && button()->accessibleDescription().isEmpty()) {
            QString tip = button()->toolTip();
            if (Qt::mightBeRichText(tip))
                tip = QTextDocumentFragment::fromHtml(tip).toPlainText();
            return tip == text(QAccessible::Name) ? QString() : tip;
        }
        return QAccessibleWidget::text(t);
    }

    // A check or radio reads as one control: its tick and label are its picture.
    int childCount() const override { return checkable() ? 0 : QAccessibleWidget::childCount(); }
    // Must agree with childCount(): a client told there are no children must not be handed one.
    QAccessibleInterface *child(int index) const override
    {
        return checkable() ? nullptr : QAccessibleWidget::child(index);
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (button()->isEnabled())
            names.prepend(checkable() ? toggleAction() : pressAction());
        return names;
    }

    void doAction(const QString &name) override
    {
        if (button()->isEnabled() && (name == pressAction() || name == toggleAction())) {
            button()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    bool checkable() const { return button()->accessibleChecked().has_value(); }
};

} // namespace

KavPaintedButton::KavPaintedButton(QWidget *parent) : QAbstractButton(parent), fade_(0, KavCurves::ease())
{
    // The static initialiser registers the factory once, when the first button is built. The comma
    // expression only gives it a value to store.
    static const bool described =
        (kavRegisterAccessible("varnel::ui::KavPaintedButton",
                               [](QObject *object) -> QAccessibleInterface * {
                                   auto *button = qobject_cast<KavPaintedButton *>(object);
                                   return button ? new PaintedButtonInterface(button) : nullptr;
                               }),
         true);
    Q_UNUSED(described);
    connect(&fade_, &KavAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    kavRepaintOnThemeChange(this);
}

qreal KavPaintedButton::overFraction() const
{
    // The fade runs from where the last one stopped. Leaving at 0.4, with the fade halfway, gives
    // 0.4 + (0 - 0.4) * 0.5 = 0.2.
    const qreal target = over_ ? 1 : 0;
    return from_ + (target - from_) * fade_.value();
}

void KavPaintedButton::setOver(bool over)
{
    if (over == over_)
        return;
    // Read before over_ flips and the fade restarts, since overFraction() depends on both; taken
    // later, the hover would jump when reversed midway.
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
        // Holding the key clicks once. Repeats are still accepted, so they don't travel on to a
        // parent.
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
        // A pointer already resting on the button sends no enter event when it is enabled, so
        // underMouse() is asked instead.
        setOver(isEnabled() && underMouse());
        update();
    }
    QAbstractButton::changeEvent(event);
}

} // namespace varnel::ui
