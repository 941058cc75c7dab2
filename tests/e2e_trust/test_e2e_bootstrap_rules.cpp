// The encryption bootstrap's own rules, without a server: the key directory's request texts, the
// device id's range, the backup timers on the service's clock, and when a bootstrap starts again
// (only after a run was deferred, with the next session).

#include "support/manual_clock.h"
#include "support/memory_keystore.h"
#include "support/wait.h"
#include "support/xml_compare.h"

#include "varnel/service/e2e/e2e_manager.h"
#include "varnel/service/xmpp_service.h"

#include "varnel/store/chat_database.h"

#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace varnel;
using namespace varnel::test;

namespace varnel {

// Sets the flag directly, so the restart rule can be tested without building a secret storage
// whose read fails.
class E2eManagerTestAccess {
public:
    // What a run that could not read the secret storage leaves behind.
    static void defer(E2eManager &manager) { manager.bootstrapDeferred_ = true; }
};

} // namespace varnel

namespace {

const QString kOwn = QStringLiteral("me@example.org");
const QString kDevicesNode = QStringLiteral("urn:varnel:e2e:devices:0");

// A service that never connects; the test says when a session started.
class SessionService : public XmppService {
public:
    using XmppService::XmppService;
    // Raises the connected event with no network behind it, so whatever the service runs on a
    // session start runs here, at a moment the test picks.
    void sessionStarted() { announce(XmppEvent(XmppEventType::connected)); }
};

// An account's service on a manual clock and an in-memory key store, never connected.
struct Account {
    // The order of the fields matters: db opens inside dir, so dir must be built before it and
    // destroyed after it. The clock and the key store are handed to the service as plain pointers
    // and must outlive it.
    QTemporaryDir dir;
    std::unique_ptr<ChatDatabase> db = await(ChatDatabase::open(dir.path(), QStringLiteral("rules")));
    ManualClock clock;
    MemoryKeystore keystore;
    std::unique_ptr<SessionService> service;

    Account()
    {
        XmppServiceOptions options;
        options.clock = &clock;
        options.keystore = &keystore;
        service = std::make_unique<SessionService>(*db, ServiceSettings::forDomain(QStringLiteral("example.org")),
                                                   dir.path(), kOwn, QStringLiteral("pw"), options);
    }
    // The service was built on a reference to the database, so it goes first. The close is then
    // awaited while the directory still exists, because dir is destroyed only after this body.
    ~Account()
    {
        service.reset();
        await(db->close());
    }
};

} // namespace

class TestE2eBootstrapRules : public QObject {
    Q_OBJECT

private slots:
    void pepRequestTexts()
    {
        QCOMPARE(varnel::test::canonicalXml(E2eManager::pepConfigureIq(QStringLiteral("c1"), kDevicesNode, kOwn)),
                 varnel::test::canonicalXml(QStringLiteral(
                     "<iq type=\"set\" id=\"c1\" to=\"me@example.org\"><pubsub "
                     "xmlns=\"http://jabber.org/protocol/pubsub#owner\"><configure node=\"urn:varnel:e2e:devices:0\">"
                     "<x xmlns=\"jabber:x:data\" type=\"submit\"><field var=\"FORM_TYPE\" type=\"hidden\"><value>"
                     "http://jabber.org/protocol/pubsub#node_config</value></field><field "
                     "var=\"pubsub#access_model\"><value>open</value></field><field var=\"pubsub#persist_items\">"
                     "<value>1</value></field><field var=\"pubsub#max_items\"><value>1</value></field></x>"
                     "</configure></pubsub></iq>")));
        // The id p"1 holds a quote and has to arrive as p&quot;1, or it would end the attribute
        // early. The payload is the opposite case: it goes in as markup, so <devices/> stays an
        // element.
        QCOMPARE(varnel::test::canonicalXml(E2eManager::pepPublishRawIq(QStringLiteral("p\"1"), kDevicesNode, kOwn,
                                                                        QStringLiteral("<devices/>"))),
                 varnel::test::canonicalXml(QStringLiteral(
                     "<iq type=\"set\" id=\"p&quot;1\" to=\"me@example.org\"><pubsub "
                     "xmlns=\"http://jabber.org/protocol/pubsub\"><publish node=\"urn:varnel:e2e:devices:0\">"
                     "<item id=\"current\"><devices/></item></publish><publish-options><x "
                     "xmlns=\"jabber:x:data\" type=\"submit\"><field var=\"FORM_TYPE\" type=\"hidden\">"
                     "<value>http://jabber.org/protocol/pubsub#publish-options</value></field><field "
                     "var=\"pubsub#access_model\"><value>open</value></field></x></publish-options>"
                     "</pubsub></iq>")));
    }

