/*
 * Keeps a stack of routes (dialogs, sheets, popups, toasts) on one widget laid over the host.
 * push() adds a route and open() shows, places and focuses it; finish(), pop(), Escape and a press
 * outside lead to close(), which hands the result to the waiters through markClosed(). The topmost
 * route that is not a toast decides how keys, presses, the scrim and the input mask behave.
 * KavTopLayers separately tracks registered widgets and tells which areas they cover over a given
 * target.
 */
#include "varnel/ui/kit/kav_overlay.h"

#include "varnel/ui/kit/kav_focus_ring.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_theme.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWindow>

#include <algorithm>

namespace varnel::ui {

namespace {

constexpr char kOverlayProperty[] = "varnelKavOverlay";

bool takesTypedText(const QWidget *widget)
{
    return qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QTextEdit *>(widget) ||
           qobject_cast<const QPlainTextEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget);
}

// The controls of `content` that Tab reaches, in the window's focus order.
QList<QWidget *> tabStops(QWidget *content)
{
    QList<QWidget *> stops;
    if ((content->focusPolicy() & Qt::TabFocus) && content->isEnabled() && !content->focusProxy())
        stops << content;
    // The focus chain is a ring through the whole window, so the walk ends on coming back to
    // `content` and keeps only its descendants. Widgets with a focus proxy are left out, since the
    // proxy is what takes the focus.
    for (QWidget *w = content->nextInFocusChain(); w && w != content; w = w->nextInFocusChain()) {
        if (content->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() &&
            w->isVisibleTo(content) && !w->focusProxy())
            stops << w;
    }
    return stops;
}

// Where a dialog's typing goes first: its first text field; none when it has none.
QWidget *firstField(QWidget *content)
{
    for (QWidget *stop : tabStops(content)) {
        if (takesTypedText(stop))
            return stop;
    }
    return nullptr;
}

} // namespace

// Every kind but a toast starts out closable by Escape and by a press outside it.
KavRoute::KavRoute(KavRouteKind kind, QWidget *content, QObject *parent)
    : QObject(parent), kind_(kind), content_(content), barrierDismissible_(kind != KavRouteKind::Toast),
      escapeDismissible_(kind != KavRouteKind::Toast)
{
}

KavRoute::~KavRoute()
{
    // Whoever waits for the result hears of the end, even when the overlay goes first.
    if (open_)
        markClosed(QVariant());
    // The route owns its content, so the widget goes with it.
    delete content_.data();
}

void KavRoute::finish(const QVariant &result)
{
    if (!open_)
        return;
    // On an overlay the close has to go through the overlay, which also drops the route from the
    // stack, gives the focus back and lays out the rest. It ends in markClosed() as well.
    if (overlay_) {
        overlay_->close(this, result);
        return;
    }
    markClosed(result);
}

void KavRoute::markClosed(const QVariant &result)
{
    // Cleared before anything is told, so a finish() called from a `closed` handler returns at
    // once and the result is reported once.
    open_ = false;
    result_ = result;
    // The waiters resume from the event loop: by then the overlay has finished closing, and a
    // route deleted meanwhile (or deleted right now, with its overlay) cannot drop them.
    for (const Waiter &waiter : std::exchange(waiters_, {})) {
        *waiter.slot = result;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle = waiter.handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    emit closed(result);
}

KavOverlay::KavOverlay(QWidget *host) : QWidget(host), host_(host)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    host->installEventFilter(this);
    KavFocusRing::install();
    // Stored on the top-level window so that of() finds the overlay from any widget in it. A
    // second overlay in the same window would take the first one's place here.
    host->window()->setProperty(kOverlayProperty, QVariant::fromValue(static_cast<QObject *>(this)));
    setGeometry(host->rect());
    hide();
    kavRepaintOnThemeChange(this);
}

KavOverlay::~KavOverlay()
{
    if (filteringKeys_)
        QCoreApplication::instance()->removeEventFilter(this);
    // The list is emptied before the routes are deleted: each open one emits `closed` on its way
    // out, and a handler that calls back into the overlay then finds no route to close.
    const std::vector<KavRoute *> routes = std::move(routes_);
    routes_.clear();
    for (KavRoute *route : routes)
        delete route;
}

KavOverlay *KavOverlay::of(const QWidget *widget)
{
    if (!widget)
        return nullptr;
    return qobject_cast<KavOverlay *>(widget->window()->property(kOverlayProperty).value<QObject *>());
}

KavRoute *KavOverlay::push(KavRoute *route)
{
    // From here the overlay owns the route; close() and replace() delete it later, and the
    // destructor deletes those still on the stack.
    route->setParent(this);
    route->overlay_ = this;
    routes_.push_back(route);
    open(route);
    emit routesChanged();
    return route;
}

