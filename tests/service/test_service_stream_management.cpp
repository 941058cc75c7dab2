// The connected service and the library's stream management over the scripted transport: what a
// resumed stream leaves to the library, and what the service does with the messages handed back
// when a stream cannot be resumed.

#include "service_rig.h"

#include "sorvo/log/log_capture.h"
#include "sorvo/sm/sm_session.h"
#include "sorvo/stanza/message.h"

#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace {

std::shared_ptr<sorvo::Message> stanzaOf(const QString &to, const QString &id, const QString &body)
{
    auto message = std::make_shared<sorvo::Message>();
    message->id = id;
    message->type = QStringLiteral("chat");
    message->to = sorvo::JabberID(to);
    message->body = body;
    return message;
}

int framesWith(const QStringList &frames, const QString &body)
{
    return int(frames.filter(QStringLiteral("<body>") + body + QStringLiteral("</body>")).size());
}

// What the service writes until `body` has gone out, and over a little more of the library's
// time, so that a second copy would be seen too. Each pump waits for the store's writes.
QStringList sentUntil(ServiceRig &rig, const QString &body)
{
    QStringList all;
    for (int round = 0; round < 200 && framesWith(all, body) == 0; ++round) {
        rig.pump(50);
        all += rig.takeSent();
    }
    for (int round = 0; round < 10; ++round) {
        rig.pump(50);
        all += rig.takeSent();
    }
    return all;
}

// The connection ends; the back-off's attempt opens the next stream.
void dropAndReopen(ServiceRig &rig)
{
    rig.receiveState(0);
    rig.advance(2000);
    rig.receive(kFramingOpen);
}

} // namespace

class TestServiceStreamManagement : public QObject {
    Q_OBJECT

private slots:
    void handBackActionFollowsTheRow_data()
    {
        QTest::addColumn<bool>("hasRow");
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("chat");
        QTest::addColumn<qint64>("age");
        QTest::addColumn<int>("action");

        const QString peer = QStringLiteral("feedback@localhost");
        const auto resend = int(HandBackAction::resendStanza);
        const auto leave = int(HandBackAction::leave);
        const auto requeue = int(HandBackAction::requeue);
        const auto settle = int(HandBackAction::settleFailed);
        QTest::newRow("no row: the stanza itself goes again") << false << true << 0 << peer << qint64(0) << resend;
        QTest::newRow("a received message of that id is not ours") << true << false << 1 << peer << qint64(0) << resend;
        QTest::newRow("still sending: back in the outbox") << true << true << 0 << peer << qint64(1000) << requeue;
        QTest::newRow("marked sent: back in the outbox") << true << true << 1 << peer << qint64(600000) << requeue;
        QTest::newRow("displayed: the peer has it") << true << true << 2 << peer << qint64(0) << leave;
        QTest::newRow("failed stays failed") << true << true << 3 << peer << qint64(0) << leave;
        QTest::newRow("past the window: failed") << true << true << 1 << peer << qint64(600001) << settle;
        QTest::newRow("own conversation has no window")
            << true << true << 0 << QStringLiteral("alice@localhost") << qint64(86400000) << requeue;
    }

    void handBackActionFollowsTheRow()
    {
        QFETCH(bool, hasRow);
        QFETCH(bool, outgoing);
        QFETCH(int, status);
        QFETCH(QString, chat);
        QFETCH(qint64, age);
        QFETCH(int, action);
        std::optional<ChatMessage> row;
        if (hasRow) {
            row = ChatMessage{};
            row->chatJid = chat;
            row->isOutgoing = outgoing;
            row->deliveryStatus = status;
            row->timestamp = 5000;
        }
        QCOMPARE(int(handBackAction(row, 5000 + age, QStringLiteral("alice@localhost"))), action);
    }

    void serviceTurnsStreamManagementOnWithItsStoreInTheDataDirectory()
    {
        ServiceRig rig;
        rig.service->initialize();
        QVERIFY(rig.service->client()->streamManagement());
        QCOMPARE(rig.service->client()->streamManagement()->store().databaseDirectory(), rig.dir.path());
    }