    // The id is the time modulo 2147483647, plus one, which keeps it between 1 and 2147483647 and
    // never zero. For 2147483646 the remainder is the number itself and the id 2147483647; one
    // microsecond later the remainder is 0 and the id 1.
    void newDeviceId_data()
    {
        QTest::addColumn<qint64>("nowUs");
        QTest::addColumn<qint64>("id");
        QTest::newRow("the epoch") << qint64(0) << qint64(1);
        QTest::newRow("just below the modulus") << qint64(2147483646) << qint64(2147483647);
        QTest::newRow("the modulus wraps to one") << qint64(2147483647) << qint64(1);
        QTest::newRow("a time of this decade") << qint64(1765700000123456) << qint64(1765700000123456 % 2147483647 + 1);
        // The remainder is taken before one is added, so even the largest time cannot overflow.
        // Its remainder is 1 and the id 2.
        QTest::newRow("the largest time")
            << std::numeric_limits<qint64>::max() << std::numeric_limits<qint64>::max() % 2147483647 + 1;
    }

    void newDeviceId()
    {
        QFETCH(qint64, nowUs);
        QFETCH(qint64, id);
        QCOMPARE(E2eManager::newDeviceId(nowUs), id);
    }

    // The one-shot waits 20000 ms and the periodic timer 300000 ms. After 15000 ms the one-shot is
    // set back to its full 20000 while the periodic one keeps its remaining 285000. The next 20000
    // fire the one-shot, and 265000 more complete the 300000, so the periodic timer fires and is
    // armed anew.
    void backupTimersRunOnTheServiceClock()
    {
        Account account;
        E2eManager &e2e = account.service->e2e();
        e2e.scheduleBackups();
        e2e.scheduleBackupSoon();
        QCOMPARE(account.clock.pendingDelays(), (QList<int>{20000, 300000}));
        // A new trigger pushes the one-shot back; the periodic one re-arms itself.
        account.clock.advance(15000);
        e2e.scheduleBackupSoon();
        QCOMPARE(account.clock.pendingDelays(), (QList<int>{20000, 285000}));
        account.clock.advance(20000);
        QVERIFY(!e2e.backupSoonPending());
        account.clock.advance(265000);
        QCOMPARE(account.clock.pendingDelays(), QList<int>{300000});
        // Cancelling has to take the periodic timer too, although it has just armed itself again.
        e2e.cancelTimers();
        QCOMPARE(account.clock.pendingDelays(), QList<int>());
    }

    void deferredRunStartsAgainWithTheNextSession()
    {
        Account account;
        SessionService *service = account.service.get();
        E2eManager &e2e = service->e2e();

        // Nothing deferred: a session start leaves the bootstrap to the service's own start.
        service->sessionStarted();
        // Pending work gets its turn first; checked at once, the next line could pass merely
        // because a start had not happened yet.
        QVERIFY(settle());
        QVERIFY(!e2e.bootstrapStarted());

        E2eManagerTestAccess::defer(e2e);
        service->sessionStarted();
        // The start may come after the event returns, so the condition is polled. Both parts must
        // hold together: the run has begun and is still under way.
        QTRY_VERIFY(e2e.bootstrapStarted() && e2e.bootstrapping());
    }
};

QTEST_GUILESS_MAIN(TestE2eBootstrapRules)
#include "test_e2e_bootstrap_rules.moc"
