// The own presence on a machine without a Secret Service (no session bus at all): the choice is
// kept in this process's memory for later connects, the failure is logged, and nothing reaches
// a plaintext file. Also the entry's JSON form, which needs no storage.

#include "varnel/core/account/own_presence.h"

#include "core_model/presence_probe.h"
#include "support/wait.h"

#include "sorvo/async/completion.h"
#include "sorvo/log/log_capture.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace {

// A store whose reads answer only when the test opens the gate, with the entry it held when the
// read began (a write meanwhile lands after it).
class HeldStore final : public PresenceStore {
public:
    HeldStore() : PresenceStore(QStringLiteral("varnel-test-held"), kTimeout) {}
    std::optional<QString> entry;
    std::shared_ptr<sorvo::Completion<bool>> gate = std::make_shared<sorvo::Completion<bool>>();

protected:
    QCoro::Task<ReadOutcome> readEntry() override
    {
        const std::optional<QString> read = entry;
        const std::shared_ptr<sorvo::Completion<bool>> waiting = gate;
        co_await *waiting;
        co_return ReadOutcome{read, QString()};
    }
    QCoro::Task<QString> writeEntry(QString value) override
    {
        entry = value;
        co_return QString();
    }
    QCoro::Task<> removeEntry() override
    {
        entry.reset();
        co_return;
    }
};

} // namespace

class TestOwnPresenceWithoutService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void jsonForm_data();
    void jsonForm();
    void choiceKeptInMemoryOnly();
    void eraseForgetsTheMemoryCopy();
    void choiceDuringRestoreWins();

private:
    QTemporaryDir home_;
};

void TestOwnPresenceWithoutService::initTestCase()
{
    QVERIFY(home_.isValid());
    // Any fallback file would land under this home.
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home_.path() + QStringLiteral("/data")).toUtf8());
    qunsetenv("DISPLAY");
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home_.path() + "/no-such-bus").toUtf8());
}

void TestOwnPresenceWithoutService::jsonForm_data()
{
    QTest::addColumn<QString>("standardId");
    QTest::addColumn<QString>("xStatus");
    QTest::addColumn<bool>("birthday");
    QTest::addColumn<QString>("xstatusId");
    QTest::addColumn<QString>("xstatusDesc");
    QTest::addColumn<QString>("json");
    // A null text stands for an unset field.
    const QString unset;
    QTest::newRow("empty value is the empty object") << unset << unset << false << unset << unset << "{}";
    QTest::newRow("keys in field order, birthday only when set")
        << "away"
        << "Party" << true << "cake"
        << "turning 30"
        << R"({"standardId":"away","xStatus":"Party","birthday":true,"xstatusId":"cake","xstatusDesc":"turning 30"})";
    QTest::newRow("empty texts are set values") << "" << unset << false << unset << ""
                                                << R"({"standardId":"","xstatusDesc":""})";
}

void TestOwnPresenceWithoutService::jsonForm()
{
    QFETCH(QString, standardId);
    QFETCH(QString, xStatus);
    QFETCH(bool, birthday);
    QFETCH(QString, xstatusId);
    QFETCH(QString, xstatusDesc);
    QFETCH(QString, json);
    const auto field = [](const QString &text) { return text.isNull() ? std::nullopt : std::optional<QString>(text); };
    const StoredPresence presence{field(standardId), field(xStatus), birthday, field(xstatusId), field(xstatusDesc)};

    QCOMPARE(presence.toJsonText(), json);

    const auto decoded = StoredPresence::fromJson(QJsonDocument::fromJson(json.toUtf8()).object());
    QVERIFY(decoded);
    QCOMPARE(decoded->toJsonText(), json);
}

void TestOwnPresenceWithoutService::choiceKeptInMemoryOnly()
{
    StoredPresence chosen;
    chosen.standardId = QStringLiteral("dnd");
    chosen.xStatus = QStringLiteral("plaintext-canary");
    sorvo::LogCapture capture;
    {
        PresenceStore store;
        SentPresences wire;
        OwnPresenceKeeper keeper(store, wire.sender());
        keeper.set(chosen);
        QCOMPARE(wire.lines, QStringList{"\"dnd\" \"dnd\" \"plaintext-canary\" - none none"});
        QVERIFY(waitUntil(
            [&] { return !capture.hookTexts().filter(QStringLiteral("[PresenceStore] save FAILED: ")).isEmpty(); }));
    }

    // A reconnect later in the session (new keeper, new store handle): the choice comes back.
    PresenceStore store;
    SentPresences wire;
    OwnPresenceKeeper keeper(store, wire.sender());
    keeper.onConnectionEvent(XmppEvent(XmppEventType::connected));
    QVERIFY(waitUntil([&] { return wire.lines.size() == 1; }));
    QCOMPARE(wire.lines.first(), QStringLiteral("\"dnd\" \"dnd\" \"plaintext-canary\" - none none"));

    // Nothing under the home directory holds it.
    QDirIterator it(home_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        QVERIFY2(!file.open(QIODevice::ReadOnly) || !file.readAll().contains("plaintext-canary"),
                 qPrintable(file.fileName()));
    }
}

void TestOwnPresenceWithoutService::eraseForgetsTheMemoryCopy()
{
    PresenceStore store;
    StoredPresence chosen;
    chosen.birthday = true;
    await(store.save(chosen));
    QCOMPARE(await(store.load()).toJson(), chosen.toJson());
    await(store.erase());
    QCOMPARE(await(store.load()).toJson(), QJsonObject());
}

void TestOwnPresenceWithoutService::choiceDuringRestoreWins()
{
    // A connect starts reading the stored value (Do not disturb, from an earlier session)...
    HeldStore store;
    store.entry = QStringLiteral(R"({"standardId":"dnd"})");
    SentPresences wire;
    OwnPresenceKeeper keeper(store, wire.sender());
    QCoro::Task<StoredPresence> restoring = keeper.restore();
    // ...and the user picks Away before it answers.
    StoredPresence away;
    away.standardId = QStringLiteral("away");
    keeper.set(away);
    store.gate->complete(true);

    QCOMPARE(await(restoring).standardId, std::optional<QString>(QStringLiteral("away")));
    QCOMPARE(keeper.current().standardId, std::optional<QString>(QStringLiteral("away")));
    QCOMPARE(wire.lines, QStringList{"\"away\" \"away\" none - none none"});
}

QTEST_GUILESS_MAIN(TestOwnPresenceWithoutService)
#include "test_own_presence_without_service.moc"
