// The service object's outline: construction on a real account store, the JID utilities, the
// inbound context it hands the parser, and its signals.

#include "support/wait.h"

#include "varnel/service/xmpp_service.h"

#include "varnel/store/chat_database.h"

#include "sorvo/stanza/message.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel;

// Runs one XmppService on a real ChatDatabase in a temporary directory and checks its address
// handling, its archive query list and its signals. initTestCase builds the pair once and the test
// methods share it, so a method that changes the service has to undo the change. The service is
// constructed from a reference to the database, which makes the order of teardown matter: service
// first, then database. The presence conversion is checked in the same class but needs neither
// object.
class TestServiceObject : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void ownBareJid();
    void isSelf_data();
    void isSelf();
    void archiveResultsNeedTheServicesQuery();
    void signalsReachOnlyPresentListeners();
    void presenceForTheStore();

private:
    // Members are destroyed in reverse order, so the directory is declared first to outlive the
    // database files in it, and the service last so that it goes before the database.
    QTemporaryDir dir_;
    std::unique_ptr<ChatDatabase> database_;
    std::unique_ptr<XmppService> service_;
};

void TestServiceObject::initTestCase()
{
    QVERIFY(dir_.isValid());
    database_ = test::await(ChatDatabase::open(dir_.path(), QStringLiteral("varnel_v2_me_example.com")));
    // The address comes with outer spaces, a capital letter and a resource, so that ownBareJid()
    // has something to trim, lower and cut.
    service_ = std::make_unique<XmppService>(*database_, QStringLiteral("example.com"), QString(),
                                             QStringLiteral(" Me@example.com/desk "), QStringLiteral("secret"));
}

void TestServiceObject::cleanupTestCase()
{
    // The service refers to the database, so it has to be gone before the database closes.
    service_.reset();
    test::await(database_->close());
}

void TestServiceObject::ownBareJid()
{
    QCOMPARE(service_->ownBareJid(), QStringLiteral("me@example.com"));
    QCOMPARE(service_->normalizeJid(QStringLiteral("bob")), QStringLiteral("bob@example.com"));
    QCOMPARE(service_->normalizeJid(QStringLiteral("  ")), QString());
    QCOMPARE(&service_->database(), database_.get());
}

void TestServiceObject::isSelf_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("self");
    QTest::newRow("own full JID, other resource") << "me@example.com/phone" << true;
    QTest::newRow("bare local part") << "me" << true;
    QTest::newRow("case of the domain") << "me@EXAMPLE.com" << true;
    QTest::newRow("a peer") << "bob@example.com" << false;
    QTest::newRow("same name elsewhere") << "me@example.org" << false;
    QTest::newRow("empty") << "" << false;
}

void TestServiceObject::isSelf()
{
    QFETCH(QString, text);
    QFETCH(bool, self);
    QCOMPARE(service_->isSelf(text), self);
}

void TestServiceObject::archiveResultsNeedTheServicesQuery()
{
    const sorvo::Message result = sorvo::Message::fromString(QStringLiteral(
        "<message><result xmlns='urn:xmpp:mam:2' queryid='Q-7' id='a1'><forwarded xmlns='urn:xmpp:forward:0'>"
        "<message from='bob@example.com' to='me@example.com' "
        "id='m'><body>b</body></message></forwarded></result></message>"));
    // Q-7 has not been registered yet, so the parser must refuse the result. The same message is
    // accepted after add(), which shows that the query id alone decides.
    QVERIFY(!StanzaParser::fromMessage(result, service_->inboundContext()));
    service_->archiveQueries().add(QStringLiteral("Q-7"));
    const auto event = StanzaParser::fromMessage(result, service_->inboundContext());
    QVERIFY(event);
    QVERIFY(event->fromArchive);
    // Takes the id out again, because the service is shared with the other tests.
    service_->archiveQueries().remove(QStringLiteral("Q-7"));
}

void TestServiceObject::signalsReachOnlyPresentListeners()
{
    XmppEvent first(XmppEventType::message);
    first.jid = QStringLiteral("bob@example.com");
    // Sent before any spy is connected. The count of 1 further down shows that it is not kept for
    // later listeners.
    emit service_->events(first);
    QSignalSpy events(service_.get(), &XmppService::events);
    QSignalSpy state(service_.get(), &XmppService::state);
    QSignalSpy syncing(service_.get(), &XmppService::archiveSyncing);
    emit service_->events(XmppEvent(XmppEventType::presence));
    emit service_->state(XmppEvent(XmppEventType::connected));
    emit service_->archiveSyncing(true);
    QCOMPARE(events.size(), 1); // the event before the subscription is not replayed
    QVERIFY(events.first().first().value<XmppEvent>().type == XmppEventType::presence);
    QVERIFY(state.first().first().value<XmppEvent>().type == XmppEventType::connected);
    QCOMPARE(syncing.first().first().toBool(), true);
}

void TestServiceObject::presenceForTheStore()
{
    InboundPresence p;
    p.peer = QStringLiteral("bob@example.com");
    p.online = true;
    // Clear is set together with a birthday and an id to show that the conversion carries all
    // three over and does not let clear wipe the others.
    p.clearExtended = true;
    p.show = QStringLiteral("away");
    p.birthday = true;
    p.xstatusId = QStringLiteral("3");
    const SessionPresence stored = sessionPresenceOf(p);
    QVERIFY(stored.online);
    QVERIFY(stored.clear);
    QCOMPARE(stored.show, p.show);
    QVERIFY(stored.xstatusBirthday);
    QCOMPARE(stored.xstatusId, p.xstatusId);
}

QTEST_GUILESS_MAIN(TestServiceObject)
#include "test_service_object.moc"
