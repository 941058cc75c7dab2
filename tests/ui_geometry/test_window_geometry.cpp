// The window geometry: the resolve rules over saved bounds and the screen's area, the fallback
// for an unreadable screen, the restore at start-up, one debounced save per burst of moves, and
// the reset to the default bounds.

#include "support/manual_clock.h"
#include "support/wait.h"
#include "varnel/store/ui_prefs_store.h"
#include "varnel/ui/geometry/window_geometry.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace varnel::ui;
using varnel::UiPrefsStore;
using varnel::WindowGeometryData;
using varnel::test::ManualClock;

// Checks WindowGeometry in two layers. The table-driven tests feed saved bounds and a screen area
// straight into its static functions and compare the rectangles. The others run a whole object on
// a Stage, which supplies a real widget, a store in a temporary directory and a clock moved by
// hand, so the save delay is counted in exact milliseconds. A run usually stores bounds, awaits
// init(), moves the window, settles events, advances the clock, then reads the signal spy and the
// store. Events have to be settled before the clock moves, or the delay would be counted from the
// wrong moment.
Q_DECLARE_METATYPE(std::optional<WindowGeometryData>)

namespace {

// Most expected values below derive from this area: the default 520 x 830 window is centred at x =
// (1920 - 520) / 2 = 700 and y = (1040 - 830) / 2 = 105.
const QRectF kFullHd(0, 0, 1920, 1040);

// Returns the optional rather than the plain struct because a value streamed into a test row must
// have exactly the type of its column.
std::optional<WindowGeometryData> saved(qreal x, qreal y, qreal w, qreal h, bool maximized = false)
{
    return WindowGeometryData{x, y, w, h, maximized};
}

// A shown top-level window and a store in a fresh directory.
struct Stage {
    // Declared before the store, which takes its path and, as members are destroyed in reverse
    // order, is gone before the directory is removed.
    QTemporaryDir dir;
    UiPrefsStore store{dir.path()};
    QWidget window;
    ManualClock clock;

