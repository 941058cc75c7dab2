/*
 * Paints and runs the controls of the settings pages: selects, text inputs, ticks, check rows,
 * radios, group boxes, links and buttons, plus the wrappers that lay them out or make them inert.
 * The select, tick, check row and radio are driven by their owner: a click or key only reports the
 * wanted value through onChanged_, and the look changes when the owner calls setValue() or
 * setGroupValue(). Select and text input share one animated frame, fed by setState() on focus and
 * enabled changes. A select opens its menu as a route on the overlay, and the menu answers through
 * choose(). Content that ignores input is marked by properties on its root, which one shared event
 * filter looks up from each widget.
 */
#include "varnel/ui/settings/kav_settings_widgets.h"

#include "varnel/ui/kit/kav_accessible.h"
#include "varnel/ui/kit/kav_focus_ring.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_style.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/linking/kav_link_label.h"
#include "varnel/ui/settings/kav_settings_metrics.h"

#include <QAccessibleWidget>
#include <QChildEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace varnel::ui {

using M = KavSettingsControlMetrics;
using B = KavSettingsPaneMetrics;
using A = KavAccountMetrics;

namespace {

// The two ignore flags are dynamic properties set only on the root of ignoring content. Widgets
// below carry no copy and find them by walking up their parents.
const char kIgnorePointer[] = "kavSettingsIgnorePointer";
const char kIgnoreKeys[] = "kavSettingsIgnoreKeys";
// Holds a widget's own focus policy while its input is ignored. The property being present at all
// means that a policy is waiting to be restored.
const char kKeptFocusPolicy[] = "kavSettingsKeptFocusPolicy";

// Tells whether the widget itself or one of its ancestors has the property set to true. A property
// that was never set reads as an invalid QVariant, which toBool() turns into false, so unmarked
// widgets need no setup.
bool flaggedUp(const QWidget *widget, const char *property)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w->property(property).toBool())
            return true;
    }
    return false;
}

// One filter for every widget inside ignoring content: it keeps children added later in step
// and hands key presses on to the first ancestor that takes them.
class InputBlocker final : public QObject {
public:
    static InputBlocker &instance()
    {
        // Created on first use and never deleted, so the filter stays valid for widgets that are
        // destroyed late during shutdown.
        static auto *blocker = new InputBlocker;
        return *blocker;
    }

    // Brings a widget and its whole subtree in line with the flags above it. It can run repeatedly
    // on the same widgets, both when a flag flips and when a child is added, so each step has to
    // give the same result the second time.
    void apply(QWidget *widget)
    {
        // The filter ends up installed once however often this runs, and as the latest one it sees
        // events before filters installed earlier. It stays installed after input returns; the
        // flags are then read afresh for each key event.
        widget->removeEventFilter(this);
        widget->installEventFilter(this);
        // Looks at the ancestors too, not just this widget. With an inert wrapper around a group
        // box, enabling the group box again still gives true here, because the wrapper's flag is
        // found further up.
        const bool ignored = flaggedUp(widget, kIgnorePointer);
        widget->setAttribute(Qt::WA_TransparentForMouseEvents, ignored);
        // What the pointer cannot reach, Tab does not reach either; the control's own focus
        // policy comes back with the input.
        const QVariant kept = widget->property(kKeptFocusPolicy);
        // The policy is saved only when none is kept yet. Without that check a second pass would
        // save the NoFocus set by the first one, and a StrongFocus control would come back unable
        // to take focus.
        if (ignored && !kept.isValid()) {
            widget->setProperty(kKeptFocusPolicy, int(widget->focusPolicy()));
            widget->setFocusPolicy(Qt::NoFocus);
        } else if (!ignored && kept.isValid()) {
            widget->setFocusPolicy(Qt::FocusPolicy(kept.toInt()));
            // Setting an invalid QVariant removes a dynamic property, so the next time input is
            // ignored the then current policy is saved again.
            widget->setProperty(kKeptFocusPolicy, QVariant());
        }
        // Direct children only, since apply() recurses and each level handles its own.
        const QList<QWidget *> children = widget->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        for (QWidget *child : children)
            apply(child);
    }

protected:
    // Returning false lets the widget handle the event as usual; only key events under the keys
    // flag are held back.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        // A child added after the flags were set gets the same treatment as its siblings. Children
        // that are not widgets, such as layouts or effects, fail the cast and are skipped.
        case QEvent::ChildAdded:
            if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
                apply(child);
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto *widget = qobject_cast<QWidget *>(watched);
            const int key = static_cast<QKeyEvent *>(event)->key();
            // Tab and Backtab always pass, so focus that is already inside ignoring content can
            // still be moved out with the keyboard.
            const bool focusMove = key == Qt::Key_Tab || key == Qt::Key_Backtab;
            if (widget && !focusMove && flaggedUp(widget, kIgnoreKeys)) {
                // Not for this widget; its ancestors (the shell's Escape) still see it.
                event->ignore();
                return true;
            }
            break;
        }
        default:
            break;
        }
        return false;
    }
};

QColor focusRingColor(const KavColors &c)
{
    return KavColors::withOpacity(c.accent, M::kFocusRingAlpha);
}

