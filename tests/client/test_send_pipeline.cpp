// The send pipeline's stages on a manual clock: the batcher, the rate limiter, the one ordered
// writer behind them, the client-namespace fix and the frame gate.
#include "support/manual_clock.h"

#include "sorvo/plugins/sm/sm_stanzas.h"
#include "sorvo/stanza/iq.h"
#include "sorvo/stanza/message.h"
#include "sorvo/stanza/presence.h"
#include "sorvo/transport/frame_writer.h"
#include "sorvo/transport/message_batcher.h"
#include "sorvo/transport/rate_limiter.h"
#include "sorvo/transport/stream_frame_gate.h"
#include "sorvo/transport/transport.h"

#include <QTest>

using namespace sorvo;

namespace {

// The id is the number in decimal text, so a test that records ids can read the order of the
// packets straight back.
PacketPtr messageWithId(int id)
{
    auto message = std::make_shared<Message>();
    message->id = QString::number(id);
    return message;
}

PacketPtr presence()
{
    return std::make_shared<Presence>();
}

PacketPtr iqGet(const QString &id)
{
    auto iq = std::make_shared<IQ>(false);
    iq->type = QStringLiteral("get");
    iq->id = id;
    return iq;
}

// Collects what a batcher sends on a clock that moves only when a test advances it. Order matters
// here: the batcher is built from the clock and writes into the list, so it is declared last and
// destroyed first. Its callback holds this, so a copied or moved rig would still report into the
// old one.
struct BatcherRig {
    varnel::test::ManualClock clock;
    QList<QList<PacketPtr>> batches;
    MessageBatcher batcher{[this](const QList<PacketPtr> &batch) { batches.append(batch); }, clock.createTimer()};

    QList<int> sizes() const
    {
        QList<int> out;
        for (const auto &batch : batches)
            out.append(int(batch.size()));
        return out;
    }
};

} // namespace

// Each test builds its own clock or gate, so no state passes from one to the next. Time stands
// still between advance calls, which makes every check made without one a check of what happens
// synchronously.
class TestSendPipeline : public QObject {
    Q_OBJECT

private slots:
    void immediateKinds_data()
    {
        QTest::addColumn<PacketPtr>("packet");
        QTest::addColumn<bool>("immediate");
        QTest::newRow("iq") << iqGet(QStringLiteral("1")) << true;
        // The explicit PacketPtr matters: a data row must hold exactly the column's type, and a
        // pointer to a derived packet is another type to QTest.
        QTest::newRow("sm request") << PacketPtr(SMRequest::instance()) << true;
        QTest::newRow("sm enable") << PacketPtr(std::make_shared<SMEnable>()) << true;
        QTest::newRow("message") << messageWithId(1) << false;
        QTest::newRow("presence") << presence() << false;
    }

    void immediateKinds()
    {
        QFETCH(PacketPtr, packet);
        QFETCH(bool, immediate);
        QCOMPARE(MessageBatcher::shouldSendImmediately(*packet), immediate);
    }

    void batchLeavesAfter100msOrAt50()
    {
        BatcherRig rig;
        for (int i = 0; i < 49; ++i)
            rig.batcher.add(messageWithId(i));
        // All 49 adds fall on one instant, so 99 ms must still hold the batch and the hundredth
        // must release it. The test does not show whether a later add would restart the wait.
        rig.clock.advance(99);
        QVERIFY(rig.batches.isEmpty());
        rig.clock.advance(1);
        QCOMPARE(rig.sizes(), QList<int>{49});

        for (int i = 0; i < 50; ++i)
            rig.batcher.add(messageWithId(i));
        // The clock has not moved since the first batch left, so the second was sent by its
        // fiftieth packet alone. The timer must be stopped with it, or it would fire later for a
        // batch already gone.
        QCOMPARE(rig.sizes(), (QList<int>{49, 50}));
        QVERIFY(!rig.batcher.isTimerRunning());
    }

