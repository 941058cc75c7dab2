// The poll pump on a hand-fired timer: tick sizes and delays, what each event kind posts, the
// events it must not stall on, stale generations, and failures that must not reach the event loop.
#include "fake_transport.h"
#include "support/manual_clock.h"

#include "sorvo/log/log_capture.h"
#include "sorvo/native/transport_ffi.h"

#include <QCoreApplication>
#include <QTest>

#include <sys/eventfd.h>
#include <unistd.h>

using namespace sorvo;

// Scripts a fake transport library and fires the pump's timer by hand, so each tick, and the delay
// it arms next, can be checked on its own. A test queues FakeEvents on the newest fake transport,
// calls startPolling(), fires the clock and then lets Qt send what the tick posted to the port.
// Clearing an event in the library and delivering it to the listener are therefore two steps,
// checked separately. Some tests start ticks through an eventfd the pump watches, and the last one
// uses the real timer. The registration here lets FakeEvent be a column type in data-driven tests.
Q_DECLARE_METATYPE(FakeEvent)

namespace {

// create() hands out pointers to port and clock, so a Rig must outlive the transports it makes.
// The tests get that by declaring the Rig before the transport, which is then destroyed first.
struct Rig {
    FakeTransportLibrary fake;
    TransportLibrary library{FakeTransportLibrary::table()};
    NativeEventPort port;
    varnel::test::ManualClock clock; // the pump's timer: fired by hand, its delays recorded
    QList<NativeEvent> delivered;

    // The listener captures this, so a Rig must stay where it was built and not be copied or
    // moved.
    Rig()
    {
        port.setListener([this](const NativeEvent &event) { delivered.append(event); });
    }

    std::unique_ptr<SorvoTransportNative> create()
    {
        NativeTransportConfig config;
        config.host = QStringLiteral("localhost");
        return SorvoTransportNative::create(library, config, &port, &clock);
    }

