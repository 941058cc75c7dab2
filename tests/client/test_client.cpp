// The client object over the scripted transport library on a manual clock: connecting, the
// pre-session queue and its limit, the frame gate, stale generations, poll ticks, inbound
// routing and events, the end of a connection (session flag, keep-alive), bad input, and two
// clients in one process.
#include "client_rig.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log_capture.h"
#include "sorvo/plugins/sm/sm_stanzas.h"
#include "sorvo/stanza/iq.h"
#include "sorvo/stanza/message.h"
#include "sorvo/stanza/presence.h"
#include "sorvo/xml/xml_parser.h"

#include <QTest>

using namespace sorvo;

namespace {

// The number goes into both the id and the body, so chat(1) gives id "1" and body "m1". Tests that
// send many of these can read the order of the frames, and which one is missing, from the ids
// alone.
PacketPtr chat(int id)
{
    auto message = std::make_shared<Message>();
    message->id = QString::number(id);
    message->to = JabberID(QStringLiteral("bob@localhost"));
    message->body = QStringLiteral("m%1").arg(id);
    return message;
}

// The caller picks the id, so the exact frame can be compared. The iqRequest test builds its IQ
// with true instead and reads an id it never set.
PacketPtr iqGet(const QString &id)
{
    auto iq = std::make_shared<IQ>(false);
    iq->type = QStringLiteral("get");
    iq->id = id;
    return iq;
}

// Where a detached coroutine leaves its end. done tells "still waiting" from "ended"; after that
// either value or error is filled. When T is a pointer, value can hold a null one: the wait ended
// normally, but with nothing.
template <class T> struct Outcome {
    std::optional<T> value;
    QString error;
    bool done = false;
};

// Lets a plain test function watch a coroutine without awaiting it. The task is taken by value, so
// it lives in this coroutine's frame. The Outcome is written through a raw pointer after the
// suspension, so it must outlive the wait. Callers drop the returned task and move the manual
// clock on until done is set.
template <class T> QCoro::Task<> collect(QCoro::Task<T> task, Outcome<T> *out)
{
    try {
        out->value = co_await task;
    } catch (const SorvoException &e) {
        // Only the library's own exception counts as an expected end. Anything else leaves the
        // coroutine before done is set, and the test then fails on its check of done.
        out->error = e.toString();
    }
    out->done = true;
}

} // namespace

// Qt Test calls the private slots in the order they are declared, and a slot called X_data
// supplies the rows that X reads with QFETCH. The class has no fields: what a test needs it builds
// locally, mostly a fresh ClientRig, so the tests do not depend on each other's state.
class TestClient : public QObject {
    Q_OBJECT

private slots:
    void connectOpensTheStream()
    {
        ClientRig rig;
        rig.connect();
        QCOMPARE(rig.states, (QStringList{"connecting", "connected"}));
        // The stream header must be the only frame written at this point, since the server has not
        // yet answered it and nothing else may come before.
        QCOMPARE(rig.takeSent(), QStringList{kExpectedHeader});
        const FakeTransport *native = rig.native();
        QCOMPARE(native->host, QByteArray("localhost"));
        QCOMPARE(native->serverName, QByteArray("localhost"));
        QCOMPARE(native->port, quint16(5280));
        QCOMPARE(native->flag, 1); // plain ws on the loopback test port
        QCOMPARE(native->path, QByteArray("/xmpp-websocket"));
        QCOMPARE(native->settingA, 4u);
        QCOMPARE(native->settingB, 2000u);
        QVERIFY(native->thirdTextNull);
    }

    void nativeStatesOfAnAttemptAreReportedOnce_data()
    {
        QTest::addColumn<QList<int>>("codes"); // as the transport library reports them
        QTest::addColumn<QStringList>("states");
        // The codes include 1 for connecting, yet connect() has already announced that state.
        // Three codes must therefore give three states; if code 1 were passed on as well, the list
        // would start with "connecting" twice.
        QTest::newRow("secure") << QList<int>{1, 3, 2} << QStringList{"connecting", "tlsSuccess", "connected"};
        QTest::newRow("plain") << QList<int>{1, 2} << QStringList{"connecting", "connected"};
        QTest::newRow("refused") << QList<int>{1, 5} << QStringList{"connecting", "connectionFailure"};
    }

    void nativeStatesOfAnAttemptAreReportedOnce()
    {
        QFETCH(QList<int>, codes);
        QFETCH(QStringList, states);
        ClientRig rig;
        // The client's own connect() is called, and the row's codes are queued by hand, so the
        // test decides which native states the attempt goes through.
        rig.client->connect();
        for (int code : codes)
            rig.native()->events.push_back(FakeEvent::state(code));
        // Native states are polled, not pushed, so the clock has to move by one idle delay before
        // the queued codes are read.
        rig.pump(SorvoTransportNative::kIdleDelay.count());
        // "connecting" is the library's as it starts the attempt, the rest the native instance's.
        QCOMPARE(rig.states, states);
    }

    // With only a host set, the connection is secure on port 443; with secure switched off the
    // port becomes 80. The path has a default too. No rig is needed, as nativeConfig() works from
    // the configuration alone.
    void serviceDefaults()
    {
        ConnectionConfiguration configuration;
        configuration.host = QStringLiteral("chat.example.org");
        const Connection connection(configuration, {}, {}, {}, {});
        const NativeTransportConfig native = connection.nativeConfig();
        QCOMPARE(native.port, quint16(443));
        QVERIFY(!native.plainWs);
        QCOMPARE(native.path, QStringLiteral("/xmpp-websocket"));
        configuration.secure = false;
        QCOMPARE(Connection(configuration, {}, {}, {}, {}).nativeConfig().port, quint16(80));
    }

    // Three ways for connect to fail before there is any stream. failure is the text expected in
    // the event and in the log; states shows how far the attempt got.
    void connectFailures_data()
    {
        QTest::addColumn<bool>("refuseCreate");
        QTest::addColumn<int>("connectStatus");
        QTest::addColumn<QString>("lastError");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("states");
        // With no native instance only the connectionFailure event is raised. The state list stops
        // at "connecting", unlike the rows where an instance existed and its connect call failed.
        QTest::newRow("no native instance") << true << 0 << ""
                                            << "createNativeTransport returned null" << QStringList{"connecting"};
        // An empty last error falls back to a text built from the status, here 7. The next row has
        // both a status of -4 and a text, and there the text wins and the number is not shown.
        QTest::newRow("connect code without text")
            << false << 7 << ""
            << "Native transport connect failed with code 7" << QStringList{"connecting", "connectionFailure"};
        QTest::newRow("connect with the library's text")
            << false << -4 << "bad port"
            << "bad port" << QStringList{"connecting", "connectionFailure"};
    }

