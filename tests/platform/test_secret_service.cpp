// The Secret Service client against a real Secret Service (gnome-keyring in a D-Bus session of its
// own, started and unlocked by the test harness), beside items written and read the way
// QtKeychain's libsecret backend does: entries that an earlier version of the program left are
// read, replaced and deleted, and what the client writes an earlier version reads.

#include "varnel/platform/secret_service.h"

#include "support/keychain_items.h"
#include "support/wait.h"

#include "sorvo/log/log_capture.h"

#include <QTest>
#include <QUuid>

using namespace varnel;
using namespace varnel::test;

namespace {
using Status = SecretOutcome::Status;
} // namespace

// Tests both directions of compatibility by crossing the two sides: what the keychain helpers
// write is read, replaced, deleted or listed by the client, and what the client writes is
// inspected through the helpers. The client's calls are asynchronous, and await turns each into a
// SecretOutcome with a status, an error text and a value or keys. initTestCase must run first,
// since it makes the run's unique names that the other tests build their services and keys from.
class TestSecretService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void readsWhatKeychainWrote_data();
    void readsWhatKeychainWrote();
    void writesWhatKeychainReads_data();
    void writesWhatKeychainReads();
    void replacesWhatKeychainWrote();
    void deletesEveryFormOfTheKeyOnly();
    void deletesEveryKeyOfTheServiceOnly();
    void listsEveryKeyOfTheServiceOnce();
    void valuesNeverReachTheLog();

private:
    // Adds the run's id, so key("a") is "a" followed by 32 hex digits. Before initTestCase has set
    // run_ it would be the bare name.
    QString key(const char *name) const { return QString::fromLatin1(name) + run_; }

    QString service_;
    QString run_;
};

void TestSecretService::initTestCase()
{
    // A failure in initTestCase makes Qt Test skip the other tests, so without a session bus there
    // is one clear message.
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), "needs the keyring harness");
    // Names of this run alone, so entries of earlier runs never count.
    run_ = QUuid::createUuid().toString(QUuid::Id128);
    // Built from run_, so it has to come after it.
    service_ = QStringLiteral("varnel-test-") + run_;
}

void TestSecretService::readsWhatKeychainWrote_data()
{
    // stored is what the keychain side is given, binary selects the form of entry it makes, and
    // read is the text the client must return for it.
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("binary");
    QTest::addColumn<QString>("read");
    QTest::newRow("text") << QByteArray("secret ✓ пароль") << false << QString::fromUtf8("secret ✓ пароль");
    QTest::newRow("binary entry: base64 decoded")
        << QByteArray("{\"jid\":\"a@b\"}") << true << QStringLiteral("{\"jid\":\"a@b\"}");
    // Sixteen bytes fill a cipher block exactly, so the padding adds another 16 and makes 32. Code
    // that expects padding shorter than a block would go wrong only at such lengths.
    QTest::newRow("a block long: padding is a whole block")
        << QByteArray("0123456789abcdef") << false << QStringLiteral("0123456789abcdef");
    QTest::newRow("long text") << QByteArray(3000, 'x') << false << QString(3000, QLatin1Char('x'));
}

void TestSecretService::readsWhatKeychainWrote()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, binary);
    QFETCH(QString, read);
    // The row's name is part of the key, so no row can find an entry that another row left behind.
    const QString entry = key("read-") + QString::fromLatin1(QTest::currentDataTag());
    QVERIFY(writeKeychainItem(service_, entry, stored, binary));
    const SecretOutcome outcome = await(readSecret(service_, entry, SecretLimit{}));
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QCOMPARE(outcome.value, read);
    // Another service's entry under the same key is not ours.
    QCOMPARE(await(readSecret(service_ + QStringLiteral("-other"), entry, SecretLimit{})).status, Status::notFound);
}

void TestSecretService::writesWhatKeychainReads_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("text") << QString::fromUtf8("pw ✓ пароль \"quoted\"");
    // An empty value must still make an entry: the test expects one item with an empty secret, not
    // a missing one.
    QTest::newRow("empty") << QString();
    QTest::newRow("a block long") << QStringLiteral("0123456789abcdef");
    QTest::newRow("long") << QString(5000, QLatin1Char('y'));
}

