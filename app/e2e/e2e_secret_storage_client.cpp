/*
 * Stores the sealed secret-storage blob on the server and fetches it back, treating it as opaque
 * text. Each method sends a request through the raw IQ callback and awaits the reply. get and
 * getOrNull send the same request and differ only in how they report failure.
 */
#include "varnel/e2e/e2e_secret_storage_client.h"

namespace varnel::e2e {

QString secretStoragePutIq(const QString &blob, const QString &id, const QString &to)
{
    sorvo::XmlElement storage =
        xml::element(QStringLiteral("secret-storage"), {{QStringLiteral("version"), QStringLiteral("1")}});
    storage.appendText(blob);
    return xml::iqText(QStringLiteral("set"), id, to, std::move(storage));
}

QString secretStorageGetIq(const QString &id, const QString &to)
{
    return xml::iqText(QStringLiteral("get"), id, to, xml::element(QStringLiteral("secret-storage")));
}

E2eSecretStorageResult parseSecretStorageResult(const sorvo::XmlElement &reply)
{
    const sorvo::XmlElement *storage = xml::child(reply, u"secret-storage");
    if (!storage)
        return {};
    return {storage->text().trimmed(), xml::decimal(storage->attribute(u"version"))};
}

QCoro::Task<bool> E2eSecretStorageClient::put(QString blob, QString id, QString to)
{
    QCoro::Task<std::optional<sorvo::XmlElement>> requesting = rawIq_(secretStoragePutIq(blob, id, to), id);
    const std::optional<sorvo::XmlElement> reply = co_await std::move(requesting);
    // An error reply is still a reply, so both tests are needed before the blob counts as stored.
    co_return reply && !xml::isErrorReply(*reply);
}

QCoro::Task<E2eSecretStorageResult> E2eSecretStorageClient::get(QString id, QString to)
{
    QCoro::Task<std::optional<sorvo::XmlElement>> requesting = rawIq_(secretStorageGetIq(id, to), id);
    const std::optional<sorvo::XmlElement> reply = co_await std::move(requesting);
    // No reply gives the same default result as a reply without the element; use getOrNull where
    // that difference matters.
    co_return reply ? parseSecretStorageResult(*reply) : E2eSecretStorageResult();
}

QCoro::Task<std::optional<E2eSecretStorageResult>> E2eSecretStorageClient::getOrNull(QString id, QString to)
{
    QCoro::Task<std::optional<sorvo::XmlElement>> requesting = rawIq_(secretStorageGetIq(id, to), id);
    const std::optional<sorvo::XmlElement> reply = co_await std::move(requesting);
    // None means the request failed, while a default result means the server answered without a
    // secret-storage element.
    if (!reply || xml::isErrorReply(*reply))
        co_return std::nullopt;
    co_return parseSecretStorageResult(*reply);
}

} // namespace varnel::e2e
