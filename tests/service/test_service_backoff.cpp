// Reconnect timing on a manual clock: the back-off schedule, the connect watchdog, drops,
// resumes from sleep and the stop.

#include "support/manual_clock.h"

#include "varnel/service/connection/reconnect_scheduler.h"

#include "sorvo/log/log.h"

#include <QTest>

using namespace varnel;
using sorvo::TransportState;
using std::chrono::milliseconds;

namespace {

// The scheduler with counters for what it asked of the service.
struct Rig {
    // Declared before the scheduler because members are built in order and the scheduler is
    // constructed with this clock.
    test::ManualClock clock;
    // Set by hand in the tests. The scheduler reads it through the first hook, so changing it
    // alone tells the scheduler nothing until it next asks.
    bool sessionReady = false;
    int reconnecting = 0;
    int connects = 0;
    int resumes = 0;
    // The hooks are positional: the session question, the announcement of a reconnect, the connect
    // itself, the resume notice. They capture this, so a Rig must stay where it was built.
    ReconnectScheduler scheduler{clock, ReconnectScheduler::Hooks{
                                            [this] { return sessionReady; },
                                            [this] { ++reconnecting; },
                                            [this] { ++connects; },
                                            [this] { ++resumes; },
                                        }};

    // Lets every pending attempt fail by watchdog and records the waits between attempts.
    QList<qint64> waitsWithoutSession(int attempts)
    {
        // One round is two steps. Advancing by the watchdog delay makes the running attempt fail
        // and arms a back-off, whose length is recorded; advancing by that length starts the next
        // attempt. An attempt must already be watched on entry, and a fresh one is being watched
        // on return. If no back-off was armed, the list comes back shorter than asked for.
        QList<qint64> waits;
        for (int i = 0; i < attempts; ++i) {
            clock.advance(ReconnectScheduler::kWatchdogDelay.count());
            if (!scheduler.pendingDelay())
                break;
            waits.append(scheduler.pendingDelay()->count());
            clock.advance(waits.last());
        }
        return waits;
    }
};

} // namespace

// These tests run without an event loop: the manual clock fires due timers while it is being
// advanced, so the counters and pending flags can be compared on the very next line.
class TestServiceBackoff : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // Qt Test runs init() before each test function and each data row, so the log lines of the
        // attempts are dropped throughout.
        sorvo::Log::setOutput([](const QString &) {});
    }
    void cleanup() { sorvo::Log::setOutput({}); }

    void schedule_data();
    void schedule();

    void connectIsWatched();
    void watchdogWaitsTwelveSeconds();
    void lostSessionBacksOffFromTwoSeconds_data();
    void lostSessionBacksOffFromTwoSeconds();
    void sessionResetsTheCount();
    void otherTransportStatesChangeNothing_data();
    void otherTransportStatesChangeNothing();
    void dropWhileBackgroundSyncConnects();
    void dropShortlyAfterResumeIsExpected_data();
    void dropShortlyAfterResumeIsExpected();
    void resumeDebounced();
    void resumeIgnoredDuringBackgroundSync();
    void resumeWithSessionAnnouncesOnlyIfItStaysDown();
    void stopBlocksReconnectAndWatchdog();
    void watchdogAfterSessionDoesNothing();
    void retryStartsAtOnce();
};

void TestServiceBackoff::schedule_data()
{
    QTest::addColumn<bool>("hadSession");
    QTest::addColumn<QList<qint64>>("delays");
    // The delay doubles from 2000 ms per step and stops at 30000: step 3 gives 16000, and step 4
    // would give 32000 but is cut to 30000. Without an earlier session only step 0 differs, with
    // 250 in place of 2000; from step 1 on both rows agree.
    QTest::newRow("after a lost session")
        << true << QList<qint64>{2000, 4000, 8000, 16000, 30000, 30000, 30000, 30000, 30000};
    QTest::newRow("before any session") << false
                                        << QList<qint64>{250, 4000, 8000, 16000, 30000, 30000, 30000, 30000, 30000};
}

void TestServiceBackoff::schedule()
{
    QFETCH(bool, hadSession);
    QFETCH(QList<qint64>, delays);
    for (int n = 0; n < delays.size(); ++n)
        QCOMPARE(ReconnectScheduler::backoffDelay(n, hadSession).count(), delays[n]);
    // Far past the exponent cap the delay stays at the ceiling.
    QCOMPARE(ReconnectScheduler::backoffDelay(1000, hadSession), milliseconds(30000));
}

