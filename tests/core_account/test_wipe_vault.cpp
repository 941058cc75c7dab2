// The wipe's protected-storage step against a real Secret Service (gnome-keyring in a D-Bus
// session of its own): a profile's wipe takes exactly its own entries (the encryption secrets of
// the accounts it holds, the remembered sign-in of the default profile, the shared own presence
// with the last profile) and leaves every other profile's, and another service's entries stay.

#include "varnel/core/account/credential_store.h"
#include "varnel/core/account/protected_storage.h"
#include "varnel/core/account/wipe_service.h"

#include "support/wait.h"

#include "varnel/core/account/own_presence.h"
#include "varnel/e2e/e2e_keystore.h"
#include "varnel/store/app_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace {
using Status = ProtectedStorageOutcome::Status;
const QString kOtherService = QStringLiteral("someone-else");
const QString kWork = QStringLiteral("work");

// True only for a successful read. A missing entry and a failed read both give false, so a check
// that an entry is gone relies on the keyring answering.
bool stored(const QString &key)
{
    return await(readProtected(ProtectedEntry{kProtectedService, key})).status == Status::ok;
}

bool store(const QString &key)
{
    return await(writeProtected(ProtectedEntry{kProtectedService, key}, QStringLiteral("secret"))).ok();
}

// The key comes from the keystore's own function, so these tests follow its format instead of
// repeating it.
QString secretOf(const QString &account, const char *kind)
{
    return e2e::E2eKeystore::entryKey(account, QString::fromLatin1(kind));
}

// The default profile's folder (the application data directory) with a named profile's beside
// it, each holding the databases of its accounts.
struct TwoProfiles {
    // Must stay the first member: the two paths below are initialised from it, and members are
    // initialised in the order they are declared.
    QTemporaryDir root;
    QString appData = root.filePath(QStringLiteral("data"));
    QString work = appData + QStringLiteral("/instances/") + kWork;

    // Marks the account as held by the profile whose folder this is. The single byte written is no
    // real database, so it is the file name, built from the account by dbNameForJid(), that
    // carries the information.
    bool hold(const QString &folder, const QString &account) const
    {
        QDir().mkpath(folder);
        QFile database(folder + QLatin1Char('/') + dbNameForJid(account) + QStringLiteral(".db"));
        return database.open(QIODevice::WriteOnly) && database.write("x") == 1;
    }

    // The vault eraser is left at its default, so this wipe reaches the real protected storage.
    // Any profile name that is not empty maps to the "work" folder, so only the empty name and
    // kWork make sense here.
    QString wipe(const QString &profile, const QString &account) const
    {
        WipeService::Options options;
        options.profile = profile;
        options.dataDirectory = profile.isEmpty() ? appData : work;
        options.cacheDirectory = root.filePath(QStringLiteral("cache/") + profile);
        options.legacyCacheDirectories = {root.filePath(QStringLiteral("legacy-cache"))};
        options.accountBareJid = account;
        return await(WipeService(options).wipeEverything());
    }
};

const QString kAlice = QStringLiteral("alice@b");
const QString kBob = QStringLiteral("bob@b");
const QString kCarol = QStringLiteral("carol@b");
} // namespace

class TestWipeVault : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void everyEntryOfTheServiceGoes();
    void wipeEverythingClearsTheProductsEntries();
    void wipeTakesOnlyItsProfilesSecrets_data();
    void wipeTakesOnlyItsProfilesSecrets();
    void lastProfileTakesTheSharedEntries();
};

// Clears every entry under the product's service, not just those of the tests, which is why the
// keyring session has to be a separate one. The ten seconds limit each erase, and a keyring that
// is already empty must also answer ok.
void TestWipeVault::init()
{
    // Every test starts from an empty keyring of the product's service.
    QVERIFY(await(eraseProtectedService(kProtectedService, nullptr, std::chrono::seconds(10))).ok());
}

void TestWipeVault::everyEntryOfTheServiceGoes()
{
    // A service name used by this test alone, apart from the product's, which init() clears.
    const QString service = QStringLiteral("varnel-wipe-test");
    const QStringList keys{QStringLiteral("varnel_credentials_v2"), QStringLiteral("varnel_e2e_msk_v1_a@b"),
                           QStringLiteral("varnel_e2e_phrase_v1_c@d"), QStringLiteral("presence")};
    for (const QString &key : keys)
        QVERIFY(await(writeProtected(ProtectedEntry{service, key}, QStringLiteral("secret"))).ok());
    // The same key as the first entry under another service, so only the service name can tell the
    // two apart.
    QVERIFY(await(writeProtected(ProtectedEntry{kOtherService, keys.first()}, QStringLiteral("theirs"))).ok());

    // No keys are passed, so the entries have to be found by their service.
    const ProtectedStorageOutcome erased = await(eraseProtectedService(service, nullptr, std::chrono::seconds(10)));
    QVERIFY2(erased.ok(), qPrintable(erased.error));
    // Compared with notFound, since a read that failed would also not be ok but would prove
    // nothing about the erase.
    for (const QString &key : keys)
        QCOMPARE(await(readProtected(ProtectedEntry{service, key})).status, Status::notFound);
    QCOMPARE(await(readProtected(ProtectedEntry{kOtherService, keys.first()})).value, QStringLiteral("theirs"));

    // Nothing left to erase is no failure.
    QVERIFY(await(eraseProtectedService(service, nullptr, std::chrono::seconds(10))).ok());
}

