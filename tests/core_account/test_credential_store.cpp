// The credential store against a real Secret Service (gnome-keyring in a D-Bus session of its
// own, started by the test harness): what goes in comes back, a clear takes it away, two stores
// under different service names keep apart, entries that do not decode read as nothing, and the
// log never holds the password or the JID.

#include "varnel/core/account/credential_store.h"

#include "support/wait.h"

#include "sorvo/log/log_capture.h"

#include <QJsonDocument>
#include <QTest>
#include <QUuid>

using namespace varnel;
using namespace varnel::test;

namespace {

const StoredCredentials kAlice{QStringLiteral("alice.secretname@varnel.example"), QStringLiteral("pa\"ss:wörd-canary"),
                               QStringLiteral("varnel.example")};

CredentialStore::Options optionsFor(const QString &service)
{
    CredentialStore::Options options;
    options.service = service;
    return options;
}

QString freshService()
{
    return QStringLiteral("varnel-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

class TestCredentialStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void saveLoadClear();
    void storesUnderOtherServicesKeepApart();
    void undecodableEntries_data();
    void undecodableEntries();
    void logNeverHoldsTheSecretOrTheJid();
};

void TestCredentialStore::saveLoadClear()
{
    CredentialStore store(optionsFor(freshService()));
    QCOMPARE(await(store.load()), std::nullopt);
    QCOMPARE(await(store.save(kAlice)), CredentialSave::remembered);
    QCOMPARE(await(store.load()), std::optional<StoredCredentials>(kAlice));

    // A later save replaces the entry.
    const StoredCredentials bob{QStringLiteral("bob@varnel.example"), QStringLiteral("x"), QStringLiteral("h")};
    QCOMPARE(await(store.save(bob)), CredentialSave::remembered);
    QCOMPARE(await(store.load()), std::optional<StoredCredentials>(bob));

    await(store.clear());
    QCOMPARE(await(store.load()), std::nullopt);
    // Clearing what is not there is no failure.
    await(store.clear());

    // The entry as stored: the documented JSON form, keys in order.
    QCOMPARE(kAlice.toJsonText(),
             QString::fromUtf8("{\"jid\":\"alice.secretname@varnel.example\",\"password\":\"pa\\\"ss:wörd-canary\","
                               "\"host\":\"varnel.example\"}"));
}

void TestCredentialStore::storesUnderOtherServicesKeepApart()
{
    CredentialStore first(optionsFor(freshService()));
    CredentialStore second(optionsFor(freshService()));
    const StoredCredentials other{QStringLiteral("carol@other.example"), QStringLiteral("c"), QStringLiteral("o")};
    QCOMPARE(await(first.save(kAlice)), CredentialSave::remembered);
    QCOMPARE(await(second.save(other)), CredentialSave::remembered);
    QCOMPARE(await(first.load()), std::optional<StoredCredentials>(kAlice));
    QCOMPARE(await(second.load()), std::optional<StoredCredentials>(other));

    await(second.clear());
    QCOMPARE(await(second.load()), std::nullopt);
    QCOMPARE(await(first.load()), std::optional<StoredCredentials>(kAlice));

    // Only the default profile keeps credentials at all.
    QVERIFY(CredentialStore::rememberedFor(QString()));
    QVERIFY(!CredentialStore::rememberedFor(QStringLiteral("work")));
}

void TestCredentialStore::undecodableEntries_data()
{
    QTest::addColumn<QString>("entry");
    QTest::newRow("empty object") << "{}";
    QTest::newRow("no host") << "{\"jid\":\"a@b\",\"password\":\"p\"}";
    QTest::newRow("host not a text") << "{\"jid\":\"a@b\",\"password\":\"p\",\"host\":1}";
    QTest::newRow("not json") << "jid=a@b";
    QTest::newRow("array") << "[\"a@b\",\"p\",\"h\"]";
}

void TestCredentialStore::undecodableEntries()
{
    QFETCH(QString, entry);
    const QString service = freshService();
    const ProtectedStorageOutcome written =
        await(writeProtected(ProtectedEntry{service, CredentialStore::kEntryKey}, entry));
    QVERIFY2(written.ok(), qPrintable(written.error));

    sorvo::LogCapture capture;
    CredentialStore store(optionsFor(service));
    QCOMPARE(await(store.load()), std::nullopt);
    QCOMPARE(capture.hookTexts().filter(QStringLiteral("[CredentialStore]")).size(), 1);
    QVERIFY(!capture.hookTexts().filter(QStringLiteral("[CredentialStore] load: found item")).isEmpty());

    // Left in place until the next save or clear.
    QCOMPARE(await(readProtected(ProtectedEntry{service, CredentialStore::kEntryKey})).value, entry);
}

void TestCredentialStore::logNeverHoldsTheSecretOrTheJid()
{
    sorvo::LogCapture capture;
    CredentialStore store(optionsFor(freshService()));
    await(store.load());
    await(store.save(kAlice));
    await(store.load());
    await(store.clear());
    const QStringList texts = capture.hookTexts() + capture.lines();
    QVERIFY(!texts.filter(QStringLiteral("[CredentialStore] save OK")).isEmpty());
    QVERIFY(!texts.filter(QStringLiteral("[CredentialStore] load: no item")).isEmpty());
    for (const QString &text : texts) {
        QVERIFY2(!text.contains(QStringLiteral("canary")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("secretname")), qPrintable(text));
    }
}

QTEST_GUILESS_MAIN(TestCredentialStore)
#include "test_credential_store.moc"
