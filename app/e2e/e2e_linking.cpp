/*
 * Passes the account keys from a device that holds them to a new one, over a channel set up by a
 * QR code. The offering side makes an ephemeral key pair and salt and shows them as an offer; the
 * scanning side parses it, makes its own pair and answers with its public key. Both then derive
 * the same channel key, which seals the payload on one side and opens it on the other. Nothing is
 * kept between calls, so the caller must hold its ephemeral pair until the peer's message arrives.
 */
#include "varnel/e2e/e2e_linking.h"

#include "varnel/e2e/e2e_errors.h"
#include "varnel/e2e/e2e_json.h"

#include "varnel_e2e_labels.h"

#include "varnel/e2e/e2e_jobs.h"
#include "varnel/e2e/e2e_xml.h"

#include "sorvo/xml/xml_writer.h"

#include <cmath>

namespace varnel::e2e {

namespace {

// Sealing an empty plaintext still yields a nonce and a tag, so shorter input cannot be a sealed
// payload.
constexpr int kMinSealedSize = crypto::kGcmNonceSize + crypto::kGcmTagSize;

qint64 toInteger(const QJsonValue &value)
{
    // The bound lies just under 2^63 (about 9.223e18), which keeps the cast below from
    // overflowing. A value that is not a number reads as 0 here, so callers check isDouble()
    // first.
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
        throw E2eTypeError(QStringLiteral("E2E: number out of range"));
    // The smallest qint64 marks "not an exact integer"; it cannot be a real result, because the
    // range check has already refused it. Integers above 2^53 keep all their digits this way,
    // while 7.9 falls through to the cast and gives 7.
    const qint64 exact = value.toInteger(std::numeric_limits<qint64>::min());
    return exact != std::numeric_limits<qint64>::min() ? exact : qint64(std::trunc(d));
}

// A device id as the link messages write it: decimal digits with an optional "-", nothing else.
std::optional<qint64> deviceIdAttribute(const sorvo::XmlElement &element, QStringView name)
{
    return xml::decimalOrNone(element.attribute(name));
}

// The address is the account's bare JID, not one device, so only the payload's rid says which
// device is meant.
QString selfMessage(const QString &ownBareJid, const QString &id, sorvo::XmlElement payload)
{
    sorvo::XmlElement message(QStringLiteral("message"), {{QStringLiteral("to"), ownBareJid},
                                                          {QStringLiteral("type"), QStringLiteral("chat")},
                                                          {QStringLiteral("id"), id}});
    message.appendElement(std::move(payload));
    return sorvo::XmlWriter::write(message);
}

} // namespace

QString LinkingOffer::toQrPayload() const
{
    const QByteArray json =
        json::orderedObject({{"v", 1}, {"rid", QJsonValue(rid)}, {"c", c}, {"e", e}, {"eph", eph}, {"s", s}});
    return QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding));
}