// Closes the route pushed last, even if it is a toast. False means nothing was open.
bool KavOverlay::pop(const QVariant &result)
{
    if (routes_.empty())
        return false;
    close(routes_.back(), result);
    return true;
}

KavRoute *KavOverlay::replace(KavRoute *route)
{
    // The old route is taken off by hand instead of through close(), so the overlay does not hide
    // and drop its key filter in between, and routesChanged comes once, from push(). Its waiters
    // get an empty result.
    if (!routes_.empty()) {
        KavRoute *old = routes_.back();
        routes_.pop_back();
        if (old->content_)
            old->content_->hide();
        old->deleteLater();
        old->markClosed(QVariant());
    }
    return push(route);
}

KavRoute *KavOverlay::top() const
{
    return routes_.empty() ? nullptr : routes_.back();
}

// Resumes after markClosed() has stored the result in the waiter's slot. A route closed by a press
// outside, or by Escape without a handler of its own, yields an empty QVariant.
QCoro::Task<QVariant> KavOverlay::pushForResult(KavRoute *route)
{
    push(route);
    KavRoute::ResultAwaiter closing = route->result();
    const QVariant result = co_await closing;
    co_return result;
}

void KavOverlay::open(KavRoute *route)
{
    route->open_ = true;
    // Read before the content is shown and focused, or close() would have nothing behind the route
    // to return the focus to.
    route->focusBefore_ = QApplication::focusWidget();
    if (QWidget *content = route->content_) {
        // setParent() hides a widget, so show() has to follow it.
        content->setParent(this);
        content->show();
        content->raise();
    }
    show();
    raise();
    layoutRoutes();
    // A toast leaves the focus where it is, so a notice does not interrupt typing.
    if (route->kind_ != KavRouteKind::Toast && route->content_) {
        // A dialog or sheet that asks for typing gets it in its first field, so no key is lost.
        QWidget *field = route->kind_ == KavRouteKind::Dialog || route->kind_ == KavRouteKind::Sheet
                             ? firstField(route->content_)
                             : nullptr;
        if (field)
            field->setFocus(Qt::PopupFocusReason);
        else
            route->content_->setFocus(Qt::PopupFocusReason);
    }
    if (!filteringKeys_) {
        // An application filter sees Escape before the focused widget and before the window's
        // shortcuts, so the overlay answers it first.
        QCoreApplication::instance()->installEventFilter(this);
        filteringKeys_ = true;
    }
    update();
}

void KavOverlay::close(KavRoute *route, const QVariant &result)
{
    // A route no longer on the stack is ignored, which makes a second close harmless. It is erased
    // before anything else so that the layout and topModal() below no longer count it.
    const auto it = std::find(routes_.begin(), routes_.end(), route);
    if (it == routes_.end())
        return;
    routes_.erase(it);
    if (route->content_)
        route->content_->hide();
    // Toasts record the earlier focus too but did not take it, so giving it back could pull the
    // user out of a field entered since.
    if (route->focusBefore_ && route->kind_ != KavRouteKind::Toast)
        route->focusBefore_->setFocus(Qt::PopupFocusReason);
    // With no route left the overlay hides and stops filtering the application's keys; open()
    // installs the filter again.
    if (routes_.empty()) {
        hide();
        if (filteringKeys_) {
            QCoreApplication::instance()->removeEventFilter(this);
            filteringKeys_ = false;
        }
    } else {
        layoutRoutes();
    }
    update();
    // Deletion is deferred, so the route still exists while markClosed() emits its signal.
    route->deleteLater();
    route->markClosed(result);
    emit routesChanged();
}

// Returns true when the key is used up. With only toasts open it returns false, and Tab walks the
// window as usual.
bool KavOverlay::moveFocusInside(const QKeyEvent &key)
{
    const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
    const bool forward = key.key() == Qt::Key_Tab && mods == Qt::NoModifier;
    const bool backward = key.key() == Qt::Key_Backtab || (key.key() == Qt::Key_Tab && mods == Qt::ShiftModifier);
    KavRoute *modal = topModal();
    if ((!forward && !backward) || !modal || !modal->content_)
        return false;
    // A layer that stands above the overlay (a ringing call's card) keeps its own Tab order: the
    // keyboard is there because that layer is the top one.
    QWidget *focused = QApplication::focusWidget();
    // Climbs from the focused widget to the host's direct child that holds it. Qt keeps a widget's
    // children in stacking order, so a higher index than the overlay's means that layer lies above
    // it.
    if (QWidget *host = parentWidget(); focused && host && !isAncestorOf(focused)) {
        QWidget *layer = focused;
        while (layer && layer->parentWidget() != host)
            layer = layer->parentWidget();
        const QObjectList &stack = host->children();
        if (layer && layer->isVisible() && stack.indexOf(layer) > stack.indexOf(this))
            return false;
    }
    // Tab stays inside what is open on top: the window behind it is out of reach.
    const QList<QWidget *> stops = tabStops(modal->content_);
    // Nothing inside can take the focus, so the key is swallowed rather than let it move to the
    // window behind.
    if (stops.isEmpty())
        return true;
    const qsizetype at = stops.indexOf(focused);
    qsizetype next = 0;
    if (at >= 0)
        next = (at + (forward ? 1 : stops.size() - 1)) % stops.size();
    else if (backward)
        next = stops.size() - 1;
    stops.at(next)->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

// Popups count as modal here; toasts alone do not.
KavRoute *KavOverlay::topModal() const
{
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
        if ((*it)->kind_ != KavRouteKind::Toast)
            return *it;
    }
    return nullptr;
}

