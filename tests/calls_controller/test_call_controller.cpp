// The call controller on the manual clock: a call's way through ringing, connecting, active,
// ended and idle (demo timers, the elapsed tick, ignored operations), the call log's entries,
// the overlay's toggles, the preferences notifier, and the timer text and peer values.
//
// Timelines are written as steps "T:action" (do it at T ms) and "T=expect" (check at T ms),
// where expect is a status, "active/N" for active with N elapsed seconds, or "idle".

#include "support/manual_clock.h"

#include "varnel/calls/call_cubit.h"
#include "varnel/store/app_settings.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace varnel::calls;
using varnel::AppSettings;

// The logEntry table stores these enums in columns, and Qt Test keeps column values by metatype,
// so both need a declaration. The macro specialises a Qt template and has to stand at global
// scope, which is why the names are fully qualified and it comes before the unnamed namespace.
Q_DECLARE_METATYPE(varnel::calls::CallDirection)
Q_DECLARE_METATYPE(varnel::calls::CallOutcome)
using varnel::test::ManualClock;

namespace {

// Shared by every scripted call, so logEntry can compare the logged peer with it whatever the
// script did.
const CallPeer kPeer = CallPeer::of(QStringLiteral("bob@example.org"), QStringLiteral("Bob"));

// Turns one script word into one controller call. The "Live" words pass false, which leaves out
// the demo timers, so the call then moves only when a later step moves it. An unknown word fails
// the test, but QFAIL returns from this helper only and the caller goes on to its next step.
void act(CallCubit &cubit, const QString &action)
{
    if (action == u"outgoing")
        cubit.startOutgoing(kPeer);
    else if (action == u"outgoingLive")
        cubit.startOutgoing(kPeer, false);
    else if (action == u"incoming")
        cubit.simulateIncoming(kPeer);
    else if (action == u"answer")
        cubit.answer();
    else if (action == u"answerLive")
        cubit.answer(false);
    else if (action == u"end")
        cubit.end();
    else if (action == u"decline")
        cubit.decline();
    else if (action == u"endBusy")
        cubit.end(CallEndReason::busy);
    else if (action == u"endNoAnswer")
        cubit.end(CallEndReason::noAnswer);
    else if (action == u"endCanceled")
        cubit.end(CallEndReason::canceled);
    else if (action == u"markConnecting")
        cubit.markConnecting();
    else if (action == u"markActive")
        cubit.markActive();
    else if (action == u"reconnecting")
        cubit.setReconnecting(true);
    else if (action == u"recovered")
        cubit.setReconnecting(false);
    else
        QFAIL(qPrintable(QStringLiteral("unknown action ") + action));
}

QString describe(const CallState &state)
{
    // Here active says whether there is a call at all, unlike CallStatus::active below. It is
    // tested first so that an idle state reads "idle" whatever its status field holds.
    if (!state.active)
        return QStringLiteral("idle");
    // The seconds are part of the text, so one comparison checks the status and the elapsed tick
    // together.
    if (state.status == CallStatus::active)
        return QStringLiteral("active/%1").arg(state.elapsed);
    return toString(state.status);
}

// Runs the steps in time order; checks compare what the state reads at that moment.
void runTimeline(CallCubit &cubit, ManualClock &clock, const QString &script, qint64 startMs = 0)
{
    // Time of the last step done, including startMs. The clock is moved only by differences from
    // it, so a script doesn't depend on the clock's own starting value.
    qint64 at = startMs;
    for (const QString &step : script.split(u' ', Qt::SkipEmptyParts)) {
        // The first ':' or '=' ends the time and also tells an action from a check. An index of 0
        // would mean a step without a time, hence the test for more than 0.
        const qsizetype split = step.indexOf(QRegularExpression(QStringLiteral("[:=]")));
        QVERIFY2(split > 0, qPrintable(step));
        const qint64 time = startMs + step.left(split).toLongLong();
        // Equal times are allowed and run in the order written: in "5000:answer 5000=connecting"
        // the second step advances by 0 and reads the state right after the answer.
        QVERIFY2(time >= at, qPrintable(QStringLiteral("steps out of order at ") + step));
        // Time moves before the step acts or checks, so timers due by then come first:
        // "1800=connecting" expects the change due at 1800 ms to have happened already.
        clock.advance(time - at);
        at = time;
        const QString rest = step.mid(split + 1);
        if (step.at(split) == u':') {
            act(cubit, rest);
        } else {
            // Reports the time as the script writes it, without startMs, so a failure can be
            // matched to its step.
            QVERIFY2(describe(cubit.state()) == rest, qPrintable(QStringLiteral("at %1 ms: %2, expected %3")
                                                                     .arg(time - startMs)
                                                                     .arg(describe(cubit.state()), rest)));
        }
    }
}

} // namespace