    // Sends the queued posts synchronously without firing the manual clock. The exchange leaves
    // the list empty, so each call returns just what arrived since the one before.
    QList<NativeEvent> drain()
    {
        QCoreApplication::sendPostedEvents();
        return std::exchange(delivered, {});
    }
};

// An eventfd standing in for the library's wake descriptor; the test says when it is readable.
struct WakeFd {
    // Declare a WakeFd before the transport that watches it: reverse destruction then ends the
    // pump before close() takes the descriptor away.
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ~WakeFd() { close(fd); }
    // A failing QCOMPARE returns from this function only; the calling test carries on and fails at
    // its end.
    void raise() const
    {
        // An eventfd accepts only 8-byte integers. The value is added to its counter, and the
        // descriptor stays readable until someone reads it.
        const uint64_t one = 1;
        QCOMPARE(write(fd, &one, sizeof one), ssize_t(sizeof one));
    }
};

// processEvents() handles what is ready and returns without waiting, so the number of passes
// limits how often a readable descriptor can start a tick.
void runEventLoopPasses(int passes)
{
    for (int i = 0; i < passes; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class TestPollPump : public QObject {
    Q_OBJECT

private slots:
    // clearedPerTick and delays hold one entry per tick and must be equally long, because the test
    // indexes both with the same counter.
    void tickSizesAndDelays_data()
    {
        QTest::addColumn<int>("pending");
        QTest::addColumn<QList<int>>("clearedPerTick");
        QTest::addColumn<QList<int>>("delays"); // the delay armed after each tick
        QTest::newRow("empty queue: one poll, then 50 ms") << 0 << QList<int>{0} << QList<int>{50};
        QTest::newRow("fewer than 128: all, then 50 ms") << 5 << QList<int>{5} << QList<int>{50};
        // A full tick can't tell whether more is waiting, so it arms a zero delay. The second tick
        // then clears 0 events and settles on 50 ms.
        QTest::newRow("exactly 128: at once, then idle") << 128 << QList<int>{128, 0} << QList<int>{0, 50};
        // 128 + 128 + 44 = 300: two full ticks each arm 0, and the third falls short of 128 and
        // arms 50.
        QTest::newRow("300: 128, 128, 44") << 300 << QList<int>{128, 128, 44} << QList<int>{0, 0, 50};
    }

    void tickSizesAndDelays()
    {
        QFETCH(int, pending);
        QFETCH(QList<int>, clearedPerTick);
        QFETCH(QList<int>, delays);
        Rig rig;
        auto native = rig.create();
        for (int i = 0; i < pending; ++i)
            rig.fake.last()->events.push_back(FakeEvent::stanza(QByteArray("<r/>")));
        native->startPolling();
        // startPolling() fetches nothing itself; it arms the first tick with a zero delay.
        QCOMPARE(rig.clock.armedDelays(), QList<int>{0});

        for (int tick = 0; tick < clearedPerTick.size(); ++tick) {
            // clearCalls keeps growing over the whole test, so the difference gives the count for
            // this tick alone.
            const int clearedBefore = rig.fake.last()->clearCalls;
            QVERIFY(rig.clock.fireNext());
            QCOMPARE(rig.fake.last()->clearCalls - clearedBefore, clearedPerTick[tick]);
            QCOMPARE(rig.clock.armedDelays().last(), delays[tick]);
        }
        // No event loop ran between the ticks, so the posts of all of them have piled up until
        // this drain.
        QCOMPARE(rig.drain().size(), pending);
        // One timer is re-armed for each tick, even when 300 events take three of them.
        QCOMPARE(rig.clock.timersCreated(), 1);
    }

    void eventsArePostedInOrderWithTheirGeneration()
    {
        Rig rig;
        auto native = rig.create();
        std::deque<FakeEvent> &events = rig.fake.last()->events;
        events.push_back(FakeEvent::state(1));
        events.push_back(FakeEvent::state(-7));
        events.push_back(FakeEvent::stanza(QStringLiteral("<message>ü</message>").toUtf8()));
        events.push_back(FakeEvent::stanza(QByteArray())); // cleared, counted, not posted
        events.push_back(FakeEvent::stanza(std::nullopt)); // likewise
        events.push_back(FakeEvent::error(42, QByteArray("reset by peer")));
        events.push_back(FakeEvent::error(9, std::nullopt));
        native->startPolling();
        QVERIFY(rig.clock.fireNext());
        // Seven fetched, seven cleared, five delivered: the two stanzas without text make the
        // difference. The error without text is still posted, with an empty string, because its
        // code matters.
        QCOMPARE(rig.fake.last()->clearCalls, 7);
        QVERIFY2(rig.delivered.isEmpty(), "posting never runs the receiver at once");

        const qint64 g = native->generation();
        const QList<NativeEvent> expected{
            {NativeEventKind::state, 1, QString(), g},
            {NativeEventKind::state, -7, QString(), g},
            {NativeEventKind::stanza, 0, QStringLiteral("<message>ü</message>"), g},
            {NativeEventKind::error, 42, QStringLiteral("reset by peer"), g},
            {NativeEventKind::error, 9, QString(), g},
        };
        QCOMPARE(rig.drain(), expected);
    }

    // Each row pairs an event the pump can't use with a piece of the log line that must report it.
    void unreadableEventsAreDroppedNotStalledOn_data()
    {
        QTest::addColumn<FakeEvent>("bad");
        QTest::addColumn<QString>("logged");
        QTest::newRow("unknown kind 7") << FakeEvent::unknown(7) << "dropped an event of unknown kind 7";
        QTest::newRow("negative kind") << FakeEvent::unknown(-1) << "dropped an event of unknown kind -1";
        // The count in the message is in bytes: 3 for the opening tag, 1 for 0xFF and 4 for the
        // closing tag.
        QTest::newRow("frame not UTF-8") << FakeEvent::stanza(QByteArray("<a>\xff</a>"))
                                         << "dropped a received frame that is not valid UTF-8 (8 bytes)";
        // 0xC0 0xBC is a two-byte spelling of 0x3C, the character "<". UTF-8 forbids such long
        // forms, so a strict decoder has to reject it although the bits would decode.
        QTest::newRow("overlong encoding") << FakeEvent::stanza(QByteArray("\xc0\xbc")) << "not valid UTF-8";
    }

    void unreadableEventsAreDroppedNotStalledOn()
    {
        QFETCH(FakeEvent, bad);
        QFETCH(QString, logged);
        Rig rig;
        LogCapture log;
        auto native = rig.create();
        rig.fake.last()->events.push_back(bad);
        // A good frame behind the bad one shows that the queue moves on: if the bad event were not
        // cleared, it would stay at the head and block this one.
        rig.fake.last()->events.push_back(FakeEvent::stanza(QByteArray("<after/>")));
        native->startPolling();
        QVERIFY(rig.clock.fireNext());
        QVERIFY(rig.fake.last()->events.empty());
        const QList<NativeEvent> delivered = rig.drain();
        QCOMPARE(delivered.size(), 1);
        QCOMPARE(delivered.first().text, QStringLiteral("<after/>"));
        QVERIFY2(log.hookTexts().join(QLatin1Char('\n')).contains(logged), qPrintable(log.hookTexts().join('\n')));
    }

    // Unlike a stanza, an error is not dropped for bad bytes, since the receiver needs its code.
    // Only the readable start of the text is checked, which leaves open what stands for 0xFF.
    void errorMessageThatIsNotUtf8IsStillReported()
    {
        Rig rig;
        auto native = rig.create();
        rig.fake.last()->events.push_back(FakeEvent::error(3, QByteArray("bad \xff")));
        native->startPolling();
        QVERIFY(rig.clock.fireNext());
        const QList<NativeEvent> delivered = rig.drain();
        QCOMPARE(delivered.size(), 1);
        QCOMPARE(delivered.first().code, 3);
        QVERIFY(delivered.first().text.startsWith(QStringLiteral("bad ")));
    }

    void startPollingArmsOnlyWithAHandle()
    {
        Rig rig;
        auto native = rig.create();
        native->destroy();
        native->startPolling();
        QVERIFY(rig.clock.pendingDelays().isEmpty());
        QVERIFY(!native->isPolling());

        // A second instance on the same rig covers the other half: calling startPolling() on a
        // pump already waiting 50 ms brings its next tick forward to 0.
        auto second = rig.create();
        second->startPolling();
        QVERIFY(rig.clock.fireNext());
        QCOMPARE(rig.clock.armedDelays().last(), 50);
        second->startPolling();
        QCOMPARE(rig.clock.armedDelays().last(), 0);
        QVERIFY(!rig.clock.pendingDelays().isEmpty());
    }

    void stoppedPumpFetchesNothingMore_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("disconnect") << false;
        QTest::newRow("destroy") << true;
    }

    void stoppedPumpFetchesNothingMore()
    {
        QFETCH(bool, destroy);
        Rig rig;
        auto native = rig.create();
        // This pointer is still read after destroy(): the fake keeps its counters, which is how
        // calls after the teardown can be detected.
        FakeTransport *fake = rig.fake.last();
        native->startPolling();
        QVERIFY(rig.clock.fireNext());
        const int polls = fake->pollCalls;
        // Queued while the 50 ms tick is still armed, so that tick would fetch it if stopping did
        // not cancel the timer.
        fake->events.push_back(FakeEvent::stanza(QByteArray("<late/>")));
        if (destroy)
            native->destroy();
        else
            native->disconnect();
        QVERIFY(!native->isPolling());
        QVERIFY2(!rig.clock.fireNext(), "the pending tick was cancelled");
        QCOMPARE(fake->pollCalls, polls);
        QCOMPARE(fake->callsAfterDestroy, 0);
        QVERIFY(rig.drain().isEmpty());
    }

    void eventsOfAReplacedInstanceAreStale()
    {
        Rig rig;
        QList<NativeEvent> fresh;
        // Staleness is judged when an event is delivered, not when it is posted, because a newer
        // instance may appear in between.
        rig.port.setListener([&](const NativeEvent &event) {
            if (!rig.port.isStaleEvent(event))
                fresh.append(event);
        });
        auto first = rig.create();
        rig.fake.last()->events.push_back(FakeEvent::state(2));
        first->startPolling();
        QVERIFY(rig.clock.fireNext());
        first->disconnect();
        first->destroy();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(fresh.size(), 1); // still the newest instance: handled after its teardown

        // last() is still the first instance's fake here. The next create() moves it on, so the
        // following lines reach the old one through transports()[0].
        rig.fake.last()->events.push_back(FakeEvent::error(6, QByteArray("late")));
        auto second = rig.create();
        rig.fake.transports()[0]->events.clear();
        rig.fake.last()->events.push_back(FakeEvent::state(1));
        // A post of the old instance that was still queued when the new one arrived.
        rig.port.post({NativeEventKind::error, 6, QStringLiteral("late"), first->generation()});
        second->startPolling();
        QVERIFY(rig.clock.fireNext());
        QCoreApplication::sendPostedEvents();
        // Two, not three: the old error did reach the listener, but create() had already given the
        // port a newer generation, so isStaleEvent() rejected it.
        QCOMPARE(fresh.size(), 2);
        QCOMPARE(fresh.last(), (NativeEvent{NativeEventKind::state, 1, QString(), second->generation()}));
    }

    // Qt does not support exceptions leaving an event handler, so the port has to catch them
    // during delivery. The second call shows that one bad event does not cost the next one its
    // delivery.
    void throwingListenerIsContained()
    {
        Rig rig;
        LogCapture log;
        int calls = 0;
        rig.port.setListener([&](const NativeEvent &event) {
            ++calls;
            if (event.text == QLatin1String("<boom/>"))
                throw std::runtime_error("listener exploded");
        });
        auto native = rig.create();
        rig.fake.last()->events.push_back(FakeEvent::stanza(QByteArray("<boom/>")));
        rig.fake.last()->events.push_back(FakeEvent::stanza(QByteArray("<fine/>")));
        native->startPolling();
        QVERIFY(rig.clock.fireNext());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(calls, 2);
        QVERIFY(log.hookTexts().join(QLatin1Char('\n')).contains(QStringLiteral("listener exploded")));
    }

    void failingTickKeepsThePumpAlive()
    {
        Rig rig;
        LogCapture log;
        auto native = rig.create();
        rig.fake.last()->throwOnPoll = true;
        native->startPolling();
        QVERIFY(rig.clock.fireNext());
        // The failed tick still arms the next one, and with the idle delay: a zero delay would
        // retry in a tight loop, and no delay would end polling.
        QCOMPARE(rig.clock.armedDelays().last(), 50);
        QVERIFY(log.hookTexts()
                    .join(QLatin1Char('\n'))
                    .contains(QStringLiteral("poll tick failed: scripted poll failure")));

        rig.fake.last()->throwOnPoll = false;
        rig.fake.last()->events.push_back(FakeEvent::state(2));
        QVERIFY(rig.clock.fireNext());
        QCOMPARE(rig.drain().size(), 1);
    }

    // The timer is never fired here: only the descriptor can start a tick.
    void aReadableWakeDescriptorRunsATickAtOnce()
    {
        Rig rig;
        WakeFd wake;
        auto native = rig.create();
        FakeTransport *fake = rig.fake.last();
        fake->wakeFd = wake.fd;
        native->startPolling();
        // The descriptor is not readable yet and the clock is not fired, so these passes must not
        // poll.
        runEventLoopPasses(3);
        QCOMPARE(fake->pollCalls, 0);

        fake->events.push_back(FakeEvent::stanza(QByteArray("<quiet/>")));
        wake.raise();
        runEventLoopPasses(1);
        // The pass ran the tick, but its posts may still be queued; drain() sends whatever is
        // left.
        QCOMPARE(rig.drain().size(), 1);
        QCOMPARE(fake->clearCalls, 1);
    }

    // With a descriptor to wait on, an idle connection keeps no timer running: nothing wakes the
    // thread until an event arrives, and a burst bigger than one tick still goes on at once.
    void aDryQueueWithAWakeDescriptorArmsNoTimer()
    {
        Rig rig;
        WakeFd wake;
        auto native = rig.create();
        FakeTransport *fake = rig.fake.last();
        fake->wakeFd = wake.fd;
        native->startPolling();
        QVERIFY(rig.clock.fireNext()); // the first look at the queue
        // Without a descriptor this would be 50; here the descriptor takes over the waiting.
        QCOMPARE(rig.clock.pendingDelays(), QList<int>{});

        // Two events more than a tick takes: the tick started by the descriptor leaves two behind
        // and arms a zero delay, and the timer tick fetches them.
        for (int i = 0; i < SorvoTransportNative::kMaxEventsPerTick + 2; ++i)
            fake->events.push_back(FakeEvent::stanza(QByteArray("<r/>")));
        wake.raise();
        runEventLoopPasses(1);
        QCOMPARE(rig.clock.pendingDelays(), QList<int>{0});
        QVERIFY(rig.clock.fireNext());
        QCOMPARE(rig.drain().size(), SorvoTransportNative::kMaxEventsPerTick + 2);
        QCOMPARE(rig.clock.pendingDelays(), QList<int>{});
    }

    // A tick that fails leaves the descriptor readable; the pump must fall back to the idle
    // tick instead of spinning on it, and take the descriptor up again once a tick succeeds.
    void aFailingTickDoesNotSpinOnTheWakeDescriptor()
    {
        Rig rig;
        LogCapture log;
        WakeFd wake;
        auto native = rig.create();
        FakeTransport *fake = rig.fake.last();
        fake->wakeFd = wake.fd;
        fake->throwOnPoll = true;
        native->startPolling();
        wake.raise();
        runEventLoopPasses(5);
        // The descriptor stayed readable through five passes, so a pump still watching it would
        // have polled again on each. The single 50 ms delay replaces the zero delay from
        // startPolling().
        QCOMPARE(fake->pollCalls, 1);
        QCOMPARE(rig.clock.pendingDelays(), QList<int>{50});

        fake->throwOnPoll = false;
        fake->events.push_back(FakeEvent::state(2));
        QVERIFY(rig.clock.fireNext());
        QCOMPARE(rig.drain().size(), 1);
        // There is no second raise(): the descriptor is still readable from the first, and the
        // clock is not fired, so only the resumed watch can start this tick.
        fake->events.push_back(FakeEvent::state(3));
        runEventLoopPasses(1);
        QCOMPARE(rig.drain().size(), 1);
    }

    // Without a clock argument the pump uses the system clock. The second event is queued after
    // the first was delivered, so it arrives only if the pump re-armed itself.
    void realTimerDrivesThePump()
    {
        FakeTransportLibrary fake;
        TransportLibrary library(FakeTransportLibrary::table());
        NativeEventPort port;
        QList<NativeEvent> delivered;
        port.setListener([&](const NativeEvent &event) { delivered.append(event); });
        NativeTransportConfig config;
        config.host = QStringLiteral("localhost");
        auto native = SorvoTransportNative::create(library, config, &port);
        fake.last()->events.push_back(FakeEvent::state(2));
        native->startPolling();
        QTRY_COMPARE(delivered.size(), 1);
        fake.last()->events.push_back(FakeEvent::stanza(QByteArray("<later/>")));
        QTRY_COMPARE(delivered.size(), 2);
        native->disconnect();
        native->destroy();
    }
};

// Creates a QCoreApplication, which posted events, timers and descriptor watching need, without
// requiring a display.
QTEST_GUILESS_MAIN(TestPollPump)
#include "test_poll_pump.moc"
