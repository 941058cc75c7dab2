// The keystore against a real Secret Service: gnome-keyring in its own D-Bus session,
// started and unlocked by the test harness.

#include "varnel/e2e/e2e_keystore.h"

#include "support/keychain_items.h"
#include "support/wait.h"

#include <QDir>
#include <QSettings>
#include <QTest>
#include <QUuid>

using namespace varnel::e2e;
using namespace varnel::test;

namespace {

const QString kService = QStringLiteral("varnel-test");

// What the Secret Service holds under a raw entry key, read without the keystore.
std::optional<QString> rawEntry(const QString &key)
{
    const std::optional<QByteArray> value = readKeychainItem(kService, key);
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(*value);
}

} // namespace

// Qt Test runs the slots in declaration order on one object, so the tests share keystore_ and the
// entries stored under jid_. roundTrip has to come before accountsHaveTheirOwnEntries, which
// leaves a pickle key under jid_ that would break the first check of the "pickle" row.
class TestE2eKeystore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void roundTrip_data();
    void roundTrip();
    void storedEmptyTextReadsAbsent();
    void accountsHaveTheirOwnEntries();
    void clearLinkedCacheKeepsThePhrase();

private:
    E2eKeystore keystore_{kService, E2eKeystore::kTimeout};
    // Empty until initTestCase fills it; the other tests use it as is or put a prefix before it to
    // get an account of their own.
    QString jid_;
};

void TestE2eKeystore::initTestCase()
{
    // A fresh account name per run, so entries of an earlier run never count.
    jid_ = QStringLiteral("user-%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128));
    // A failure here makes Qt Test skip all the test functions.
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), "needs the keyring harness");
}

void TestE2eKeystore::roundTrip_data()
{
    // The kind selects the accessors in roundTrip and is also the middle part of the raw entry
    // key, so its spelling matters.
    QTest::addColumn<QString>("kind");
    QTest::newRow("master signing key") << "msk";
    QTest::newRow("backup key") << "bk";
    QTest::newRow("recovery phrase") << "phrase";
    QTest::newRow("pickle key") << "pickle";
}

void TestE2eKeystore::roundTrip()
{
    QFETCH(QString, kind);
    // The check mark takes three bytes in UTF-8, so a wrong encoding on either side would show up
    // in the comparisons.
    const QString value = QStringLiteral("secret %1 ✓ %2").arg(kind, QUuid::createUuid().toString());
    auto set = [&](const QString &v) {
        if (kind == QLatin1String("msk"))
            return await(keystore_.setMsk(jid_, v));
        if (kind == QLatin1String("bk"))
            return await(keystore_.setBackupKey(jid_, v));
        if (kind == QLatin1String("phrase"))
            return await(keystore_.setRecoveryPhrase(jid_, v));
        // Any kind not matched above ends up here, so a new data row needs its own branch in both
        // set and get.
        return await(keystore_.setPickleKey(jid_, v));
    };
    auto get = [&] {
        if (kind == QLatin1String("msk"))
            return await(keystore_.msk(jid_));
        if (kind == QLatin1String("bk"))
            return await(keystore_.backupKey(jid_));
        if (kind == QLatin1String("phrase"))
            return await(keystore_.recoveryPhrase(jid_));
        return await(keystore_.pickleKey(jid_));
    };
    QCOMPARE(get(), std::nullopt);
    QVERIFY(set(value));
    QCOMPARE(get(), std::optional<QString>(value));
    // The key is spelled out instead of taken from entryKey, which pins the stored format: kind
    // "msk" gives "varnel_e2e_msk_v1_" followed by the jid.
    QCOMPARE(rawEntry(QStringLiteral("varnel_e2e_") + kind + QStringLiteral("_v1_") + jid_),
             std::optional<QString>(value));
    // A second set must replace the first value under the same key.
    QVERIFY(set(value + QStringLiteral(" again")));
    QCOMPARE(get(), std::optional<QString>(value + QStringLiteral(" again")));
}

void TestE2eKeystore::storedEmptyTextReadsAbsent()
{
    const QString jid = QStringLiteral("empty-") + jid_;
    QVERIFY(await(keystore_.setBackupKey(jid, QString())));
    // The raw read proves that the entry exists and is empty, so the nullopt below comes from the
    // keystore's reading and not from a write that never happened.
    QCOMPARE(rawEntry(E2eKeystore::entryKey(jid, QStringLiteral("bk"))), std::optional<QString>(QString()));
    QCOMPARE(await(keystore_.backupKey(jid)), std::nullopt);
}

void TestE2eKeystore::accountsHaveTheirOwnEntries()
{
    const QString other = QStringLiteral("other-") + jid_;
    QVERIFY(await(keystore_.setPickleKey(jid_, QStringLiteral("mine"))));
    QVERIFY(await(keystore_.setPickleKey(other, QStringLiteral("theirs"))));
    QCOMPARE(await(keystore_.pickleKey(jid_)), std::optional<QString>(QStringLiteral("mine")));
    QCOMPARE(await(keystore_.pickleKey(other)), std::optional<QString>(QStringLiteral("theirs")));
    QCOMPARE(E2eKeystore::entryKey(QStringLiteral("a@b"), QStringLiteral("bk")),
             QStringLiteral("varnel_e2e_bk_v1_a@b"));
}

void TestE2eKeystore::clearLinkedCacheKeepsThePhrase()
{
    const QString jid = QStringLiteral("clear-") + jid_;
    QVERIFY(await(keystore_.setMsk(jid, QStringLiteral("m"))));
    QVERIFY(await(keystore_.setBackupKey(jid, QStringLiteral("b"))));
    QVERIFY(await(keystore_.setPickleKey(jid, QStringLiteral("p"))));
    QVERIFY(await(keystore_.setRecoveryPhrase(jid, QStringLiteral("r"))));
    // The result isn't checked; the four reads that follow show what was removed and what stayed.
    await(keystore_.clearLinkedCache(jid));
    QCOMPARE(await(keystore_.msk(jid)), std::nullopt);
    QCOMPARE(await(keystore_.backupKey(jid)), std::nullopt);
    QCOMPARE(await(keystore_.pickleKey(jid)), std::nullopt);
    QCOMPARE(await(keystore_.recoveryPhrase(jid)), std::optional<QString>(QStringLiteral("r")));
    // Clearing again (nothing left to delete) completes as well.
    await(keystore_.clearLinkedCache(jid));
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestE2eKeystore)
#include "test_e2e_keystore.moc"