    void immediatePacketPushesThePendingBatchOutFirst()
    {
        BatcherRig rig;
        for (int i = 0; i < 10; ++i)
            rig.batcher.add(presence());
        const PacketPtr request = iqGet(QStringLiteral("q"));
        rig.batcher.add(request);
        // Ten waiting presences leave as one batch and the iq follows in a batch of its own, which
        // keeps the order of the adds. With nothing waiting, the request below adds just one batch
        // and no empty one before it.
        QCOMPARE(rig.sizes(), (QList<int>{10, 1}));
        QCOMPARE(rig.batches.last().first(), request);
        rig.batcher.add(SMRequest::instance());
        QCOMPARE(rig.sizes(), (QList<int>{10, 1, 1}));
    }

    void disposedBatcherSendsAloneUntilEnabled()
    {
        BatcherRig rig;
        rig.batcher.add(presence());
        rig.batcher.dispose();
        // Disposing sends what was waiting instead of losing it, with no need for the clock to
        // move.
        QCOMPARE(rig.sizes(), QList<int>{1});
        for (int i = 0; i < 3; ++i)
            rig.batcher.add(messageWithId(i));
        // While disposed, the batcher passes each packet on by itself at once: three adds give
        // three more batches of one.
        QCOMPARE(rig.sizes(), (QList<int>{1, 1, 1, 1}));
        // Enabling brings batching back, so the next two packets wait out the 100 ms and leave
        // together as the final 2.
        rig.batcher.enable();
        rig.batcher.add(messageWithId(7));
        rig.batcher.add(messageWithId(8));
        rig.clock.advance(100);
        QCOMPARE(rig.sizes(), (QList<int>{1, 1, 1, 1, 2}));
    }

    void flushOfNothingDoesNothing()
    {
        BatcherRig rig;
        rig.batcher.flush();
        // An empty flush must not reach the callback at all; a call with an empty list would show
        // up here as one batch of size 0.
        QVERIFY(rig.batches.isEmpty());
    }

    // The rows fix the refill rate at one token per 10 ms. After 5 ms of idling the bucket holds
    // half a token and 5 ms remain; after 9 ms it holds 0.9 and 1 ms remains. Idle time and wait
    // add up to 10 in each row.
    void rateLimiterBurstAndWait_data()
    {
        QTest::addColumn<int>("idleAfterBurst");
        QTest::addColumn<int>("wait");
        QTest::newRow("empty bucket: 10 ms") << 0 << 10;
        QTest::newRow("half a token: 5 ms") << 5 << 5;
        QTest::newRow("0.9 tokens: 1 ms") << 9 << 1;
    }

    void rateLimiterBurstAndWait()
    {
        QFETCH(int, idleAfterBurst);
        QFETCH(int, wait);
        varnel::test::ManualClock clock;
        RateLimiter limiter(clock);
        // A new limiter already has its burst of 50, as the writer tests show by spending it
        // without moving the clock. This second must therefore add nothing, which the refused 51st
        // take confirms.
        clock.advance(1000);
        for (int i = 0; i < 50; ++i)
            QVERIFY(limiter.tryTake());
        // A refused take must cost nothing. If it pushed the bucket below zero, the wait checked
        // next would be longer than the row says.
        QVERIFY(!limiter.tryTake());
        clock.advance(idleAfterBurst);
        QCOMPARE(limiter.waitForToken().count(), wait);
        // Waiting exactly the reported time has to be enough, since a wait rounded too short would
        // leave the caller without a token.
        clock.advance(wait);
        QVERIFY(limiter.tryTake());
    }

    void rateLimiterNeverOverfills()
    {
        varnel::test::ManualClock clock;
        RateLimiter limiter(clock);
        clock.advance(60000);
        // At one token per 10 ms, a minute would bring 6000 tokens; the bucket stops at 50.
        QCOMPARE(limiter.tokens(), 50.0);
    }