// Qt Test runs each private slot, and one with a partner ending in _data once per row of that
// table. The tests build their own clock, controller or settings object, so rows and slots share
// no controller state.
class TestCallController : public QObject {
    Q_OBJECT

private slots:
    void timeline_data();
    void timeline();
    void logEntry_data();
    void logEntry();
    void logEntryIdsAndOrder();
    void freshCallReplacesState();
    void overlayToggles();
    void reconnectingLowersQualityForGood();
    void safetyKeyEmitsOnlyChanges();
    void closeStopsEverything();
    void prefsNotifyOnChange();
    void formatCallTime_data();
    void formatCallTime();
    void peerOf_data();
    void peerOf();
};

void TestCallController::timeline_data()
{
    QTest::addColumn<QString>("script");
    // 1.8 s of ringing plus 2 s of connecting gives 3800 ms. The checks at 1799 and 3799 pin both
    // edges to the millisecond, and 45800 - 3800 = 42000 ms reads as 42 s.
    QTest::newRow("outgoing demo: connecting at 1.8 s, active at 3.8 s, ticking")
        << "0:outgoing 1799=ringing 1800=connecting 3799=connecting 3800=active/0 4800=active/1 45800=active/42";
    // Seconds count from becoming active, not from the answer: 5000 + 700 = 5700, and 7700 is 2 s
    // after that.
    QTest::newRow("answered demo call is active 0.7 s after the answer")
        << "0:incoming 5000:answer 5000=connecting 5699=connecting 5700=active/0 7700=active/2";
    QTest::newRow("an incoming call rings without time-out") << "0:incoming 600000=ringing";
    QTest::newRow("a live outgoing call rings until told otherwise") << "0:outgoingLive 600000=ringing";
    // Elapsed time is in whole seconds, rounded down: 12500 - 9000 = 3500 ms reads as 3.
    QTest::newRow("a live call goes active only when marked")
        << "0:outgoingLive 500:markConnecting 500=connecting 9000=connecting 9000:markActive 9000=active/0 "
           "12500=active/3";
    QTest::newRow("markConnecting also steps back from active")
        << "0:outgoingLive 10:markActive 20:markConnecting 20=connecting";
    // 2100 + 1100 = 3200. The late check shows that no leftover timer brings the call back.
    QTest::newRow("an ended call returns to idle after 1.1 s")
        << "0:outgoingLive 100:markActive 2100:end 2100=ended 3199=ended 3200=idle 99999=idle";
    QTest::newRow("a ringing call can end at once") << "0:incoming 10:decline 10=ended 1110=idle";
    // The first call's idle timer would fire at 10 + 1100 = 1110. Left running, it would wipe out
    // the call that started at 500.
    QTest::newRow("a new call cancels the last one's idle timer")
        << "0:outgoingLive 10:end 500:incoming 1110=ringing 5000=ringing";
    // Checks at 1800 and 3800, the two moments when the replaced demo call would have moved on.
    QTest::newRow("a new call cancels the demo timers of the last")
        << "0:outgoing 1000:incoming 1800=ringing 3800=ringing";
    QTest::newRow("answering an outgoing call does nothing") << "0:outgoingLive 10:answer 10=ringing 5000=ringing";
    // The second answer uses the demo default. If it took effect, the call would turn active at
    // 720, so the check at 5000 would catch it.
    QTest::newRow("answering a call that already connects does nothing")
        << "0:incoming 10:answerLive 20:answer 20=connecting 5000=connecting";
    // A restarted count would read active/0 here.
    QTest::newRow("markActive on an active call keeps its start")
        << "0:outgoingLive 0:markActive 2500:markActive 2500=active/2";
    // All three attempts come at 20 ms, well before the idle timer at 1110, so they meet the ended
    // state and not the idle one.
    QTest::newRow("nothing moves an ended call")
        << "0:incoming 10:end 20:markActive 20:answer 20:markConnecting 20=ended";
    QTest::newRow("nothing moves an idle controller") << "0:markActive 0:answer 0:end 0=idle";
}

