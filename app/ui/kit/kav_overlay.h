#pragma once
// The overlay layer: one transparent widget over a window's content that holds what opens above
// it (in-window dialogs, popups, sheets and toasts) as a stack of routes.
//
// - push() opens a route on top, pop() closes the top one, replace() swaps the top one;
//   KavRoute::finish() closes a route wherever it stands.
// - A press outside the top route's content closes it when its barrier is dismissible (dialogs
//   and sheets dim the window behind them; popups do not).
// - A dialog or sheet opens with its first text field focused (else the content itself), and
//   Tab and Shift+Tab cycle through the controls of the topmost route that covers the window,
//   never reaching the window behind it.
// - Escape closes the topmost route that Escape may close, one per press, ahead of any shortcut
//   of the window. Toasts are left alone by both.
// - A route closes with a result (an empty QVariant when dismissed). Callers wait for it with
//   pushForResult() (a QCoro task) or the closed() signal; nothing runs a nested event loop.
//
// The overlay owns its routes and their content; a closed route is deleted on the next turn of
// the event loop. GUI thread only.

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QVariant>
#include <QWidget>

class QKeyEvent;

#include <coroutine>
#include <functional>
#include <vector>

namespace varnel::ui {

enum class KavRouteKind { Dialog, Sheet, Popup, Toast };

class KavOverlay;

class KavRoute : public QObject {
    Q_OBJECT
public:
    // Takes ownership of `content`.
    KavRoute(KavRouteKind kind, QWidget *content, QObject *parent = nullptr);
    ~KavRoute() override;

    KavRouteKind kind() const { return kind_; }
    QWidget *content() const { return content_; }
    bool isOpen() const { return open_; }

    // A press outside the content closes the route (default: true except for toasts).
    void setBarrierDismissible(bool dismissible) { barrierDismissible_ = dismissible; }
    bool barrierDismissible() const { return barrierDismissible_; }
    // Escape closes the route (default: true except for toasts).
    void setEscapeDismissible(bool dismissible) { escapeDismissible_ = dismissible; }
    bool escapeDismissible() const { return escapeDismissible_; }
    // The content covers the whole window, edge to edge (a full-window player), instead of its
    // size within the overlay's margins.
    void setFillsWindow(bool fills) { fillsWindow_ = fills; }
    bool fillsWindow() const { return fillsWindow_; }
    // Escape on this route runs `handler` instead of closing it: the owner decides what goes
    // first (staged files before the menu they were staged under) and closes the route itself.
    void setEscapeHandler(std::function<void()> handler) { escapeHandler_ = std::move(handler); }
    // Popups open at this rectangle of the overlay: below it, or above when there is no room.
    void setAnchor(const QRect &anchor) { anchor_ = anchor; }
    QRect anchor() const { return anchor_; }

    // Closes the route with `result`; does nothing once closed.
    void finish(const QVariant &result = {});

    // Awaited (held in a variable first, as every awaitable in a coroutine), the result once the
    // route has closed (at once when it has).
    // The waiting coroutine resumes on a later turn of the event loop, never inside the close.
    struct ResultAwaiter {
        QPointer<KavRoute> route;
        QVariant value;
        bool await_ready() const noexcept { return !route || !route->open_; }
        void await_suspend(std::coroutine_handle<> waiting) { route->waiters_.push_back({waiting, &value}); }
        QVariant await_resume() { return await_ready() && route ? route->result_ : value; }
    };
    ResultAwaiter result() { return {this, {}}; }

signals:
    // Once, when the route closes, with its result (empty when dismissed).
    void closed(const QVariant &result);

private:
    friend class KavOverlay;
    struct Waiter {
        std::coroutine_handle<> handle;
        QVariant *slot;
    };
    void markClosed(const QVariant &result);

    KavRouteKind kind_;
    QPointer<QWidget> content_;
    QPointer<KavOverlay> overlay_;
    QPointer<QWidget> focusBefore_;
    QRect anchor_;
    bool barrierDismissible_;
    bool escapeDismissible_;
    bool fillsWindow_ = false;
    std::function<void()> escapeHandler_;
    bool open_ = false;
    QVariant result_;
    std::vector<Waiter> waiters_;
};

class KavOverlay : public QWidget {
    Q_OBJECT
public:
    // Covers `host` (the window's content) and follows its size.
    explicit KavOverlay(QWidget *host);
    ~KavOverlay() override;

    // The overlay of the window that `widget` is in, or none.
    static KavOverlay *of(const QWidget *widget);

    // Takes ownership of the route and opens it on top; returns it.
    KavRoute *push(KavRoute *route);
    // Closes the top route with `result`; false when nothing is open.
    bool pop(const QVariant &result = {});
    // Closes the top route without a result and opens `route` in its place.
    KavRoute *replace(KavRoute *route);
    KavRoute *top() const;
    int depth() const { return int(routes_.size()); }
    const std::vector<KavRoute *> &routes() const { return routes_; }

    // Opens the route and completes with its result once it closes.
    QCoro::Task<QVariant> pushForResult(KavRoute *route);

    // Escape as the overlay takes it: closes the topmost route Escape may close. True when it
    // closed one.
    bool handleEscape();

signals:
    void routesChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    friend class KavRoute;
    void close(KavRoute *route, const QVariant &result);
    void open(KavRoute *route);
    void layoutRoutes();
    void placeRoute(KavRoute *route, int toastOffset, int *toastHeight);
    void updateInputRegion();
    KavRoute *topModal() const;
    // Tab and Shift+Tab while a route covers the window: the next or previous control inside it.
    bool moveFocusInside(const QKeyEvent &key);
    bool ownsEvent(QObject *watched) const;

    QPointer<QWidget> host_;
    std::vector<KavRoute *> routes_;
    bool filteringKeys_ = false;
};

// Widgets that stand above everything else in their window (the call surface). What the window's
// layer draws over the content (a row's action strip) is cut where a shown one stands, and hears
// of each change through changed().
class KavTopLayers final : public QObject {
    Q_OBJECT
public:
    static KavTopLayers &instance();
    void add(QWidget *widget);
    // The area the shown top layers of `target`'s window cover, in `target`'s coordinates.
    QRegion coverOver(const QWidget *target) const;

signals:
    // A top layer showed, hid, moved, resized or went.
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
    std::vector<QPointer<QWidget>> layers_;
};

} // namespace varnel::ui
