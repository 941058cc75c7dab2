/*
 * Stores one account's sign-in data as a single JSON text in one protected storage entry, and
 * reads it back. load(), save() and clear() each build the same entry, await the storage operation
 * and then turn its outcome into a result. They treat trouble differently: load() logs it and
 * returns nothing, while save() and clear() throw CredentialStoreError, except where the storage
 * is merely unavailable.
 */
#include "varnel/core/account/credential_store.h"

#include "sorvo/log/log.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace varnel {

namespace {

using Status = ProtectedStorageOutcome::Status;

// Texts used inside coroutines (GCC 12 cannot expand QStringLiteral there).
const QString kJidKey = QStringLiteral("jid");
const QString kPasswordKey = QStringLiteral("password");
const QString kHostKey = QStringLiteral("host");
const QString kLoadFailed = QStringLiteral("[CredentialStore] load FAILED: ");
const QString kNoItem = QStringLiteral("[CredentialStore] load: no item");
const QString kFoundItem = QStringLiteral("[CredentialStore] load: found item");
const QString kSaveOk = QStringLiteral("[CredentialStore] save OK");
const QString kSaveFailed = QStringLiteral("[CredentialStore] save FAILED: ");
// Ends with an open bracket: save() appends the error text and the closing one.
const QString kNotRemembered = QStringLiteral("no protected storage, the password is not remembered (");
const QString kClearFailed = QStringLiteral("[CredentialStore] clear FAILED: ");

// One JSON string with its exact escaping.
QString jsonString(const QString &value)
{
    // QJsonDocument serialises arrays and objects, not a bare string, so the value travels in a
    // one-element array. For a"b the compact text is ["a\"b"]; dropping the first and last byte
    // leaves "a\"b" with its quotes.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

} // namespace

QJsonObject StoredCredentials::toJson() const
{
    return QJsonObject{{kJidKey, jid}, {kPasswordKey, password}, {kHostKey, host}};
}

QString StoredCredentials::toJsonText() const
{
    // Joined by hand to fix the key order as jid, password, host; a QJsonObject would write its
    // keys sorted, host first.
    return QStringLiteral("{\"jid\":") + jsonString(jid) + QStringLiteral(",\"password\":") + jsonString(password) +
           QStringLiteral(",\"host\":") + jsonString(host) + QLatin1Char('}');
}

std::optional<StoredCredentials> StoredCredentials::fromJson(const QJsonObject &json)
{
    const QJsonValue jid = json.value(kJidKey);
    const QJsonValue password = json.value(kPasswordKey);
    const QJsonValue host = json.value(kHostKey);
    // A missing key reads as undefined and fails isString(), just as a number or null does. An
    // empty string passes, so callers can receive empty fields.
    if (!jid.isString() || !password.isString() || !host.isString())
        return std::nullopt;
    return StoredCredentials{jid.toString(), password.toString(), host.toString()};
}

CredentialStore::CredentialStore(QObject *parent) : CredentialStore(Options{}, parent) {}

CredentialStore::CredentialStore(Options options, QObject *parent) : QObject(parent), options_(std::move(options)) {}

ProtectedEntry CredentialStore::entry() const
{
    return ProtectedEntry{options_.service, kEntryKey, options_.clock, options_.timeout};
}

QCoro::Task<std::optional<StoredCredentials>> CredentialStore::load()
{
    QCoro::Task<ProtectedStorageOutcome> reading = readProtected(entry());
    const ProtectedStorageOutcome outcome = co_await std::move(reading);
    // Both this failure and a missing item give the caller nullopt; only the log tells them apart.
    if (outcome.status != Status::ok && outcome.status != Status::notFound) {
        sorvo::Log::warning(kLoadFailed + outcome.error);
        co_return std::nullopt;
    }
    // An entry that exists but holds empty text counts as no item.
    if (outcome.status == Status::notFound || outcome.value.isEmpty()) {
        sorvo::Log::info(kNoItem);
        co_return std::nullopt;
    }
    sorvo::Log::info(kFoundItem);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(outcome.value.toUtf8(), &error);
    // Text that is not a JSON object also ends as nullopt, although the log has already reported a
    // found item.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        co_return std::nullopt;
    co_return StoredCredentials::fromJson(document.object());
}

QCoro::Task<CredentialSave> CredentialStore::save(StoredCredentials credentials)
{
    const QString text = credentials.toJsonText();
    QCoro::Task<ProtectedStorageOutcome> writing = writeProtected(entry(), text);
    const ProtectedStorageOutcome outcome = co_await std::move(writing);
    if (outcome.ok()) {
        sorvo::Log::info(kSaveOk);
        co_return CredentialSave::remembered;
    }
    // Having no storage is a normal result here, not an exception, so the caller learns that the
    // password was not kept. Any other failure throws below.
    if (outcome.status == Status::unavailable) {
        sorvo::Log::warning(kSaveFailed + kNotRemembered + outcome.error + QLatin1Char(')'));
        co_return CredentialSave::notRemembered;
    }
    sorvo::Log::warning(kSaveFailed + outcome.error);
    throw CredentialStoreError(outcome.error.toStdString());
}

QCoro::Task<> CredentialStore::clear()
{
    QCoro::Task<ProtectedStorageOutcome> deleting = deleteProtected(entry());
    const ProtectedStorageOutcome outcome = co_await std::move(deleting);
    // Nothing stored, or no storage to hold anything: the entry is gone either way.
    if (outcome.ok() || outcome.status == Status::notFound || outcome.status == Status::unavailable)
        co_return;
    sorvo::Log::warning(kClearFailed + outcome.error);
    throw CredentialStoreError(outcome.error.toStdString());
}

} // namespace varnel
