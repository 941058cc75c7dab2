// The smiley clock: its 33 ms steps on the animation clock, when it runs (holders and pause),
// the widgets that hold it while they are shown, and the frame a sheet shows at a time.
#include "support/ui_rigs.h"
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/smileys/inline_smileys.h"
#include "varnel/ui/smileys/smiley_atlas.h"

#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using namespace varnel::ui;

namespace {

// Paints nothing and only counts, so a repaint asked for by the clock can be told from no repaint.
class PaintCounter final : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override { ++paints; }
};

} // namespace

// Time moves only when a test advances the manual animation clock, so elapsed values can be
// compared exactly. Tests of the clock itself create their own; the smiley widgets use the shared
// instance, and there holders are compared with a count taken beforehand.
class TestSmileyClock : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { varnel::test::loadTestFont(); }

    // The frame is the number of whole steps elapsed, modulo the number of frames. At 10 fps a
    // step takes 100 ms, so 99 ms is still frame 0 and 100 ms is frame 1.
    void frameFollowsElapsedTime_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<qreal>("fps");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<int>("frame");
        QTest::newRow("one frame is always the whole sheet") << 1 << 10.0 << qint64(1000) << 0;
        QTest::newRow("time 0 is frame 0") << 8 << 10.0 << qint64(0) << 0;
        QTest::newRow("just before the first step") << 8 << 10.0 << qint64(99) << 0;
        QTest::newRow("first step") << 8 << 10.0 << qint64(100) << 1;
        QTest::newRow("10 fps after 1000 ms wraps to 10 mod 8") << 8 << 10.0 << qint64(1000) << 2;
        // A rate of 0 has no step length; the answer must be frame 0 however much time has passed.
        QTest::newRow("no rate stands still") << 8 << 0.0 << qint64(5000) << 0;
        // 12.5 steps fit in the second. The half is dropped, and 12 mod 3 is 0.
        QTest::newRow("fractional rate") << 3 << 12.5 << qint64(1000) << 0;
        // An hour at 30 fps is 108000 steps, and 108000 mod 7 is 4: no drift after a long time.
        QTest::newRow("long run") << 7 << 30.0 << qint64(3600000) << int((3600000LL * 30 / 1000) % 7);
    }
    void frameFollowsElapsedTime()
    {
        QFETCH(int, frames);
        QFETCH(qreal, fps);
        QFETCH(qint64, elapsed);
        QFETCH(int, frame);
        QCOMPARE(smileyFrameAt(elapsed, frames, fps), frame);
    }

    void frameSourceTrimsHalfAPixel()
    {
        // The pixels are never filled in, because only the geometry is used: 8 frames of 80 pixels
        // in a strip 640 wide.
        SmileySheet sheet{QImage(640, 80, QImage::Format_ARGB32_Premultiplied), 8, 10};
        QCOMPARE(smileyFrameSource(sheet, 0), QRectF(0.5, 0.5, 79, 79));
        // Frame 2 starts at 2 * 80 = 160. Taking half a pixel off each side gives 160.5 and a
        // width of 79, which keeps the source clear of frames 1 and 3.
        QCOMPARE(smileyFrameSource(sheet, 2), QRectF(160.5, 0.5, 79, 79));
    }

    void ticksInWholeStepsWhileHeld()
    {
        SmileyClock clock;
        QSignalSpy ticks(&clock, &SmileyClock::ticked);
        // Time that passes without a holder is not counted, and it is not saved up for the first
        // acquire either.
        frames_.advance(100);
        QCOMPARE(clock.elapsedMs(), 0);
        clock.acquire();
        QVERIFY(clock.isRunning());
        // A running clock holds the animation clock in turn, and it gives that up when it stops.
        QCOMPARE(frames_.frameHolders(), 1);
        frames_.advance(33);
        QCOMPARE(clock.elapsedMs(), 33);
        // A frame that comes early moves nothing; the rest carries to the next frame.
        frames_.advance(16);
        QCOMPARE(clock.elapsedMs(), 33);
        // 16 + 17 makes exactly one step of 33, so the 16 ms from the early frame were kept.
        frames_.advance(17);
        QCOMPARE(clock.elapsedMs(), 66);
        // A late frame catches up in whole steps.
        frames_.advance(100);
        // 100 ms hold three steps of 33 with 1 ms left over, so the time goes from 66 to 165.
        QCOMPARE(clock.elapsedMs(), 165);
        // One signal for each frame that moved the time, at 33, 66 and 165: the three steps of the
        // late frame are reported together.
        QCOMPARE(ticks.count(), 3);
        QCOMPARE(ticks.last().at(0).toLongLong(), 165);
        clock.release();
        QVERIFY(!clock.isRunning());
        QCOMPARE(frames_.frameHolders(), 0);
        frames_.advance(500);
        QCOMPARE(clock.elapsedMs(), 165);
    }

    // Two separate facts decide whether the clock runs: the number of holders and the pause.
    // Holders are counted during a pause too, so a later resume knows whether to start.
    void runsOnlyWithHoldersAndNotPaused_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("holders");
        QTest::newRow("pause and resume alone start nothing") << QStringList{"pause", "resume"} << false << 0;
        QTest::newRow("acquire while paused waits") << QStringList{"pause", "acquire"} << false << 1;
        QTest::newRow("resume then starts it") << QStringList{"pause", "acquire", "resume"} << true << 1;
        QTest::newRow("pause stops a running clock") << QStringList{"acquire", "pause"} << false << 1;
        // The pause is a flag and not a count, so one resume ends it however often it was set.
        QTest::newRow("twice paused, once resumed") << QStringList{"acquire", "pause", "pause", "resume"} << true << 1;
        // The count goes 1, 0, 0, 1. If the extra release took it to -1, the last acquire would
        // only reach 0 and the clock would stand still.
        QTest::newRow("release without acquire stays at 0")
            << QStringList{"acquire", "release", "release", "acquire"} << true << 1;
        QTest::newRow("last holder gone stops it")
            << QStringList{"acquire", "acquire", "release", "release"} << false << 0;
    }
    void runsOnlyWithHoldersAndNotPaused()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, running);
        QFETCH(int, holders);
        SmileyClock clock;
        for (const QString &step : steps) {
            if (step == QLatin1String("acquire"))
                clock.acquire();
            else if (step == QLatin1String("release"))
                clock.release();
            else if (step == QLatin1String("pause"))
                clock.pause();
            else
                clock.resume();
        }
        QCOMPARE(clock.isRunning(), running);
        QCOMPARE(clock.holders(), holders);
        QCOMPARE(frames_.frameHolders(), running ? 1 : 0);
        const qint64 before = clock.elapsedMs();
        // 66 ms are two whole steps, so a running clock shows all of them and a stopped one none.
        frames_.advance(66);
        QCOMPARE(clock.elapsedMs(), before + (running ? 66 : 0));
        // Gives back what the row's steps left held, so that no hold is carried into the next row.
        while (clock.holders() > 0)
            clock.release();
    }

    void pauseFreezesAndResumeGoesOnFromThere()
    {
        SmileyClock clock;
        clock.acquire();
        // Three exact steps with no remainder, which makes the value after the resume certain.
        frames_.advance(99);
        QCOMPARE(clock.elapsedMs(), 99);
        clock.pause();
        // Far more than one step, so any time counted during the pause would show in the sum
        // below: 99 + 33 must be 132.
        frames_.advance(1000);
        QCOMPARE(clock.elapsedMs(), 99);
        clock.resume();
        // The scroll's time is not made up afterwards.
        frames_.advance(33);
        QCOMPARE(clock.elapsedMs(), 132);
        clock.release();
    }

    void widgetHoldsTheClockOnlyWhileShown()
    {
        // Declared before the widgets, so it is destroyed after them and after the holds that
        // refer to it.
        SmileyClock clock;
        PaintCounter shown;
        PaintCounter hidden;
        shown.resize(40, 40);
        hidden.resize(40, 40);
        auto *shownHold = new SmileyClockHold(&shown, clock);
        auto *hiddenHold = new SmileyClockHold(&hidden, clock);
        // Wanting to animate is only half of the condition: neither widget is shown yet, so the
        // clock still has no holder.
        shownHold->setAnimating(true);
        hiddenHold->setAnimating(true);
        QCOMPARE(clock.holders(), 0);
        shown.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shown));
        QApplication::setActiveWindow(&shown);
        QVERIFY(QTest::qWaitForWindowActive(&shown));
        QVERIFY(shownHold->isHolding());
        QVERIFY(!hiddenHold->isHolding());
        QCOMPARE(clock.holders(), 1);

        // Lets the paints caused by showing the window finish first. The increase awaited below
        // then comes from the tick.
        QVERIFY(varnel::test::settle());
        const int shownPaints = shown.paints;
        frames_.advance(33);
        // A repaint is delivered by the event loop some time after the tick, so it is waited for
        // and not read at once.
        QVERIFY(varnel::test::waitUntil([&] { return shown.paints > shownPaints; }));
        QCOMPARE(hidden.paints, 0);

        // Nothing to animate any more: the hold lets go while still shown.
        shownHold->setAnimating(false);
        QCOMPARE(clock.holders(), 0);
        shownHold->setAnimating(true);
        QCOMPARE(clock.holders(), 1);
        shown.hide();
        QCOMPARE(clock.holders(), 0);
        QVERIFY(!clock.isRunning());
        shown.show();
        QApplication::setActiveWindow(&shown);
        QVERIFY(QTest::qWaitForWindowActive(&shown));
        QCOMPARE(clock.holders(), 1);
        // The hold is destroyed while it is holding and its widget is still shown; it must give
        // the clock back by itself.
        delete shownHold;
        QCOMPARE(clock.holders(), 0);
    }

    void smileyViewHoldsWhileAnimatedAndShown()
    {
        SmileyClock &clock = SmileyClock::instance();
        // The shared clock may have holders already, so the counts are relative. The last check,
        // that the clock has stopped, holds only if this count is 0.
        const int before = clock.holders();
        // Both in one window in front, as smileys in a chat are.
        QWidget window;
        window.resize(120, 60);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Kept by pointer so that it can be destroyed in the middle of the test. A child created
        // in a window already shown stays hidden until its own show(), hence no holder yet.
        auto first = std::make_unique<KavSmileyWebp>(1, 48, true, &window);
        QCOMPARE(clock.holders(), before);
        first->show();
        QCOMPARE(clock.holders(), before + 1);
        // On the stack and declared after its parent window, so it is destroyed first and the
        // window does not try to delete it.
        KavSmileyWebp still(2, 48, false, &window);
        still.show();
        QCOMPARE(clock.holders(), before + 1);
        still.setAnimate(true);
        QCOMPARE(clock.holders(), before + 2);
        still.setAnimate(false);
        QCOMPARE(clock.holders(), before + 1);
        QVERIFY(clock.isRunning());
        // Destroying a shown, animated view must release its hold without a hide() beforehand.
        first.reset();
        QCOMPARE(clock.holders(), before);
        QVERIFY(!clock.isRunning());
    }

    void inlineTextHoldsOnlyForMovingSmileys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("holds");
        QTest::newRow("sheet smiley moves") << "hello :smile:" << true;
        QTest::newRow("sheet smiley by number") << "hello :26:" << true;
        QTest::newRow("second set stands still") << "hello :dax-beer:" << false;
        QTest::newRow("pixel set stands still") << "hello :cool:" << false;
        // The sheets end at 48, so this stays plain text and has nothing to animate.
        QTest::newRow("unresolved token is text") << "hello :49:" << false;
    }
    void inlineTextHoldsOnlyForMovingSmileys()
    {
        QFETCH(QString, text);
        QFETCH(bool, holds);
        SmileyClock &clock = SmileyClock::instance();
        const int before = clock.holders();
        InlineSmileys view(text, kInlineSmileySize, KavType::sansStyle());
        // Parsing the text in the constructor finds the moving smiley but takes no hold; showing
        // the view does.
        QCOMPARE(clock.holders(), before);
        view.show();
        QApplication::setActiveWindow(&view);
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QCOMPARE(clock.holders(), before + (holds ? 1 : 0));
        // A new text that moves nothing lets go of the clock.
        view.setText(QStringLiteral("plain"));
        // The view is still shown and active here, so only the new text can have ended the hold.
        // For the rows that held nothing the count simply stays the same.
        QCOMPARE(clock.holders(), before);
    }

private:
    // Comes before the reference that is bound to its clock, because members are initialised in
    // the order they are declared.
    varnel::test::MotionGuard motion_{varnel::test::MotionGuard::Frames::real};
    KavManualAnimationClock &frames_ = motion_.clock();
};

QTEST_MAIN(TestSmileyClock)
#include "test_smiley_clock.moc"