LinkingOffer LinkingOffer::fromQrPayload(const QString &text)
{
    // Without AbortOnBase64DecodingErrors Qt skips characters outside the alphabet, and a damaged
    // code would decode to different bytes instead of failing.
    const auto decoded = QByteArray::fromBase64Encoding(
        text.trimmed().toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    // Empty text decodes without an error, so it needs its own test to be reported as a format
    // error.
    if (!decoded || text.trimmed().isEmpty())
        throw E2eFormatError(QStringLiteral("E2E: link offer is not base64url"));
    const QJsonObject object = json::parseObject(*decoded, "link offer");
    const QJsonValue rid = object.value(QLatin1String("rid"));
    if (!rid.isDouble())
        throw E2eTypeError(QStringLiteral("E2E: link offer \"rid\" is missing or not a number"));
    LinkingOffer offer;
    // eph and s are taken as plain text here; their base64 is first decoded in
    // deriveLinkingChannelKey, so a malformed one is reported there.
    offer.rid = toInteger(rid);
    offer.c = json::requireString(object, "c");
    offer.e = json::requireString(object, "e");
    offer.eph = json::requireString(object, "eph");
    offer.s = json::requireString(object, "s");
    return offer;
}

// Both sides call this, but only the offering side's salt is used: the scanning side takes the
// salt from the offer and ignores its own.
LinkingEphemeral newLinkingEphemeral()
{
    return {crypto::x25519Generate(), crypto::randomBytes(32)};
}

QByteArray deriveLinkingChannelKey(const LinkingEphemeral &ephemeral, const QString &salt, const QString &peerEph)
{
    const QByteArray peer = crypto::fromBase64(peerEph.trimmed(), "peer ephemeral key");
    // X25519 gives the same secret for (our private, their public) as for (their private, our
    // public), which is why the two sides agree without sending it. Salt and label must also match
    // byte for byte, or the keys differ and the payload fails to open.
    const QByteArray shared = crypto::x25519SharedSecret(ephemeral.keyPair.privateKey, peer);
    const QByteArray saltBytes = crypto::fromBase64(salt.trimmed(), "link salt");
    return crypto::hkdfSha256(shared, saltBytes, QByteArrayLiteral(VARNEL_E2E_LINK_LABEL), 32);
}

QString sealLinkingPayloadSync(const QByteArray &channelKey, const QString &backupKeyB64, qint64 backupVersion,
                               const std::optional<QString> &historyJson, const QString &mskPublicB64,
                               const QString &mskSecretB64)
{
    // A missing history is written as null, which openLinkingPayloadSync reads as none again; an
    // empty history stays an empty string.
    const QByteArray payload =
        json::orderedObject({{"msk_pub", mskPublicB64},
                             {"msk", mskSecretB64},
                             {"bk", backupKeyB64},
                             {"bv", QJsonValue(backupVersion)},
                             {"snapshot", historyJson ? QJsonValue(*historyJson) : QJsonValue()}});
    // GCM must not see the same nonce twice under one key, so each call draws a new one. It is not
    // secret and goes in front of the ciphertext, where the opening side cuts it off.
    const QByteArray nonce = crypto::randomBytes(crypto::kGcmNonceSize);
    return crypto::toBase64(nonce + crypto::aesGcmSeal(channelKey, nonce, payload));
}

E2eLinkPayload openLinkingPayloadSync(const QByteArray &channelKey, const QString &sealed)
{
    const QByteArray bytes = crypto::fromBase64(sealed.trimmed(), "sealed link payload");
    if (bytes.size() < kMinSealedSize)
        throw E2eFormatError(QStringLiteral("E2E: sealed link payload too short"));
    // The tag is checked during this call, so a wrong channel key or altered bytes throw before
    // any JSON is parsed.
    const QByteArray plaintext =
        crypto::aesGcmOpen(channelKey, bytes.left(crypto::kGcmNonceSize), bytes.mid(crypto::kGcmNonceSize));
    const QJsonObject object = json::parseObject(plaintext, "link payload");
    E2eLinkPayload payload;
    payload.mskPublicB64 = json::requireString(object, "msk_pub");
    payload.mskSecretB64 = json::requireString(object, "msk");
    payload.backupKeyB64 = json::requireString(object, "bk");
    // An absent or null "bv" leaves the version at 0, but one of another type throws.
    const QJsonValue bv = object.value(QLatin1String("bv"));
    if (!bv.isUndefined() && !bv.isNull()) {
        if (!bv.isDouble())
            throw E2eTypeError(QStringLiteral("E2E: link payload \"bv\" is not a number"));
        payload.backupVersion = toInteger(bv);
    }
    const QJsonValue snapshot = object.value(QLatin1String("snapshot"));
    if (!snapshot.isUndefined() && !snapshot.isNull()) {
        if (!snapshot.isString())
            throw E2eTypeError(QStringLiteral("E2E: link payload \"snapshot\" is not a string"));
        payload.historyJson = snapshot.toString();
    }
    return payload;
}

QCoro::Task<QString> sealLinkingPayload(QByteArray channelKey, QString backupKeyB64, qint64 backupVersion,
                                        std::optional<QString> historyJson, QString mskPublicB64, QString mskSecretB64)
{
    return jobs::run(&sealLinkingPayloadSync, std::move(channelKey), std::move(backupKeyB64), backupVersion,
                     std::move(historyJson), std::move(mskPublicB64), std::move(mskSecretB64));
}

QCoro::Task<E2eLinkPayload> openLinkingPayload(QByteArray channelKey, QString sealed)
{
    return jobs::run(&openLinkingPayloadSync, std::move(channelKey), std::move(sealed));
}

QString deviceLinkRequestMessage(const QString &ownBareJid, const QString &id, qint64 rid, qint64 nid,
                                 const QString &eph)
{
    return selfMessage(ownBareJid, id,
                       xml::element(QStringLiteral("link-request"), {{QStringLiteral("rid"), QString::number(rid)},
                                                                     {QStringLiteral("nid"), QString::number(nid)},
                                                                     {QStringLiteral("eph"), eph}}));
}

QString deviceLinkMessage(const QString &ownBareJid, const QString &id, qint64 rid, const QString &eph,
                          const QString &sealed)
{
    sorvo::XmlElement link = xml::element(
        QStringLiteral("link"), {{QStringLiteral("rid"), QString::number(rid)}, {QStringLiteral("eph"), eph}});
    link.appendText(sealed);
    return selfMessage(ownBareJid, id, std::move(link));
}

// An empty result means no link-request was found. A request with a bad nid or rid is still
// returned with that field empty, so callers must check both before using them.
std::optional<DeviceLinkRequest> parseDeviceLinkRequest(const sorvo::XmlElement &stanza)
{
    const sorvo::XmlElement *element = xml::payload(stanza, u"link-request");
    if (!element)
        return std::nullopt;
    return DeviceLinkRequest{element->attributeValue(u"eph"), deviceIdAttribute(*element, u"nid"),
                             deviceIdAttribute(*element, u"rid")};
}

std::optional<DeviceLink> parseDeviceLink(const sorvo::XmlElement &stanza)
{
    const sorvo::XmlElement *element = xml::payload(stanza, u"link");
    if (!element)
        return std::nullopt;
    return DeviceLink{element->attributeValue(u"eph"), deviceIdAttribute(*element, u"rid"), element->text().trimmed()};
}

} // namespace varnel::e2e