    void connectFailures()
    {
        QFETCH(bool, refuseCreate);
        QFETCH(int, connectStatus);
        QFETCH(QString, lastError);
        QFETCH(QString, failure);
        QFETCH(QStringList, states);
        LogCapture capture;
        ClientRig rig;
        rig.fake.refuseCreate = refuseCreate;
        ScriptedConnect::status = connectStatus;
        ScriptedConnect::lastError = lastError.toUtf8();
        rig.client->connect();
        // The scripted status is static and so shared by the whole process. It is cleared as soon
        // as connect() has used it, or the connects of later tests would fail too.
        ScriptedConnect::status.reset();
        rig.pump();
        QCOMPARE(rig.states, states);
        QVERIFY(rig.events.contains(QStringLiteral("connectionFailure ") + failure));
        const QStringList logged = capture.hookTexts();
        QVERIFY(logged.contains(QStringLiteral(
            "error Connection error: Failed to connect to localhost:5280 (TLS: true, StartTLS disabled: false)")));
        QVERIFY(logged.contains(
            QStringLiteral("error Connection failed: %1. Host: localhost, Port: 5280, Service: localhost")
                .arg(failure)));
        QVERIFY(logged.contains(QStringLiteral("info Reconnection is not configured. Connection will be terminated.")));
        // Whatever the reason, a failed attempt leaves no native instance behind. Where one was
        // created it must have been destroyed exactly once; in the refused case there is none to
        // ask, hence the condition below.
        QVERIFY(!rig.transport().connection().hasNative());
        if (!refuseCreate)
            QCOMPARE(rig.native()->destroyCalls, 1);
    }

    void framesBeforeConnectAreDroppedByTheGateReset()
    {
        ClientRig rig;
        // Sent while no connection exists. If this frame survived until connect, it would reach
        // the server next to the stream header, on a stream that has not been opened.
        rig.client->transport().sendRaw(QStringLiteral("<presence/>"));
        rig.connect();
        QCOMPARE(rig.takeSent(), QStringList{kExpectedHeader});
    }

    // Before the session starts, messages and presences are held while IQs and stream management
    // elements pass, because those are what the session is set up with. The held ones follow in
    // their order once it has started.
    void preSessionQueue()
    {
        ClientRig rig;
        rig.open();
        rig.takeSent();
        rig.client->send(chat(1));
        rig.client->send(std::make_shared<Presence>());
        rig.client->send(iqGet(QStringLiteral("q1")));
        rig.client->send(std::make_shared<SMEnable>());
        // One second is far longer than the 100 ms batch delay, so the message and the presence
        // missing below are held back by the session gate and not just waiting for the batch
        // timer.
        rig.pump(1000);
        QCOMPARE(rig.takeSent(), (QStringList{"<iq xmlns='jabber:client' type=\"get\" id=\"q1\"/>",
                                              "<enable xmlns=\"urn:xmpp:sm:3\" resume=\"true\"/>"}));
        rig.startSession();
        QVERIFY(rig.takeSent().isEmpty()); // batched: 100 ms
        rig.pump(100);
        QCOMPARE(rig.takeSent(),
                 (QStringList{"<message xmlns='jabber:client' to=\"bob@localhost\" id=\"1\"><body>m1</body></message>",
                              "<presence xmlns='jabber:client'/>"}));
    }

    // At the limit the newest packet is dropped and the older ones stay. Ids 0 to 999 fill the
    // queue, the send of id 1000 finds it full, logs one warning and is lost.
    void preSessionLimit()
    {
        LogCapture capture;
        ClientRig rig;
        rig.open();
        rig.takeSent();
        for (int i = 0; i < 1001; ++i)
            rig.client->send(chat(i));
        QCOMPARE(rig.transport().pendingPackets().size(), 1000);
        QCOMPARE(capture.hookTexts().filter(QStringLiteral("Queue full")),
                 QStringList{"warning Queue full (1000 >= 1000), dropping packet"});
        rig.startSession();
        // Sending is rate limited, so 1000 stanzas cannot leave in one go: about 50 go at once and
        // the rest follow over time. Twenty seconds on the manual clock is enough for all of them.
        rig.pump(20000);
        const QStringList sent = rig.takeSent();
        QCOMPARE(sent.size(), 1000);
        // Checks order as well as presence, since frame i must carry id i. The quotes belong to
        // the pattern, so that id 1 does not match 10 or 100.
        for (int i = 0; i < 1000; ++i)
            QVERIFY2(sent.at(i).contains(QStringLiteral("id=\"%1\"").arg(i)), qPrintable(sent.at(i)));
    }

    // Packets that wait for the rate limiter must not be overtaken by later ones. The request goes
    // in last, after 120 messages, and has to come out last although IQs are not held by the
    // session gate.
    void rateLimitedFlushesKeepTheirOrder()
    {
        ClientRig rig;
        rig.client->features().clear(); // no SASL exchange taking a token
        rig.open();
        rig.startSession();
        rig.takeSent();
        for (int i = 0; i < 120; ++i)
            rig.client->send(chat(i));
        rig.client->send(iqGet(QStringLiteral("after")));
        // No time passes here, so only the burst of 50 can go. That leaves 120 + 1 - 50 = 71
        // frames for the next pump: messages 50 to 119 and then the request.
        rig.pump(0);
        QCOMPARE(rig.takeSent().size(), 50);
        rig.pump(5000);
        const QStringList sent = rig.takeSent();
        QCOMPARE(sent.size(), 71);
        for (int i = 0; i < 70; ++i)
            QVERIFY(sent.at(i).contains(QStringLiteral("id=\"%1\"").arg(50 + i)));
        QVERIFY(sent.last().contains(QStringLiteral("id=\"after\"")));
    }

    // Events carry the generation of the native instance they came from. One that is still queued
    // when a new attempt begins must not be taken for traffic of the new stream.
    void staleGenerationsAreDropped()
    {
        ClientRig rig;
        int messages = 0;
        rig.client->addEventHandler(kMessageEvent, [&](const std::shared_ptr<Message> &) { ++messages; });
        rig.open();
        const qint64 first = rig.transport().connection().native()->generation();
        rig.connect(); // a new attempt: a new native instance and generation
        // The new stream needs its header before it can carry stanzas. With that done, the
        // generation is the only difference between the two posts below.
        rig.receive(kFramingOpen);
        const qint64 second = rig.transport().connection().native()->generation();
        QCOMPARE(second, first + 1);
        const QString frame = QStringLiteral("<message from='bob@localhost/x'><body>x</body></message>");
        // Posted straight to the event port with the old number, as an event the previous instance
        // had queued before it was replaced. The same frame with the current number is delivered,
        // which shows that the frame itself was not the reason for the drop.
        rig.transport().eventPort().post({NativeEventKind::stanza, 0, frame, first});
        rig.pump();
        QCOMPARE(messages, 0);
        rig.transport().eventPort().post({NativeEventKind::stanza, 0, frame, second});
        rig.pump();
        QCOMPARE(messages, 1);
    }

    // Polling takes at most 128 events in a tick, so a flood cannot hold the thread without a
    // break. A full batch schedules the next tick without delay; a short one goes back to the idle
    // delay.
    void pollTicksOf128()
    {
        ClientRig rig;
        int presences = 0;
        rig.client->addEventHandler(kPresenceEvent, [&](const std::shared_ptr<Presence> &) { ++presences; });
        rig.open();
        for (int i = 0; i < 300; ++i)
            rig.native()->events.push_back(FakeEvent::stanza(QByteArray("<presence from='bob@localhost/x'/>")));
        // The fake counts one clear for each event taken, so the difference between two readings
        // is the number of events polled.
        const int pollsBefore = rig.native()->clearCalls;
        rig.clock.advance(50);                                 // one tick: 128 events, the next at once
        QCOMPARE(rig.native()->clearCalls - pollsBefore, 300); // 128 + 128 + 44, all due now
        // The last batch had 44 events, fewer than 128, so the queue is known to be empty and the
        // next poll waits the ordinary 50 ms.
        QCOMPARE(rig.clock.pendingDelays().contains(50), true);
        rig.pump();
        QCOMPARE(presences, 300);
    }

