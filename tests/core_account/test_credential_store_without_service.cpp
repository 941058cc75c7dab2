// The credential store on a machine without a Secret Service (the session bus points nowhere):
// a save answers "not remembered" and writes nothing anywhere, a load finds nothing, a clear
// does not fail. The sign-in itself goes on; only the password is not kept. A wipe there
// erases the files and says the vault was not.

#include "varnel/core/account/credential_store.h"
#include "varnel/core/account/wipe_service.h"

#include "support/wait.h"

#include "sorvo/log/log_capture.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using namespace varnel::test;

// Points the process at an empty temporary home and a dead session bus, then exercises saving,
// loading, clearing and wiping against them. Qt Test runs initTestCase first, so the environment
// is in place before a CredentialStore or WipeService exists. The order matters because Qt opens
// its shared session bus connection once, from the address it finds at that moment. Log captures
// supply the second half of the checks: what failed must be logged, but without the credentials.
class TestCredentialStoreWithoutService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void saveIsNotRememberedAndWritesNothing();
    void jsonRoundTrip_data();
    void jsonRoundTrip();
    void wipeWithoutStorageStillErasesFiles();

private:
    QTemporaryDir home_;
};

void TestCredentialStoreWithoutService::initTestCase()
{
    // An invalid QTemporaryDir has an empty path, and the variables below would then name /config
    // and /data at the file system root.
    QVERIFY(home_.isValid());
    // Any fallback file would land under this home.
    qputenv("HOME", home_.path().toUtf8());
    // Inherited XDG values would take precedence over HOME and put files outside the tree that is
    // searched later.
    qputenv("XDG_CONFIG_HOME", (home_.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home_.path() + QStringLiteral("/data")).toUtf8());
    qunsetenv("DISPLAY");
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home_.path() + "/no-such-bus").toUtf8());
}

void TestCredentialStoreWithoutService::saveIsNotRememberedAndWritesNothing()
{
    sorvo::LogCapture capture;
    CredentialStore store;
    const StoredCredentials credentials{QStringLiteral("alice@varnel.example"), QStringLiteral("plaintext-canary"),
                                        QStringLiteral("varnel.example")};
    QCOMPARE(await(store.save(credentials)), CredentialSave::notRemembered);
    QCOMPARE(await(store.load()), std::nullopt);
    await(store.clear());

    const QStringList texts = capture.hookTexts();
    // Besides checking the failure lines, these two prove that the capture works; the loop below
    // would pass on an empty list.
    QVERIFY(!texts.filter(QStringLiteral("[CredentialStore] save FAILED: ")).isEmpty());
    QVERIFY(!texts.filter(QStringLiteral("[CredentialStore] load FAILED: ")).isEmpty());
    for (const QString &text : texts)
        QVERIFY2(!text.contains(QStringLiteral("canary")) && !text.contains(QStringLiteral("alice")), qPrintable(text));

    // Nothing under the home directory holds the password.
    QDirIterator it(home_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        QVERIFY2(!file.open(QIODevice::ReadOnly) || !file.readAll().contains("plaintext-canary"),
                 qPrintable(file.fileName()));
    }
}

void TestCredentialStoreWithoutService::jsonRoundTrip_data()
{
    QTest::addColumn<QString>("jid");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("host");
    QTest::newRow("plain") << "a@b"
                           << "p"
                           << "b";
    // The password is a quote, a backslash, a newline and a tab, which JSON has to escape. The
    // empty host must come back as an empty host.
    QTest::newRow("quotes, backslashes, non-latin") << QString::fromUtf8("ж@b") << "\"\\\n\t"
                                                    << "";
}

void TestCredentialStoreWithoutService::jsonRoundTrip()
{
    QFETCH(QString, jid);
    QFETCH(QString, password);
    QFETCH(QString, host);
    const StoredCredentials credentials{jid, password, host};
    QCOMPARE(StoredCredentials::fromJson(credentials.toJson()), std::optional<StoredCredentials>(credentials));
    // The second trip goes through text and a parser, so escaping and UTF-8 are tested as well as
    // the object's keys.
    const QJsonDocument document = QJsonDocument::fromJson(credentials.toJsonText().toUtf8());
    QCOMPARE(StoredCredentials::fromJson(document.object()), std::optional<StoredCredentials>(credentials));
    // Pins the text form: compact, with jid as the first key.
    QVERIFY(credentials.toJsonText().startsWith(QStringLiteral("{\"jid\":")));
}

void TestCredentialStoreWithoutService::wipeWithoutStorageStillErasesFiles()
{
    QTemporaryDir dir;
    const QString prefs = dir.filePath(QStringLiteral("ui_prefs.json"));
    QFile file(prefs);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    WipeService::Options options;
    options.dataDirectory = dir.path();
    // Neither cache directory is created, yet the result below still lists "cache": an absent
    // directory counts as erased.
    options.cacheDirectory = dir.filePath(QStringLiteral("cache"));
    options.legacyCacheDirectories = {dir.filePath(QStringLiteral("legacy-cache"))};
    sorvo::LogCapture capture;
    // The result names the parts that were wiped. The vault is left out of it and appears in the
    // log instead.
    QCOMPARE(await(WipeService(options).wipeEverything()), QStringLiteral("native, data, cache"));
    QVERIFY(!capture.hookTexts().filter(QStringLiteral("[wipe] secure vault (vault): ")).isEmpty());
    QVERIFY(!QFileInfo::exists(prefs));
}

QTEST_GUILESS_MAIN(TestCredentialStoreWithoutService)
#include "test_credential_store_without_service.moc"
