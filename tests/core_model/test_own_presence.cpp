// The own presence against a real Secret Service (gnome-keyring in a D-Bus session of its own,
// started by the test harness): what a connect restores and sends for each stored entry, and a
// choice that survives a restart of the program.

#include "varnel/core/account/own_presence.h"

#include "core_model/presence_probe.h"
#include "support/keychain_items.h"
#include "support/wait.h"

#include "sorvo/log/log_capture.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

using namespace varnel;
using namespace varnel::test;

// Runs the presence keeper and its store against a live keyring and compares the snapshot that is
// published, the presences that are sent and the text left in the entry. The restore tests write
// the raw entry, build a store, a recorder and a keeper, then trigger the load with a connected
// event. Loads and saves may end later, so the tests wait for a signal, a sent line or a log text
// before they compare. They share one service name, chosen once per run.
class TestOwnPresence : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void restoredOnConnect_data();
    void restoredOnConnect();
    void choiceSurvivesRestart();
    void onlyConnectRestores();

private:
    void writeRaw(const std::optional<QString> &text);
    std::optional<QString> readRaw();

    QString service_;
};

void TestOwnPresence::initTestCase()
{
    // A failure in initTestCase makes QTest skip the tests, so a run without a session bus stops
    // here with one clear message.
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), "needs the keyring harness");
    // A service of this run alone, so the product's entry and earlier runs never count.
    service_ = QStringLiteral("varnel-test-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
}

void TestOwnPresence::init()
{
    // QTest calls init before each test function and each data row, so an entry left by the
    // previous row cannot reach a row that expects none.
    writeRaw(std::nullopt);
}

// Raw access to the entry, beside the store: what another program (or an older version) left.
void TestOwnPresence::writeRaw(const std::optional<QString> &text)
{
    // No value removes the entry, while an empty string is stored as an entry with empty text. The
    // table has a row for each.
    if (!text) {
        deleteKeychainItems(service_, PresenceStore::kEntryKey);
        return;
    }
    QVERIFY(writeKeychainItem(service_, PresenceStore::kEntryKey, text->toUtf8()));
}

std::optional<QString> TestOwnPresence::readRaw()
{
    const std::optional<QByteArray> value = readKeychainItem(service_, PresenceStore::kEntryKey);
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(*value);
}

void TestOwnPresence::restoredOnConnect_data()
{
    QTest::addColumn<std::optional<QString>>("entry");
    QTest::addColumn<QString>("published"); // the published snapshot as JSON
    // A sent line holds show, standardId, xStatus, birthday, xstatusDesc and xstatusId in that
    // order, with "none" for an unset field and "-" for no birthday.
    QTest::addColumn<QStringList>("sent");
    const auto none = std::optional<QString>();
    const auto text = [](const char *t) { return std::optional<QString>(QString::fromUtf8(t)); };
    QTest::newRow("no entry: empty, nothing sent") << none << "{}" << QStringList();
    QTest::newRow("empty object: empty, nothing sent") << text("{}") << "{}" << QStringList();
    QTest::newRow("empty text: empty") << text("") << "{}" << QStringList();
    QTest::newRow("description alone does not count") << text(R"({"xstatusDesc":"at lunch"})") << "{}" << QStringList();
    QTest::newRow("birthday alone is sent without show")
        << text(R"({"birthday":true})") << R"({"birthday":true})" << QStringList{"none none none birthday none none"};
    // Only the JSON value true counts. The string "true" is dropped alone and "away" is kept,
    // whereas the numeric standardId further down empties the whole snapshot, its valid xStatus
    // included.
    QTest::newRow("birthday other than true is unset")
        << text(R"({"birthday":"true","standardId":"away"})") << R"({"standardId":"away"})"
        << QStringList{"\"away\" \"away\" none - none none"};
    QTest::newRow("standard status gives its show")
        << text(R"({"standardId":"dnd","xStatus":"Coding","xstatusId":"laptop","xstatusDesc":"deep work"})")
        << R"({"standardId":"dnd","xStatus":"Coding","xstatusId":"laptop","xstatusDesc":"deep work"})"
        << QStringList{"\"dnd\" \"dnd\" \"Coding\" - \"deep work\" \"laptop\""};
    // No show is sent for "online", nor for the unknown "sleeping" below, but the id itself still
    // goes out in the second field.
    QTest::newRow("online goes out without show") << text(R"({"standardId":"online"})") << R"({"standardId":"online"})"
                                                  << QStringList{"none \"online\" none - none none"};
    QTest::newRow("unknown status goes out without show")
        << text(R"({"standardId":"sleeping"})") << R"({"standardId":"sleeping"})"
        << QStringList{"none \"sleeping\" none - none none"};
    QTest::newRow("numeric standard id: decode fails, empty")
        << text(R"({"standardId":5,"xStatus":"x"})") << "{}" << QStringList();
    QTest::newRow("not JSON: empty") << text("standardId=away") << "{}" << QStringList();
    QTest::newRow("JSON array: empty") << text(R"(["away"])") << "{}" << QStringList();
}