    // A get that no handler takes must still be answered, since XMPP entitles its sender to a
    // reply. The error goes back to the sender with the same id and the original payload.
    void unclaimedRequestIsAnsweredOnTheWire()
    {
        ClientRig rig;
        rig.open();
        rig.takeSent();
        rig.receive(
            QStringLiteral("<iq type='get' id='v1' from='bob@localhost/x'><query xmlns='jabber:iq:nothing'/></iq>"));
        // A result must never be answered, or two peers could keep replying to each other. Only
        // the error for v1 may be on the wire afterwards.
        rig.receive(QStringLiteral("<iq type='result' id='v2' from='bob@localhost/x'/>"));
        QCOMPARE(rig.takeSent(),
                 QStringList{"<iq xmlns='jabber:client' to=\"bob@localhost/x\" type=\"error\" id=\"v1\">"
                             "<query xmlns=\"jabber:iq:nothing\"/><error type=\"cancel\" code=\"501\">"
                             "<feature-not-implemented xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>"});
    }

    // A matching id is not enough for a reply to be taken, as ids can be guessed: the sender must
    // fit the address the request went to. The wrong reply must also not use up the handler,
    // because the right one comes after it.
    void forgedIqReplyIsNotTaken()
    {
        ClientRig rig;
        rig.open();
        QStringList replies;
        IQ request(false);
        request.type = QStringLiteral("get");
        request.id = QStringLiteral("r1");
        request.to = JabberID(QStringLiteral("bob@localhost/phone"));
        // The matcher is given the request and the client's own address, from which it works out
        // which senders may answer. The handler records the sender of what it took, so a wrong
        // match would show by name.
        rig.client->router().addHandler(Handler(QStringLiteral("r1:handler"), [&](const PacketPtr &packet) {
                                            replies.append(static_cast<const IQ &>(*packet).from->full());
                                        }).id(request, rig.client->configuredJID()));
        rig.receive(QStringLiteral("<iq type='result' id='r1' from='mallory@localhost/x'/>"));
        rig.receive(QStringLiteral("<iq type='result' id='r1' from='bob@localhost/phone'/>"));
        QCOMPARE(replies, QStringList{"bob@localhost/phone"});
    }

    void presenceEvents_data()
    {
        const QString presence = kPresenceEvent.key();
        const QString changed = kChangedSubscriptionEvent.key();
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QStringList>("events");
        // The expected list is in the order of emission: the general presence event, then the one
        // for the type, then the changed subscription. Of these rows only "subscribe" raises the
        // last one.
        QTest::newRow("subscribe") << "<presence type='subscribe' from='bob@localhost'/>"
                                   << QStringList{presence, kPresenceTypeEvents(QStringLiteral("subscribe")).key(),
                                                  changed};
        QTest::newRow("unavailable") << "<presence type='unavailable' from='bob@localhost/x'/>"
                                     << QStringList{presence, kPresenceTypeEvents(QStringLiteral("unavailable")).key()};
        QTest::newRow("no type") << "<presence from='bob@localhost/x'/>" << QStringList{presence};
    }

    void presenceEvents()
    {
        QFETCH(QString, frame);
        QFETCH(QStringList, events);
        ClientRig rig;
        QStringList seen;
        // name is captured by value because the returned listener is called long after this call
        // has ended. seen is captured by reference and must therefore live until the last frame
        // has been received.
        const auto recordAs = [&seen](const QString &name) {
            return [&seen, name](const std::shared_ptr<Presence> &) { seen.append(name); };
        };
        rig.client->addEventHandler(kPresenceEvent, recordAs(kPresenceEvent.key()));
        // Both typed events are listened to in every row, so an event raised for the wrong type
        // would appear as an extra entry.
        for (const QString &type : {QStringLiteral("subscribe"), QStringLiteral("unavailable")}) {
            const FamilyEvent<std::shared_ptr<Presence>> event = kPresenceTypeEvents(type);
            rig.client->addEventHandler(event, recordAs(event.key()));
        }
        rig.client->addEventHandler(kChangedSubscriptionEvent, recordAs(kChangedSubscriptionEvent.key()));
        rig.open();
        rig.receive(frame);
        QCOMPARE(seen, events);
    }

    // A stanza without "to" is meant for the account it arrives at, so the client fills in its own
    // full address, and listeners can read the field without checking. An address that is already
    // there, even another resource, is left alone.
    void messageEventFillsTheAddressee()
    {
        ClientRig rig;
        QStringList to;
        rig.client->addEventHandler(kMessageEvent,
                                    [&](const std::shared_ptr<Message> &message) { to.append(message->to->full()); });
        rig.open();
        rig.receive(QStringLiteral("<message from='bob@localhost/x'><body>1</body></message>"));
        rig.receive(
            QStringLiteral("<message from='bob@localhost/x' to='alice@localhost/other'><body>2</body></message>"));
        QCOMPARE(to, (QStringList{"alice@localhost/desk", "alice@localhost/other"}));
    }

    // A listener that wants the element takes the one the message was read from (an archive page
    // brings thousands) instead of writing the message out again; the written form stays as it
    // was, subject and body first, the markable dropped.
    void messageEventKeepsTheElementItWasReadFrom()
    {
        ClientRig rig;
        std::optional<XmlElement> received;
        QString written;
        rig.client->addEventHandler(kMessageEvent, [&](const std::shared_ptr<Message> &message) {
            // Copied out of the listener, so the checks can run after the message has been
            // handled.
            received = message->received;
            written = message->toXMLString();
        });
        rig.open();
        const QString frame = QStringLiteral(
            "<message xmlns='jabber:client' to='alice@localhost/desk'><result xmlns='urn:xmpp:mam:2' queryid='q1' "
            "id='a1'><forwarded xmlns='urn:xmpp:forward:0'><delay xmlns='urn:xmpp:delay' "
            "stamp='2024-01-01T00:00:00Z'/><message xmlns='jabber:client' from='bob@localhost/x' id='m1'><markable "
            "xmlns='urn:xmpp:chat-markers:0'/><body>hi</body></message></forwarded></result></message>");
        rig.receive(frame);
        QVERIFY(received.has_value());
        // The expected side is parsed from the same frame and written out again, so only the
        // content is compared and not the quoting. This also shows that the markable is still in
        // the element, though it is missing from the written message.
        QCOMPARE(received->toString(), parseXmlDocument(frame).toString());
        QVERIFY(!written.contains(QStringLiteral("markable")));
        QVERIFY(written.contains(QStringLiteral("<body>hi</body>")));
    }

    // A notification whose last item carries a payload the library knows becomes its node event
    // only; any other notification still reaches the message listeners (the router hands a
    // packet to one handler, so the notification handler must pass it on itself).
    void pubsubNotification_data()
    {
        const QString open =
            QStringLiteral("<message from='bob@localhost'><event xmlns='http://jabber.org/protocol/pubsub#event'>");
        const QString close = QStringLiteral("</event></message>");
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QStringList>("nodeEvents");
        QTest::addColumn<int>("messages");
        // The delay payload is one the library can decode, so the node event alone is raised. The
        // count of 0 matters as much as the event: the same notification must not show up a second
        // time as a message.
        QTest::newRow("known payload: a node event, no message")
            << open +
                   "<items node='urn:example:node'><item id='1'><delay xmlns='urn:xmpp:delay' "
                   "stamp='2024-01-01T00:00:00Z'/></item></items>" +
                   close
            << QStringList{"urn:example:node delay"} << 0;
        // The test listens to this node too, yet the list of node events stays empty: what decides
        // is whether the payload can be decoded, not whether somebody listens.
        QTest::newRow("unknown payload (a device list): a message")
            << open +
                   "<items node='urn:varnel:e2e:devices:0'><item id='current'><devices xmlns='urn:varnel:e2e:0' "
                   "version='1'/></item></items>" +
                   close
            << QStringList{} << 1;
        // A retract has no item and so no payload to hand over. It must not vanish, and the
        // message listeners are the ones to get it.
        QTest::newRow("retraction: a message")
            << open + "<items node='urn:example:node'><retract id='1'/></items>" + close << QStringList{} << 1;
    }