void TestServiceBackoff::connectIsWatched()
{
    Rig rig;
    // begin() announces and connects within the call; no time has to pass. The attempt count stays
    // 0 because it counts back-offs, not connects.
    rig.scheduler.begin();
    QCOMPARE(rig.reconnecting, 1);
    QCOMPARE(rig.connects, 1);
    QVERIFY(rig.scheduler.watchdogPending());
    QVERIFY(!rig.scheduler.reconnectPending());
    QCOMPARE(rig.scheduler.attempt(), 0);
}

void TestServiceBackoff::watchdogWaitsTwelveSeconds()
{
    Rig rig;
    rig.scheduler.begin();
    rig.clock.advance(11999);
    QVERIFY(!rig.scheduler.reconnectPending());
    QCOMPARE(rig.reconnecting, 1);
    rig.clock.advance(1);
    QVERIFY(rig.scheduler.reconnectPending());
    // The announcement comes when the back-off is armed, not when it ends: reconnecting is already
    // 2 while connects stays 1 for another 250 ms.
    QCOMPARE(rig.reconnecting, 2);
    QCOMPARE(rig.scheduler.pendingDelay(), milliseconds(250));
    rig.clock.advance(249);
    QCOMPARE(rig.connects, 1);
    rig.clock.advance(1);
    QCOMPARE(rig.connects, 2);
    QVERIFY(rig.scheduler.watchdogPending());
    // Every later attempt is watched and backed off the same way.
    QCOMPARE(rig.waitsWithoutSession(5), (QList<qint64>{4000, 8000, 16000, 30000, 30000}));
    // Two connects so far plus one at the end of each of the five rounds makes 7. The rounds start
    // at 4000 because the 250 ms wait above was step 0.
    QCOMPARE(rig.connects, 7);
}

void TestServiceBackoff::lostSessionBacksOffFromTwoSeconds_data()
{
    QTest::addColumn<TransportState>("state");
    QTest::newRow("disconnected") << TransportState::disconnected;
    QTest::newRow("connection failure") << TransportState::connectionFailure;
    // The server closed the stream (a close element, a stream error, a conflict).
    QTest::newRow("killed") << TransportState::killed;
}

// The same drop is tried with three transport states, and each must lead to the same schedule.
void TestServiceBackoff::lostSessionBacksOffFromTwoSeconds()
{
    QFETCH(TransportState, state);
    Rig rig;
    rig.scheduler.begin();
    rig.sessionReady = true;
    rig.scheduler.sessionStarted();
    QVERIFY(!rig.scheduler.watchdogPending());

    rig.sessionReady = false;
    // The second argument says whether there was a session when the stream went. A true result
    // means that this drop armed a back-off.
    QVERIFY(rig.scheduler.onTransportState(state, true, false));
    // sessionStarted() put the count back to 0, so this is step 0 with a lost session: 2000 ms,
    // not 250.
    QCOMPARE(rig.scheduler.pendingDelay(), milliseconds(2000));
    rig.clock.advance(2000);
    QCOMPARE(rig.connects, 2);
    // The reconnect fails before a session: the count goes on from the lost session.
    QVERIFY(rig.scheduler.onTransportState(TransportState::connectionFailure, false, false));
    // This drop reports no session, yet the wait is 4000 and not 250: the count is already 1, and
    // the short first wait applies only to step 0.
    QCOMPARE(rig.scheduler.pendingDelay(), milliseconds(4000));
    rig.clock.advance(4000);
    QCOMPARE(rig.waitsWithoutSession(3), (QList<qint64>{8000, 16000, 30000}));
}

void TestServiceBackoff::sessionResetsTheCount()
{
    Rig rig;
    rig.scheduler.begin();
    rig.waitsWithoutSession(3);
    // The three rounds waited 250, 4000 and 8000 ms, and each armed back-off raised the count by
    // one.
    QCOMPARE(rig.scheduler.attempt(), 3);
    rig.sessionReady = true;
    rig.scheduler.sessionStarted();
    QCOMPARE(rig.scheduler.attempt(), 0);
    QVERIFY(!rig.scheduler.reconnectPending());
    rig.sessionReady = false;
    rig.scheduler.onTransportState(TransportState::disconnected, true, false);
    // The next step in the old count would have been 16000 ms. The session in between starts the
    // schedule again at 2000.
    QCOMPARE(rig.scheduler.pendingDelay(), milliseconds(2000));
}

