// The wipe's protected-storage step against a real Secret Service (gnome-keyring in a D-Bus
// session of its own): every entry of the application's service goes, whatever its key
// (credentials, encryption secrets, own presence), and another service's entries stay.

#include "varnel/core/credential_store.h"
#include "varnel/core/protected_storage.h"
#include "varnel/core/wipe_service.h"

#include "support/wait.h"

#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace {
using Status = ProtectedStorageOutcome::Status;
const QString kOtherService = QStringLiteral("someone-else");
} // namespace

class TestWipeVault : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyEntryOfTheServiceGoes();
    void wipeEverythingClearsTheProductsEntries();
};

void TestWipeVault::everyEntryOfTheServiceGoes()
{
    const QString service = QStringLiteral("varnel-wipe-test");
    const QStringList keys{QStringLiteral("varnel_credentials_v2"), QStringLiteral("varnel_e2e_msk_v1_a@b"),
                           QStringLiteral("varnel_e2e_phrase_v1_c@d"), QStringLiteral("presence")};
    for (const QString &key : keys)
        QVERIFY(await(writeProtected(ProtectedEntry{service, key}, QStringLiteral("secret"))).ok());
    QVERIFY(await(writeProtected(ProtectedEntry{kOtherService, keys.first()}, QStringLiteral("theirs"))).ok());

    const ProtectedStorageOutcome erased = await(eraseProtectedService(service, nullptr, std::chrono::seconds(10)));
    QVERIFY2(erased.ok(), qPrintable(erased.error));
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
    QCOMPARE(await(credentials.save(alice)), CredentialSave::remembered);
    QVERIFY(await(writeProtected(ProtectedEntry{kProtectedService, QStringLiteral("varnel_e2e_pickle_v1_alice@b")},
                                 QStringLiteral("k")))
                .ok());

    QTemporaryDir dir;
    WipeService::Options options;
    options.dataDirectory = dir.filePath(QStringLiteral("data"));
    options.cacheDirectory = dir.filePath(QStringLiteral("cache"));
    options.legacyCacheDirectories = {dir.filePath(QStringLiteral("legacy-cache"))};
    QCOMPARE(await(WipeService(options).wipeEverything()), QStringLiteral("native, vault, data, cache"));

    QCOMPARE(await(credentials.load()), std::nullopt);
    QCOMPARE(
        await(readProtected(ProtectedEntry{kProtectedService, QStringLiteral("varnel_e2e_pickle_v1_alice@b")})).status,
        Status::notFound);
}

QTEST_GUILESS_MAIN(TestWipeVault)
#include "test_wipe_vault.moc"