    void pubsubNotification()
    {
        QFETCH(QString, frame);
        QFETCH(QStringList, nodeEvents);
        QFETCH(int, messages);
        ClientRig rig;
        int seenMessages = 0;
        QStringList seenNodes;
        rig.client->addEventHandler(kMessageEvent, [&](const std::shared_ptr<Message> &message) {
            ++seenMessages;
            // Delivered whole: the notification is still in the message.
            QVERIFY(message->toXML().selectFirst(u"event/items"));
        });
        // Every row listens to both nodes, so an event raised under the wrong node is recorded and
        // fails the comparison.
        for (const QString &node : QStringList{"urn:example:node", "urn:varnel:e2e:devices:0"}) {
            rig.client->addEventHandler(kPubSubNodeEvents(node), [&seenNodes, node](const StanzaPtr &payload) {
                seenNodes.append(node + QLatin1Char(' ') + payload->name());
            });
        }
        rig.open();
        rig.receive(frame);
        QCOMPARE(seenNodes, nodeEvents);
        QCOMPARE(seenMessages, messages);
    }

    // A header without a version marks an old protocol. Two headers are received and the event
    // must come once, so the one with a version raises nothing. connect() is used because the test
    // supplies the headers itself.
    void streamHeaderWithoutVersion()
    {
        ClientRig rig;
        rig.connect();
        rig.receive(QStringLiteral("<open xmlns='urn:ietf:params:xml:ns:xmpp-framing' from='localhost' id='1'/>"));
        rig.receive(kFramingOpen);
        QCOMPARE(rig.events.filter(kLegacyProtocolEvent.key()).size(), 1);
    }

    // Advertised features run one after the other, lowest number first, whatever order they were
    // registered or advertised in. If no feature asks for a restart, the stream counts as
    // negotiated.
    void featuresWalkRunsByPriorityAndEndsNegotiated()
    {
        ClientRig rig;
        rig.client->features().clear(); // only the features this test installs
        QStringList ran;
        auto feature = [&ran](const QString &name, bool result) {
            // The captures are copies because the lambda is kept by the client and called later.
            // The coroutine reads them before any suspension, while the stored lambda still
            // exists.
            return [&ran, name, result](std::shared_ptr<StreamFeatures>) -> QCoro::Task<bool> {
                ran.append(name);
                co_return result;
            };
        };
        // As on an authenticated stream: an unauthenticated one whose "mechanisms" reports false ends the walk.
        rig.transport().supportedFeatures().insert(QStringLiteral("mechanisms"));
        rig.client->registerFeature(QStringLiteral("sm"), feature(QStringLiteral("sm"), false), 100);
        // The last argument marks a feature that can restart the stream. It returns false here, so
        // the walk goes on; restartFeatureEndsTheWalk has the same registration returning true.
        rig.client->registerFeature(QStringLiteral("mechanisms"), feature(QStringLiteral("mechanisms"), false), 50,
                                    true);
        rig.client->registerFeature(QStringLiteral("starttls"), feature(QStringLiteral("starttls"), false), 10);
        // A second registration under a known name must not replace the first. This handler would
        // leave "second" in the list, and its true together with the restart flag would end the
        // walk early.
        rig.client->registerFeature(QStringLiteral("starttls"), feature(QStringLiteral("second"), true), 1, true);
        rig.open();
        QCOMPARE(ran, QStringList{"mechanisms"}); // the only one this stream advertised
        QCOMPARE(rig.events.filter(kStreamNegotiatedEvent.key()).size(), 1);
        QVERIFY(rig.client->session());
        QCOMPARE(rig.client->session()->features()->mechanisms, (QStringList{"SCRAM-SHA-1", "PLAIN"}));

        ran.clear();
        // Advertised as starttls, sm, mechanisms but run as 10, 50, 100, which is starttls,
        // mechanisms, sm.
        rig.receive(QStringLiteral("<stream:features xmlns:stream='http://etherx.jabber.org/streams'>"
                                   "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/><sm xmlns='urn:xmpp:sm:3'/>"
                                   "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/></stream:features>"));
        QCOMPARE(ran, (QStringList{"starttls", "mechanisms", "sm"}));
        // Four registrations, three names: the repeated one must not add a second entry to the
        // order.
        QCOMPARE(rig.client->features().order().size(), 3);
    }

    // A restart feature that returns true means that a new stream follows, whose features will be
    // walked afresh. Reporting this one as negotiated would start the session on a stream about to
    // be replaced.
    void restartFeatureEndsTheWalk()
    {
        ClientRig rig;
        rig.client->features().clear(); // only the features this test installs
        rig.client->registerFeature(
            QStringLiteral("mechanisms"), [](std::shared_ptr<StreamFeatures>) -> QCoro::Task<bool> { co_return true; },
            50, true);
        rig.open();
        QVERIFY(rig.events.filter(kStreamNegotiatedEvent.key()).isEmpty());
    }

    void failingFeatureIsLogged()
    {
        LogCapture capture;
        ClientRig rig;
        rig.client->features().clear(); // only the features this test installs
        // The error must stay within the walk: it is logged with the feature's name and the stream
        // does not become negotiated. An error that escaped would end up in the event handling
        // instead.
        rig.client->registerFeature(
            QStringLiteral("mechanisms"),
            [](std::shared_ptr<StreamFeatures>) -> QCoro::Task<bool> {
                throw std::runtime_error("no credentials");
                // Never reached, but its presence makes the lambda a coroutine. The throw then
                // ends up in the returned task and surfaces when that is awaited, as with a real
                // feature, not at the call.
                co_return false;
            },
            50, true);
        rig.open();
        QVERIFY(capture.hookTexts().contains(QStringLiteral("error Feature \"mechanisms\" failed: no credentials")));
        QVERIFY(rig.events.filter(kStreamNegotiatedEvent.key()).isEmpty());
    }

    // The handled count must agree with the server's, so only stanzas within the session are
    // counted. The first message comes too early and the <r/> is no stanza, which leaves one of
    // three.
    void handledCountStartsWithTheSession()
    {
        ClientRig rig;
        rig.open();
        rig.receive(QStringLiteral("<message from='bob@localhost/x'/>"));
        QVERIFY(!rig.events.contains(kIncreaseHandledEvent.key()));
        rig.startSession();
        rig.receive(QStringLiteral("<message from='bob@localhost/x'/>"));
        rig.receive(QStringLiteral("<r xmlns='urn:xmpp:sm:3'/>"));
        QCOMPARE(rig.events.filter(kIncreaseHandledEvent.key()).size(), 1);
    }