// The open menu of a select: its options in order. One item is marked: the current value's on
// opening, then the one under the pointer or moved to with Up and Down; Enter or Space chooses it.
class SelectMenu final : public QWidget {
public:
    // The options are a copy taken on opening, and width is the select's own, so the menu lines up
    // with it. A current of -1 means that no item starts out marked.
    SelectMenu(KavSettingsSelect *select, KavSettingsSelect::Options options, int width, int current)
        : select_(select), options_(std::move(options)), width_(width), hovered_(current)
    {
        setObjectName(QStringLiteral("kavSettingsSelectMenu"));
        // Without tracking, move events arrive only while a button is held, and the mark would not
        // follow a hovering pointer.
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
        kavRepaintOnThemeChange(this);
    }
    QSize sizeHint() const override
    {
        return QSize(width_, int(options_.size()) * M::kMenuItemHeight + 2 * M::kMenuPadV);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half pixel inset puts the 1 pixel pen on pixel centres, which keeps the border sharp
        // and inside the widget.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(c.inputBorder, 1));
        p.setBrush(c.bgElevated);
        p.drawRoundedRect(box, M::kFieldRadius, M::kFieldRadius);
        p.setFont(KavType::sansStyle({.size = M::kTextPx}).font);
        for (int i = 0; i < options_.size(); ++i) {
            const QRect item = itemRect(i);
            if (i == hovered_) {
                p.setPen(Qt::NoPen);
                p.setBrush(c.hoverTint);
                p.drawRect(item);
            }
            p.setPen(c.text);
            p.drawText(item.adjusted(M::kFieldPadH, 0, -M::kFieldPadH, 0), Qt::AlignVCenter | Qt::AlignLeft,
                       options_[i].second);
        }
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        // Over the padding above or below the items indexAt() gives -1, which clears the mark, so
        // Enter then chooses nothing.
        const int index = indexAt(event->position().toPoint());
        if (index != hovered_) {
            hovered_ = index;
            update();
        }
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // With no options this is -1. Down can then mark index 0, but choose() turns down an index
        // outside the options.
        const int last = int(options_.size()) - 1;
        switch (event->key()) {
        case Qt::Key_Up:
            // Up from no mark starts at the last item and otherwise stops at the first; it does
            // not wrap. With 4 options, Up goes from -1 to 3, from 3 to 2, and from 0 stays at 0.
            mark(hovered_ < 0 ? last : qMax(0, hovered_ - 1));
            break;
        case Qt::Key_Down:
            // The mirror of Up: no mark starts at the first item, and the last item is where it
            // stops.
            mark(hovered_ < 0 ? 0 : qMin(last, hovered_ + 1));
            break;
        case Qt::Key_Home:
        case Qt::Key_PageUp:
            mark(0);
            break;
        case Qt::Key_End:
        case Qt::Key_PageDown:
            mark(last);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // Repeats from a held key are left out, so it takes a fresh press to choose. The event
            // is accepted below in either case and goes no further.
            if (hovered_ >= 0 && select_ && !event->isAutoRepeat())
                select_->choose(hovered_);
            break;
        default:
            // Keys the menu has no use for, Escape among them, are left to QWidget, which ignores
            // them so that they travel on to the parent.
            QWidget::keyPressEvent(event);
            return;
        }
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        const int index = indexAt(event->position().toPoint());
        // A release over the padding chooses nothing and leaves the menu open. Nothing is touched
        // after choose(), as that call finishes the route this menu belongs to.
        if (index >= 0 && select_)
            select_->choose(index);
    }

private:
    void mark(int index)
    {
        if (index != hovered_) {
            hovered_ = index;
            update();
        }
    }
    // Items are stacked without gaps below the top padding and span the full width. Painting and
    // hit testing both use this, so the marked row is the row that gets chosen.
    QRect itemRect(int i) const { return QRect(0, M::kMenuPadV + i * M::kMenuItemHeight, width(), M::kMenuItemHeight); }
    int indexAt(const QPoint &point) const
    {
        for (int i = 0; i < options_.size(); ++i) {
            if (itemRect(i).contains(point))
                return i;
        }
        return -1;
    }

    // A guarded pointer: it turns null if the select is destroyed while its menu is still around,
    // hence the checks before each choose().
    QPointer<KavSettingsSelect> select_;
    KavSettingsSelect::Options options_;
    int width_;
    // Index of the marked item, or -1 for none.
    int hovered_;
};

} // namespace

// Turns input for a widget and everything in it off or on. The pointer and focus policies always
// follow ignore; key events are held back only when keys is set as well. With ignore false both
// flags are cleared, whatever keys says.
void kavSettingsIgnoreInput(QWidget *widget, bool ignore, bool keys)
{
    widget->setProperty(kIgnorePointer, ignore);
    widget->setProperty(kIgnoreKeys, ignore && keys);
    // Must come after both properties are set, since apply() reads them while it walks the
    // subtree.
    InputBlocker::instance().apply(widget);
}

namespace {

// Mixes channel by channel, alpha included: t of 0 gives from and 1 gives to. A channel going from
// 0.2 to 0.6 at t 0.25 becomes 0.3.
QColor blend(const QColor &from, const QColor &to, qreal t)
{
    const auto mix = [t](float a, float b) { return a + (b - a) * float(t); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()),
                            mix(from.alphaF(), to.alphaF()));
}

// A button's labels take the window's roles, as they would in a plain widget: their colours
// are set on those.
void keepLabelRoles(QWidget *button)
{
    // QAbstractButton sets itself to the Button and ButtonText roles, and a child without a role
    // of its own inherits its parent's. Colours set on WindowText would then have no effect on the
    // label.
    button->setBackgroundRole(QPalette::Window);
    button->setForegroundRole(QPalette::WindowText);
}

} // namespace

