#include "varnel/e2e/e2e_secret_storage_client.h"

namespace varnel::e2e {

QString secretStoragePutIq(const QString &blob, const QString &id, const QString &to)
{
    return QStringLiteral("<iq type=\"set\" id=\"") + xml::attr(id) + QStringLiteral("\" to=\"") + xml::attr(to) +
           QStringLiteral("\"><secret-storage xmlns=\"") + xml::kNamespace + QStringLiteral("\" version=\"1\">") +
           xml::text(blob) + QStringLiteral("</secret-storage></iq>");
}

QString secretStorageGetIq(const QString &id, const QString &to)
{
    return QStringLiteral("<iq type=\"get\" id=\"") + xml::attr(id) + QStringLiteral("\" to=\"") + xml::attr(to) +
           QStringLiteral("\"><secret-storage xmlns=\"") + xml::kNamespace + QStringLiteral("\"/></iq>");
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
    const std::optional<sorvo::XmlElement> reply = co_await rawIq_(secretStoragePutIq(blob, id, to), id);
    co_return reply && !xml::isErrorReply(*reply);
}

QCoro::Task<E2eSecretStorageResult> E2eSecretStorageClient::get(QString id, QString to)
{
    const std::optional<sorvo::XmlElement> reply = co_await rawIq_(secretStorageGetIq(id, to), id);
    co_return reply ? parseSecretStorageResult(*reply) : E2eSecretStorageResult();
}

QCoro::Task<std::optional<E2eSecretStorageResult>> E2eSecretStorageClient::getOrNull(QString id, QString to)
{
    const std::optional<sorvo::XmlElement> reply = co_await rawIq_(secretStorageGetIq(id, to), id);
    if (!reply || xml::isErrorReply(*reply))
        co_return std::nullopt;
    co_return parseSecretStorageResult(*reply);
}

} // namespace varnel::e2e