void TestSecretService::writesWhatKeychainReads()
{
    QFETCH(QString, value);
    const QString entry = key("write-") + QString::fromLatin1(QTest::currentDataTag());
    const SecretOutcome written = await(writeSecret(service_, entry, value, SecretLimit{}));
    QVERIFY2(written.ok(), qPrintable(written.error));

    const QList<KeychainItem> items = keychainItems(service_, entry);
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().label, service_);
    // The whole map is compared, so an additional attribute fails the test just as a missing or
    // changed one does.
    const QMap<QString, QString> attributes{{QStringLiteral("user"), entry},
                                            {QStringLiteral("server"), service_},
                                            {QStringLiteral("type"), QStringLiteral("plaintext")},
                                            {QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain")}};
    QCOMPARE(items.first().attributes, attributes);
    QCOMPARE(items.first().contentType, QStringLiteral("text/plain"));
    // What went over the bus encrypted arrives as the value itself.
    QCOMPARE(items.first().secret, value.toUtf8());
    QCOMPARE(readKeychainItem(service_, entry), std::optional<QByteArray>(value.toUtf8()));
}

void TestSecretService::replacesWhatKeychainWrote()
{
    const QString entry = key("replace");
    QVERIFY(writeKeychainItem(service_, entry, "old"));
    QVERIFY(await(writeSecret(service_, entry, QStringLiteral("new"), SecretLimit{})).ok());
    // Still one item: the client has to overwrite the existing entry, not put a second one with
    // the same key beside it.
    QCOMPARE(keychainItems(service_, entry).size(), 1);
    QCOMPARE(readKeychainItem(service_, entry), std::optional<QByteArray>("new"));
    QCOMPARE(await(readSecret(service_, entry, SecretLimit{})).value, QStringLiteral("new"));
}

void TestSecretService::deletesEveryFormOfTheKeyOnly()
{
    const QString entry = key("delete");
    const QString kept = key("kept");
    QVERIFY(writeKeychainItem(service_, entry, "as text"));
    // The text and the binary form of one key don't replace each other, so two items exist before
    // the delete, and both have to go.
    QVERIFY(writeKeychainItem(service_, entry, "as binary", true));
    QVERIFY(writeKeychainItem(service_, kept, "stays"));
    QCOMPARE(keychainItems(service_, entry).size(), 2);

    const SecretOutcome deleted = await(deleteSecret(service_, entry, SecretLimit{}));
    QVERIFY2(deleted.ok(), qPrintable(deleted.error));
    QVERIFY(keychainItems(service_, entry).isEmpty());
    QCOMPARE(await(readSecret(service_, entry, SecretLimit{})).status, Status::notFound);
    QCOMPARE(readKeychainItem(service_, kept), std::optional<QByteArray>("stays"));
    // Nothing left to delete is no failure.
    QVERIFY(await(deleteSecret(service_, entry, SecretLimit{})).ok());
}

void TestSecretService::deletesEveryKeyOfTheServiceOnly()
{
    // A service name of its own, because the wipe would otherwise take the entries of other tests
    // with it.
    const QString service = service_ + QStringLiteral("-wipe");
    const QString other = service_ + QStringLiteral("-neighbour");
    QVERIFY(writeKeychainItem(service, key("a"), "1"));
    QVERIFY(writeKeychainItem(service, key("b"), "2", true));
    QVERIFY(await(writeSecret(service, key("c"), QStringLiteral("3"), SecretLimit{})).ok());
    // The same key as in the wiped service, so a delete that matched by key without looking at the
    // service would be caught.
    QVERIFY(writeKeychainItem(other, key("a"), "theirs"));

    const SecretOutcome erased = await(deleteServiceSecrets(service, SecretLimit{}));
    QVERIFY2(erased.ok(), qPrintable(erased.error));
    for (const char *name : {"a", "b", "c"})
        QVERIFY(keychainItems(service, key(name)).isEmpty());
    QCOMPARE(readKeychainItem(other, key("a")), std::optional<QByteArray>("theirs"));
}

void TestSecretService::listsEveryKeyOfTheServiceOnce()
{
    // Not service_, which holds entries from the tests before this one: the first check needs a
    // service with nothing in it.
    const QString service = service_ + QStringLiteral("-list");
    const QString other = service_ + QStringLiteral("-beside");
    // Nothing stored is an answer, not a failure.
    const SecretOutcome none = await(listServiceKeys(service, SecretLimit{}));
    QVERIFY2(none.ok(), qPrintable(none.error));
    // An empty list comes with an ok status, unlike readSecret, which answers notFound for a
    // missing key.
    QVERIFY(none.keys.isEmpty());

    QVERIFY(writeKeychainItem(service, key("a"), "1"));
    // One key in both forms is listed once.
    QVERIFY(writeKeychainItem(service, key("b"), "2"));
    QVERIFY(writeKeychainItem(service, key("b"), "2", true));
    QVERIFY(await(writeSecret(service, key("c"), QStringLiteral("3"), SecretLimit{})).ok());
    QVERIFY(writeKeychainItem(other, key("d"), "theirs"));

    const SecretOutcome listed = await(listServiceKeys(service, SecretLimit{}));
    QVERIFY2(listed.ok(), qPrintable(listed.error));
    // Sorted so that the test doesn't depend on the order in which the items are listed. All keys
    // end in the same run id, so they sort by their first letter.
    QStringList keys = listed.keys;
    keys.sort();
    QCOMPARE(keys, (QStringList{key("a"), key("b"), key("c")}));
    // Listing hands out names only and must not bring a secret along.
    QVERIFY(listed.value.isEmpty());
}

void TestSecretService::valuesNeverReachTheLog()
{
    // Created before the first call, so that it collects what the write, the read and the delete
    // log.
    sorvo::LogCapture capture;
    const QString entry = key("log");
    QVERIFY(await(writeSecret(service_, entry, QStringLiteral("canary-value"), SecretLimit{})).ok());
    QCOMPARE(await(readSecret(service_, entry, SecretLimit{})).value, QStringLiteral("canary-value"));
    QVERIFY(await(deleteSecret(service_, entry, SecretLimit{})).ok());
    // Looks for "canary" and not the full value, so a shortened value in a log line is found as
    // well.
    for (const QString &text : capture.hookTexts())
        QVERIFY2(!text.contains(QStringLiteral("canary")), qPrintable(text));
    // gnome-keyring takes the encrypted transfer: no warning about values in the clear.
    QVERIFY(capture.hookTexts().filter(QStringLiteral("[SecretService]")).isEmpty());
}

// A QCoreApplication is enough here: the tests use the session bus but no window.
QTEST_GUILESS_MAIN(TestSecretService)
#include "test_secret_service.moc"