// Draws the shared field box. enabled and focused are fractions from 0 to 1, not flags, so a frame
// can be painted part way through a fade. The painter's state is restored at the end for the
// caller's own drawing.
void paintKavSettingsFrame(QPainter &painter, const QRectF &box, qreal enabled, qreal focused)
{
    const KavColors &c = kav();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (focused > 0) {
        // The ring is a larger filled shape drawn first; the box then covers its middle and leaves
        // a band of the spread's width. The radius grows by the same amount, which keeps the two
        // corners concentric.
        const qreal s = M::kFocusRingSpread;
        painter.setPen(Qt::NoPen);
        painter.setOpacity(focused);
        painter.setBrush(focusRingColor(c));
        painter.drawRoundedRect(box.adjusted(-s, -s, s, s), M::kFieldRadius + s, M::kFieldRadius + s);
        painter.setOpacity(1);
    }
    const QRectF frame = box.adjusted(0.5, 0.5, -0.5, -0.5);
    // The enabled state picks the resting border and focus then pulls it towards the accent.
    // Enabled at 1 and focused at 0.5 gives a colour half way between inputBorder and accent.
    const QColor border = blend(blend(c.inputDisabledBorder, c.inputBorder, enabled), c.accent, focused);
    painter.setPen(QPen(border, 1));
    painter.setBrush(blend(c.inputDisabledBg, c.inputBg, enabled));
    painter.drawRoundedRect(frame, M::kFieldRadius, M::kFieldRadius);
    painter.restore();
}

// The look belongs to a frame widget that it repaints on every step of the fade; it draws nothing
// until that widget calls paint(). Both fractions share the one animation.
KavSettingsFrameLook::KavSettingsFrameLook(QWidget *frame) : frame_(frame), fade_(M::kDecorationMs, KavCurves::ease())
{
    connect(&fade_, &KavAnimation::valueChanged, frame_, qOverload<>(&QWidget::update));
}

// Interpolates between the fade's two ends. Going from 1 to 0 with the fade at 0.25, the fraction
// is 0.75.
qreal KavSettingsFrameLook::enabledFraction() const
{
    return enabledFrom_ + (enabledTo_ - enabledFrom_) * fade_.value();
}

qreal KavSettingsFrameLook::focusFraction() const
{
    return focusFrom_ + (focusTo_ - focusFrom_) * fade_.value();
}

// Starts a fade to a new state; calling it again with the state already aimed for does nothing, so
// a running fade is not restarted.
void KavSettingsFrameLook::setState(bool enabled, bool focused)
{
    const qreal enabledTo = enabled ? 1 : 0;
    // A disabled frame shows no focus, even if the widget still holds it.
    const qreal focusTo = enabled && focused ? 1 : 0;
    if (enabledTo == enabledTo_ && focusTo == focusTo_)
        return;
    const bool shown = frame_->isVisible();
    // Both starting points are read before the targets are replaced and the fade restarts, because
    // the fractions are computed from those. Focus lost at 0.4 thus fades from 0.4 to 0 without a
    // jump. On a hidden frame start and target are equal, so it appears in its final state with no
    // visible fade.
    enabledFrom_ = shown ? enabledFraction() : enabledTo;
    focusFrom_ = shown ? focusFraction() : focusTo;
    enabledTo_ = enabledTo;
    focusTo_ = focusTo;
    fade_.start();
    frame_->update();
}

void KavSettingsFrameLook::paint(QPainter &painter, const QRectF &box) const
{
    paintKavSettingsFrame(painter, box, enabledFraction(), focusFraction());
}

// ---- field, row ---------------------------------------------------------------------------------

KavSettingsField::KavSettingsField(const QString &label, QWidget *child, QWidget *parent)
    : QWidget(parent), child_(child)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, M::kFieldBottom);
    column->setSpacing(0);
    label_ = makeKavLinkLabel(label, M::kFieldLabelPx, KavWeight::regular, &KavColors::textSecondary, this);
    column->addWidget(label_);
    column->addSpacing(M::kFieldLabelGap);
    // The left alignment gives the child the width of its size hint instead of stretching it
    // across the column.
    column->addWidget(child, 0, Qt::AlignLeft);
    // The label is both painted and handed to the child as its accessible name; setLabel() has to
    // keep the two together.
    nameChild(label);
}

void KavSettingsField::setLabel(const QString &label)
{
    label_->setText(label);
    nameChild(label);
}

void KavSettingsField::nameChild(const QString &label)
{
    // A reader hears the field's control by the label painted over it.
    if (auto *input = qobject_cast<KavSettingsTextInput *>(child_))
        input->lineEdit()->setAccessibleName(label);
    else if (qobject_cast<KavSettingsSelect *>(child_))
        child_->setAccessibleName(label);
}

