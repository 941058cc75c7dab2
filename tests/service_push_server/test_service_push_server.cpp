// The push extension's requests as the server's push module takes them, and the plain roads of the message operations
// against Prosody: corrections, retractions and reaction sets for the feedback inbox leave through a signed-in session
// and reach the inbox account as the stanzas they were built as, markup in the values included.

#include "../service_operations/operations_rig.h"
#include "raw_xmpp_session.h"
#include "support/server_available.h"
#include "test_server.h"

#include "varnel/service/inbound/push_inbox.h"
#include "varnel/service/outbound/message_operations.h"

#include "sorvo/xml/xml_writer.h"

#include <QTest>

using namespace varnel;
using namespace varnel::test;

// Runs stanzas through a real Prosody and checks them at the receiving end. One server is started
// for the whole run, while init gives each test function or data row a new store, two new raw
// sessions and a new MessageOperations whose send callback writes through me_. The message tests
// act on ops_, wait until inbox_ holds a stanza with the expected child, then compare its parsed
// values. The push test bypasses ops_: it sends IQ text straight through me_ and judges the
// server's reply.
class TestServicePushServer : public QObject {
    Q_OBJECT

    TestServer server_;
    StoreRig rig_;
    std::unique_ptr<RawXmppSession> me_;
    std::unique_ptr<RawXmppSession> inbox_;
    std::unique_ptr<MessageOperations> ops_;

    // A failed sign-in only prints a warning and the session is still returned; init turns it into
    // a test failure by checking for an empty full JID. The password must follow the same "pw-" +
    // user rule as the accounts made in initTestCase.
    std::unique_ptr<RawXmppSession> signIn(const QString &user, const QString &resource)
    {
        auto session = std::make_unique<RawXmppSession>();
        if (!session->signIn(server_.httpPort(), server_.domain(), user, QStringLiteral("pw-") + user, resource))
            qWarning("%s", qPrintable(user + QStringLiteral(": ") + session->error()));
        return session;
    }

    // The first message the inbox received that carries the named child.
    const sorvo::XmlElement *receivedWith(QStringView child) const
    {
        for (const sorvo::XmlElement &message : inbox_->received()) {
            if (message.localName() == QLatin1String("message") && message.firstChildElement(child))
                return &message;
        }
        // Null means "not arrived yet", which is what the waitFor conditions in the tests poll on.
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        TestServerOptions options;
        for (const char *user : {"me", "feedback"})
            options.accounts.append({QString::fromLatin1(user), QStringLiteral("pw-") + QString::fromLatin1(user), {}});
        options.extraModules = TestServer::serviceModules();
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
    }

    void init()
    {
        rig_.openStore();
        me_ = signIn(QStringLiteral("me"), QStringLiteral("desk"));
        inbox_ = signIn(QStringLiteral("feedback"), QStringLiteral("inbox"));
        QVERIFY(!me_->fullJid().isEmpty() && !inbox_->fullJid().isEmpty());
        // Both gates answer true, so operations are sent at once; reactionSetArrivesAfterReconnect
        // builds its own link to hold them back.
        MessageOperations::Link link;
        link.clientCreated = [] { return true; };
        link.sessionReady = [] { return true; };
        link.send = [this](std::shared_ptr<sorvo::Message> stanza) {
            me_->sendText(sorvo::XmlWriter::write(stanza->toXML()));
        };
        ops_ = std::make_unique<MessageOperations>(*rig_.db, rig_.clock, me_->fullJid(), std::move(link));
    }

    // ops_ goes before me_ and before the store closes, because its send callback writes through
    // me_ and it was built on *rig_.db.
    void cleanup()
    {
        rig_.settle();
        ops_.reset();
        me_.reset();
        inbox_.reset();
        rig_.closeStore();
    }

    void correctionArrivesIntact()
    {
        const QString inboxJid = inbox_->bareJid();
        // The message to be corrected has to look like one this account already sent: own bare JID
        // as sender, status sent, and the id f-1 that the edit names.
        ChatMessage mine = sent(inboxJid, QStringLiteral("f-1"), QStringLiteral("crash"), 1700000000000);
        mine.fromJid = me_->bareJid();
        mine.deliveryStatus = DeliveryStatus::kSent;
        rig_.store(mine);
        await(ops_->editMessage(inboxJid, QStringLiteral("crash <on> start & \"quit\""), QStringLiteral("f-1"),
                                QStringLiteral("f-1")));
        QVERIFY(RawXmppSession::waitFor([&] { return receivedWith(u"replace") != nullptr; }));
        const sorvo::XmlElement *message = receivedWith(u"replace");
        QCOMPARE(message->attributeValue(u"from"), me_->fullJid());
        // The comparison is on parsed text, so it holds only if the writer escaped the markup: a
        // bare & or <on> in the body would have broken the XML or become a child element.
        QCOMPARE(message->firstChildElement(u"body")->text(), QStringLiteral("crash <on> start & \"quit\""));
        QCOMPARE(message->firstChildElement(u"replace")->attributeValue(u"id"), QStringLiteral("f-1"));
        QCOMPARE(message->firstChildElement(u"replace")->namespaceUri(), QStringLiteral("urn:xmpp:message-correct:0"));
    }

