#include "varnel/e2e/e2e_secret_storage_client.h"

QString secretStoragePutIq(const QString &blob, const QString &id, const QString &to)
{
    return QStringLiteral("<iq type=\"set\" id=\"") + e2e_xml::attr(id) + QStringLiteral("\" to=\"") +
           e2e_xml::attr(to) + QStringLiteral("\"><secret-storage xmlns=\"") + e2e_xml::kNamespace +
           QStringLiteral("\" version=\"1\">") + e2e_xml::text(blob) + QStringLiteral("</secret-storage></iq>");
}

QString secretStorageGetIq(const QString &id, const QString &to)
{
    return QStringLiteral("<iq type=\"get\" id=\"") + e2e_xml::attr(id) + QStringLiteral("\" to=\"") +
           e2e_xml::attr(to) + QStringLiteral("\"><secret-storage xmlns=\"") + e2e_xml::kNamespace +
           QStringLiteral("\"/></iq>");
}

E2eSecretStorageResult parseSecretStorageResult(const sorvo::XmlElement &reply)
{
    const sorvo::XmlElement *storage = e2e_xml::child(reply, u"secret-storage");
    if (!storage)
        return {};
    return {storage->text().trimmed(), e2e_xml::decimal(storage->attribute(u"version"))};
}

QCoro::Task<bool> E2eSecretStorageClient::put(QString blob, QString id, QString to)
{
    const std::optional<sorvo::XmlElement> reply = co_await rawIq_(secretStoragePutIq(blob, id, to), id);
    co_return reply && !e2e_xml::isErrorReply(*reply);
}

QCoro::Task<E2eSecretStorageResult> E2eSecretStorageClient::get(QString id, QString to)
{
    const std::optional<sorvo::XmlElement> reply = co_await rawIq_(secretStorageGetIq(id, to), id);
    co_return reply ? parseSecretStorageResult(*reply) : E2eSecretStorageResult();
}

QCoro::Task<std::optional<E2eSecretStorageResult>> E2eSecretStorageClient::getOrNull(QString id, QString to)
{
    const std::optional<sorvo::XmlElement> reply = co_await rawIq_(secretStorageGetIq(id, to), id);
    if (!reply || e2e_xml::isErrorReply(*reply))
        co_return std::nullopt;
    co_return parseSecretStorageResult(*reply);
}