    void writerKeepsOrderUnderRateLimiting()
    {
        varnel::test::ManualClock clock;
        RateLimiter limiter(clock);
        QStringList written;
        // The writer works on the limiter and on the list through references, so both are declared
        // before it. The static cast holds only because this test queues nothing but messages.
        FrameWriter writer(limiter, clock.createTimer(), [&](const Packet &packet) {
            written.append(static_cast<const Message &>(packet).id.value_or(QString()));
        });
        QList<PacketPtr> first, second;
        for (int i = 0; i < 60; ++i)
            first.append(messageWithId(i));
        for (int i = 60; i < 70; ++i)
            second.append(messageWithId(i));
        writer.enqueue(first);
        // The enqueue call itself writes until the tokens run out: 50 of the 60 leave at once and
        // 10 wait for the timer.
        QCOMPARE(written.size(), 50);
        // A second flush while the first still waits for tokens goes behind it.
        writer.enqueue(second);
        QCOMPARE(written.size(), 50);
        // Ten milliseconds earn one token, hence one more packet. The next second covers the 19
        // still queued.
        clock.advance(10);
        QCOMPARE(written.size(), 51);
        clock.advance(1000);
        QCOMPARE(written.size(), 70);
        for (int i = 0; i < 70; ++i)
            QCOMPARE(written.at(i), QString::number(i));
        // 70 packets less the 50 that went straight out; a packet counts once, however long it
        // waits.
        QCOMPARE(writer.rateLimited(), 20);
    }

    // A stream asks for an acknowledgement after every stanza; behind the rate limit those
    // requests pile up, and each would take a token from the packets queued after it. Only the
    // last one waiting goes out, still behind everything queued before it.
    void writerSendsOnlyTheLastWaitingAckRequest()
    {
        varnel::test::ManualClock clock;
        RateLimiter limiter(clock);
        QStringList written;
        FrameWriter writer(limiter, clock.createTimer(), [&](const Packet &packet) {
            // This queue mixes packet types, so the cast is checked, and whatever is not a message
            // is recorded by its name.
            if (const auto *message = dynamic_cast<const Message *>(&packet))
                written.append(message->id.value_or(QString()));
            else
                written.append(packet.name());
        });
        QList<PacketPtr> burst;
        for (int i = 0; i < 50; ++i)
            burst.append(messageWithId(i));
        // Spends the whole burst first, so that everything queued below has to wait and the
        // requests can pile up.
        writer.enqueue(burst);
        QCOMPARE(written.size(), 50);
        written.clear();
        for (int i = 50; i < 53; ++i) {
            writer.enqueue({messageWithId(i)});
            writer.enqueue({SMRequest::instance()});
        }
        writer.enqueue({iqGet(QStringLiteral("ping"))});
        clock.advance(1000);
        // Seven packets were queued and five go out. The first two requests are dropped and the
        // third keeps its own place, after message 52 and before the iq.
        QCOMPARE(written, (QStringList{"50", "51", "52", "sm:request", "iq"}));
        QCOMPARE(writer.queued(), 0);

        // A request alone in the queue still goes out, as does the last one waiting when the
        // connection ends.
        written.clear();
        writer.enqueue({SMRequest::instance()});
        QCOMPARE(written, QStringList{"sm:request"});
        // The request just sent took a token and the bucket holds at most 50, so at least one of
        // these 50 messages must wait, with the five requests behind it.
        writer.enqueue(burst);
        for (int i = 0; i < 5; ++i)
            writer.enqueue({SMRequest::instance()});
        QVERIFY(writer.isWaiting());
        written.clear();
        // Draining ignores the rate limit but still drops the older requests, so one of the five
        // is written.
        writer.drainNow();
        QCOMPARE(written.count(QStringLiteral("sm:request")), 1);
    }

    void writerDrainsAtOnceWhenTheConnectionEnds()
    {
        varnel::test::ManualClock clock;
        RateLimiter limiter(clock);
        int written = 0;
        FrameWriter writer(limiter, clock.createTimer(), [&](const Packet &) { ++written; });
        QList<PacketPtr> batch;
        for (int i = 0; i < 55; ++i)
            batch.append(messageWithId(i));
        writer.enqueue(batch);
        QCOMPARE(written, 50);
        // The clock stays put, so the last five packets go out without tokens. Afterwards the
        // writer must not be waiting, as nothing is left for its timer to send.
        writer.drainNow();
        QCOMPARE(written, 55);
        QVERIFY(!writer.isWaiting());
    }

    void writerSurvivesAPacketThatFails()
    {
        varnel::test::ManualClock clock;
        RateLimiter limiter(clock);
        QStringList written;
        // The callback throws for id 1 only. The writer has to contain that failure per packet: 0
        // is written before it, 2 after it, and the exception does not reach the caller of
        // enqueue.
        FrameWriter writer(limiter, clock.createTimer(), [&](const Packet &packet) {
            const QString id = static_cast<const Message &>(packet).id.value_or(QString());
            if (id == u"1")
                throw std::runtime_error("cannot render");
            written.append(id);
        });
        writer.enqueue({messageWithId(0), messageWithId(1), messageWithId(2)});
        QCOMPARE(written, (QStringList{"0", "2"}));
    }

