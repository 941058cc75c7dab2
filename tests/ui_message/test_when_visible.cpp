// The visibility gate: a view fires once when it comes within its margin of the window while
// its list is still; a scroll holds every check back until its end brings one coalesced
// re-check; a view that goes before it fired is never called.

#include "support/ui_test_font.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/message/kav_message_metrics.h"
#include "varnel/ui/message/kav_when_visible.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <memory>

using namespace varnel::ui;

namespace {

// Runs KavWhenVisible gates against a frame scheduler set to manual, so a queued check runs when a
// test pumps it. A test builds a Rig, places the view, attaches a gate and compares the fired
// counter before and after frames; pause() and resume() on the list's activity stand for a
// scroll's start and end. The scheduler and the count of waiting gates outlive a single test, so
// tests delete their views themselves, and cleanup drains the frames and checks that no gate still
// waits.
constexpr int kWindowWidth = 400;
constexpr int kWindowHeight = 600;
constexpr int kViewHeight = 40;

// A window with a list that can report scrolling, and one view in the list.
struct Rig {
    Rig()
    {
        window.resize(kWindowWidth, kWindowHeight);
        list = new QWidget(&window);
        list->setGeometry(0, 0, kWindowWidth, kWindowHeight);
        activity = &KavScrollActivity::forScrollable(list);
        view = new QWidget(list);
        // Children made before this call show together with the window; a view added later needs
        // its own show().
        window.show();
    }

    // The list fills the window from (0, 0), so these are window coordinates too: y = 600 puts the
    // view just below the bottom edge.
    void place(int x, int y) { view->setGeometry(x, y, 100, kViewHeight); }

    // The callback captures this Rig, so the gate must not fire once the Rig is gone.
    KavWhenVisible *watch(qreal margin)
    {
        return new KavWhenVisible(view, margin, [this] { ++fired; });
    }

    QWidget window;
    QWidget *list = nullptr;
    QPointer<QWidget> view;
    KavScrollActivity *activity = nullptr;
    int fired = 0;
};

void pumpFrames()
{
    // A frame's work may queue more work, so one pump need not be enough; a pump that ran nothing
    // ends the loop.
    while (KavFrameScheduler::instance().pump() > 0) {
    }
}

} // namespace

class TestWhenVisible : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void firesWithinMarginAfterFirstFrame_data();
    void firesWithinMarginAfterFirstFrame();
    void scrollHoldsChecksUntilItEnds_data();
    void scrollHoldsChecksUntilItEnds();
    void recheckRequestsCoalesce();
    void viewGoneBeforeFiringIsNeverCalled();
    void firesOnlyOnce();
};

void TestWhenVisible::initTestCase()
{
    varnel::test::loadTestFont();
    KavFrameScheduler::instance().setManual(true);
}

void TestWhenVisible::cleanup()
{
    pumpFrames();
    // Runs after every data row as well, so a gate left waiting is reported where it was made.
    QCOMPARE(KavWhenVisible::waitingCount(), 0);
}

void TestWhenVisible::firesWithinMarginAfterFirstFrame_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<qreal>("margin");
    QTest::addColumn<bool>("fires");
    const qreal preview = KavWhenVisibleMetrics::kPreviewMargin;
    const qreal image = KavWhenVisibleMetrics::kImageMargin;
    QTest::newRow("100 below the bottom, preview margin") << 0 << kWindowHeight + 100 << preview << true;
    QTest::newRow("100 below the bottom, image margin") << 0 << kWindowHeight + 100 << image << false;
    QTest::newRow("on screen") << 10 << 200 << image << true;
    // The view is 40 high: at y = -135 its bottom edge is 95 above the window, at -136 it is 96
    // above. The two rows pin the image margin's limit between them.
    QTest::newRow("95 above the top") << 0 << -kViewHeight - 95 << image << true;
    QTest::newRow("96 above the top") << 0 << -kViewHeight - 96 << image << false;
    // Only the vertical distance counts, so even 5000 to the side still fires.
    QTest::newRow("far right, vertically inside") << 5000 << 300 << image << true;
    QTest::newRow("far left, vertically inside") << -5000 << 300 << image << true;
}

void TestWhenVisible::firesWithinMarginAfterFirstFrame()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(qreal, margin);
    QFETCH(bool, fires);
    Rig rig;
    rig.place(x, y);
    KavWhenVisible *gate = rig.watch(margin);
    QCOMPARE(rig.fired, 0); // never during building, only after a frame
    // One pump, not pumpFrames(): the very first frame has to bring the check.
    KavFrameScheduler::instance().pump();
    QCOMPARE(rig.fired, fires ? 1 : 0);
    QCOMPARE(gate->hasFired(), fires);
    // In the rows that do not fire, this is what ends the gate's waiting before cleanup counts.
    delete rig.view;
}