void TestCallController::timeline()
{
    QFETCH(QString, script);
    ManualClock clock;
    CallCubit cubit(clock);
    runTimeline(cubit, clock, script);
}

void TestCallController::logEntry_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<CallDirection>("direction");
    QTest::addColumn<CallOutcome>("outcome");
    QTest::addColumn<int>("duration");

    const auto in = CallDirection::incoming;
    const auto out = CallDirection::outgoing;
    QTest::newRow("incoming never active: missed") << "0:incoming 5000:end" << in << CallOutcome::missed << 0;
    // Answering is not enough for a completed call; it has to have become active.
    QTest::newRow("incoming hung up while connecting: missed")
        << "0:incoming 10:answerLive 5000:end" << in << CallOutcome::missed << 0;
    QTest::newRow("outgoing never active: canceled") << "0:outgoingLive 5000:end" << out << CallOutcome::canceled << 0;
    QTest::newRow("incoming declined") << "0:incoming 100:decline" << in << CallOutcome::declined << 0;
    QTest::newRow("outgoing declined") << "0:outgoingLive 100:decline" << out << CallOutcome::declined << 0;
    QTest::newRow("active 42 s then ended: completed")
        << "0:outgoingLive 1000:markActive 43000:end" << out << CallOutcome::completed << 42;
    // Active from 100 + 700 = 800, so ending at 10800 gives 10 s. The connecting time isn't
    // counted.
    QTest::newRow("answered demo call: completed with its own duration")
        << "0:incoming 100:answer 10800:end" << in << CallOutcome::completed << 10;
    QTest::newRow("busy keeps the reason") << "0:outgoingLive 300:endBusy" << out << CallOutcome::busy << 0;
    QTest::newRow("no answer keeps the reason")
        << "0:outgoingLive 300:endNoAnswer" << out << CallOutcome::noAnswer << 0;
    // A reason passed to end() wins over "completed" even after the call was active, and the
    // duration is still recorded.
    QTest::newRow("canceled keeps the reason, with the time it was up")
        << "0:incoming 0:markActive 7000:endCanceled" << in << CallOutcome::canceled << 7;
    // The call would go idle at 1200, so the end at 600 and the decline at 1000 both meet an ended
    // call. The first outcome stays.
    QTest::newRow("a second end within the idle delay adds nothing")
        << "0:incoming 100:end 600:end 1000:decline" << in << CallOutcome::missed << 0;
    QTest::newRow("reconnecting does not change the outcome")
        << "0:outgoingLive 0:markActive 3000:reconnecting 9000:end" << out << CallOutcome::completed << 9;
}

void TestCallController::logEntry()
{
    QFETCH(QString, script);
    QFETCH(CallDirection, direction);
    QFETCH(CallOutcome, outcome);
    QFETCH(int, duration);

    ManualClock clock;
    CallCubit cubit(clock);
    // Connected before the script runs, since a spy records only what is emitted after its
    // creation.
    QSignalSpy logChanged(&cubit, &CallCubit::logChanged);
    runTimeline(cubit, clock, script);

    // Checked before first() is used below, which must not be called on an empty list.
    QCOMPARE(cubit.log().size(), 1);
    QCOMPARE(logChanged.size(), 1);
    const CallLogEntry entry = cubit.log().first();
    QCOMPARE(entry.peer, kPeer);
    // Compared as text so that a failure prints the names of the values.
    QCOMPARE(toString(entry.direction), toString(direction));
    QCOMPARE(toString(entry.outcome), toString(outcome));
    QCOMPARE(entry.durationSeconds, duration);
}

void TestCallController::logEntryIdsAndOrder()
{
    // A fixed start makes the id predictable: 1700000000000 + 2500 ms, times 1000, gives the
    // digits 1700000002500000 expected below.
    ManualClock clock(1700000000000);
    CallCubit cubit(clock);
    QSignalSpy logChanged(&cubit, &CallCubit::logChanged);

    cubit.simulateIncoming(kPeer);
    clock.advance(2500);
    cubit.end();
    // A copy, compared again at the end to show that later calls leave older entries as they were.
    const CallLogEntry first = cubit.log().first();
    QCOMPARE(first.id, QStringLiteral("call_1700000002500000"));
    QCOMPARE(first.time, QDateTime::fromMSecsSinceEpoch(1700000002500));

    // Two calls that end within one step of the clock still get ids of their own.
    const CallPeer carol = CallPeer::of(QStringLiteral("carol@example.org"), QString());
    // The clock isn't advanced from here on, so both calls end at the same millisecond and the
    // time alone can't tell their ids apart.
    cubit.startOutgoing(carol, false);
    cubit.end();
    cubit.startOutgoing(kPeer, false);
    cubit.end();

    const QList<CallLogEntry> log = cubit.log();
    QCOMPARE(log.size(), 3);
    QCOMPARE(log.at(1).peer, carol); // newest first
    QCOMPARE(log.at(2), first);
    QVERIFY(log.at(0).id != log.at(1).id);
    QCOMPARE(logChanged.size(), 3);
    // The signal carries the whole log, not just the new entry.
    QCOMPARE(logChanged.last().first().value<QList<CallLogEntry>>(), log);
}

