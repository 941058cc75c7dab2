// Protected storage that never answers: a Secret Service of the test's own on a private session
// bus takes every call and replies to none. On the manual clock, a credential load gives up after
// 5 s with the "load FAILED" line, a save fails after 5 s, and the wipe leaves out the vault
// after 10 s while the files still go.

#include "varnel/core/account/credential_store.h"
#include "varnel/core/account/wipe_service.h"

#include "support/manual_clock.h"
#include "support/wait.h"

#include "sorvo/log/log_capture.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace {

// Swallows every call: claims it and never replies.
class SilentObject : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        ++calls;
        Q_UNUSED(message);
        return true;
    }
    int calls = 0;
};

// Runs a task to its end into a slot the test watches (a coroutine of its own, so its frame holds
// the references rather than a temporary closure).
template <typename T> QCoro::Task<> collect(QCoro::Task<T> &task, std::optional<T> &into)
{
    into = co_await task;
}

QCoro::Task<> saveInto(CredentialStore &store, bool &done, QString &failure)
{
    try {
        QCoro::Task<CredentialSave> saving =
            store.save(StoredCredentials{QStringLiteral("a@b"), QStringLiteral("pw"), QStringLiteral("b")});
        co_await std::move(saving);
    } catch (const CredentialStoreError &error) {
        failure = QString::fromUtf8(error.what());
    }
    done = true;
}

} // namespace

class TestSilentStorage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void loadGivesUpAfterFiveSeconds();
    void saveFailsAfterFiveSeconds();
    void wipeLeavesOutTheVaultAfterTenSeconds();

private:
    QProcess bus_;
    SilentObject silent_;
};

void TestSilentStorage::initTestCase()
{
    bus_.setProgram(QStringLiteral("dbus-daemon"));
    bus_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    bus_.start();
    if (!bus_.waitForStarted())
        QSKIP("no dbus-daemon here");
    QVERIFY(waitUntil([&] { return bus_.canReadLine() || bus_.state() != QProcess::Running; }));
    const QByteArray address = bus_.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    // A connection apart from the session bus the code under test uses, so its calls go through
    // the daemon as they would to gnome-keyring.
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("silent"));
    QVERIFY(bus.isConnected());
    QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.secrets")));
    QVERIFY(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &silent_, QDBusConnection::SubPath));
}

void TestSilentStorage::cleanupTestCase()
{
    if (bus_.state() == QProcess::Running) {
        bus_.terminate();
        bus_.waitForFinished();
    }
}

void TestSilentStorage::loadGivesUpAfterFiveSeconds()
{
    ManualClock clock;
    CredentialStore::Options options;
    options.clock = &clock;
    CredentialStore store(options);
    sorvo::LogCapture capture;

    std::optional<std::optional<StoredCredentials>> loaded;
    QCoro::Task<std::optional<StoredCredentials>> loading = store.load();
    QCoro::Task<> running = collect(loading, loaded);
    QVERIFY(waitUntil([&] { return silent_.calls > 0; }));
    QCOMPARE(clock.pendingDelays(), QList<int>{5000});
    clock.advance(4999);
    QVERIFY(settle());
    QVERIFY(!loaded);
    clock.advance(1);
    QVERIFY(waitUntil([&] { return loaded.has_value(); }));
    QCOMPARE(*loaded, std::nullopt);
    QVERIFY(!capture.hookTexts().filter(QStringLiteral("[CredentialStore] load FAILED: timed out")).isEmpty());
}

void TestSilentStorage::saveFailsAfterFiveSeconds()
{
    ManualClock clock;
    CredentialStore::Options options;
    options.clock = &clock;
    CredentialStore store(options);
    sorvo::LogCapture capture;

    bool done = false;
    QString failure;
    QCoro::Task<> running = saveInto(store, done, failure);
    QVERIFY(waitUntil([&] { return clock.pendingDelays() == QList<int>{5000}; }));
    clock.advance(4999);
    QVERIFY(settle());
    QVERIFY(!done);
    clock.advance(1);
    QVERIFY(waitUntil([&] { return done; }));
    QCOMPARE(failure, QStringLiteral("timed out"));
}

void TestSilentStorage::wipeLeavesOutTheVaultAfterTenSeconds()
{
    QTemporaryDir dir;
    QFile prefs(dir.filePath(QStringLiteral("ui_prefs.json")));
    QVERIFY(prefs.open(QIODevice::WriteOnly));
    prefs.close();
    ManualClock clock;
    WipeService::Options options;
    options.dataDirectory = dir.path();
    options.cacheDirectory = dir.filePath(QStringLiteral("cache"));
    options.legacyCacheDirectories = {dir.filePath(QStringLiteral("legacy-cache"))};
    options.clock = &clock;
    WipeService wipe(options);

    std::optional<QString> result;
    QCoro::Task<QString> wiping = wipe.wipeEverything();
    QCoro::Task<> running = collect(wiping, result);
    QVERIFY(waitUntil([&] { return !clock.pendingDelays().isEmpty(); }));
    clock.advance(9999);
    QVERIFY(settle());
    QVERIFY(!result);
    QVERIFY(prefs.exists());
    clock.advance(1);
    QVERIFY(waitUntil([&] { return result.has_value(); }));
    QCOMPARE(*result, QStringLiteral("native, data, cache"));
    QVERIFY(!prefs.exists());
}

QTEST_GUILESS_MAIN(TestSilentStorage)
#include "test_silent_storage.moc"