bool KavOverlay::handleEscape()
{
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
        KavRoute *route = *it;
        if (route->kind_ == KavRouteKind::Toast)
            continue;
        // A route that refuses Escape also shields what lies under it.
        if (!route->escapeDismissible_)
            return false;
        // The handler replaces the default close: the route stays open unless the handler closes
        // it.
        if (route->escapeHandler_) {
            // A copy: the handler may close the route, and its owner let it go.
            const std::function<void()> handler = route->escapeHandler_;
            handler();
            return true;
        }
        close(route, QVariant());
        return true;
    }
    return false;
}

// The application filter sees the events of every window, so keys meant for another window have to
// be told apart and left alone.
bool KavOverlay::ownsEvent(QObject *watched) const
{
    const QWidget *widget = qobject_cast<QWidget *>(watched);
    if (!widget) {
        // Key events reach the focus window first when no widget has focus.
        return watched == static_cast<QObject *>(window()->windowHandle());
    }
    return widget->window() == window();
}

bool KavOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // The overlay is in no layout and has to follow the host's size itself. Returning false lets
    // the host handle its own resize.
    if (watched == host_ && event->type() == QEvent::Resize) {
        setGeometry(host_->rect());
        layoutRoutes();
        return false;
    }
    const QEvent::Type type = event->type();
    if ((type == QEvent::ShortcutOverride || type == QEvent::KeyPress) && !routes_.empty() && ownsEvent(watched)) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (type == QEvent::KeyPress && moveFocusInside(*key))
            return true;
        // Only a plain Escape with a modal route open is taken; with just toasts showing, the key
        // goes on to the window.
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier || !topModal())
            return false;
        if (type == QEvent::ShortcutOverride) {
            // Claim the key so no window shortcut takes it; the key press that follows closes.
            event->accept();
            return true;
        }
        // A held Escape closes one route, not one per repeat.
        if (!key->isAutoRepeat())
            handleEscape();
        // Used up even when the route refuses Escape or the press is a repeat, so nothing behind
        // the route reacts to it.
        return true;
    }
    return false;
}

void KavOverlay::paintEvent(QPaintEvent *)
{
    const KavRoute *modal = topModal();
    // One scrim is painted for the top modal route, so stacked dialogs do not darken the window
    // twice.
    if (!modal || (modal->kind_ != KavRouteKind::Dialog && modal->kind_ != KavRouteKind::Sheet))
        return;
    QPainter p(this);
    p.fillRect(rect(), KavThemeController::instance().theme().scrim());
}

void KavOverlay::mousePressEvent(QMouseEvent *event)
{
    KavRoute *modal = topModal();
    if (!modal) {
        event->ignore();
        return;
    }
    event->accept();
    // A press on a route's own content that its widgets let pass is still inside it.
    for (KavRoute *route : routes_) {
        if (route->content_ && route->content_->geometry().contains(event->position().toPoint()))
            return;
    }
    // Only the top modal route closes per press. If it refuses, the press has still been accepted
    // and does not reach the window.
    if (modal->barrierDismissible_)
        close(modal, QVariant());
}

void KavOverlay::layoutRoutes()
{
    int toastOffset = 0;
    // Runs from newest to oldest so the newest toast sits lowest. If it is 40 high, the next one
    // is lifted by 40 + 8 = 48.
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
        int toastHeight = 0;
        placeRoute(*it, toastOffset, &toastHeight);
        if (toastHeight > 0)
            toastOffset += toastHeight + KavOverlayMetrics::kToastSpacing;
    }
    // Raised from oldest to newest, which leaves the last pushed route in front.
    for (KavRoute *route : routes_) {
        if (route->content_)
            route->content_->raise();
    }
    updateInputRegion();
}