// The row takes over the children as their parent and positions them itself, without a QLayout.
KavSettingsRow::KavSettingsRow(QList<QWidget *> children, QWidget *parent)
    : QWidget(parent), children_(std::move(children))
{
    for (QWidget *child : children_)
        child->setParent(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// Flows the children from left to right in boxes of equal width, breaks into lines, and returns
// the total height. Measuring and placing share this one pass, so the height reported for a width
// matches what resizeEvent() lays out. With apply false nothing is moved.
int KavSettingsRow::place(int width, bool apply) const
{
    int x = 0, y = 0, line = 0;
    for (QWidget *child : children_) {
        const int w = M::kRowBoxWidth;
        // Wrapped content may need more height at the box width than its size hint says, so height
        // for width comes first.
        const int h = child->hasHeightForWidth() ? child->heightForWidth(w) : child->sizeHint().height();
        // The first box of a line never breaks, so a row narrower than one box still gets one box
        // per line instead of an empty line first. With boxes of 100 and gaps of 10, a width of
        // 210 holds two; the third would end at 320 and moves down.
        if (x > 0 && x + w > width) {
            x = 0;
            y += line;
            line = 0;
        }
        if (apply)
            child->setGeometry(x, y, w, h);
        x += w + M::kRowGap;
        // The tallest child sets the height of its line. No gap is added between lines.
        line = qMax(line, h);
    }
    return y + line;
}

int KavSettingsRow::heightForWidth(int width) const
{
    return place(width, false);
}

QSize KavSettingsRow::sizeHint() const
{
    // The width for all children on one line, with no gap after the last: three children need
    // three boxes and two gaps. An empty row would come out as minus one gap, which is raised to 0
    // below.
    const int width = int(children_.size()) * (M::kRowBoxWidth + M::kRowGap) - M::kRowGap;
    return QSize(qMax(0, width), place(width, false));
}

QSize KavSettingsRow::minimumSizeHint() const
{
    // One box wide is enough, since the other boxes can wrap below it.
    return QSize(M::kRowBoxWidth, 0);
}

void KavSettingsRow::resizeEvent(QResizeEvent *)
{
    place(width(), true);
}

// ---- select ------------------------------------------------------------------------------------

namespace {

// A select reads as a combo box: its field's label as the name, the shown option as the value.
class SelectInterface final : public QAccessibleWidget {
public:
    explicit SelectInterface(KavSettingsSelect *select) : QAccessibleWidget(select, QAccessible::ComboBox) {}
    KavSettingsSelect *select() const { return static_cast<KavSettingsSelect *>(widget()); }

    // The name falls back to the shown option when no field has given the select a name, so a
    // reader still has something to say.
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return select()->shownLabel();
        if (t == QAccessible::Name && select()->accessibleName().isEmpty())
            return select()->shownLabel();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.hasPopup = true;
        state.expandable = true;
        state.expanded = select()->isOpen();
        state.collapsed = !select()->isOpen();
        // The select keeps its own enabled flag apart from QWidget's enabled state, so the flag
        // has to be merged in for a reader to hear it as disabled.
        state.disabled = state.disabled || !select()->enabledFlag();
        return state;
    }
    QStringList actionNames() const override
    {
        return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &name) override
    {
        // Showing the menu and pressing do the same, and both go through toggle(). They therefore
        // also close an open menu and do nothing on a disabled select.
        if (name == showMenuAction() || name == pressAction())
            select()->toggle();
        else
            QAccessibleWidget::doAction(name);
    }
};

} // namespace

KavSettingsSelect::KavSettingsSelect(QWidget *parent) : QWidget(parent)
{
    // The static makes the registration run once, with the first select created; the comma
    // operator only gives it a value to store. Other object types get a null interface from the
    // factory.
    static const bool described = (kavRegisterAccessible("varnel::ui::KavSettingsSelect",
                                                         [](QObject *object) -> QAccessibleInterface * {
                                                             auto *select = qobject_cast<KavSettingsSelect *>(object);
                                                             return select ? new SelectInterface(select) : nullptr;
                                                         }),
                                   true);
    Q_UNUSED(described);
    kavSetOwnFocusLook(this);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(M::kFieldHeight);
    setMaximumWidth(M::kSelectWidth);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    kavRepaintOnThemeChange(this);
}

// Called by the owner to set the shown value; it does not call onChanged_, so an owner can call it
// from its handler without a loop.
void KavSettingsSelect::setValue(const QString &value)
{
    if (value_ == value)
        return;
    value_ = value;
    update();
    // Sent after value_ is replaced, because shownLabel() reads it and readers should hear the new
    // label.
    QAccessibleValueChangeEvent changed(this, shownLabel());
    QAccessible::updateAccessibility(&changed);
}

void KavSettingsSelect::setOptions(Options options)
{
    options_ = std::move(options);
    update();
}

void KavSettingsSelect::setEnabledFlag(bool enabled)
{
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // An open menu is closed along with the select, so no choice can be made from a disabled one.
    if (!enabled && route_)
        route_->finish();
    look_.setState(enabled_, hasFocus());
    update();
}

QString KavSettingsSelect::shownLabel() const
{
    for (const auto &[value, label] : options_) {
        if (value == value_)
            return label;
    }
    // A value that is not among the options is shown as it stands rather than as an empty field.
    // currentIndex() gives -1 for it, so the menu opens without a mark.
    return value_;
}

int KavSettingsSelect::currentIndex() const
{
    for (int i = 0; i < options_.size(); ++i) {
        if (options_[i].first == value_)
            return i;
    }
    return -1;
}

QSize KavSettingsSelect::sizeHint() const
{
    return QSize(M::kSelectWidth, M::kFieldHeight);
}

// Opens the menu, or closes it if it is open. Mouse, keyboard and accessibility actions all come
// through here, so the enabled check covers them together.
void KavSettingsSelect::toggle()
{
    if (!enabled_)
        return;
    if (isOpen()) {
        route_->finish();
        return;
    }
    // Without an overlay to host the route there is nowhere to show the menu, and the select stays
    // closed.
    KavOverlay *overlay = KavOverlay::of(this);
    if (!overlay)
        return;
    auto *route = new KavRoute(KavRouteKind::Popup, new SelectMenu(this, options_, width(), currentIndex()));
    // The anchor is the select's rectangle in the overlay's coordinates, reached by way of global
    // ones because the two widgets may sit far apart in the tree.
    route->setAnchor(QRect(overlay->mapFromGlobal(mapToGlobal(QPoint(0, 0))), size()));
    route_ = route;
    // Repaints when the route closes by any path, not only through toggle(). With the select as
    // context, the connection ends when the select is destroyed.
    connect(route, &KavRoute::closed, this, [this] { update(); });
    overlay->push(route);
    update();
}

// Takes the menu's answer as an index into options_; anything out of range is dropped and leaves
// the menu as it is.
void KavSettingsSelect::choose(int index)
{
    if (index < 0 || index >= options_.size())
        return;
    // Copied before the menu closes and the handler runs, since the handler may well replace the
    // options this string comes from.
    const QString chosen = options_[index].first;
    if (route_)
        route_->finish();
    // Also for the value already shown: the owner hears every choice.
    if (onChanged_) {
        // The handler runs from a local copy, so it may replace onChanged_ or even delete the
        // select without destroying the function being run. For the same reason nothing here
        // touches a member afterwards. The other controls call their handlers the same way.
        const std::function<void(const QString &)> onChanged = onChanged_;
        onChanged(chosen);
    }
}

void KavSettingsSelect::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    look_.paint(p, QRectF(rect()));
    const QRect inner = rect().adjusted(M::kFieldPadH, 0, -M::kFieldPadH, 0);
    // QRect::right() is the last pixel inside, hence the + 1 to put the arrow flush with the inner
    // edge. For an inner box covering 0 to 99 and an arrow of 16, x is 84 and the arrow covers 84
    // to 99.
    const QRect arrow(inner.right() - M::kArrowPx + 1, (height() - M::kArrowPx) / 2, M::kArrowPx, M::kArrowPx);
    const QFont font = KavType::sansStyle({.size = M::kTextPx}).font;
    p.setFont(font);
    p.setPen(enabled_ ? c.text : c.inputDisabledText);
    // The text ends where the arrow begins, and a longer label is cut there with an ellipsis.
    const QRect text = inner.adjusted(0, 0, -M::kArrowPx, 0);
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(font).elidedText(shownLabel(), Qt::ElideRight, text.width()));
    KavIcons::instance().paint(p, arrow, QStringLiteral("chevron-down"), c.textSecondary);
}

