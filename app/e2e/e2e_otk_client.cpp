/*
 * Builds the requests that upload and claim one-time keys and reads the server's replies.
 * E2eOtkClient sends the request through its raw IQ callback, awaits the reply and passes it to
 * the matching parser. The parsers do not verify signatures, so a claimed key's sig is left for
 * the caller to check.
 */
#include "varnel/e2e/e2e_otk_client.h"

namespace varnel::e2e {

QString otkUploadIq(const QString &id, const QList<E2eOtkUpload> &keys, const QString &rid, const QString &to)
{
    // The rid sits on the parent because all uploaded keys belong to one device; a claim names a
    // jid and rid for each device instead.
    sorvo::XmlElement upload = xml::element(QStringLiteral("otk-upload"), {{QStringLiteral("rid"), rid}});
    for (const E2eOtkUpload &key : keys) {
        upload
            .appendElement(sorvo::XmlElement(QStringLiteral("key"),
                                             {{QStringLiteral("id"), key.id}, {QStringLiteral("sig"), key.sig}}))
            .appendText(key.key);
    }
    return xml::iqText(QStringLiteral("set"), id, to, std::move(upload));
}

QString otkClaimIq(const QString &id, const QList<E2eOtkDevice> &devices, const QString &to)
{
    sorvo::XmlElement claim = xml::element(QStringLiteral("otk-claim"));
    for (const E2eOtkDevice &device : devices) {
        claim.appendElement(sorvo::XmlElement(
            QStringLiteral("device"), {{QStringLiteral("jid"), device.jid}, {QStringLiteral("rid"), device.rid}}));
    }
    return xml::iqText(QStringLiteral("get"), id, to, std::move(claim));
}

qint64 parseOtkCount(const sorvo::XmlElement &reply)
{
    const sorvo::XmlElement *count = xml::payload(reply, u"otk-count");
    // An error reply without this payload also reads as 0, so 0 does not prove that the server has
    // run out of keys.
    return count ? xml::decimal(count->attribute(u"remaining")) : 0;
}

QList<E2eClaimedKey> parseOtkClaimResult(const sorvo::XmlElement &reply)
{
    QList<E2eClaimedKey> keys;
    const sorvo::XmlElement *payload = xml::payload(reply, u"otk-keys");
    if (!payload)
        return keys;
    for (const sorvo::XmlElement *key : payload->childElements(u"key")) {
        // Skipped entries can make the list shorter than the list of devices asked for, so match
        // results by jid and rid, not by position.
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

// The parameters are values because they live in the coroutine's frame; references could dangle
// once it suspends.
QCoro::Task<qint64> E2eOtkClient::upload(QString id, QList<E2eOtkUpload> keys, QString rid, QString to)
{
    // The id passed to rawIq_ must be the one in the stanza, since an IQ reply is matched to its
    // request by id.
    QCoro::Task<std::optional<sorvo::XmlElement>> requesting = rawIq_(otkUploadIq(id, keys, rid, to), id);
    const std::optional<sorvo::XmlElement> reply = co_await std::move(requesting);
    co_return reply ? parseOtkCount(*reply) : -1;
}

QCoro::Task<QList<E2eClaimedKey>> E2eOtkClient::claim(QString id, QList<E2eOtkDevice> devices, QString to)
{
    QCoro::Task<std::optional<sorvo::XmlElement>> requesting = rawIq_(otkClaimIq(id, devices, to), id);
    const std::optional<sorvo::XmlElement> reply = co_await std::move(requesting);
    co_return reply ? parseOtkClaimResult(*reply) : QList<E2eClaimedKey>();
}

} // namespace varnel::e2e