void TestOwnPresence::restoredOnConnect()
{
    QFETCH(std::optional<QString>, entry);
    QFETCH(QString, published);
    QFETCH(QStringList, sent);
    writeRaw(entry);

    PresenceStore store(service_, PresenceStore::kTimeout);
    SentPresences wire;
    OwnPresenceKeeper keeper(store, wire.sender());
    QSignalSpy changed(&keeper, &OwnPresenceKeeper::changed);
    keeper.onConnectionEvent(XmppEvent(XmppEventType::connected));
    // The signal comes even when nothing could be restored, so the rows that expect "{}" end here
    // too instead of timing out.
    QVERIFY(waitUntil([&] { return changed.size() == 1; }));

    const auto snapshot = changed.first().first().value<StoredPresence>();
    QCOMPARE(snapshot.toJsonText(), published);
    QCOMPARE(wire.lines, sent);
    // Restoring never rewrites or removes what it could not read.
    QCOMPARE(readRaw(), entry);
}

void TestOwnPresence::choiceSurvivesRestart()
{
    StoredPresence chosen;
    chosen.standardId = QStringLiteral("away");
    chosen.xStatus = QStringLiteral("Café ☕");
    chosen.xstatusId = QStringLiteral("coffee");
    {
        PresenceStore store(service_, PresenceStore::kTimeout);
        SentPresences wire;
        OwnPresenceKeeper keeper(store, wire.sender());
        // Has to exist before set, or the log line of the save could be missed. That line tells
        // that the entry is written, and only then may the scope end and destroy the store.
        sorvo::LogCapture capture;
        keeper.set(chosen);
        // Nothing is awaited before this check: the presence goes out within set, ahead of the
        // finished save.
        QCOMPARE(wire.lines, QStringList{"\"away\" \"away\" \"Café ☕\" - none \"coffee\""});
        QVERIFY(
            waitUntil([&] { return capture.hookTexts().contains(QStringLiteral("info [PresenceStore] save OK")); }));
    }
    QCOMPARE(readRaw(), std::optional<QString>(R"({"standardId":"away","xStatus":"Café ☕","xstatusId":"coffee"})"));

    // The next run of the program: a new store and keeper restore it on their first connect.
    PresenceStore store(service_, PresenceStore::kTimeout);
    SentPresences wire;
    OwnPresenceKeeper keeper(store, wire.sender());
    keeper.onConnectionEvent(XmppEvent(XmppEventType::connected));
    QVERIFY(waitUntil([&] { return wire.lines.size() == 1; }));
    // The stored text has no show, so the first "away" is worked out again from standardId.
    QCOMPARE(wire.lines.first(), QStringLiteral("\"away\" \"away\" \"Café ☕\" - none \"coffee\""));
    QCOMPARE(keeper.current().toJson(), chosen.toJson());
}

void TestOwnPresence::onlyConnectRestores()
{
    writeRaw(QStringLiteral(R"({"standardId":"xa"})"));
    PresenceStore store(service_, PresenceStore::kTimeout);
    SentPresences wire;
    OwnPresenceKeeper keeper(store, wire.sender());
    QSignalSpy changed(&keeper, &OwnPresenceKeeper::changed);
    // These events come first, so a restore started by one of them would add to the counts checked
    // below.
    for (const auto type : {XmppEventType::disconnected, XmppEventType::reconnecting, XmppEventType::authFailed})
        keeper.onConnectionEvent(XmppEvent(type));
    keeper.onConnectionEvent(XmppEvent(XmppEventType::connected));
    QVERIFY(waitUntil([&] { return changed.size() == 1; }));
    // Gives late work time to finish; otherwise a second restore ending after the first would go
    // unnoticed.
    QVERIFY(settle());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(wire.lines, QStringList{"\"xa\" \"xa\" none - none none"});
}

QTEST_GUILESS_MAIN(TestOwnPresence)
#include "test_own_presence.moc"