void KavSettingsSelect::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        toggle();
}

void KavSettingsSelect::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        toggle();
        return;
    }
    QWidget::keyPressEvent(event);
}

void KavSettingsSelect::focusInEvent(QFocusEvent *event)
{
    // The base class handler follows in both focus events; here only the fade of the frame is
    // started.
    look_.setState(enabled_, true);
    QWidget::focusInEvent(event);
}

void KavSettingsSelect::focusOutEvent(QFocusEvent *event)
{
    look_.setState(enabled_, false);
    QWidget::focusOutEvent(event);
}

// ---- text input ----------------------------------------------------------------------------------

KavSettingsTextInput::KavSettingsTextInput(int width, QWidget *parent) : QWidget(parent), width_(width)
{
    kavSetOwnFocusLook(this);
    setMaximumWidth(width);
    setFixedHeight(M::kFieldHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    edit_ = new QLineEdit(this);
    edit_->setFrame(false);
    edit_->setAutoFillBackground(false);
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    edit_->setFont(KavType::sansStyle({.size = M::kTextPx, .height = 1}).font);
    edit_->setTextMargins(0, 0, 0, 0);
    // Focus changes happen on the line edit, so the frame learns of them through this filter.
    edit_->installEventFilter(this);
    setFocusProxy(edit_);
    // textEdited is emitted for the user's edits but not for setText(), so a value set by the
    // owner is not reported back to it.
    connect(edit_, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (enabled_ && onChanged_) {
            const std::function<void(const QString &)> onChanged = onChanged_;
            onChanged(text);
        }
    });
    // The colours are copied into the line edit's palette, so a plain repaint would not bring in a
    // new theme; the whole look is applied again.
    connect(&KavThemeController::instance(), &KavThemeController::colorsChanged, this, [this] { applyLook(); });
    applyLook();
}

void KavSettingsTextInput::setValue(const QString &value)
{
    // A value that came back from typing is the buffer already: the caret stays.
    if (edit_->text() != value)
        edit_->setText(value);
}

void KavSettingsTextInput::setEnabledFlag(bool enabled)
{
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    applyLook();
}

void KavSettingsTextInput::setObscure(bool obscure)
{
    if (obscure_ == obscure)
        return;
    obscure_ = obscure;
    applyLook();
}

// Puts the flags and theme colours onto the line edit. It runs from the constructor, both setters
// and theme changes, and sets everything from the current state, so the order of those calls does
// not matter.
void KavSettingsTextInput::applyLook()
{
    const KavColors &c = kav();
    edit_->setReadOnly(!enabled_);
    edit_->setFocusPolicy(enabled_ ? Qt::StrongFocus : Qt::NoFocus);
    // Changing the policy does not take focus away from a widget that has it, so it is dropped
    // here. That comes before setState() below, which reads hasFocus().
    if (!enabled_ && edit_->hasFocus())
        edit_->clearFocus();
    edit_->setEchoMode(obscure_ ? QLineEdit::Password : QLineEdit::Normal);
    if (obscure_)
        kavEchoBullets(edit_);
    QPalette palette = edit_->palette();
    const QColor text = enabled_ ? c.text : c.inputDisabledText;
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Base, enabled_ ? c.inputBg : c.inputDisabledBg);
    palette.setColor(QPalette::Window, enabled_ ? c.inputBg : c.inputDisabledBg);
    palette.setColor(QPalette::Highlight, KavColors::withOpacity(c.accent, M::kFocusRingAlpha));
    palette.setColor(QPalette::HighlightedText, c.text);
    edit_->setPalette(palette);
    look_.setState(enabled_, edit_->hasFocus());
    update();
}

QSize KavSettingsTextInput::sizeHint() const
{
    return QSize(width_, M::kFieldHeight);
}

void KavSettingsTextInput::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    look_.paint(p, QRectF(rect()));
}

void KavSettingsTextInput::resizeEvent(QResizeEvent *)
{
    // Padding at the sides, and one pixel at top and bottom so that the line edit does not cover
    // the painted border.
    edit_->setGeometry(rect().adjusted(M::kFieldPadH, 1, -M::kFieldPadH, -1));
}

// Follows the line edit's focus for the frame and, while disabled, keeps mouse events from it.
// Focus events are only observed and still reach the line edit.
bool KavSettingsTextInput::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != edit_)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::FocusIn:
        look_.setState(enabled_, true);
        break;
    case QEvent::FocusOut:
        look_.setState(enabled_, false);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        // Read-only and unfocusable: no caret, no selection.
        if (!enabled_)
            return true;
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- tick, check, radio ----------------------------------------------------------------------------

