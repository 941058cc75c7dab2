/*
 * Puts a window back where it was last time and stores its place as it changes. init loads the
 * saved data, lets resolve fit it to the screen area, applies the result and only then starts to
 * watch the window's events. Each move, resize or state change schedules a delayed save through
 * one timer. resetToDefault works apart from any instance: it clears the store and centres the
 * window.
 */
#include "varnel/ui/geometry/window_geometry.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace varnel::ui {

namespace {

// std::clamp with the bounds of a side that may be smaller than its minimum: the upper bound
// wins, as the area is what the window must fit.
qreal clampTo(qreal value, qreal low, qreal high)
{
    // std::max comes last, so `low` is the result if it exceeds `high`. The callers here keep the
    // bounds in order by first capping a minimum to the size of the area.
    return std::max(low, std::min(value, high));
}

QRectF primaryScreenArea()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    // Prefers the area without task bars and docks, and takes the whole screen when the platform
    // reports none. With no screen at all the empty rectangle above makes availableRect use its
    // fallback.
    const QRect visible = screen->availableGeometry();
    return visible.isValid() ? QRectF(visible) : QRectF(screen->geometry());
}

} // namespace

WindowGeometry::WindowGeometry(UiPrefsStore store, QWidget *window, sorvo::Clock &clock, ScreenArea screen)
    : store_(std::move(store)), window_(window), screen_(std::move(screen)), saveTimer_(clock.createTimer())
{
}

WindowGeometry::~WindowGeometry()
{
    // Ends the lifetime first, so an init still waiting for the store finds its guard false and
    // stops. The filter is removed only if init got far enough to install it.
    lifetime_.end();
    if (window_ && listening_)
        window_->removeEventFilter(this);
}

// A given `screen` function replaces the primary screen. An area without width or height, from
// either source, is exchanged for fallbackArea().
QRectF WindowGeometry::availableRect(const ScreenArea &screen)
{
    const QRectF area = screen ? screen() : primaryScreenArea();
    if (area.width() > 0 && area.height() > 0)
        return area;
    return fallbackArea();
}

// Centres the default size, cut down to the area if that is smaller. In an area that starts at 100
// and is 1000 wide, a width of 600 gives a left edge of 300.
QRectF WindowGeometry::defaultBounds(const QRectF &available)
{
    const qreal width = clampTo(kDefaultWidth, 0, available.width());
    const qreal height = clampTo(kDefaultHeight, 0, available.height());
    return {available.left() + (available.width() - width) / 2, available.top() + (available.height() - height) / 2,
            width, height};
}

WindowTarget WindowGeometry::resolve(const std::optional<WindowGeometryData> &saved, const QRectF &available)
{
    if (!saved)
        return {defaultBounds(available), false};
    // On an area smaller than the minimum, the minimum shrinks to the area, which keeps the bounds
    // below in order.
    const qreal minWidth = clampTo(kMinimumWidth, 0, available.width());
    const qreal minHeight = clampTo(kMinimumHeight, 0, available.height());
    const qreal width = clampTo(saved->w, minWidth, available.width());
    const qreal height = clampTo(saved->h, minHeight, available.height());
    // More than kVisibleOverlap must reach into the area from each side, measured with the clamped
    // size. A window saved at x 2500 on a second screen fails this in an area that ends at 1920:
    // it gets the default bounds but keeps its maximized state.
    const bool visible =
        saved->x + width > available.left() + kVisibleOverlap && saved->x < available.right() - kVisibleOverlap &&
        saved->y + height > available.top() + kVisibleOverlap && saved->y < available.bottom() - kVisibleOverlap;
    if (!visible)
        return {defaultBounds(available), saved->maximized};
    // Moves a partly hidden window fully inside. With an area from 0 to 1920 and a width of 800, a
    // saved x of 1500 becomes 1120.
    const qreal left = clampTo(saved->x, available.left(), available.right() - width);
    const qreal top = clampTo(saved->y, available.top(), available.bottom() - height);
    return {QRectF(left, top, width, height), saved->maximized};
}

QCoro::Task<> WindowGeometry::init()
{
    if (initialized_)
        co_return;
    // Set before the first wait, so a second call during loading returns at once.
    initialized_ = true;
    if (!window_)
        co_return;
    const QRectF available = availableRect(screen_);
    window_->setMinimumSize(qRound(clampTo(kMinimumWidth, 0, available.width())),
                            qRound(clampTo(kMinimumHeight, 0, available.height())));

    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<std::optional<WindowGeometryData>> loading = store_.loadWindowGeometry();
    const std::optional<WindowGeometryData> saved = co_await loading;
    // This object may be gone after the wait, so the guard is asked before the member window_ is
    // touched. `saved` and `available` live in the coroutine and stay valid.
    if (!guard || !window_)
        co_return;

    const WindowTarget target = resolve(saved, available);
    // Restoring must not count as a change by the user: scheduleSave returns while this is set,
    // and the event filter is installed only afterwards.
    restoring_ = true;
    // The normal bounds go in before the maximized state, so that leaving that state has a size to
    // return to.
    window_->setGeometry(target.bounds.toRect());
    if (target.maximize)
        window_->setWindowState(window_->windowState() | Qt::WindowMaximized);
    restoring_ = false;
    window_->installEventFilter(this);
    listening_ = true;
}

QCoro::Task<> WindowGeometry::resetToDefault(UiPrefsStore store, QWidget *window, ScreenArea screen)
{
    // The window can be closed while the store is cleared; the QPointer then turns null and the
    // rest is skipped.
    const QPointer<QWidget> target(window);
    QCoro::Task<> clearing = store.clearWindowGeometry();
    co_await clearing;
    if (!target)
        co_return;
    const QRectF available = availableRect(screen);
    // Leaves the maximized state first, so the default bounds apply to a normal window.
    if (target->isMaximized())
        target->setWindowState(target->windowState() & ~Qt::WindowMaximized);
    target->setGeometry(defaultBounds(available).toRect());
}

// Only watches: the event goes on to the base class and the window still handles it itself.
bool WindowGeometry::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            scheduleSave();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowGeometry::scheduleSave()
{
    // Ignores changes before init and those that init makes itself.
    if (!initialized_ || restoring_)
        return;
    // The timer belongs to this object and dies with it, so its shot never outlives `this`.
    saveTimer_->start(kSaveDebounce, [this] { save(); });
}

void WindowGeometry::save()
{
    if (!window_)
        return;
    const QRect bounds = window_->geometry();
    const WindowGeometryData data{qreal(bounds.x()), qreal(bounds.y()), qreal(bounds.width()), qreal(bounds.height()),
                                  window_->isMaximized()};
    // Announced before the write begins, so a listener cannot take it as proof that the data is
    // stored.
    emit saved(data);
    // The store's save keeps its own copy of the path and runs to the end by itself.
    store_.saveWindowGeometry(data);
}

} // namespace varnel::ui
