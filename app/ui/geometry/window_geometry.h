#pragma once
// The main window's geometry: its minimum size, its last position, size and maximised state
// restored at start-up, and saved as "windowGeometry" in "ui_prefs.json" whenever the user moves,
// resizes, maximises or restores it. The entry point makes one for the main window and awaits
// init() before the root view runs; the options window's "reset" calls resetToDefault().
//
// Restoring never puts the window where it cannot be reached: saved bounds that show less than
// 48 px of the window on either axis of the screen's available area fall back to the default
// bounds, and visible ones are clamped wholly inside the area (resolve()). An unreadable screen
// counts as a 1280 × 800 area at the origin.
//
// Bounds are the window's client geometry in logical pixels (QWidget::geometry), which is what
// setGeometry() puts back. Saves are debounced on the clock seam: a burst of moves writes once,
// 400 ms after the last. Nothing is saved before init() or while it restores. Every storage and
// window failure is swallowed; the window keeps whatever bounds it has. GUI thread only.

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"
#include "varnel/store/ui_prefs_store.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace varnel::ui {

// Where the window goes: its bounds in logical pixels and whether it is then maximised.
struct WindowTarget {
    QRectF bounds;
    bool maximize = false;

    bool operator==(const WindowTarget &) const = default;
};

class WindowGeometry final : public QObject {
    Q_OBJECT
public:
    // The screen's available area; an empty or invalid rectangle when it cannot be read. The
    // default reads the primary screen.
    using ScreenArea = std::function<QRectF()>;

    static constexpr qreal kMinimumWidth = 520;
    static constexpr qreal kMinimumHeight = 660;
    static constexpr qreal kDefaultWidth = 520;
    static constexpr qreal kDefaultHeight = 830;
    // Saved bounds count as reachable only with more than this much of them on screen per axis.
    static constexpr qreal kVisibleOverlap = 48;
    static constexpr std::chrono::milliseconds kSaveDebounce{400};
    static QRectF fallbackArea() { return {0, 0, 1280, 800}; }

    WindowGeometry(UiPrefsStore store, QWidget *window, sorvo::Clock &clock = sorvo::Clock::system(),
                   ScreenArea screen = {});
    ~WindowGeometry() override;

    // Gives the window its minimum size and its restored bounds, then starts saving its changes.
    // Runs once; later calls complete at once.
    QCoro::Task<> init();
    bool isInitialized() const { return initialized_; }
    bool isRestoring() const { return restoring_; }

    // Forgets the saved bounds and puts the window, unmaximised, at the default bounds. The next
    // change of the window is saved again.
    static QCoro::Task<> resetToDefault(UiPrefsStore store, QWidget *window, ScreenArea screen = {});

    // The screen's available area, or fallbackArea() when it cannot be read.
    static QRectF availableRect(const ScreenArea &screen = {});
    // 520 × 830, each side clamped to the area, centred in it.
    static QRectF defaultBounds(const QRectF &available);
    // Where saved bounds put the window on this area.
    static WindowTarget resolve(const std::optional<WindowGeometryData> &saved, const QRectF &available);

signals:
    // A debounced save went to the store with these values.
    void saved(const WindowGeometryData &data);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scheduleSave();
    void save();

    sorvo::LifetimeToken lifetime_;
    UiPrefsStore store_;
    QPointer<QWidget> window_;
    ScreenArea screen_;
    std::unique_ptr<sorvo::Timer> saveTimer_;
    bool initialized_ = false;
    bool restoring_ = false;
    bool listening_ = false;
};

} // namespace varnel::ui