KavSettingsTick::KavSettingsTick(QWidget *parent) : KavPaintedButton(parent)
{
    // The tick has a fixed size, so the mark can be centred from constants alone when painting.
    setFixedSize(M::kControlBox, M::kControlBox);
    // The box alone is no stop of the focus order; a check row around it is.
    setFocusPolicy(Qt::NoFocus);
    // Reports the opposite of the current value and leaves value_ alone. If the owner does not
    // answer with setValue(), the box stays as it was.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (enabled_ && onChanged_) {
            const std::function<void(bool)> onChanged = onChanged_;
            onChanged(!value_);
        }
    });
}

void KavSettingsTick::setValue(bool value)
{
    if (value_ != value) {
        value_ = value;
        update();
        // Only a real change is announced, and after value_ is updated, so a reader that asks back
        // gets the new state.
        kavAccessibleCheckedChanged(this);
    }
}

void KavSettingsTick::setEnabledFlag(bool enabled)
{
    if (enabled_ != enabled) {
        enabled_ = enabled;
        update();
    }
}

QSize KavSettingsTick::sizeHint() const
{
    return QSize(M::kControlBox, M::kControlBox);
}

void KavSettingsTick::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(enabled_ ? c.inputBorder : c.inputDisabledBorder, 1));
    p.setBrush(enabled_ ? c.inputBg : c.inputDisabledBg);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), M::kTickRadius, M::kTickRadius);
    if (value_) {
        // Half of the space left over centres the mark: a box of 18 with a mark of 12 would give
        // an inset of 3 on each side.
        const qreal inset = (M::kControlBox - M::kTickMark) / 2.0;
        KavIcons::instance().paint(p, QRectF(inset, inset, M::kTickMark, M::kTickMark), QStringLiteral("check"),
                                   c.accent, M::kTickStroke);
    }
}

// The whole row is the button and the tick inside it only shows the value. The row holds no value
// of its own but reads the tick's, so the two cannot differ.
KavSettingsCheck::KavSettingsCheck(const QString &label, QWidget *parent) : KavPaintedButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    keepLabelRoles(this);
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, M::kCheckPadV, 0, M::kCheckPadV);
    row->setSpacing(M::kLabelGap);
    tick_ = new KavSettingsTick(this);
    // Clicks on the box fall through to the row. Otherwise the tick, a button itself, would take
    // them, and it has no handler set here.
    tick_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(tick_, 0, Qt::AlignVCenter);
    label_ = makeKavLinkLabel(label, M::kTextPx, KavWeight::regular, &KavColors::text, this);
    label_->setWordWrap(true);
    row->addWidget(label_, 1);
    setAccessibleName(label);
    connect(this, &QAbstractButton::clicked, this, [this] { toggle(); });
}

void KavSettingsCheck::setLabel(const QString &label)
{
    label_->setText(label);
    setAccessibleName(label);
}

void KavSettingsCheck::setValue(bool value)
{
    if (tick_->value() == value)
        return;
    tick_->setValue(value);
    // The tick announces its own change in setValue(); the row is a separate accessible object and
    // the one that takes focus, so it announces too.
    kavAccessibleCheckedChanged(this);
}

void KavSettingsCheck::setEnabledFlag(bool enabled)
{
    enabled_ = enabled;
    tick_->setEnabledFlag(enabled);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
}

// Asks the owner for the opposite value. The enabled check is needed here because setEnabledFlag()
// does not disable the button itself, so it still emits clicked.
void KavSettingsCheck::toggle()
{
    if (!enabled_ || !onChanged_)
        return;
    const std::function<void(bool)> onChanged = onChanged_;
    onChanged(!tick_->value());
}

void KavSettingsCheck::paintEvent(QPaintEvent *)
{
    // The row paints only its focus tint; box and text are child widgets drawn on top of it.
    if (!hasFocus())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kav().hoverTint);
    p.drawRoundedRect(QRectF(rect()), M::kTickRadius, M::kTickRadius);
}

KavSettingsRadio::KavSettingsRadio(const QString &label, QString value, QWidget *parent)
    : KavPaintedButton(parent), value_(std::move(value))
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    keepLabelRoles(this);
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    // The left margin keeps the label clear of the circle, which paintEvent() draws straight onto
    // the button. The minimum height below makes sure that the circle's box fits.
    row->setContentsMargins(M::kControlBox + M::kLabelGap, 0, 0, 0);
    row->setSpacing(0);
    label_ = makeKavLinkLabel(label, M::kTextPx, KavWeight::regular, &KavColors::text, this);
    row->addWidget(label_, 1);
    setMinimumHeight(M::kControlBox);
    setAccessibleName(label);
    // Reports this radio's value even if it is already the selected one. The selection moves only
    // when the owner passes the new group value to the radios.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onChanged_) {
            const std::function<void(const QString &)> onChanged = onChanged_;
            onChanged(value_);
        }
    });
}

void KavSettingsRadio::setLabel(const QString &label)
{
    label_->setText(label);
    setAccessibleName(label);
}

void KavSettingsRadio::setGroupValue(const QString &groupValue)
{
    if (groupValue_ != groupValue) {
        // Taken before the group value changes, to tell whether this radio is affected. When the
        // group moves from the first radio to the second, those two announce a change, while a
        // third one stays silent.
        const bool was = isSelected();
        groupValue_ = groupValue;
        update();
        if (isSelected() != was)
            kavAccessibleCheckedChanged(this);
    }
}

void KavSettingsRadio::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centred in the space left by the layout margin, and half way down the button even when the
    // label makes it taller.
    const QPointF centre(M::kControlBox / 2.0, height() / 2.0);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(isSelected() ? c.accent : c.textSecondary, M::kRadioStroke));
    p.drawEllipse(centre, M::kRadioOuter, M::kRadioOuter);
    if (isSelected()) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.accent);
        p.drawEllipse(centre, M::kRadioInner, M::kRadioInner);
    }
    if (hasFocus()) {
        p.setPen(Qt::NoPen);
        p.setBrush(focusRingColor(c));
        p.drawEllipse(centre, M::kRadioOuter + M::kFocusRingSpread, M::kRadioOuter + M::kFocusRingSpread);
    }
}