    void messagesNotYetWrittenWhenTheConnectionEndsReachTheHooks()
    {
        // Stream management records what its hooks see: messages sent in the same turn as the
        // connection ended must reach them, or a resume could not send them again.
        ClientRig rig;
        rig.open();
        rig.startSession();
        rig.takeSent();
        QStringList hooked;
        rig.transport().outgoingHooks().append([&](const PacketPtr &packet) {
            hooked.append(packet->toXMLString());
            // A hook that sends while the connection ends does not disturb the hand-over.
            rig.client->send(std::make_shared<Message>());
        });
        // All three are sent without moving the clock, so they are still queued when the
        // connection ends below. The request between the messages reaches neither the hooks nor
        // the wire: only the two messages are handed over.
        rig.client->send(chat(1));
        rig.client->send(iqGet(QStringLiteral("q1")));
        rig.client->send(chat(2));
        // The state is raised on the transport directly, which runs the end-of-connection path
        // without a native event or a poll in between.
        rig.transport().emitEvent(kStateEvent, TransportState::disconnected);
        // The hook itself sent a message on each call. The count stays at 2, so what is sent
        // during the hand-over is not fed to the hooks again, which would never end.
        QCOMPARE(hooked.size(), 2);
        QVERIFY(hooked.at(0).contains(QStringLiteral("m1")));
        QVERIFY(hooked.at(1).contains(QStringLiteral("m2")));
        rig.pump(1000);
        QVERIFY(rig.takeSent().isEmpty());

        // The library does not send them by itself on the next stream.
        rig.open();
        rig.startSession();
        rig.pump(1000);
        QVERIFY(rig.takeSent().filter(QStringLiteral("<body>m1</body>")).isEmpty());
    }

    void keepAliveEvery300Seconds()
    {
        // Without stream management the keep-alive is a WebSocket ping: an <r/> on such a stream
        // would be an unsupported element to the server.
        ClientRig rig;
        rig.open();
        rig.startSession();
        rig.takeSent();
        // One millisecond short of the interval nothing may happen, and the next one brings the
        // ping. The later pump of a full interval shows that the timer repeats.
        rig.pump(299999);
        QVERIFY(rig.takeSent().isEmpty());
        // A ping is a WebSocket control frame and not a text frame, so it shows in the native call
        // count while the list of sent frames stays empty.
        QCOMPARE(rig.native()->pingCalls, 0);
        rig.pump(1);
        QCOMPARE(rig.native()->pingCalls, 1);
        rig.pump(300000);
        QCOMPARE(rig.native()->pingCalls, 2);
        QVERIFY(rig.takeSent().isEmpty());
    }

    void streamManagementOffOnTheStreamPingsTheNativeInstance()
    {
        // With stream management set up but not enabled on this stream, its keep-alive rule
        // reaches the library's ping by default.
        ClientRig rig;
        // Created before the stream opens and kept to the end of the test, so its keep-alive rule
        // is in place when the timer starts. The server never confirms stream management here, so
        // the session stays inactive.
        sorvo::StreamManagementSession sm(*rig.client, std::nullopt);
        rig.open();
        rig.startSession();
        rig.takeSent();
        QVERIFY(!sm.isActive());
        QVERIFY(rig.transport().isKeepAliveRunning());
        rig.pump(300000);
        QCOMPARE(rig.native()->pingCalls, 1);
        QVERIFY(rig.takeSent().isEmpty());
    }

    void keepAliveSurvivesARefusedPing()
    {
        // The library refuses the ping (not connected): nothing is written, and the timer keeps
        // running.
        ClientRig rig;
        rig.open();
        rig.startSession();
        rig.takeSent();
        // A failed ping must not be repeated at once either: after the full interval exactly one
        // call has been made. Whether the connection is lost is for the native instance to report.
        rig.native()->pingStatus = -2;
        rig.pump(300000);
        QCOMPARE(rig.native()->pingCalls, 1);
        QVERIFY(rig.takeSent().isEmpty());
        QVERIFY(rig.transport().isKeepAliveRunning());
    }