void KavOverlay::placeRoute(KavRoute *route, int toastOffset, int *toastHeight)
{
    QWidget *content = route->content_;
    if (!content)
        return;
    if (route->fillsWindow_) {
        content->setGeometry(rect());
        return;
    }
    const int margin = KavOverlayMetrics::kEdgeMargin;
    const QRect area = rect().adjusted(margin, margin, -margin, -margin);
    QSize size = content->sizeHint().expandedTo(content->minimumSizeHint());
    size = size.boundedTo(area.size()).expandedTo(QSize(1, 1));
    // Bounding may have narrowed the content, and wrapped text then needs more height, so the
    // height is worked out again for the final width and capped at the area.
    if (content->hasHeightForWidth())
        size.setHeight(qMin(content->heightForWidth(size.width()), area.height()));
    QRect box(QPoint(0, 0), size);
    switch (route->kind_) {
    case KavRouteKind::Dialog:
        box.moveCenter(area.center());
        break;
    case KavRouteKind::Sheet:
        // At least 560 wide where the area allows: in a window 800 wide the area is 752, so a hint
        // of 300 becomes 560 with its left edge at 120. The sheet sits flush with the bottom,
        // without the edge margin.
        box.setWidth(qMin(area.width(), qMax(size.width(), KavOverlayMetrics::kSheetMaxWidth)));
        box.moveLeft((width() - box.width()) / 2);
        box.moveBottom(rect().bottom());
        break;
    case KavRouteKind::Popup: {
        const QRect anchor = route->anchor_.isValid() ? route->anchor_ : QRect(area.center(), QSize(1, 1));
        const int gap = KavOverlayMetrics::kPopupGap;
        // QRect::bottom() is the last row inside, hence the + 1: an anchor at y 100, 30 high, ends
        // at row 129, and the popup starts at 136 with six rows free.
        box.moveTopLeft(QPoint(anchor.left(), anchor.bottom() + 1 + gap));
        // Flips above the anchor only if it overflows below and fits above; otherwise the clamps
        // push it back inside.
        if (box.bottom() > rect().bottom() && anchor.top() - gap - box.height() >= 0)
            box.moveBottom(anchor.top() - 1 - gap);
        // qMax keeps the upper bound from falling under 0, as std::clamp requires, when the box is
        // larger than the overlay.
        box.moveLeft(std::clamp(box.left(), 0, qMax(0, width() - box.width())));
        box.moveTop(std::clamp(box.top(), 0, qMax(0, height() - box.height())));
        break;
    }
    case KavRouteKind::Toast:
        box.moveLeft((width() - box.width()) / 2);
        box.moveBottom(area.bottom() - toastOffset);
        *toastHeight = box.height();
        break;
    }
    content->setGeometry(box);
}

void KavOverlay::updateInputRegion()
{
    // With only toasts open, the window under the overlay stays usable around them.
    if (topModal() || routes_.empty()) {
        clearMask();
        return;
    }
    QRegion region;
    for (KavRoute *route : routes_) {
        if (route->content_)
            region += route->content_->geometry();
    }
    // Built from the contents' geometry, so it has to run after the routes are placed.
    setMask(region);
}

// ---- KavTopLayers -------------------------------------------------------------------------------

KavTopLayers &KavTopLayers::instance()
{
    // Parented to the application object, which therefore has to exist before the first call.
    static auto *layers = new KavTopLayers(QCoreApplication::instance());
    return *layers;
}

void KavTopLayers::add(QWidget *widget)
{
    std::erase_if(layers_, [](const QPointer<QWidget> &w) { return w.isNull(); });
    layers_.emplace_back(widget);
    widget->installEventFilter(this);
    // A widget's destroyed() comes before its guards clear: it leaves the list by its address.
    connect(widget, &QObject::destroyed, this, [this](QObject *gone) {
        std::erase_if(layers_, [gone](const QPointer<QWidget> &w) { return w.isNull() || w.data() == gone; });
        emit changed();
    });
    emit changed();
}

QRegion KavTopLayers::coverOver(const QWidget *target) const
{
    QRegion cover;
    if (!target)
        return cover;
    const QWidget *window = target->window();
    for (const QPointer<QWidget> &layer : layers_) {
        // A layer that contains the target is skipped, because it holds the target rather than
        // covering it.
        if (!layer || layer == target || layer->window() != window || !layer->isVisible() ||
            layer->isAncestorOf(target))
            continue;
        // Goes through window coordinates: a layer at (300, 50) over a target at (100, 20) lands
        // at (200, 30). The rectangles are not clipped to the target.
        const QPoint at = target->mapFrom(window, layer->mapTo(window, QPoint(0, 0)));
        cover += QRect(at, layer->size());
    }
    return cover;
}

bool KavTopLayers::eventFilter(QObject *watched, QEvent *event)
{
    // Only announces the change; the event itself still reaches the widget.
    if (kavMovesOrShows(*event))
        emit changed();
    return QObject::eventFilter(watched, event);
}

} // namespace varnel::ui