// Only stacks the radios in the given order and takes them over as children. It does not link
// them, so the owner sets the group value on each radio.
KavSettingsRadioRow::KavSettingsRadioRow(QList<KavSettingsRadio *> radios, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, M::kRadioRowBottom);
    column->setSpacing(M::kRadioGap);
    for (KavSettingsRadio *radio : radios)
        column->addWidget(radio);
}

// ---- group box, hint, link ---------------------------------------------------------------------------

KavSettingsGroupBox::KavSettingsGroupBox(const QString &title, bool danger, QWidget *parent)
    : QWidget(parent), title_(title), danger_(danger)
{
    content_ = new QVBoxLayout(this);
    // The frame does not start at the widget's top: kGroupTop is kept free above it for the upper
    // half of the title. The content's margin therefore adds that strip to the padding, and
    // likewise kGroupBottom below.
    content_->setContentsMargins(M::kGroupPadH, M::kGroupTop + M::kGroupPadV, M::kGroupPadH,
                                 M::kGroupPadV + M::kGroupBottom);
    content_->setSpacing(0);
    kavRepaintOnThemeChange(this);
}

void KavSettingsGroupBox::setTitle(const QString &title)
{
    title_ = title;
    update();
}

void KavSettingsGroupBox::setEnabledFlag(bool enabled)
{
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    if (enabled) {
        // Setting a null effect also deletes the one installed before, so effects do not pile up
        // over repeated switches.
        setGraphicsEffect(nullptr);
    } else {
        auto *effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(M::kGroupDisabledOpacity);
        setGraphicsEffect(effect);
    }
    // The pointer and Tab are shut out, but with the last argument false key events are not held
    // back. Nested ignoring content inside keeps its own flags.
    kavSettingsIgnoreInput(this, !enabled, false);
}

// Used both for the box and for the block behind the title, so the block blends into the box.
QColor KavSettingsGroupBox::fill() const
{
    const KavColors &c = kav();
    return danger_ ? KavColors::composite(KavColors::withOpacity(c.danger, M::kGroupDangerFillAlpha), c.bgElevated)
                   : KavColors::composite(KavColors::withOpacity(c.bgElevated, M::kGroupFillAlpha), c.cardTop);
}

void KavSettingsGroupBox::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor border =
        danger_ ? KavColors::composite(KavColors::withOpacity(c.danger, M::kGroupDangerBorderAlpha), c.border)
                : c.border;
    const QRectF frame =
        QRectF(0, M::kGroupTop, width(), height() - M::kGroupTop - M::kGroupBottom).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(border, 1));
    p.setBrush(fill());
    p.drawRoundedRect(frame, M::kGroupRadius, M::kGroupRadius);
    if (title_.isEmpty())
        return;
    KavTextStyle style = KavType::sansStyle(
        {.size = M::kGroupTitlePx, .weight = KavWeight::bold, .height = 1, .letterSpacing = M::kGroupTitleSpacing});
    p.setFont(style.font);
    const QFontMetricsF metrics(style.font);
    const qreal w = metrics.horizontalAdvance(title_);
    const qreal h = M::kGroupTitlePx;
    // The title's middle lies on the frame's top line. With a top of 8 and a title of 12, the
    // rectangle runs from 2 to 14.
    const QRectF text(M::kGroupTitleX, M::kGroupTop - h / 2, w, h);
    // The line breaks around the title: a block of the fill on each side.
    p.fillRect(text.adjusted(-M::kGroupTitleBlockW, 0, M::kGroupTitleBlockW, 0), fill());
    p.setPen(danger_ ? c.danger : c.heading);
    // Two more pixels above and below give the glyphs room, as the rectangle is only as high as
    // the font's pixel size; growing both sides equally keeps the text centred.
    p.drawText(text.adjusted(0, -2, 0, 2), Qt::AlignVCenter | Qt::AlignLeft, title_);
}

namespace {

// A wrapped hint narrower than its column: a layout asks its height at the column's width, where
// it would count fewer lines than it draws at its own width and lose its last line.
class SettingsHintLabel final : public QLabel {
public:
    using QLabel::QLabel;
    // With a maximum width of 400 in a column of 700, a text of 600 would be measured as one line
    // but drawn as two. Asking at the smaller width gives the height of two.
    int heightForWidth(int width) const override { return QLabel::heightForWidth(qMin(width, maximumWidth())); }
};

} // namespace

QLabel *makeKavSettingsHint(const QString &text, QWidget *parent)
{
    auto *label = new SettingsHintLabel(parent);
    // Set before the text so that characters which look like markup are shown literally instead of
    // being taken as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(KavType::sansStyle({.size = M::kHintPx, .weight = KavWeight::regular}).font);
    setKavLinkLabelColor(label, &KavColors::textMuted);
    label->setWordWrap(true);
    // This is also the limit that heightForWidth() measures with.
    label->setMaximumWidth(M::kHintMaxWidth);
    label->setContentsMargins(0, M::kHintTop, 0, 0);
    return label;
}

KavSettingsLink::KavSettingsLink(const QString &label, std::function<void()> onTap, QWidget *parent)
    : KavPaintedButton(parent), onTap_(std::move(onTap))
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    keepLabelRoles(this);
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, M::kLinkTop, 0, 0);
    label_ = makeKavLinkLabel(label, M::kLinkPx, KavWeight::regular, &KavColors::link, this);
    label_->setWordWrap(false);
    QFont font = label_->font();
    font.setUnderline(true);
    label_->setFont(font);
    row->addWidget(label_);
    // The stretch takes the spare width, so the label stays at the left at its natural size and
    // its geometry covers just the text, which hitButton() relies on.
    row->addStretch(1);
    setAccessibleName(label);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onTap_) {
            const std::function<void()> onTap = onTap_;
            onTap();
        }
    });
}