    // The stream could not be resumed: the unacknowledged messages come back; the flush of the
    // new session, started in the same turn, still sees them in the outbox. Those without a row
    // of their own go out again as they were.
    void handedBackMessagesGoThroughTheOutboxOnce()
    {
        sorvo::LogCapture capture;
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        const ChatMessage old = await(rig.service->sendMessage(QStringLiteral("feedback"), QStringLiteral("old")));
        rig.serviceClock.advance(600001);
        const ChatMessage young = await(rig.service->sendMessage(QStringLiteral("feedback"), QStringLiteral("young")));
        ChatMessage seen = await(rig.service->sendMessage(QStringLiteral("feedback"), QStringLiteral("seen")));
        seen.deliveryStatus = DeliveryStatus::kDisplayed;
        await(rig.db->upsertMessage(seen));
        rig.pump(200);
        // Written, never acknowledged.
        QCOMPARE(await(rig.db->getByLocalId(young.localId))->deliveryStatus, DeliveryStatus::kSending);

        dropAndReopen(rig);
        const QString inbox = QStringLiteral("feedback@localhost");
        const QList<std::shared_ptr<sorvo::Message>> handed{
            stanzaOf(inbox, old.localId, QStringLiteral("old")),
            stanzaOf(inbox, young.localId, QStringLiteral("young")),
            stanzaOf(inbox, seen.localId, QStringLiteral("seen")),
            // Same id, other conversation: not this row.
            stanzaOf(QStringLiteral("bob@localhost"), young.localId, QStringLiteral("elsewhere")),
            stanzaOf(inbox, QStringLiteral("raw-1"), QStringLiteral("raw")),
        };
        rig.transport().emitEvent(sorvo::kUnackedMessagesEvent, handed);
        rig.transport().emitEvent(sorvo::kStartSessionEvent);
        rig.negotiate();

        const QStringList sent = sentUntil(rig, QStringLiteral("young"));
        QCOMPARE(framesWith(sent, QStringLiteral("young")), 1);
        QCOMPARE(framesWith(sent, QStringLiteral("old")), 0);
        QCOMPARE(framesWith(sent, QStringLiteral("seen")), 0);
        QCOMPARE(framesWith(sent, QStringLiteral("elsewhere")), 1);
        QCOMPARE(framesWith(sent, QStringLiteral("raw")), 1);
        rig.acknowledge(young);
        QTRY_COMPARE(await(rig.db->getByLocalId(young.localId))->deliveryStatus, DeliveryStatus::kSent);
        QCOMPARE(await(rig.db->getByLocalId(old.localId))->deliveryStatus, DeliveryStatus::kFailed);
        QCOMPARE(await(rig.db->getByLocalId(seen.localId))->deliveryStatus, DeliveryStatus::kDisplayed);
        QVERIFY(!capture.hookTexts().filter(QStringLiteral("2 to send again")).isEmpty());

        // A later flush finds nothing left to send.
        rig.service->flushPendingForPeer(QStringLiteral("feedback"));
        QCOMPARE(framesWith(sentUntil(rig, QStringLiteral("-")), QStringLiteral("young")), 0);
    }

    // Encrypted receipts, markers and signals keep no message row. When the stream they were
    // written into cannot be resumed they go out again, as they were, on the next stream, once
    // each; a chat state is stale by then and stays behind. Handed back while no session is up,
    // they wait for the next one.
    void rowlessStanzasGoOutAgainOnTheNextStream()
    {
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        auto receipt = std::make_shared<sorvo::Message>(sorvo::Message::fromString(
            QStringLiteral("<message to='bob@localhost' id='rcpt-1' type='chat'><encrypted xmlns='urn:varnel:e2e:0'>"
                           "<header sid='7'/><payload>receipt-cipher</payload></encrypted></message>")));
        auto marker = std::make_shared<sorvo::Message>(sorvo::Message::fromString(
            QStringLiteral("<message to='bob@localhost' id='mark-1' type='chat'><encrypted xmlns='urn:varnel:e2e:0'>"
                           "<header sid='7'/><payload>marker-cipher</payload></encrypted></message>")));
        auto typing = std::make_shared<sorvo::Message>(
            sorvo::Message::fromString(QStringLiteral("<message to='bob@localhost' id='cs-1' type='chat'><composing "
                                                      "xmlns='http://jabber.org/protocol/chatstates'/></message>")));

        rig.receiveState(0);
        rig.transport().emitEvent(sorvo::kUnackedMessagesEvent,
                                  QList<std::shared_ptr<sorvo::Message>>{receipt, typing, marker});
        QVERIFY(waitUntil([&rig] {
            rig.pump();
            return rig.service->heldStanzaCount() == 2;
        }));
        rig.advance(2000);
        rig.receive(kFramingOpen);
        rig.transport().emitEvent(sorvo::kStartSessionEvent);
        rig.negotiate();

        QStringList sent;
        for (int round = 0; round < 20; ++round) {
            rig.pump(50);
            sent += rig.takeSent();
        }
        QCOMPARE(sent.filter(QStringLiteral("receipt-cipher")).size(), 1);
        QCOMPARE(sent.filter(QStringLiteral("marker-cipher")).size(), 1);
        QVERIFY(sent.filter(QStringLiteral("composing")).isEmpty());
        // The receipt first, as it was written first.
        QVERIFY(sent.indexOf(sent.filter(QStringLiteral("receipt-cipher")).first()) <
                sent.indexOf(sent.filter(QStringLiteral("marker-cipher")).first()));
        QCOMPARE(rig.service->heldStanzaCount(), 0);
    }