void TestServiceBackoff::otherTransportStatesChangeNothing_data()
{
    QTest::addColumn<TransportState>("state");
    QTest::newRow("connecting") << TransportState::connecting;
    QTest::newRow("connected") << TransportState::connected;
    QTest::newRow("tlsSuccess") << TransportState::tlsSuccess;
    QTest::newRow("reconnecting") << TransportState::reconnecting;
}

void TestServiceBackoff::otherTransportStatesChangeNothing()
{
    QFETCH(TransportState, state);
    Rig rig;
    rig.scheduler.begin();
    // Both values of the session flag are tried, because neither may turn a progress state into a
    // drop. The watchdog of the first attempt has to survive these calls, or a connect that hangs
    // after them would go unnoticed.
    QVERIFY(!rig.scheduler.onTransportState(state, true, false));
    QVERIFY(!rig.scheduler.onTransportState(state, false, false));
    QVERIFY(!rig.scheduler.reconnectPending());
    QVERIFY(rig.scheduler.watchdogPending());
    QCOMPARE(rig.reconnecting, 1);
}

void TestServiceBackoff::dropWhileBackgroundSyncConnects()
{
    Rig rig;
    rig.scheduler.begin();
    // With the third argument true, the failure is left alone and the call returns false. The
    // watchdog armed by begin() stays as the fallback if no session follows.
    QVERIFY(!rig.scheduler.onTransportState(TransportState::connectionFailure, false, true));
    QVERIFY(!rig.scheduler.reconnectPending());
    QVERIFY(rig.scheduler.watchdogPending()); // the watchdog still runs
}

void TestServiceBackoff::dropShortlyAfterResumeIsExpected_data()
{
    QTest::addColumn<TransportState>("state");
    QTest::addColumn<qint64>("after");
    QTest::addColumn<bool>("backsOff");
    // A resume replaces the old stream, so its end soon afterwards is expected and not backed off.
    // The rows put the end of that window between 2 s and 4 s. A connection failure gets no such
    // grace, even at 1 s.
    QTest::newRow("disconnected 2 s after resume") << TransportState::disconnected << qint64(2000) << false;
    QTest::newRow("disconnected 4 s after resume") << TransportState::disconnected << qint64(4000) << true;
    QTest::newRow("killed 2 s after resume") << TransportState::killed << qint64(2000) << false;
    QTest::newRow("killed 4 s after resume") << TransportState::killed << qint64(4000) << true;
    QTest::newRow("connection failure 1 s after resume") << TransportState::connectionFailure << qint64(1000) << true;
}

void TestServiceBackoff::dropShortlyAfterResumeIsExpected()
{
    QFETCH(TransportState, state);
    QFETCH(qint64, after);
    QFETCH(bool, backsOff);
    Rig rig;
    rig.scheduler.begin();
    rig.sessionReady = true;
    rig.scheduler.sessionStarted();
    QVERIFY(rig.scheduler.onSystemResume(false));
    // The window is measured on the scheduler's clock from the accepted resume, so advancing here
    // sets the age of the resume that the drop is judged by.
    rig.clock.advance(after);
    QCOMPARE(rig.scheduler.onTransportState(state, true, false), backsOff);
    QCOMPARE(rig.scheduler.reconnectPending(), backsOff);
}

void TestServiceBackoff::resumeDebounced()
{
    Rig rig;
    rig.scheduler.begin();
    QVERIFY(rig.scheduler.onSystemResume(false));
    QCOMPARE(rig.connects, 2);
    QCOMPARE(rig.resumes, 1);
    rig.clock.advance(1000);
    QVERIFY(!rig.scheduler.onSystemResume(false));
    QCOMPARE(rig.connects, 2);
    QCOMPARE(rig.resumes, 1);
    rig.clock.advance(1000);
    // This is 2000 ms after the first resume but only 1000 ms after the ignored one. It is
    // accepted, so an ignored resume does not extend the debounce time.
    QVERIFY(rig.scheduler.onSystemResume(false));
    QCOMPARE(rig.connects, 3);
}

