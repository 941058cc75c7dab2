#include "varnel/e2e/e2e_otk_client.h"

namespace varnel::e2e {

QString otkUploadIq(const QString &id, const QList<E2eOtkUpload> &keys, const QString &rid, const QString &to)
{
    QString out = QStringLiteral("<iq type=\"set\" id=\"") + xml::attr(id) + QStringLiteral("\" to=\"") +
                  xml::attr(to) + QStringLiteral("\"><otk-upload xmlns=\"") + xml::kNamespace +
                  QStringLiteral("\" rid=\"") + xml::attr(rid) + QStringLiteral("\">");
    for (const E2eOtkUpload &key : keys) {
        out += QStringLiteral("<key id=\"") + xml::attr(key.id) + QStringLiteral("\" sig=\"") + xml::attr(key.sig) +
               QStringLiteral("\">") + xml::text(key.key) + QStringLiteral("</key>");
    }
    out += QStringLiteral("</otk-upload></iq>");
    return out;
}

QString otkClaimIq(const QString &id, const QList<E2eOtkDevice> &devices, const QString &to)
{
    QString out = QStringLiteral("<iq type=\"get\" id=\"") + xml::attr(id) + QStringLiteral("\" to=\"") +
                  xml::attr(to) + QStringLiteral("\"><otk-claim xmlns=\"") + xml::kNamespace + QStringLiteral("\">");
    for (const E2eOtkDevice &device : devices) {
        out += QStringLiteral("<device jid=\"") + xml::attr(device.jid) + QStringLiteral("\" rid=\"") +
               xml::attr(device.rid) + QStringLiteral("\"/>");
    }
    out += QStringLiteral("</otk-claim></iq>");
    return out;
}

qint64 parseOtkCount(const sorvo::XmlElement &reply)
{
    const sorvo::XmlElement *count = xml::payload(reply, u"otk-count");
    return count ? xml::decimal(count->attribute(u"remaining")) : 0;
}

QList<E2eClaimedKey> parseOtkClaimResult(const sorvo::XmlElement &reply)
{
    QList<E2eClaimedKey> keys;
    const sorvo::XmlElement *payload = xml::payload(reply, u"otk-keys");
    if (!payload)
        return keys;
    for (const sorvo::XmlElement *key : payload->childElements(u"key")) {
        if (key->attributeValue(u"missing") == QLatin1String("true"))
            continue;
        E2eClaimedKey claimed;
        claimed.fallback = key->attributeValue(u"fallback") == QLatin1String("true");
        claimed.id = key->attributeValue(u"id");
        claimed.jid = key->attributeValue(u"jid");
        claimed.key = key->text().trimmed();
        claimed.rid = key->attributeValue(u"rid");
        claimed.sig = key->attributeValue(u"sig");
        keys.append(claimed);
    }
    return keys;
}

QCoro::Task<qint64> E2eOtkClient::upload(QString id, QList<E2eOtkUpload> keys, QString rid, QString to)
{
    const std::optional<sorvo::XmlElement> reply = co_await rawIq_(otkUploadIq(id, keys, rid, to), id);
    co_return reply ? parseOtkCount(*reply) : -1;
}

QCoro::Task<QList<E2eClaimedKey>> E2eOtkClient::claim(QString id, QList<E2eOtkDevice> devices, QString to)
{
    const std::optional<sorvo::XmlElement> reply = co_await rawIq_(otkClaimIq(id, devices, to), id);
    co_return reply ? parseOtkClaimResult(*reply) : QList<E2eClaimedKey>();
}

} // namespace varnel::e2e