void TestWipeVault::wipeEverythingClearsTheProductsEntries()
{
    CredentialStore credentials;
    const StoredCredentials alice{QStringLiteral("alice@b"), QStringLiteral("pw"), QStringLiteral("b")};
    // Makes sure the sign-in really reached the storage. Otherwise the empty load() at the end
    // would pass without anything having been erased.
    QCOMPARE(await(credentials.save(alice)), CredentialSave::remembered);
    QVERIFY(await(writeProtected(ProtectedEntry{kProtectedService, QStringLiteral("varnel_e2e_pickle_v1_alice@b")},
                                 QStringLiteral("k")))
                .ok());

    QTemporaryDir dir;
    WipeService::Options options;
    // Neither this folder nor the cache folders are ever created, so no database names an account.
    // Alice's secret must go all the same, as no other profile is left that could hold it.
    options.dataDirectory = dir.filePath(QStringLiteral("data"));
    options.cacheDirectory = dir.filePath(QStringLiteral("cache"));
    options.legacyCacheDirectories = {dir.filePath(QStringLiteral("legacy-cache"))};
    QCOMPARE(await(WipeService(options).wipeEverything()), QStringLiteral("native, vault, data, cache"));

    // Read back through the same CredentialStore that saved the sign-in, so it must not answer
    // with what it saved earlier.
    QCOMPARE(await(credentials.load()), std::nullopt);
    QCOMPARE(
        await(readProtected(ProtectedEntry{kProtectedService, QStringLiteral("varnel_e2e_pickle_v1_alice@b")})).status,
        Status::notFound);
}

void TestWipeVault::wipeTakesOnlyItsProfilesSecrets_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QStringList>("gone");
    QTest::addColumn<QStringList>("kept");
    const QString credentials = CredentialStore::kEntryKey;
    const QString presence = PresenceStore::kEntryKey;
    // Zed has no database in either folder and is not the account being wiped, so neither profile
    // may take this entry.
    const QString stranger = secretOf(QStringLiteral("zed@b"), "msk");
    // Carol is held by both profiles: her secrets stay while either still holds her.
    QTest::newRow("the default profile") << QString() << kAlice
                                         << QStringList{secretOf(kAlice, "msk"), secretOf(kAlice, "phrase"),
                                                        secretOf(kAlice, "pickle"), credentials}
                                         << QStringList{secretOf(kBob, "msk"),
                                                        secretOf(kBob, "phrase"),
                                                        secretOf(kCarol, "msk"),
                                                        secretOf(kCarol, "bk"),
                                                        presence,
                                                        stranger};
    // The mirror case. Bob's secrets go with "work", while the remembered sign-in stays because it
    // belongs to the default profile. The presence entry is kept in both rows, since one profile
    // always remains.
    QTest::newRow("a named profile") << kWork << kBob << QStringList{secretOf(kBob, "msk"), secretOf(kBob, "phrase")}
                                     << QStringList{secretOf(kAlice, "msk"),
                                                    secretOf(kAlice, "phrase"),
                                                    secretOf(kAlice, "pickle"),
                                                    secretOf(kCarol, "msk"),
                                                    secretOf(kCarol, "bk"),
                                                    credentials,
                                                    presence,
                                                    stranger};
}

void TestWipeVault::wipeTakesOnlyItsProfilesSecrets()
{
    QFETCH(QString, profile);
    QFETCH(QString, account);
    QFETCH(QStringList, gone);
    QFETCH(QStringList, kept);
    TwoProfiles profiles;
    // The default profile holds Alice and Carol, "work" holds Bob and Carol. Wiping the default
    // one therefore takes Alice's secrets but not Carol's, and wiping "work" takes Bob's but not
    // Carol's.
    QVERIFY(profiles.hold(profiles.appData, kAlice));
    QVERIFY(profiles.hold(profiles.appData, kCarol));
    QVERIFY(profiles.hold(profiles.work, kBob));
    QVERIFY(profiles.hold(profiles.work, kCarol));
    // Every key is stored first, those to be kept included, so an entry found missing later was
    // removed by the wipe.
    for (const QString &key : gone + kept)
        QVERIFY(store(key));

    // The result reads the same in both rows: entries left for the other profile do not count as a
    // failure of the vault step.
    QCOMPARE(profiles.wipe(profile, account), QStringLiteral("native, vault, data, cache"));

    for (const QString &key : gone)
        QVERIFY2(!stored(key), qPrintable(key));
    for (const QString &key : kept)
        QVERIFY2(stored(key), qPrintable(key));
}

// Once the other profile has gone, what it shared with the last one goes with the last one.
void TestWipeVault::lastProfileTakesTheSharedEntries()
{
    // Carol is the only account and both profiles hold her, so each entry below is shared.
    TwoProfiles profiles;
    QVERIFY(profiles.hold(profiles.appData, kCarol));
    QVERIFY(profiles.hold(profiles.work, kCarol));
    const QStringList shared{secretOf(kCarol, "msk"), secretOf(kCarol, "phrase"), PresenceStore::kEntryKey};
    for (const QString &key : shared)
        QVERIFY(store(key));

    // First wipe: the default profile's folder still has Carol's database, so her two secrets and
    // the presence entry must stay. It also removes her database from "work", which the second
    // wipe depends on.
    QCOMPARE(profiles.wipe(kWork, kCarol), QStringLiteral("native, vault, data, cache"));
    for (const QString &key : shared)
        QVERIFY2(stored(key), qPrintable(key));

    // Second wipe: no other folder names Carol now and no other profile is left, so the same three
    // entries must go.
    QCOMPARE(profiles.wipe(QString(), kCarol), QStringLiteral("native, vault, data, cache"));
    for (const QString &key : shared)
        QVERIFY2(!stored(key), qPrintable(key));
}

// Runs the tests under a QCoreApplication, which gives the awaited storage calls an event loop
// without needing a display.
QTEST_GUILESS_MAIN(TestWipeVault)
#include "test_wipe_vault.moc"