void TestCallController::freshCallReplacesState()
{
    ManualClock clock;
    CallCubit cubit(clock);
    cubit.startOutgoing(kPeer, false);
    cubit.markActive();
    cubit.toggleMute();
    cubit.setReconnecting(true);
    cubit.setSafetyKey({QStringLiteral("a"), QStringLiteral("b")}, true);

    const CallPeer carol = CallPeer::of(QStringLiteral("carol@example.org"), QStringLiteral("Carol"));
    // Replaces an active call without ending it first. Quality had dropped to 1 and a safety key
    // was set, so anything carried over would show below.
    cubit.simulateIncoming(carol);
    QCOMPARE(cubit.state(), CallState::ringing(carol, CallDirection::incoming));
    QCOMPARE(cubit.state().quality, 3);
    QVERIFY(!cubit.state().startedAt);
    QVERIFY(cubit.state().safetyKey.isEmpty());
}

void TestCallController::overlayToggles()
{
    ManualClock clock;
    CallCubit cubit(clock);

    // Idle: nothing toggles.
    cubit.toggleMute();
    cubit.toggleSpeaker();
    cubit.toggleMinimize();
    QCOMPARE(cubit.state(), CallState::idle());

    cubit.simulateIncoming(kPeer);
    cubit.toggleMinimize();
    QVERIFY2(!cubit.state().minimized, "an incoming call that rings cannot shrink");
    cubit.toggleMute();
    cubit.toggleSpeaker();
    QVERIFY(cubit.state().muted);
    QVERIFY(cubit.state().speaker);

    cubit.answer(false);
    cubit.toggleMinimize();
    QVERIFY(cubit.state().minimized);
    cubit.expand();
    QVERIFY(!cubit.state().minimized);
    // Left minimized on purpose, so the checks after end() have a value to keep.
    cubit.toggleMinimize();
    cubit.toggleMute();
    QVERIFY(!cubit.state().muted);

    cubit.end();
    QVERIFY2(cubit.state().minimized, "ending keeps the other fields");
    cubit.toggleMinimize();
    QVERIFY2(cubit.state().minimized, "an ended call cannot toggle");
    // Unlike toggleMinimize(), expand() still works on an ended call.
    cubit.expand();
    QVERIFY(!cubit.state().minimized);
}

void TestCallController::reconnectingLowersQualityForGood()
{
    ManualClock clock;
    CallCubit cubit(clock);
    cubit.startOutgoing(kPeer, false);
    cubit.markActive();
    QCOMPARE(cubit.state().quality, 3);

    cubit.setReconnecting(true);
    QVERIFY(cubit.state().reconnecting);
    QCOMPARE(cubit.state().quality, 1);
    cubit.setReconnecting(false);
    QVERIFY(!cubit.state().reconnecting);
    QCOMPARE(cubit.state().quality, 1);

    cubit.setReconnecting(true);
    cubit.end();
    QVERIFY2(cubit.state().reconnecting, "the ended state keeps the flag");
    // Lets the ended call go idle, so the next setReconnecting() has no call to change.
    clock.advance(CallCubit::kIdleDelay);
    cubit.setReconnecting(true);
    QCOMPARE(cubit.state(), CallState::idle());
}