    void serverCloseEndsTheSession_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("close element") << "close";
        QTest::newRow("native closed state") << "state";
        QTest::newRow("native error") << "error";
    }

    // However the connection ends, the same things must be undone: session flags, keep-alive,
    // native instance and parser. Only the reported state differs: a close element gives "killed",
    // a closed socket or a native error gives "disconnected".
    void serverCloseEndsTheSession()
    {
        QFETCH(QString, how);
        LogCapture capture;
        ClientRig rig;
        rig.open();
        rig.startSession();
        QVERIFY(rig.transport().isKeepAliveRunning());
        // Clears the states of the connect, so the comparisons below see only what the ending
        // reports.
        rig.states.clear();
        if (how == u"close") {
            rig.receive(QStringLiteral("<close xmlns='urn:ietf:params:xml:ns:xmpp-framing'/>"));
            QCOMPARE(rig.states, QStringList{"killed"});
        } else if (how == u"state") {
            rig.receiveState(4);
            QCOMPARE(rig.states, QStringList{"disconnected"});
        } else {
            // An error event carries its own text. It must reach both the failure event and the
            // log with the same prefix, and it ends the connection without a closed state
            // following.
            rig.native()->events.push_back(FakeEvent::error(6, QByteArray("connection lost")));
            rig.pump(50);
            QCOMPARE(rig.states, QStringList{"disconnected"});
            QVERIFY(rig.events.contains(kConnectionFailureEvent.key() +
                                        QStringLiteral(" Native transport error: connection lost")));
            QVERIFY(capture.hookTexts().contains(
                QStringLiteral("error Connection error: Native transport error: connection lost")));
        }
        // These checks hold for all three endings. The session flag exists on the transport and on
        // the client's session object, and both must go down: a leftover flag would let stanzas
        // out too early on the next stream.
        QVERIFY(rig.events.contains(kEndSessionEvent.key()));
        QVERIFY(!rig.transport().sessionStarted());
        QVERIFY(!rig.transport().isKeepAliveRunning());
        QVERIFY(capture.hookTexts().contains(QStringLiteral("debug Stopping Ping keep alive...")));
        QVERIFY(!rig.client->session()->sessionStarted);
        QVERIFY(!rig.transport().connection().hasNative());
        QVERIFY(!rig.transport().hasParser());

        // The next connection holds stanzas until its own session starts.
        rig.open();
        rig.takeSent();
        // Held for a whole second, so a flag left over from the old session would show here as a
        // frame sent too early.
        rig.client->send(chat(5));
        rig.pump(1000);
        QVERIFY(rig.takeSent().isEmpty());
        rig.startSession();
        rig.pump(100);
        QCOMPARE(rig.takeSent().size(), 1);
    }

    // Each reason is the end of the failure text. These frames come from a broken or hostile
    // stream, and after them the parser cannot find the next stanza, so the connection has to end.
    void badXmlEndsTheConnectionAndTheNextOneParses_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("reason");
        QTest::newRow("mismatched tag") << "<message><body>x</bdy></message>"
                                        << "mismatched tag";
        // The document type is refused as such, so the entity it declares is never expanded.
        QTest::newRow("doctype with entities") << "<!DOCTYPE m [<!ENTITY a 'x'>]><message>&a;</message>"
                                               << "not well-formed (invalid token)";
        // The limit is 64 levels, and 65 opening tags are the smallest input that goes over it.
        QTest::newRow("too deep") << QString(QStringLiteral("<a>")).repeated(65) << "elements nested deeper than 64";
    }

    void badXmlEndsTheConnectionAndTheNextOneParses()
    {
        QFETCH(QString, frame);
        QFETCH(QString, reason);
        LogCapture capture;
        ClientRig rig;
        int messages = 0;
        rig.client->addEventHandler(kMessageEvent, [&](const std::shared_ptr<Message> &) { ++messages; });
        rig.open();
        rig.states.clear();
        rig.receive(frame);
        QCOMPARE(rig.states, QStringList{"killed"});
        // The failure has to be the last event recorded, so listeners learn the reason after the
        // connection is already down.
        QVERIFY2(rig.events.last().startsWith(kConnectionFailureEvent.key() + QStringLiteral(" Stream parse error: ")),
                 qPrintable(rig.events.last()));
        QVERIFY(rig.events.last().endsWith(reason));
        QVERIFY(capture.hookTexts().filter(QStringLiteral("closing the connection")).size() == 1);

        // A parser that has failed cannot be used again. The message that arrives here proves that
        // the new connection got a fresh one.
        rig.open();
        rig.receive(QStringLiteral("<message from='bob@localhost/x'><body>after</body></message>"));
        QCOMPARE(messages, 1);
    }

    // The size limit applies to an element as it grows over several frames, not to a single frame.
    // Otherwise a peer could fill memory with pieces that are each small enough.
    void oversizedStanzaEndsTheConnection()
    {
        ClientRig rig;
        rig.open();
        rig.states.clear();
        const QString head = QStringLiteral("<message from='bob@localhost/x'><body>");
        const QString chunk(3 * 1024 * 1024, QLatin1Char('x'));
        // 3 MiB is 3145728 bytes, below the limit of 4194304, and the element is still open, so
        // nothing may happen yet. The second chunk takes it to over 6 MiB and ends the connection.
        rig.receive(head + chunk);
        QVERIFY(rig.states.isEmpty());
        rig.receive(chunk);
        QCOMPARE(rig.states, QStringList{"killed"});
        QVERIFY(rig.events.last().endsWith(QStringLiteral("element larger than 4194304 bytes")));
    }

    // XML that is well formed but cannot be decoded costs only that one element. Of four in this
    // frame, the unknown namespace and the bad address are dropped, and the messages around them
    // still arrive.
    void undecodableElementIsDroppedAlone()
    {
        LogCapture capture;
        ClientRig rig;
        int messages = 0;
        rig.client->addEventHandler(kMessageEvent, [&](const std::shared_ptr<Message> &) { ++messages; });
        rig.open();
        rig.receive(QStringLiteral("<x xmlns='urn:example:unknown'/><message from='bob@localhost/x'/>"
                                   "<message from='not a jid@@'/><message from='bob@localhost/x'/>"));
        QCOMPARE(messages, 2);
        QVERIFY(!capture.hookTexts().filter(QStringLiteral("UNKNOWN_NAMESPACE")).isEmpty());
        QVERIFY(rig.transport().connection().hasNative());
    }

    // An exception from application code is caught per event and logged with the event's name. The
    // presence shares the frame with the message, so it is only counted if handling goes on after
    // the throw.
    void throwingListenersStayInside()
    {
        LogCapture capture;
        ClientRig rig;
        int after = 0;
        rig.client->addEventHandler(kMessageEvent,
                                    [](const std::shared_ptr<Message> &) { throw std::runtime_error("app bug"); });
        rig.client->addEventHandler(kPresenceEvent, [&](const std::shared_ptr<Presence> &) { ++after; });
        rig.open();
        rig.receive(QStringLiteral("<message from='bob@localhost/x'/><presence from='bob@localhost/x'/>"));
        QCOMPARE(after, 1);
        QVERIFY(capture.hookTexts().contains(QStringLiteral("error Listener of \"message\" failed: app bug")));
    }

    void disconnectWritesWhatIsQueuedAndTheFooter_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("server answers the close") << "close";
        // The native instance still reports its closed socket after the teardown: the end of
        // the connection was announced once already.
        QTest::newRow("server answers the close and closes the socket") << "close, socket";
        QTest::newRow("server closes the socket without answering") << "socket";
        QTest::newRow("server stays silent: 2 s") << "";
    }

    // A clean disconnect writes what is queued, then the closing element, and then waits for the
    // server. The end is announced once, whichever way the wait finishes.
    void disconnectWritesWhatIsQueuedAndTheFooter()
    {
        QFETCH(QString, server);
        ClientRig rig;
        rig.open();
        rig.startSession();
        rig.takeSent();
        rig.client->send(chat(1));
        rig.states.clear();
        // The message was sent just before and its batch delay has not passed. The frames are read
        // without moving the clock, so disconnect() itself must write the queue, with the close
        // last.
        rig.client->disconnect();
        QCOMPARE(rig.takeSent(),
                 (QStringList{"<message xmlns='jabber:client' to=\"bob@localhost\" id=\"1\"><body>m1</body></message>",
                              "<close xmlns='urn:ietf:params:xml:ns:xmpp-framing'/>"}));
        QVERIFY(rig.states.isEmpty());
        QVERIFY(rig.transport().connection().isClosing());
        // Taken while the connection still holds its instance; the counters are read through this
        // pointer after the teardown.
        FakeTransport *native = rig.native();
        if (server.isEmpty()) {
            // The timeout is checked to the millisecond: at 1999 ms the client still waits, at
            // 2000 ms it gives up on the answer.
            rig.pump(1999);
            QVERIFY(rig.states.isEmpty());
            rig.pump(1);
        } else {
            // Polled in one tick, as the native library hands them over.
            for (const QString &what : server.split(QStringLiteral(", "))) {
                native->events.push_back(what == u"close" ? FakeEvent::stanza(QByteArray(
                                                                "<close xmlns='urn:ietf:params:xml:ns:xmpp-framing'/>"))
                                                          : FakeEvent::state(4));
            }
            rig.pump(SorvoTransportNative::kIdleDelay.count());
        }
        // Runs past the close timeout once more. If its timer outlived an ending that came
        // earlier, a second "disconnected" would appear in the list.
        rig.pump(Connection::kCloseTimeout.count());
        QCOMPARE(rig.states, QStringList{"disconnected"});
        QCOMPARE(native->disconnectCalls, 1);
        QCOMPARE(native->destroyCalls, 1);
        QVERIFY(!rig.transport().connection().hasNative());
        QCOMPARE(rig.events.filter(kEndSessionEvent.key()).size(), 1);
    }

    void connectEndsTheConnectionStillThere_data()
    {
        QTest::addColumn<bool>("closing");
        QTest::newRow("a clean close still waiting for the server's answer") << true;
        QTest::newRow("a live stream") << false;
    }

    // A connect over an existing connection first ends that one completely, whether it is live or
    // already closing. Two native instances or a mix of old and new stream state must not result.
    void connectEndsTheConnectionStillThere()
    {
        QFETCH(bool, closing);
        ClientRig rig;
        rig.open();
        rig.transport().supportedFeatures().insert(QStringLiteral("mechanisms")); // as once authenticated
        rig.startSession();
        if (closing)
            rig.client->disconnect();
        FakeTransport *old = rig.native();
        rig.states.clear();
        rig.events.clear();
        rig.takeSent();

        // Opened without ending the old connection first, so the client has to do that itself. If
        // the set of supported features survived, the new stream would look authenticated and be
        // reported as negotiated without a login.
        rig.open();
        // The old connection's end comes first, and nothing of its stream carries over: the new
        // one authenticates again instead of calling its first features negotiated.
        QCOMPARE(rig.states, (QStringList{"killed", "connecting", "connected"}));
        QCOMPARE(rig.events.filter(kEndSessionEvent.key()).size(), 1);
        QVERIFY(rig.events.filter(kStreamNegotiatedEvent.key()).isEmpty());
        QVERIFY(!rig.transport().sessionStarted());
        // The old instance is destroyed exactly once, also when a close was already under way and
        // had its own teardown pending.
        QCOMPARE(old->destroyCalls, 1);
        const QStringList sent = rig.takeSent();
        QCOMPARE(sent.value(0), kExpectedHeader);
        // One <auth> element shows that authentication ran again on the new stream, and not twice.
        QCOMPARE(sent.filter(QStringLiteral("<auth ")).size(), 1);
        // The close timer of the old connection went with it.
        rig.pump(Connection::kCloseTimeout.count());
        QCOMPARE(rig.states, (QStringList{"killed", "connecting", "connected"}));
        QVERIFY(rig.transport().connection().hasNative());
    }

    // With no connection there is nothing to close: the call leaves a log line, reports no state
    // and must not shut the send queue.
    void disconnectWithoutConnectionOnlyLogs()
    {
        LogCapture capture;
        ClientRig rig;
        rig.client->disconnect();
        QVERIFY(rig.states.isEmpty());
        QVERIFY(capture.hookTexts().contains(QStringLiteral("info Disconnect method is called")));
        QVERIFY(rig.transport().isSendQueueOpen());
    }

    void twoClientsKeepApart()
    {
        ClientRig rig;
        ConnectionConfiguration connection;
        connection.host = QStringLiteral("localhost");
        connection.secure = false;
        // The second client shares the library and the clock with the rig through plain pointers.
        // It is declared after the rig, so it is destroyed first and the pointers stay valid. Only
        // the log is its own.
        Transport::Options options;
        options.library = &rig.library;
        options.clock = &rig.clock;
        auto secondLog = Log::create();
        Sorvo second(connection, QString(), QStringLiteral("carol@localhost/tab"), secondLog, QString(), options);
        int firstMessages = 0, secondMessages = 0;
        rig.client->addEventHandler(kMessageEvent, [&](const std::shared_ptr<Message> &) { ++firstMessages; });
        second.addEventHandler(kMessageEvent, [&](const std::shared_ptr<Message> &) { ++secondMessages; });
        rig.client->router().addHandler(
            Handler(QStringLiteral("only first"), [](const PacketPtr &) {}).packet(QStringLiteral("iq")));
        // Handlers belong to one client's router. Shared registration would also explain a message
        // counted twice below, so it is ruled out first.
        QVERIFY(!second.router().hasHandler(QStringLiteral("only first")));

        rig.open();
        FakeTransport *firstNative = rig.native();
        second.connect();
        // Both clients run on the same manual clock, so pumping the rig moves the second one along
        // too. The fake's last instance is then the one made for this connect.
        rig.pump();
        FakeTransport *secondNative = rig.fake.last();
        QVERIFY(firstNative != secondNative);
        // Each transport counts its own generations: the second connect leaves the first current.
        firstNative->events.push_back(FakeEvent::stanza(QByteArray("<message from='bob@localhost/x'/>")));
        secondNative->events.push_back(FakeEvent::stanza(QByteArray("<message from='bob@localhost/x'/>")));
        secondNative->events.push_back(FakeEvent::stanza(
            QByteArray("<presence from='x@localhost/y' type='error'><error type='cancel'><bad-request "
                       "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></presence>")));
        rig.pump(50);
        QCOMPARE(firstMessages, 1);
        QCOMPARE(secondMessages, 1);

        // Log lines of each client go to its own logger.
        const auto before = rig.log->eventCount();
        secondNative->events.push_back(FakeEvent::stanza(QByteArray("<x xmlns='urn:example:unknown'/>")));
        rig.pump(50);
        // The unknown element came in on the second client only, so the count of the first logger
        // must not move, while the warning must be the newest entry of the second.
        QCOMPARE(rig.log->eventCount(), before);
        QVERIFY(!secondLog->events().isEmpty());
        QCOMPARE(secondLog->events().last().level, Level::warning);
        QVERIFY2(secondLog->events().last().message.startsWith(QStringLiteral("Dropped a received <x>")),
                 qPrintable(secondLog->events().last().message));
    }

    // Nothing registered on one client may survive into the next one made in the same process. The
    // inner block destroys the first client before the second exists.
    void clientsOneAfterTheOther()
    {
        int calls = 0;
        {
            ClientRig rig;
            rig.client->router().addHandler(Handler(QStringLiteral("extra"), [&](const PacketPtr &) {
                                                ++calls;
                                            }).packet(QStringLiteral("message")));
            // "IM" is also the name of a handler every client has, so this one competes with a
            // built-in. The second client must come with its own again, or calls would go up and
            // messages stay at 0.
            rig.client->router().addHandler(
                Handler(QStringLiteral("IM"), [&](const PacketPtr &) { ++calls; }).packet(QStringLiteral("message")));
        }
        ClientRig rig;
        int messages = 0;
        rig.client->addEventHandler(kMessageEvent, [&](const std::shared_ptr<Message> &) { ++messages; });
        QVERIFY(!rig.client->router().hasHandler(QStringLiteral("extra")));
        rig.open();
        rig.receive(QStringLiteral("<message from='bob@localhost/x'/>"));
        QCOMPARE(calls, 0);
        QCOMPARE(messages, 1);
        // The complete list in order, since the order decides which handler gets a packet that
        // several would match. Adding a built-in handler means updating it.
        QCOMPARE(rig.client->router().handlerNames(),
                 (QStringList{"PubSub Event items", "Presence", "IM", "Stream Error", "SASL Challenge", "SASL Success",
                              "SASL Failure", "Stream Features"}));
    }

    void reconnectKeepsOneFeaturesHandler()
    {
        ClientRig rig;
        rig.connect();
        // connect() may run many times on one client. If each run added another features handler,
        // the list would grow with every reconnect.
        rig.connect();
        QCOMPARE(rig.client->router().handlerNames().count(QStringLiteral("Stream Features")), 1);
    }
    // Awaited sends and IQ requests.

    void awaitedSend_data()
    {
        // wait is the time in milliseconds until the await ends, and an empty result stands for a
        // null packet. A refusal and a silent server both end that way, without an exception; they
        // differ only in when.
        QTest::addColumn<QString>("answer"); // "" for none
        QTest::addColumn<int>("wait");
        QTest::addColumn<QString>("result");
        QTest::newRow("enabled") << "<enabled xmlns='urn:xmpp:sm:3' id='s1' resume='true'/>" << 0 << "sm:enabled";
        QTest::newRow("failed: nothing at once")
            << "<failed xmlns='urn:xmpp:sm:3'><item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></failed>"
            << 0 << "";
        QTest::newRow("no answer: nothing after 5 s") << "" << 5000 << "";
    }

    void awaitedSend()
    {
        QFETCH(QString, answer);
        QFETCH(int, wait);
        QFETCH(QString, result);
        ClientRig rig;
        rig.open();
        rig.takeSent();
        Outcome<PacketPtr> outcome;
        collect(rig.transport().sendAwait(QStringLiteral("SM Enable Handler"), std::make_shared<SMEnable>(),
                                          QStringLiteral("sm:enabled"), std::chrono::seconds(5)),
                &outcome);
        rig.pump();
        QCOMPARE(rig.takeSent(), QStringList{"<enable xmlns=\"urn:xmpp:sm:3\" resume=\"true\"/>"});
        if (!answer.isEmpty())
            rig.receive(answer);
        rig.pump(wait - 1);
        QCOMPARE(outcome.done, wait == 0);
        // A row that waits gets its last millisecond. The others get the full five seconds, so the
        // timeout timer runs out after the wait is over and must change nothing.
        rig.pump(wait ? 1 : 5000);
        QVERIFY(outcome.done);
        QVERIFY(outcome.error.isEmpty());
        // Two levels: the optional is set because the task ended, and the packet inside may still
        // be null, which maps to the empty result.
        QCOMPARE(*outcome.value ? (*outcome.value)->name() : QString(), result);
        // Handler and pending entry must be gone after every kind of end, or a late answer would
        // reach a wait that no longer exists.
        QVERIFY(!rig.client->router().hasHandler(QStringLiteral("SM Enable Handler")));
        QVERIFY(rig.transport().pendingRequests().isEmpty());
    }

    // A lost connection ends the wait with an error, whereas a timeout of the same call ends with
    // a null packet. The caller can so tell a server that refused or said nothing from a stream
    // that is gone. The text says 0s because the two seconds were not waited for.
    void awaitedSendFailsWhenTheConnectionIsLost()
    {
        LogCapture capture;
        ClientRig rig;
        rig.open();
        Outcome<PacketPtr> outcome;
        collect(rig.transport().sendAwait(QStringLiteral("SM Resume Handler"), std::make_shared<SMResume>(),
                                          QStringLiteral("sm:resumed"), std::chrono::seconds(2)),
                &outcome);
        rig.pump();
        rig.receive(QStringLiteral("<close xmlns='urn:ietf:params:xml:ns:xmpp-framing'/>"));
        QVERIFY(outcome.done);
        QCOMPARE(outcome.error,
                 QStringLiteral("Waiting for response from server timed out after 0s: Error Type: cancel, "
                                "Condition: remote-server-timeout"));
        QVERIFY(capture.hookTexts().contains(
            QStringLiteral("info Cancelling pending request: SM Resume Handler (connection lost)")));
        rig.pump(5000); // the timer finds the wait done
    }

    // The name identifies the wait, so a second one replaces the first. The first one's timer must
    // not then end the second: started at 0 s and 3 s with 5 s each, they are due at 5 s and 8 s.
    void secondAwaitedSendUnderTheSameNameGetsItsOwnTimer()
    {
        ClientRig rig;
        rig.open();
        Outcome<PacketPtr> first, second;
        collect(rig.transport().sendAwait(QStringLiteral("SM Enable Handler"), std::make_shared<SMEnable>(),
                                          QStringLiteral("sm:enabled"), std::chrono::seconds(5)),
                &first);
        rig.pump(3000);
        collect(rig.transport().sendAwait(QStringLiteral("SM Enable Handler"), std::make_shared<SMEnable>(),
                                          QStringLiteral("sm:enabled"), std::chrono::seconds(5)),
                &second);
        QVERIFY(first.done); // replaced: ends with nothing instead of never
        QVERIFY(!*first.value);
        // The clock is now at 5.5 s, where a timer that looked only at the name would have ended
        // the second wait. The next 2.5 s bring it to 8 s, its own deadline.
        rig.pump(2500); // past the first one's deadline
        QVERIFY(!second.done);
        rig.pump(2500);
        QVERIFY(second.done);
        QVERIFY(!*second.value);
        QVERIFY(!rig.client->router().hasHandler(QStringLiteral("SM Enable Handler")));
    }

    // The %1 is filled with the id of the request, which is known only at run time. An empty type
    // marks the rows that end in a timeout.
    void iqRequest_data()
    {
        QTest::addColumn<QString>("reply"); // "" for none
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("calls");
        QTest::newRow("result") << "<iq type='result' id='%1' from='upload.localhost'><slot/></iq>"
                                << "result"
                                << "callback";
        QTest::newRow("error")
            << "<iq type='error' id='%1' from='upload.localhost'><error type='cancel'><item-not-found "
               "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"
            << "error"
            << "failure item-not-found";
        // The id is right and the sender is wrong, so the reply is ignored and the row behaves
        // just like having no reply at all.
        QTest::newRow("forged by another sender, then nothing") << "<iq type='result' id='%1' from='evil.localhost'/>"
                                                                << ""
                                                                << "";
        QTest::newRow("no reply") << ""
                                  << ""
                                  << "";
    }

    void iqRequest()
    {
        QFETCH(QString, reply);
        QFETCH(QString, type);
        QFETCH(QString, calls);
        ClientRig rig;
        rig.open();
        // The id is not set here but read back from the request when the reply is built.
        auto request = std::make_shared<IQ>(true);
        request->type = QStringLiteral("get");
        request->to = JabberID(QStringLiteral("upload.localhost"));
        Outcome<std::shared_ptr<IQ>> outcome;
        QStringList called;
        collect(rig.transport().sendIQ(
                    request, std::chrono::seconds(8),
                    [&](const std::shared_ptr<IQ> &) { called.append(QStringLiteral("callback")); },
                    [&](const ErrorStanza &error) {
                        called.append(QStringLiteral("failure ") + error.reason.value_or(QString()));
                    }),
                &outcome);
        rig.pump();
        if (!reply.isEmpty())
            rig.receive(reply.arg(*request->id));
        if (type.isEmpty()) {
            // At 7.9 s the wait must still be open, also after the forged reply. The last 100 ms
            // reach the 8 s limit, which for a request is an error and calls neither callback.
            rig.pump(7900);
            QVERIFY(!outcome.done);
            rig.pump(100);
            QVERIFY(outcome.done);
            QCOMPARE(outcome.error,
                     QStringLiteral("Waiting for response from server timed out after 8s: Error Type: cancel, "
                                    "Condition: remote-server-timeout"));
        } else {
            QVERIFY(outcome.done);
            // An error reply is not thrown: the task returns the IQ with its type, and the failure
            // callback gets the decoded error. Callers that only await must therefore look at the
            // type.
            QCOMPARE((*outcome.value)->type.value_or(QString()), type);
            // Goes past the 8 s deadline after the answer, so a timer that still acted would add a
            // second callback to the list compared below.
            rig.pump(10000);
        }
        QCOMPARE(called.join(','), calls);
        QVERIFY(!rig.client->router().hasHandler(request->handlerName));
        // A late reply finds no handler and is not answered.
        rig.takeSent();
        rig.receive(QStringLiteral("<iq type='result' id='%1' from='upload.localhost'/>").arg(*request->id));
        QVERIFY(rig.takeSent().isEmpty());
    }

    // Nobody answers a result, so no reply handler is registered for one. The awaiting caller is
    // still not left hanging: the wait ends with the ordinary timeout error after its 5 s.
    void iqOfTypeResultRegistersNothing()
    {
        ClientRig rig;
        rig.open();
        auto iq = std::make_shared<IQ>(true);
        iq->type = QStringLiteral("result");
        Outcome<std::shared_ptr<IQ>> outcome;
        collect(rig.transport().sendIQ(iq, std::chrono::seconds(5)), &outcome);
        QVERIFY(!rig.client->router().hasHandler(iq->handlerName));
        rig.pump(5000);
        QVERIFY(outcome.done);
        QVERIFY(outcome.error.startsWith(QStringLiteral("Waiting for response from server timed out after 5s")));
    }
};

// Runs the tests with a core application only, so no display is needed. The moc output is included
// below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestClient)
#include "test_client.moc"