void KavSettingsLink::setLabel(const QString &label)
{
    label_->setText(label);
    setAccessibleName(label);
}

// Only the label counts as the link. The empty space beside it and the margin above belong to the
// button but do not react to a click.
bool KavSettingsLink::hitButton(const QPoint &pos) const
{
    return label_->geometry().contains(pos);
}

KavSettingsButton::KavSettingsButton(const QString &label, Kind kind, QWidget *parent)
    : KavPaintedButton(parent), kind_(kind)
{
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(KavType::sansStyle({.size = B::kButtonPx, .weight = KavWeight::bold}).font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Rounds the text width up so that no glyph is cut: 61.2 counts as 62 before the padding. Short
// labels get the minimum width. The extra pixel of height is the line below the box that
// paintEvent() keeps free.
QSize KavSettingsButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const int w = int(std::ceil(metrics.horizontalAdvance(text()))) + 2 * B::kButtonPadH;
    return QSize(qMax(B::kButtonMinW, w), B::kButtonMinH + 1);
}

void KavSettingsButton::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Set on the painter once, so box, border and text fade alike.
    if (!isEnabled())
        p.setOpacity(B::kDisabledOpacity);
    // One pixel below the box for the highlight line.
    const QRectF box = QRectF(0, 0, width(), height() - 1).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool active = isEnabled() && (isOver() || isDown());
    if (kind_ == Kind::plain) {
        if (!active) {
            p.setPen(Qt::NoPen);
            p.setBrush(KavColors::withOpacity(Qt::white, B::kCancelHighlightAlpha));
            // The same shape one pixel lower, painted first; the box covers all but its bottom
            // edge, which remains as a thin highlight. The pressed or hovered look leaves it out.
            p.drawRoundedRect(box.translated(0, 1), B::kButtonRadius, B::kButtonRadius);
            QLinearGradient fill(box.topLeft(), box.bottomLeft());
            fill.setColorAt(0, c.buttonTop);
            fill.setColorAt(1, c.buttonBottom);
            p.setBrush(fill);
        } else {
            p.setBrush(c.pressedBg);
        }
        p.setPen(QPen(c.glossyBorder, 1));
        p.drawRoundedRect(box, B::kButtonRadius, B::kButtonRadius);
        p.setPen(c.text);
    } else if (kind_ == Kind::filled) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(B::kOkShadowBottom));
        p.drawRoundedRect(box.translated(0, 1), B::kButtonRadius, B::kButtonRadius);
        p.setBrush(c.gradient(box));
        p.setPen(QPen(c.glossyBorder, 1));
        p.drawRoundedRect(box, B::kButtonRadius, B::kButtonRadius);
        const KavShadow highlight = KavColors::glossyHighlight();
        p.setPen(QPen(highlight.color, 1));
        // Shortened by the radius at both ends, so the line stays between the rounded corners, one
        // pixel below the top edge.
        p.drawLine(box.topLeft() + QPointF(B::kButtonRadius, 1), box.topRight() + QPointF(-B::kButtonRadius, 1));
        if (active) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.hoverTint);
            // The tint goes over the finished button, so the gradient underneath still shows.
            p.drawRoundedRect(box, B::kButtonRadius, B::kButtonRadius);
        }
        p.setPen(c.onAccent);
    } else {
        // The remaining kind is drawn in the danger colour: a flat tint over the elevated
        // background that changes its alpha under the pointer, with metrics of its own.
        p.setBrush(KavColors::composite(
            KavColors::withOpacity(c.danger, active ? A::kButtonHoverAlpha : A::kButtonFillAlpha), c.bgElevated));
        p.setPen(QPen(KavColors::composite(KavColors::withOpacity(c.danger, A::kButtonBorderAlpha), c.border), 1));
        p.drawRoundedRect(box, A::kButtonRadius, A::kButtonRadius);
        p.setPen(c.danger);
    }
    if (hasFocus()) {
        // Each branch above leaves its text colour in the pen. The save and restore keep it for
        // drawText() below, which would otherwise use the ring's colour.
        p.save();
        p.setPen(QPen(focusRingColor(c), 2));
        p.setBrush(Qt::NoBrush);
        // The 2 pixel ring runs inside the border, with its radius reduced by the same pixel as
        // its inset.
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), B::kButtonRadius - 1, B::kButtonRadius - 1);
        p.restore();
    }
    p.setFont(font());
    p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text());
}

// This button goes by QWidget's real enabled state instead of a flag of its own, so the cursor
// follows the change event. That also covers a parent being disabled.
void KavSettingsButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange) {
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    KavPaintedButton::changeEvent(event);
}

// Wraps the child in a widget that is dimmed and deaf to input for good, and returns the wrapper,
// which takes the child over. The effect sits on the wrapper because a widget has room for one
// graphics effect only, and the child may use its own, as a disabled group box does.
QWidget *kavSettingsInert(QWidget *child, QWidget *parent)
{
    auto *wrap = new QWidget(parent);
    auto *column = new QVBoxLayout(wrap);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(child);
    auto *effect = new QGraphicsOpacityEffect(wrap);
    effect->setOpacity(M::kInertOpacity);
    wrap->setGraphicsEffect(effect);
    // Called once the child is inside, so this one pass reaches it. Key events are held back too,
    // but still travel on to the wrapper's ancestors.
    kavSettingsIgnoreInput(wrap, true, true);
    wrap->setObjectName(QStringLiteral("kavSettingsInert"));
    return wrap;
}

} // namespace varnel::ui