void TestCallController::safetyKeyEmitsOnlyChanges()
{
    ManualClock clock;
    CallCubit cubit(clock);
    QSignalSpy changed(&cubit, &CallCubit::stateChanged);
    const QStringList key{QStringLiteral("smile"), QStringLiteral("wink"), QStringLiteral("cool"),
                          QStringLiteral("smile")};

    cubit.setSafetyKey(key, false);
    QCOMPARE(changed.size(), 0); // no call
    // This start is the first signal and the first key the second; the repeated key adds none,
    // hence 2.
    cubit.startOutgoing(kPeer, false);
    cubit.setSafetyKey(key, false);
    cubit.setSafetyKey(key, false);
    QCOMPARE(changed.size(), 2);
    // The key is the same and only the flag differs, which still counts as a change.
    cubit.setSafetyKey(key, true);
    QCOMPARE(changed.size(), 3);
    QCOMPARE(cubit.state().safetyKey, key);
    QVERIFY(cubit.state().safetyVerified);
}

void TestCallController::closeStopsEverything()
{
    ManualClock clock;
    CallCubit cubit(clock);
    QSignalSpy changed(&cubit, &CallCubit::stateChanged);
    QSignalSpy logChanged(&cubit, &CallCubit::logChanged);
    cubit.startOutgoing(kPeer);
    // Past 3800 ms, so the demo call is active and its tick is running when close() comes.
    clock.advance(4000);
    QCOMPARE(toString(cubit.state().status), toString(CallStatus::active));
    const int seen = changed.size();

    cubit.close();
    // Looks at the clock itself: no timer may be left waiting, not merely ignored when it fires.
    QVERIFY(clock.pendingDelays().isEmpty());
    clock.advance(60000);
    cubit.toggleMute();
    cubit.end();
    QCOMPARE(changed.size(), seen);
    QCOMPARE(logChanged.size(), 0);
}

void TestCallController::prefsNotifyOnChange()
{
    AppSettings settings;
    const CallPrefsData defaults = settings.callPrefs();
    QVERIFY(!defaults.lowData);
    QVERIFY(defaults.allowP2p);
    QVERIFY(defaults.native);

    QSignalSpy changed(&settings, &AppSettings::callPrefsChanged);
    // Three writes but two signals, because the second repeats the value already set.
    settings.setCallPrefs(settings.callPrefs().withLowData(true));
    settings.setCallPrefs(settings.callPrefs().withLowData(true));
    settings.setCallPrefs(settings.callPrefs().withAllowP2p(false));
    QCOMPARE(changed.size(), 2);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(settings.callPrefs(), (CallPrefsData{.lowData = true, .allowP2p = false, .native = true}));
    settings.setCallPrefs(defaults);
    QCOMPARE(settings.callPrefs(), defaults);
}

void TestCallController::formatCallTime_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0 << "0:00";
    QTest::newRow("seconds padded") << 65 << "1:05";
    QTest::newRow("minutes not padded") << 599 << "9:59";
    QTest::newRow("an hour stays in minutes") << 3600 << "60:00";
    // 601 * 60 = 36060, and the 1 s left is padded to 01.
    QTest::newRow("long call") << 36061 << "601:01";
    QTest::newRow("negative counts as zero") << -5 << "0:00";
}

void TestCallController::formatCallTime()
{
    QFETCH(int, seconds);
    QFETCH(QString, text);
    // Qualified because the test slot of the same name hides the free function inside this class.
    QCOMPARE(varnel::calls::formatCallTime(seconds), text);
}

void TestCallController::peerOf_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expectedName");
    QTest::addColumn<QString>("initials");
    // The name falls back to the JID, but the initials don't: they become "?" and not "B" from
    // "bob".
    QTest::newRow("blank name: the JID and ?") << "  "
                                               << "bob@example.org"
                                               << "?";
    QTest::newRow("empty name: the JID and ?") << ""
                                               << "bob@example.org"
                                               << "?";
    QTest::newRow("trimmed, lower case initial raised") << " bob "
                                                        << "bob"
                                                        << "B";
    // Checks that raising the initial works beyond ASCII.
    QTest::newRow("Cyrillic initial") << "ёжик"
                                      << "ёжик"
                                      << "Ё";
}

void TestCallController::peerOf()
{
    QFETCH(QString, name);
    QFETCH(QString, expectedName);
    QFETCH(QString, initials);
    const CallPeer peer = CallPeer::of(QStringLiteral("bob@example.org"), name);
    QCOMPARE(peer.jid(), QStringLiteral("bob@example.org"));
    QCOMPARE(peer.name(), expectedName);
    QCOMPARE(peer.initials(), initials);
}

// Needs no GUI application. The moc include below is required because the Q_OBJECT class is
// defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestCallController)
#include "test_call_controller.moc"