void TestServiceBackoff::resumeIgnoredDuringBackgroundSync()
{
    Rig rig;
    rig.scheduler.begin();
    // Arms a back-off first, so that the test can show the refused resume leaves it pending and
    // does not connect in its place.
    rig.scheduler.scheduleReconnect(false);
    QVERIFY(!rig.scheduler.onSystemResume(true));
    QVERIFY(rig.scheduler.reconnectPending());
    QCOMPARE(rig.connects, 1);
}

void TestServiceBackoff::resumeWithSessionAnnouncesOnlyIfItStaysDown()
{
    Rig rig;
    rig.scheduler.begin();
    rig.scheduler.scheduleReconnect(true);
    rig.sessionReady = true;
    // Read after scheduleReconnect(), so later comparisons count only what the resume announces.
    const int announced = rig.reconnecting;
    QVERIFY(rig.scheduler.onSystemResume(false));
    // An accepted resume drops the pending back-off and resets the count, then connects under a
    // new watchdog.
    QVERIFY(!rig.scheduler.reconnectPending());
    QCOMPARE(rig.scheduler.attempt(), 0);
    QCOMPARE(rig.reconnecting, announced); // not at once while a session seems up
    QVERIFY(rig.scheduler.watchdogPending());
    rig.sessionReady = false;
    // The session state is asked again 500 ms after the resume. It is down by now, so the
    // announcement that was held back goes out.
    rig.clock.advance(500);
    QCOMPARE(rig.reconnecting, announced + 1);

    // A session that is back within the 500 ms is not announced as reconnecting.
    rig.clock.advance(3000);
    rig.sessionReady = true;
    // 3500 ms after the first resume, so the debounce lets this one through; the 12 s watchdog is
    // not due yet and cannot add an announcement of its own.
    QVERIFY(rig.scheduler.onSystemResume(false));
    rig.clock.advance(500);
    QCOMPARE(rig.reconnecting, announced + 1);
}

void TestServiceBackoff::stopBlocksReconnectAndWatchdog()
{
    Rig rig;
    rig.scheduler.begin();
    rig.scheduler.scheduleReconnect(true);
    rig.scheduler.stop();
    QVERIFY(!rig.scheduler.reconnectPending());
    QVERIFY(!rig.scheduler.watchdogPending());
    QVERIFY(!rig.scheduler.onTransportState(TransportState::disconnected, true, false));
    // Arming after stop() must have no effect, otherwise a late caller could bring the reconnect
    // loop back to life.
    rig.scheduler.armWatchdog();
    QVERIFY(!rig.scheduler.watchdogPending());
    // Longer than the 30 s ceiling and the 12 s watchdog together, so a timer that had survived
    // the stop would have shown up as a second connect.
    rig.clock.advance(60000);
    QCOMPARE(rig.connects, 1);
    // The user's retry still connects.
    rig.scheduler.retry();
    QCOMPARE(rig.connects, 2);
}

void TestServiceBackoff::watchdogAfterSessionDoesNothing()
{
    Rig rig;
    rig.scheduler.begin();
    rig.sessionReady = true; // the session came up, but nobody told the scheduler yet
    // The watchdog asks the session hook when it fires instead of relying on sessionStarted().
    // Otherwise this late notice would cost a working session.
    rig.clock.advance(12000);
    QVERIFY(!rig.scheduler.reconnectPending());
    QCOMPARE(rig.reconnecting, 1);
}

void TestServiceBackoff::retryStartsAtOnce()
{
    Rig rig;
    rig.scheduler.begin();
    rig.waitsWithoutSession(2);
    // The two rounds used 250 and 4000 ms, so this third watchdog leaves an 8000 ms back-off for
    // retry() to cancel.
    rig.clock.advance(12000);
    QVERIFY(rig.scheduler.reconnectPending());
    const int connects = rig.connects;
    rig.scheduler.retry();
    QVERIFY(!rig.scheduler.reconnectPending());
    QCOMPARE(rig.connects, connects + 1);
    QCOMPARE(rig.scheduler.attempt(), 0);
    rig.clock.advance(12000);
    // Back to step 0 without a session, hence 250. Had retry() kept the count of 3, this wait
    // would be 16000.
    QCOMPARE(rig.scheduler.pendingDelay(), milliseconds(250));
}

QTEST_GUILESS_MAIN(TestServiceBackoff)
#include "test_service_backoff.moc"