    void show()
    {
        // Only the tests that depend on move or state events from the window system need this; the
        // restore tests read the geometry of a window that was never shown.
        window.show();
        QVERIFY(
            varnel::test::waitUntil([this] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
        varnel::test::settle();
    }
    // A screen whose available area is `area`.
    static WindowGeometry::ScreenArea screen(QRectF area)
    {
        // Captures the rectangle by value, so the callable stays valid after the argument is gone.
        return [area] { return area; };
    }
};

} // namespace

// QTest pairs each _data slot with the slot of the same name and runs that one once per row. Every
// test that needs a window or store builds its own Stage, so no saved bounds pass from one run to
// the next.
class TestWindowGeometry : public QObject {
    Q_OBJECT

private slots:
    void resolve_data();
    void resolve();
    void availableArea_data();
    void availableArea();
    void initRestoresSavedBounds_data();
    void initRestoresSavedBounds();
    void initRunsOnce();
    void burstOfMovesSavesOnceAfterLast();
    void maximisingIsSaved();
    void resetForgetsAndCentres();
};

void TestWindowGeometry::resolve_data()
{
    QTest::addColumn<std::optional<WindowGeometryData>>("saved");
    QTest::addColumn<QRectF>("available");
    QTest::addColumn<QRectF>("bounds");
    QTest::addColumn<bool>("maximize");

    QTest::newRow("nothing saved: default size centred")
        << std::optional<WindowGeometryData>() << kFullHd << QRectF(700, 105, 520, 830) << false;
    // The minimum size is 520 x 660, and each side is raised on its own: here the width goes from
    // 300 to 520 while the height of 700 stays.
    QTest::newRow("too narrow grows to the minimum")
        << saved(100, 100, 300, 700) << kFullHd << QRectF(100, 100, 520, 700) << false;
    QTest::newRow("too short grows to the minimum")
        << saved(100, 100, 600, 200) << kFullHd << QRectF(100, 100, 600, 660) << false;
    QTest::newRow("wider than the area fills it from its left")
        << saved(200, 100, 4000, 700) << kFullHd << QRectF(0, 100, 1920, 700) << false;
    // The size is kept and only the position gives way: x becomes 1920 - 800 = 1120.
    QTest::newRow("hanging off the right moves inside")
        << saved(1800, 100, 800, 700) << kFullHd << QRectF(1120, 100, 800, 700) << false;
    // Bounds count as reachable only when more than 48 px of them lie inside the area; otherwise
    // position and size are both dropped for the default. Here the right edge is at -760 + 800 =
    // 40.
    QTest::newRow("40 px showing on the left is not enough")
        << saved(-760, 100, 800, 700) << kFullHd << QRectF(700, 105, 520, 830) << false;
    QTest::newRow("50 px showing on the left moves inside")
        << saved(-750, 100, 800, 700) << kFullHd << QRectF(0, 100, 800, 700) << false;
    QTest::newRow("exactly 48 px on the left is not enough")
        << saved(-752, 100, 800, 700) << kFullHd << QRectF(700, 105, 520, 830) << false;
    QTest::newRow("49 px on the left is enough")
        << saved(-751, 100, 800, 700) << kFullHd << QRectF(0, 100, 800, 700) << false;
    QTest::newRow("left edge 48 px before the right is not enough")
        << saved(1872, 100, 800, 700) << kFullHd << QRectF(700, 105, 520, 830) << false;
    QTest::newRow("left edge 49 px before the right is enough")
        << saved(1871, 100, 800, 700) << kFullHd << QRectF(1120, 100, 800, 700) << false;
    // The same limit holds vertically: the bottom edge is at -652 + 700 = 48, one pixel short of
    // enough.
    QTest::newRow("exactly 48 px below the top is not enough")
        << saved(100, -652, 800, 700) << kFullHd << QRectF(700, 105, 520, 830) << false;
    QTest::newRow("top edge 48 px above the bottom is not enough")
        << saved(100, 992, 800, 700) << kFullHd << QRectF(700, 105, 520, 830) << false;
    // 1040 - 991 leaves 49 px showing, so the bounds are kept and y is pulled up to 1040 - 700 =
    // 340.
    QTest::newRow("top edge 49 px above the bottom moves up")
        << saved(100, 991, 800, 700) << kFullHd << QRectF(100, 340, 800, 700) << false;
    QTest::newRow("maximised stays maximised")
        << saved(100, 100, 800, 700, true) << kFullHd << QRectF(100, 100, 800, 700) << true;
    // The maximised flag outlives the rejected bounds; the default rectangle is what remains to
    // return to when the window is un-maximised.
    QTest::newRow("maximised but off screen: default, then maximised")
        << saved(5000, 100, 800, 700, true) << kFullHd << QRectF(700, 105, 520, 830) << true;
    QTest::newRow("small area: default is the whole area")
        << std::optional<WindowGeometryData>() << QRectF(0, 0, 480, 600) << QRectF(0, 0, 480, 600) << false;
    // The area caps the minimum too, so 300 x 300 grows to 480 x 600 and not to 520 x 660, which
    // would not fit.
    QTest::newRow("small area: the minimum shrinks to it")
        << saved(0, 0, 300, 300) << QRectF(0, 0, 480, 600) << QRectF(0, 0, 480, 600) << false;
    // Centring adds the area's own origin: x = 1920 + (1600 - 520) / 2 = 2460 and y = 40 + (900 -
    // 830) / 2 = 75.
    QTest::newRow("area away from the origin: default centred in it")
        << std::optional<WindowGeometryData>() << QRectF(1920, 40, 1600, 900) << QRectF(2460, 75, 520, 830) << false;
    QTest::newRow("area away from the origin: bounds left of it move in")
        << saved(1800, 100, 800, 700) << QRectF(1920, 40, 1600, 900) << QRectF(1920, 100, 800, 700) << false;
    // The default height of 830 is cut to the 800 available, which leaves y at 0; x = (1280 - 520)
    // / 2 = 380.
    QTest::newRow("unreadable screen: default on 1280 x 800")
        << std::optional<WindowGeometryData>() << WindowGeometry::fallbackArea() << QRectF(380, 0, 520, 800) << false;
}

void TestWindowGeometry::resolve()
{
    QFETCH(std::optional<WindowGeometryData>, saved);
    QFETCH(QRectF, available);
    QFETCH(QRectF, bounds);
    QFETCH(bool, maximize);
    const WindowTarget target = WindowGeometry::resolve(saved, available);
    QCOMPARE(target.bounds, bounds);
    QCOMPARE(target.maximize, maximize);
}

void TestWindowGeometry::availableArea_data()
{
    QTest::addColumn<QRectF>("screen");
    QTest::addColumn<QRectF>("available");
    QTest::newRow("a readable screen as it is") << QRectF(0, 24, 1920, 1016) << QRectF(0, 24, 1920, 1016);
    QTest::newRow("no screen at all") << QRectF() << QRectF(0, 0, 1280, 800);
    QTest::newRow("no width") << QRectF(0, 0, 0, 900) << QRectF(0, 0, 1280, 800);
    // One bad side discards the whole rectangle, including its origin of 10, 10.
    QTest::newRow("negative height") << QRectF(10, 10, 800, -5) << QRectF(0, 0, 1280, 800);
}

void TestWindowGeometry::availableArea()
{
    QFETCH(QRectF, screen);
    QFETCH(QRectF, available);
    QCOMPARE(WindowGeometry::availableRect(Stage::screen(screen)), available);
}

void TestWindowGeometry::initRestoresSavedBounds_data()
{
    QTest::addColumn<QRectF>("screen");
    QTest::addColumn<std::optional<WindowGeometryData>>("stored");
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<QSize>("minimum");
    QTest::newRow("first start") << kFullHd << std::optional<WindowGeometryData>() << QRect(700, 105, 520, 830) << false
                                 << QSize(520, 660);
    QTest::newRow("saved bounds") << kFullHd << saved(300, 120, 900, 700) << QRect(300, 120, 900, 700) << false
                                  << QSize(520, 660);
    // The bounds are left empty because the test does not compare the geometry of a maximised
    // window.
    QTest::newRow("saved maximised") << kFullHd << saved(300, 120, 900, 700, true) << QRect() << true
                                     << QSize(520, 660);
    // The widget's minimum size has to shrink with the screen as well, or Qt would hold the window
    // larger than the area.
    QTest::newRow("small screen") << QRectF(0, 0, 480, 600) << std::optional<WindowGeometryData>()
                                  << QRect(0, 0, 480, 600) << false << QSize(480, 600);
    QTest::newRow("unreadable screen") << QRectF() << std::optional<WindowGeometryData>() << QRect(380, 0, 520, 800)
                                       << false << QSize(520, 660);
}

void TestWindowGeometry::initRestoresSavedBounds()
{
    QFETCH(QRectF, screen);
    QFETCH(std::optional<WindowGeometryData>, stored);
    QFETCH(QRect, bounds);
    QFETCH(bool, maximized);
    QFETCH(QSize, minimum);
    Stage stage;
    // Storing must finish before init() runs, since init() reads the store; a row without bounds
    // leaves the store empty, as on a first start.
    if (stored)
        varnel::test::await(stage.store.saveWindowGeometry(*stored));
    WindowGeometry geometry(stage.store, &stage.window, stage.clock, Stage::screen(screen));
    varnel::test::await(geometry.init());
    QVERIFY(geometry.isInitialized());
    QVERIFY(!geometry.isRestoring());
    QCOMPARE(stage.window.minimumSize(), minimum);
    QCOMPARE(stage.window.isMaximized(), maximized);
    if (!maximized)
        QCOMPARE(stage.window.geometry(), bounds);
}

void TestWindowGeometry::initRunsOnce()
{
    Stage stage;
    WindowGeometry geometry(stage.store, &stage.window, stage.clock, Stage::screen(kFullHd));
    varnel::test::await(geometry.init());
    stage.window.setGeometry(40, 50, 700, 700);
    // The stored bounds now differ from the window's, so a second restore would show up as a move
    // to 300, 120.
    varnel::test::await(stage.store.saveWindowGeometry({300, 120, 900, 700, false}));
    varnel::test::await(geometry.init());
    QCOMPARE(stage.window.geometry(), QRect(40, 50, 700, 700));
}

void TestWindowGeometry::burstOfMovesSavesOnceAfterLast()
{
    Stage stage;
    stage.show();
    WindowGeometry geometry(stage.store, &stage.window, stage.clock, Stage::screen(kFullHd));
    QSignalSpy saves(&geometry, &WindowGeometry::saved);
    // Moves before init are the start-up's own, never saved.
    stage.window.move(10, 10);
    varnel::test::settle();
    // Well past the 400 ms save delay, so a save wrongly scheduled by the move would have fired by
    // now.
    stage.clock.advance(1000);
    QCOMPARE(saves.count(), 0);

    varnel::test::await(geometry.init());
    varnel::test::settle();
    // Let the restore's own echo from the window system, if any, run out before the burst.
    stage.clock.advance(1000);
    saves.clear();

    for (int i = 1; i <= 10; ++i) {
        stage.window.move(100 + 10 * i, 120);
        // The move must have arrived before the clock advances, so that the delay restarts from
        // this move.
        QVERIFY(varnel::test::waitUntil([&] { return stage.window.x() == 100 + 10 * i; }));
        varnel::test::settle();
        // Each step is shorter than the delay. If a move did not restart it, the save due 400 ms
        // after the first move would fire inside this loop.
        stage.clock.advance(100);
    }
    QCOMPARE(saves.count(), 0);
    // With the loop's last 100 ms this makes 399 ms since the last move; the next single
    // millisecond completes the 400.
    stage.clock.advance(299);
    QCOMPARE(saves.count(), 0);
    stage.clock.advance(1);
    QCOMPARE(saves.count(), 1);
    const WindowGeometryData written = saves.first().first().value<WindowGeometryData>();
    // The last position, as the client geometry that setGeometry() puts back.
    const QRect last = stage.window.geometry();
    // Compared through resolve(), as a restore would use it. The window is 520 x 830 at about 200,
    // 120, within the area and above the minimum, so resolve() leaves it unchanged.
    QCOMPARE(WindowGeometry::resolve(written, kFullHd).bounds, QRectF(last));
    QCOMPARE(stage.window.pos(), QPoint(200, 120));
    // The signal alone does not show that the write has reached the store, so the store is polled.
    QVERIFY(varnel::test::waitUntil([&] {
        const auto stored = varnel::test::await(stage.store.loadWindowGeometry());
        return stored && *stored == written;
    }));
    // No further save may follow without a new change.
    stage.clock.advance(5000);
    QCOMPARE(saves.count(), 1);
}

void TestWindowGeometry::maximisingIsSaved()
{
    Stage stage;
    stage.show();
    WindowGeometry geometry(stage.store, &stage.window, stage.clock, Stage::screen(kFullHd));
    varnel::test::await(geometry.init());
    varnel::test::settle();
    // Runs out any save left from the restore, so that the spy created next sees only the
    // maximising.
    stage.clock.advance(1000);
    QSignalSpy saves(&geometry, &WindowGeometry::saved);
    stage.window.setWindowState(Qt::WindowMaximized);
    varnel::test::settle();
    stage.clock.advance(400);
    QVERIFY(!saves.isEmpty());
    // Looks at the last save and does not count them, because what matters is the state that ends
    // up stored.
    QVERIFY(saves.last().first().value<WindowGeometryData>().maximized);
    QVERIFY(varnel::test::waitUntil([&] {
        const auto stored = varnel::test::await(stage.store.loadWindowGeometry());
        return stored && stored->maximized;
    }));
}

void TestWindowGeometry::resetForgetsAndCentres()
{
    Stage stage;
    // Saved as maximised and off-centre, so the reset has to undo the state as well as the bounds.
    varnel::test::await(stage.store.saveWindowGeometry({300, 120, 900, 700, true}));
    WindowGeometry geometry(stage.store, &stage.window, stage.clock, Stage::screen(kFullHd));
    varnel::test::await(geometry.init());
    QVERIFY(stage.window.isMaximized());
    varnel::test::await(WindowGeometry::resetToDefault(stage.store, &stage.window, Stage::screen(kFullHd)));
    // An empty store makes the next start take the same path as a first one. The clock stands
    // still throughout this test, so no delayed save comes due and writes bounds back.
    QCOMPARE(varnel::test::await(stage.store.loadWindowGeometry()), std::optional<WindowGeometryData>());
    QVERIFY(!stage.window.isMaximized());
    QCOMPARE(stage.window.geometry(), QRect(700, 105, 520, 830));
}

QTEST_MAIN(TestWindowGeometry)
#include "test_window_geometry.moc"
