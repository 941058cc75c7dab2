// Motion and frames: animations on the manual clock, the reduced-motion switch, and the frame
// scheduler both pumped by hand and following a real window's paint.
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"

#include <QPaintEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <memory>

using namespace varnel::ui;

namespace {

// Drives animations, the reduced-motion switch and the frame scheduler, and checks values, signal
// counts, held frames and repaints. Animations run on a manual clock that is installed for the
// whole run, so time passes only when a test advances it. The scheduler is one shared object that
// init() puts into manual mode and empties; tests of real frames switch that mode off and restore
// it through a scope guard. Painting is observed with a widget that counts its paint events and
// adds up the regions they covered.
class PaintCounter final : public QWidget {
public:
    int paints = 0;
    QRegion painted; // every region painted so far

protected:
    void paintEvent(QPaintEvent *event) override
    {
        ++paints;
        // In the widget's own coordinates, and only ever growing: a test that cares about one
        // frame has to reset it first.
        painted += event->region();
        QPainter p(this);
        p.fillRect(rect(), palette().window());
    }
};

} // namespace

class TestKavMotion : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        varnel::test::loadTestFont();
        // Installed before any test creates an animation, so none of them runs on real time.
        KavAnimationClock::install(&clock_);
    }
    // The installed clock is a member of this object, so the global pointer is cleared before the
    // object goes away.
    void cleanupTestCase() { KavAnimationClock::install(nullptr); }
    void init()
    {
        KavMotion::setReduced(false);
        KavFrameScheduler::instance().setManual(true);
        // Runs whatever an earlier test left in the queue, so that the counts returned by later
        // pumps belong to the current test alone.
        KavFrameScheduler::instance().pump();
    }
    // Withdraws the choice made in code, after which the environment decides again.
    void cleanup() { KavMotion::setReduced(std::nullopt); }

    void animationFollowsTheClock()
    {
        KavAnimation animation(200);
        QSignalSpy values(&animation, &KavAnimation::valueChanged);
        QSignalSpy finished(&animation, &KavAnimation::finished);
        animation.start();
        QCOMPARE(animation.value(), 0.0);
        clock_.advance(50);
        // Progress is elapsed time over duration: 50 / 200 = 0.25, then 150 / 200 = 0.75. The next
        // step reaches 650 ms and is held at 1.
        QCOMPARE(animation.value(), 0.25);
        clock_.advance(100);
        QCOMPARE(animation.value(), 0.75);
        QCOMPARE(finished.count(), 0);
        // A late frame lands on the end, not beyond it.
        clock_.advance(500);
        QCOMPARE(animation.value(), 1.0);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!animation.isRunning());
        clock_.advance(16);
        // One signal for each of the values 0, 0.25, 0.75 and 1. The 16 ms after the end add
        // neither a value nor a second finish.
        QCOMPARE(values.count(), 4);
        QCOMPARE(finished.count(), 1);
    }

    void restartBeginsAgainFromZero()
    {
        KavAnimation animation(100);
        animation.start();
        clock_.advance(60);
        animation.start();
        // The restart drops the 60 ms already run. Had they been kept, the next 50 ms would bring
        // the animation to 110 of 100 and its end instead of to 0.5.
        QCOMPARE(animation.progress(), 0.0);
        clock_.advance(50);
        QCOMPARE(animation.progress(), 0.5);
        // Starting twice must not hold frames twice, since the single release at the end would
        // then leave the clock ticking for nobody.
        QCOMPARE(clock_.frameHolders(), 1);
    }

    void framesAreHeldOnlyWhileSomethingRuns()
    {
        QCOMPARE(clock_.frameHolders(), 0);
        // On the heap so that it can be destroyed in the middle of the test, while it is running.
        auto first = std::make_unique<KavAnimation>(100);
        KavAnimation second(300);
        first->start();
        second.start();
        QCOMPARE(clock_.frameHolders(), 2);
        // Ends the first animation, which lasts 100 ms, and leaves the second at a third of its
        // 300, so one holder remains.
        clock_.advance(100);
        QCOMPARE(clock_.frameHolders(), 1);
        // Stopping lets go at once, without waiting for another frame.
        second.stop();
        QCOMPARE(clock_.frameHolders(), 0);
        // An animation destroyed while running lets go of its frames too.
        first->start();
        first.reset();
        QCOMPARE(clock_.frameHolders(), 0);
    }

    // Frames come at the display's pace while any holder needs it; a clock held only by slow
    // holders (the smileys) wakes every 33 ms, and a release gives back the pace it held.
    void framePaceFollowsTheFastestHolder_data()
    {
        QTest::addColumn<QString>("holds");
        QTest::addColumn<QString>("releases");
        QTest::addColumn<int>("interval");
        // With no holder the interval is 0, meaning that no frames are wanted, not that they come
        // as fast as possible.
        QTest::newRow("nobody holds") << ""
                                      << "" << 0;
        QTest::newRow("an animation") << "d"
                                      << "" << KavAnimationClock::kDisplayFrameMs;
        QTest::newRow("the smileys alone") << "s"
                                           << "" << KavAnimationClock::kSlowFrameMs;
        QTest::newRow("an animation beside the smileys") << "sd"
                                                         << "" << KavAnimationClock::kDisplayFrameMs;
        QTest::newRow("the animation ends, the smileys stay") << "sd"
                                                              << "d" << KavAnimationClock::kSlowFrameMs;
        QTest::newRow("the smileys stop, the animation runs") << "sd"
                                                              << "s" << KavAnimationClock::kDisplayFrameMs;
        // Holds are counted per pace: two slow and one display hold need all three releases, in
        // whatever order they come.
        QTest::newRow("everyone lets go") << "ssd"
                                          << "sds" << 0;
    }
    void framePaceFollowsTheFastestHolder()
    {
        QFETCH(QString, holds);
        QFETCH(QString, releases);
        QFETCH(int, interval);
        // In the row strings "s" is a slow hold and "d" one at display pace. A release has to name
        // the same pace as its hold.
        auto pace = [](QChar c) { return c == u's' ? KavFramePace::slow : KavFramePace::display; };
        for (QChar c : holds)
            clock_.holdFrames(pace(c));
        for (QChar c : releases)
            clock_.releaseFrames(pace(c));
        const int held = int(holds.size() - releases.size());
        QCOMPARE(clock_.frameHolders(), held);
        QCOMPARE(clock_.frameIntervalMs(), interval);
        // Back to nobody for the next row.
        for (QChar c : {u's', u'd'}) {
            // Gives back what the row left held, at its own pace: for "sd" with "d" released, one
            // slow hold remains and no display hold. The clock is shared by all rows, so a
            // leftover would shift the next row's counts.
            for (qsizetype n = holds.count(c) - releases.count(c); n > 0; --n)
                clock_.releaseFrames(pace(c));
        }
        QCOMPARE(clock_.frameIntervalMs(), 0);
    }

    void reducedMotion_data()
    {
        QTest::addColumn<QVariant>("inCode");
        QTest::addColumn<QByteArray>("env");
        QTest::addColumn<bool>("reduced");
        QTest::newRow("environment 1") << QVariant() << QByteArray("1") << true;
        QTest::newRow("environment 0") << QVariant() << QByteArray("0") << false;
        // A null byte array stands for a variable that is not set at all; the test body tells it
        // apart with isNull() and removes the variable.
        QTest::newRow("environment unset") << QVariant() << QByteArray() << false;
        QTest::newRow("code says reduced over environment 0") << QVariant(true) << QByteArray("0") << true;
        QTest::newRow("code says full motion over environment 1") << QVariant(false) << QByteArray("1") << false;
    }
    void reducedMotion()
    {
        QFETCH(QVariant, inCode);
        QFETCH(QByteArray, env);
        QFETCH(bool, reduced);
        const QByteArray saved = qgetenv("VARNEL_REDUCE_MOTION");
        // A guard and not a last line, because a failing check returns early and the environment
        // would otherwise stay changed for later tests.
        const auto restore = qScopeGuard([&] { qputenv("VARNEL_REDUCE_MOTION", saved); });
        if (env.isNull())
            qunsetenv("VARNEL_REDUCE_MOTION");
        else
            qputenv("VARNEL_REDUCE_MOTION", env);
        // An empty optional leaves the decision to the environment, while a value of either kind
        // overrides it.
        KavMotion::setReduced(inCode.isValid() ? std::optional<bool>(inCode.toBool()) : std::nullopt);
        QCOMPARE(KavMotion::reduced(), reduced);

        KavAnimation animation(200);
        // Connected before the start, because with reduced motion the finish is signalled inside
        // start() itself.
        QSignalSpy finished(&animation, &KavAnimation::finished);
        animation.start();
        // Reduced: at the end before any frame, holding none.
        QCOMPARE(finished.count(), reduced ? 1 : 0);
        QCOMPARE(animation.value(), reduced ? 1.0 : 0.0);
        QCOMPARE(clock_.frameHolders(), reduced ? 0 : 1);
    }

    void pumpRunsWhatWasQueuedBeforeTheFrame()
    {
        KavFrameScheduler &frames = KavFrameScheduler::instance();
        QObject context;
        QStringList ran;
        frames.afterNextFrame(&context, [&] {
            ran << "first";
            // Queued during a frame: waits for the next one.
            frames.afterNextFrame(&context, [&] { ran << "queued meanwhile"; });
        });
        frames.afterNextFrame(&context, [&] { ran << "second"; });
        QVERIFY(ran.isEmpty());
        // Two and not three: the callback queued while the frame runs is not part of it. It stays
        // pending, and the second pump runs it alone.
        QCOMPARE(frames.pump(), 2);
        QCOMPARE(ran, QStringList({"first", "second"}));
        QCOMPARE(frames.pending(), 1);
        QCOMPARE(frames.pump(), 1);
        QCOMPARE(ran.last(), QString("queued meanwhile"));
        QCOMPARE(frames.pump(), 0);
    }

    void callbackOfAGoneContextIsDropped()
    {
        KavFrameScheduler &frames = KavFrameScheduler::instance();
        auto context = std::make_unique<QObject>();
        bool ran = false;
        frames.afterNextFrame(context.get(), [&] { ran = true; });
        context.reset();
        // A callback whose context is gone is not counted either, so the returned number covers
        // only those that really ran.
        QCOMPARE(frames.pump(), 0);
        QVERIFY(!ran);
    }

    void realFramesRunAfterTheWindowPaints()
    {
        KavFrameScheduler &frames = KavFrameScheduler::instance();
        PaintCounter window;
        window.resize(200, 120);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Waits out the first paint, so that the count taken below already includes it and a rise
        // means a new frame.
        QVERIFY(varnel::test::waitUntil([&] { return window.paints > 0; }));
        frames.setManual(false);
        const auto restore = qScopeGuard([&] { frames.setManual(true); });

        const int paintsBefore = window.paints;
        window.update();
        // No paint count can be negative, so -1 marks that the callback has not run, and the check
        // after queuing it shows that it is not called on the spot.
        int paintsSeen = -1;
        frames.afterNextFrame(&window, [&] { paintsSeen = window.paints; });
        QCOMPARE(paintsSeen, -1);
        QVERIFY(varnel::test::waitUntil([&] { return paintsSeen >= 0; }));
        // The callback records the count at the moment it runs. Had it come before the requested
        // repaint, it would have seen the old number.
        QVERIFY2(paintsSeen > paintsBefore, "the callback ran before the window painted its frame");
    }

    // Waiting for a frame repaints only what changed, and nothing when nothing did: a Qt Widgets
    // window asked for a frame (QWindow::requestUpdate) repaints all of itself.
    void realFramesRepaintOnlyWhatChanged_data()
    {
        QTest::addColumn<bool>("changed");
        QTest::newRow("a child changed") << true;
        QTest::newRow("nothing changed") << false;
    }
    void realFramesRepaintOnlyWhatChanged()
    {
        QFETCH(bool, changed);
        KavFrameScheduler &frames = KavFrameScheduler::instance();
        PaintCounter window;
        window.resize(200, 120);
        auto *child = new PaintCounter;
        // The counter declares no constructor that takes a parent, so the child is attached
        // afterwards; the window then owns and deletes it.
        child->setParent(&window);
        child->setGeometry(10, 10, 40, 30);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(varnel::test::waitUntil([&] { return window.paints > 0 && child->paints > 0; }));
        frames.setManual(false);
        const auto restore = qScopeGuard([&] { frames.setManual(true); });

        // Forgets the first full paint of the window, so the region holds only what is painted
        // from here on.
        window.painted = QRegion();
        const int childPaints = child->paints;
        if (changed)
            child->update();
        bool ran = false;
        frames.afterNextFrame(&window, [&] { ran = true; });
        QVERIFY(varnel::test::waitUntil([&] { return ran; }));
        // Both directions matter: a changed child must have been painted by the time the callback
        // runs, and an unchanged one must not be painted just because a frame was asked for.
        QCOMPARE(child->paints > childPaints, changed);
        QVERIFY2(QRegion(child->geometry()).contains(window.painted.boundingRect()) || window.painted.isEmpty(),
                 qPrintable(QStringLiteral("the window repainted %1x%2")
                                .arg(window.painted.boundingRect().width())
                                .arg(window.painted.boundingRect().height())));
    }

    void realFramesWithoutAWindowRunOnTheNextTurn()
    {
        KavFrameScheduler &frames = KavFrameScheduler::instance();
        frames.setManual(false);
        const auto restore = qScopeGuard([&] { frames.setManual(true); });
        // A plain QObject belongs to no window, so there is no paint to wait for. The callback
        // still comes from the event loop and not from inside the call that queues it.
        QObject context;
        bool ran = false;
        frames.afterNextFrame(&context, [&] { ran = true; });
        QVERIFY(!ran);
        QVERIFY(varnel::test::waitUntil([&] { return ran; }));
    }

private:
    KavManualAnimationClock clock_;
};

QTEST_MAIN(TestKavMotion)
#include "test_kav_motion.moc"