    void retractionArrivesWithTargetInBothPlaces()
    {
        const QString inboxJid = inbox_->bareJid();
        // Holds both kinds of quote and angle brackets, so the id survives as an attribute value
        // only if it is escaped, whichever quote delimits the attribute.
        const QString odd = QStringLiteral("id'\"<x>");
        ChatMessage mine = sent(inboxJid, odd, QStringLiteral("oops"), 1700000000000);
        mine.fromJid = me_->bareJid();
        mine.deliveryStatus = DeliveryStatus::kSent;
        rig_.store(mine);
        await(ops_->deleteMessage(inboxJid, mine));
        QVERIFY(RawXmppSession::waitFor([&] { return receivedWith(u"retract") != nullptr; }));
        const sorvo::XmlElement *message = receivedWith(u"retract");
        QCOMPARE(message->firstChildElement(u"retract")->attributeValue(u"id"), odd);
        QCOMPARE(message->firstChildElement(u"retract")->namespaceUri(), QStringLiteral("urn:xmpp:message-retract:1"));
        QCOMPARE(message->firstChildElement(u"origin-id")->attributeValue(u"id"), odd);
        QVERIFY(!message->firstChildElement(u"body"));
        // The link reported a ready session, so the retraction must not remain queued after it was
        // sent.
        QVERIFY(ops_->pendingRetracts().isEmpty());
    }

    void reactionSetArrivesAfterReconnect()
    {
        // Made while offline and changed twice: only the last set is sent at the next session.
        bool online = false;
        MessageOperations::Link link;
        link.clientCreated = [] { return true; };
        link.sessionReady = [&online] { return online; };
        link.send = [this](std::shared_ptr<sorvo::Message> stanza) {
            me_->sendText(sorvo::XmlWriter::write(stanza->toXML()));
        };
        // Replaces the instance from init, whose link is always ready, with one that follows the
        // local flag.
        ops_ = std::make_unique<MessageOperations>(*rig_.db, rig_.clock, me_->fullJid(), std::move(link));
        const QString inboxJid = inbox_->bareJid();
        ops_->sendReaction(inboxJid, QStringLiteral("f-2"), {QStringLiteral("👍")});
        ops_->sendReaction(inboxJid, QStringLiteral("f-2"), {});
        ops_->sendReaction(inboxJid, QStringLiteral("f-2"), {QStringLiteral("<3"), QStringLiteral("🎉")});
        online = true;
        // Changing the flag sends nothing by itself; it only alters what sessionReady answers.
        // This call stands in for the start of the next session.
        ops_->flushPending();
        QVERIFY(RawXmppSession::waitFor([&] { return receivedWith(u"reactions") != nullptr; }));
        const sorvo::XmlElement *message = receivedWith(u"reactions");
        const sorvo::XmlElement *reactions = message->firstChildElement(u"reactions");
        QCOMPARE(reactions->attributeValue(u"id"), QStringLiteral("f-2"));
        QStringList emojis;
        for (const sorvo::XmlElement *reaction : reactions->childElements(u"reaction"))
            emojis << reaction->text();
        // Order counts here, and "<3" also shows that a reaction's text is escaped. The empty set
        // given in between must leave no trace.
        QCOMPARE(emojis, (QStringList{QStringLiteral("<3"), QStringLiteral("🎉")}));
        // The hint that asks the server to archive the message; only the element's name is
        // checked, not its namespace.
        QVERIFY(message->firstChildElement(u"store"));
        // One stanza only: the earlier sets never went out.
        rig_.settle();
        // waitFor stopped at the first match, so a second reaction stanza could still follow it;
        // the count is taken after settling and covers everything the inbox received.
        int count = 0;
        for (const sorvo::XmlElement &m : inbox_->received())
            count += m.firstChildElement(u"reactions") ? 1 : 0;
        QCOMPARE(count, 1);
    }

    // The value column is the device token in "register" rows and the conversation's JID in "sync"
    // rows; type is the IQ type expected in the reply.
    void pushRequestsAreAccepted_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("type");
        QTest::newRow("registration") << QStringLiteral("register") << QStringLiteral("tok-1")
                                      << QStringLiteral("result");
        QTest::newRow("registration, markup in the token stays text")
            << QStringLiteral("register") << QStringLiteral("<b>&x</b>") << QStringLiteral("result");
        // The badge is not a column: the test passes 12000 for both sync rows, and this one
        // expects the request to be accepted with it.
        QTest::newRow("read sync, badge clamped into the range")
            << QStringLiteral("sync") << QStringLiteral("feedback@localhost") << QStringLiteral("result");
        QTest::newRow("read sync, quote in the JID refused as a JID, not as markup")
            << QStringLiteral("sync") << QStringLiteral("a\"b@localhost") << QStringLiteral("error");
    }

    void pushRequestsAreAccepted()
    {
        QFETCH(QString, kind);
        QFETCH(QString, value);
        QFETCH(QString, type);
        const QString id = RawXmppSession::newId();
        // Any kind other than "register" builds a read sync, so a new kind of row needs its own
        // branch here.
        const QString xml = kind == QLatin1String("register")
                                ? pushRegisterIq(id, false, value, QStringLiteral("1.0+3"))
                                : pushSyncReadIq(12000, value, id);
        const std::optional<sorvo::XmlElement> reply = me_->request(xml, id);
        QVERIFY2(reply, qPrintable(xml));
        QCOMPARE(reply->attributeValue(u"type"), type);
        // A bad-request inside an IQ reply shows that the server parsed the stanza and refused the
        // value a"b@localhost itself.
        if (type == QLatin1String("error"))
            QVERIFY2(reply->selectFirst(u"error/bad-request"), qPrintable(reply->toString()));
        // Malformed XML is a stream error in XMPP and ends the connection, so a session that is
        // still open confirms that the markup stayed inside its values.
        QVERIFY(!me_->isClosed());
    }
};

// Runs on QCoreApplication, without a GUI. The .moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestServicePushServer)
#include "test_service_push_server.moc"