    // A resumed stream: the library sends again what the server did not acknowledge. Rows still
    // in status 0 whose stanza the library held when the connection ended (the resumed count
    // covers it, or the library replays it), or holds when the stream resumes (loaded from its
    // file after a restart), are not sent by the outbox again; a row the library never had goes
    // out. (The scripted server offers no stream management, so the queue is emptied by hand
    // where the resumed stream would have released or replayed it.)
    void resumedStreamLeavesTheLibrarysMessagesToIt()
    {
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        const QString inbox = QStringLiteral("feedback@localhost");
        SendOptions storeOnly;
        storeOnly.deliver = false;
        QList<ChatMessage> rows;
        for (const char *body : {"acknowledged", "replayed", "restored", "never"})
            rows.append(
                await(rig.service->sendMessage(QStringLiteral("feedback"), QString::fromLatin1(body), storeOnly)));
        // Written out and queued by the library, the status write lost (the process ended).
        sorvo::DatabaseController &queue = rig.service->client()->streamManagement()->store();
        await(queue.writeUnackedXml(1, stanzaOf(inbox, rows[0].localId, "acknowledged")->toXMLString()));
        await(queue.writeUnackedXml(2, stanzaOf(inbox, rows[1].localId, "replayed")->toXMLString()));

        rig.receiveState(0);
        QVERIFY(queue.popUnacked());
        QVERIFY(queue.popUnacked());
        await(queue.writeUnackedXml(3, stanzaOf(inbox, rows[2].localId, "restored")->toXMLString()));
        rig.advance(2000);
        rig.receive(kFramingOpen);
        rig.transport().emitEvent(sorvo::kSmResumedEvent, quint32(1));
        QVERIFY(queue.popUnacked());
        rig.transport().emitEvent(sorvo::kStartSessionEvent);
        rig.negotiate();

        const QStringList sent = sentUntil(rig, QStringLiteral("never"));
        QCOMPARE(framesWith(sent, QStringLiteral("never")), 1);
        QCOMPARE(framesWith(sent, QStringLiteral("acknowledged")), 0);
        QCOMPARE(framesWith(sent, QStringLiteral("replayed")), 0);
        QCOMPARE(framesWith(sent, QStringLiteral("restored")), 0);
        for (int i = 0; i < 3; ++i)
            QVERIFY(rig.service->wasSentThisSession(rows[i].localId));
        rig.service->flushPendingForPeer(QStringLiteral("feedback"));
        QVERIFY(sentUntil(rig, QStringLiteral("-")).filter(QStringLiteral("<body>")).isEmpty());
        rig.acknowledge(rows[3]);
        QTRY_COMPARE(await(rig.db->getByLocalId(rows[3].localId))->deliveryStatus, DeliveryStatus::kSent);
    }

    // Held when the connection ended, but the next stream was enabled afresh: the library handed
    // the message back, so the outbox sends it.
    void freshStreamAfterADropSendsWhatWasHandedBack()
    {
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        const QString inbox = QStringLiteral("feedback@localhost");
        const ChatMessage held = await(rig.service->sendMessage(QStringLiteral("feedback"), QStringLiteral("held")));
        rig.pump(200);
        sorvo::DatabaseController &queue = rig.service->client()->streamManagement()->store();
        await(queue.writeUnackedXml(1, stanzaOf(inbox, held.localId, "held")->toXMLString()));
        rig.takeSent();

        dropAndReopen(rig);
        QVERIFY(queue.popUnacked());
        rig.transport().emitEvent(sorvo::kUnackedMessagesEvent,
                                  QList<std::shared_ptr<sorvo::Message>>{stanzaOf(inbox, held.localId, "held")});
        rig.transport().emitEvent(sorvo::kStartSessionEvent);
        rig.transport().emitEvent(sorvo::kSmEnabledEvent, QStringLiteral("sm-2"));
        rig.negotiate();
        QCOMPARE(framesWith(sentUntil(rig, QStringLiteral("held")), QStringLiteral("held")), 1);
    }

    // The server answers a message it could not take with an error of its id, and still counts
    // it in its next acknowledgement: that message is not sent, it stays in the outbox; the one
    // beside it that the server took is sent.
    void messageRefusedByTheServerStaysPendingThroughItsAcknowledgement()
    {
        ServiceRig rig;
        rig.open();
        rig.negotiate();
        const ChatMessage refused =
            await(rig.service->sendMessage(QStringLiteral("feedback"), QStringLiteral("refused")));
        const ChatMessage taken = await(rig.service->sendMessage(QStringLiteral("feedback"), QStringLiteral("taken")));
        QTRY_VERIFY(rig.service->wasSentThisSession(refused.localId) && rig.service->wasSentThisSession(taken.localId));
        rig.receive(QStringLiteral("<message xmlns='jabber:client' type='error' from='feedback@localhost' "
                                   "to='alice@localhost/r1' id='%1'><error type='wait'><resource-constraint "
                                   "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></message>")
                        .arg(refused.localId));
        rig.pump();
        rig.acknowledge(refused);
        rig.acknowledge(taken);
        QTRY_COMPARE(await(rig.db->getByLocalId(taken.localId))->deliveryStatus, DeliveryStatus::kSent);
        QCOMPARE(await(rig.db->getByLocalId(refused.localId))->deliveryStatus, DeliveryStatus::kSending);
    }
};

QTEST_GUILESS_MAIN(TestServiceStreamManagement)
#include "test_service_stream_management.moc"