    void clientNamespace_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bare presence") << "<presence/>"
                                       << "<presence xmlns='jabber:client'/>";
        QTest::newRow("attributes")
            << "<message to=\"b@c\" type=\"chat\"><body>x</body></message>"
            << "<message xmlns='jabber:client' to=\"b@c\" type=\"chat\"><body>x</body></message>";
        QTest::newRow("name only") << "<iq><x/></iq>"
                                   << "<iq xmlns='jabber:client'><x/></iq>";
        // The empty declaration is replaced, not joined by a second one, because an element with
        // two xmlns attributes is not well-formed XML.
        QTest::newRow("empty declaration, single quotes") << "<message xmlns='' id='1'/>"
                                                          << "<message xmlns='jabber:client' id='1'/>";
        QTest::newRow("empty declaration, double quotes") << "<message xmlns=\"\" id='1'/>"
                                                          << "<message xmlns='jabber:client' id='1'/>";
        QTest::newRow("own namespace") << "<r xmlns=\"urn:xmpp:sm:3\"/>"
                                       << "<r xmlns=\"urn:xmpp:sm:3\"/>";
        // A declaration of a prefix sets no default namespace, so the element still needs one. A
        // plain search for the text xmlns would wrongly leave this frame alone.
        QTest::newRow("prefixed declaration only") << "<a xmlns:x=\"urn:x\"/>"
                                                   << "<a xmlns='jabber:client' xmlns:x=\"urn:x\"/>";
        QTest::newRow("framing open") << "<open xmlns='urn:ietf:params:xml:ns:xmpp-framing'/>"
                                      << "<open xmlns='urn:ietf:params:xml:ns:xmpp-framing'/>";
        // The closing frame of the WebSocket framing is spared by its name, since it carries no
        // xmlns that could tell it from a stanza.
        QTest::newRow("framing close") << "<close/>"
                                       << "<close/>";
        // Without a closing bracket, or without a name before it, there is no place to insert
        // anything, and the text comes back as it was.
        QTest::newRow("no tag end") << "<message"
                                    << "<message";
        QTest::newRow("starts with >") << ">"
                                       << ">";
        // The child's empty declaration must stay: only the outermost start tag is rewritten.
        QTest::newRow("only the first tag counts") << "<message><x xmlns=''/></message>"
                                                   << "<message xmlns='jabber:client'><x xmlns=''/></message>";
    }

    void clientNamespace()
    {
        QFETCH(QString, frame);
        QFETCH(QString, expected);
        QCOMPARE(Transport::ensureWsStanzaNamespace(frame), expected);
    }

    void frameGate()
    {
        QStringList wire;
        StreamFrameGate gate([&wire](const QString &frame) { wire.append(frame); });
        gate.send(QStringLiteral("f1"));
        gate.send(QStringLiteral("f2"));
        QVERIFY(wire.isEmpty());
        // The flag marks the frame that opens the gate. It goes out first and the held frames
        // follow in the order they were sent.
        gate.send(QStringLiteral("header"), true);
        QCOMPARE(wire, (QStringList{"header", "f1", "f2"}));
        // A header sent while the gate is open simply passes, and the frames released earlier are
        // not repeated.
        gate.send(QStringLiteral("header"), true);
        QCOMPARE(wire.last(), QStringLiteral("header"));

        wire.clear();
        gate.send(QStringLiteral("stale"));
        gate.reset();
        QVERIFY(wire.size() == 1); // "stale" went out while the gate was open
        wire.clear();
        gate.send(QStringLiteral("dropped"));
        // The gate was closed by the first reset, so this frame was only held. Resetting again
        // discards it, and the next header goes out with nothing behind it.
        gate.reset();
        gate.send(QStringLiteral("header"), true);
        QCOMPARE(wire, QStringList{"header"});
    }
};

QTEST_GUILESS_MAIN(TestSendPipeline)
#include "test_send_pipeline.moc"