void TestWhenVisible::scrollHoldsChecksUntilItEnds_data()
{
    QTest::addColumn<int>("firstY");
    QTest::addColumn<int>("endY");
    QTest::addColumn<bool>("firesAtEnd");
    QTest::newRow("in range while scrolling, still in range at the end") << 200 << 200 << true;
    // From y = 900, 300 below the bottom, to 650, only 50 below. The position at the scroll's end
    // decides.
    QTest::newRow("scrolled into range") << kWindowHeight + 300 << kWindowHeight + 50 << true;
    QTest::newRow("in range only while scrolling") << 200 << kWindowHeight + 300 << false;
}

void TestWhenVisible::scrollHoldsChecksUntilItEnds()
{
    QFETCH(int, firstY);
    QFETCH(int, endY);
    QFETCH(bool, firesAtEnd);
    Rig rig;
    rig.place(0, firstY);
    // The scroll starts before the gate exists, so even its first check is held.
    rig.activity->pause();
    rig.watch(KavWhenVisibleMetrics::kImageMargin);
    pumpFrames();
    QCOMPARE(rig.fired, 0);
    rig.place(0, endY);
    pumpFrames();
    QCOMPARE(rig.fired, 0);
    rig.activity->resume();
    QCOMPARE(rig.fired, 0); // the re-check waits for the frame after the scroll's end
    KavFrameScheduler::instance().pump();
    QCOMPARE(rig.fired, firesAtEnd ? 1 : 0);
    delete rig.view;
}

void TestWhenVisible::recheckRequestsCoalesce()
{
    Rig rig;
    rig.place(0, kWindowHeight + 500);
    rig.watch(KavWhenVisibleMetrics::kImageMargin);
    pumpFrames();
    const int before = KavFrameScheduler::instance().pending();
    for (int i = 0; i < 10; ++i)
        KavWhenVisible::scheduleRecheck();
    // Ten requests add one frame callback, not ten.
    QCOMPARE(KavFrameScheduler::instance().pending(), before + 1);
    rig.activity->resume();
    QCOMPARE(KavFrameScheduler::instance().pending(), before + 1);
    // The one re-check serves every waiting gate.
    rig.place(0, 10);
    auto *second = new QWidget(rig.list);
    second->setGeometry(0, 100, 50, 20);
    second->show();
    int secondFired = 0;
    new KavWhenVisible(second, 0, [&secondFired] { ++secondFired; });
    rig.activity->pause();
    pumpFrames();
    QCOMPARE(rig.fired + secondFired, 0);
    rig.activity->resume();
    // One callback runs and both gates fire from it.
    QCOMPARE(KavFrameScheduler::instance().pump(), 1);
    QCOMPARE(rig.fired, 1);
    QCOMPARE(secondFired, 1);
    delete rig.view;
    delete second;
}

void TestWhenVisible::viewGoneBeforeFiringIsNeverCalled()
{
    Rig rig;
    rig.place(0, kWindowHeight + 500);
    rig.watch(KavWhenVisibleMetrics::kImageMargin);
    rig.place(0, 10); // queues a check for the next frame
    delete rig.view;
    // The count drops with the deletion itself, with no frame in between.
    QCOMPARE(KavWhenVisible::waitingCount(), 0);
    rig.activity->resume();
    pumpFrames();
    QCOMPARE(rig.fired, 0);
}

void TestWhenVisible::firesOnlyOnce()
{
    Rig rig;
    rig.place(0, 10);
    KavWhenVisible *gate = rig.watch(KavWhenVisibleMetrics::kImageMargin);
    pumpFrames();
    QCOMPARE(rig.fired, 1);
    QCOMPARE(KavWhenVisible::waitingCount(), 0);
    // From here each way to ask for a check is tried on a gate that has fired: directly, by a
    // move, by hide and show, and through the shared re-check.
    gate->recheckAfterFrame();
    rig.place(0, 20);
    rig.view->hide();
    rig.view->show();
    KavWhenVisible::scheduleRecheck();
    pumpFrames();
    QCOMPARE(rig.fired, 1);
    delete rig.view;
}

QTEST_MAIN(TestWhenVisible)
#include "test_when_visible.moc"
