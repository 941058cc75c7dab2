#pragma once
// The device-link channel: a QR offer with one side's ephemeral X25519 key and a salt, the
// channel key both sides derive from it, and the link payload (account keys, backup version,
// history tail) sealed under that key, and the two messages that carry the channel between the
// devices of one account.
//
// The salt is what proves that a device saw the QR code: each side derives the channel key with
// the salt of the offer it showed or scanned, and no message carries it. Anyone who can send as
// the account may answer an offer with an ephemeral key of their own, but without the salt the
// payload sealed for them does not open.

#include "varnel/e2e/e2e_crypto.h"

#include "sorvo/xml/xml_element.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace varnel::e2e {

struct LinkingEphemeral {
    crypto::X25519KeyPair keyPair;
    QByteArray salt; // 32 bytes
};

struct LinkingOffer {
    qint64 rid = 0;
    QString c;   // offering device's Curve25519 identity key
    QString e;   // offering device's Ed25519 identity key
    QString eph; // base64 of the ephemeral X25519 public key
    QString s;   // base64 of the 32-byte salt
    bool operator==(const LinkingOffer &) const = default;

    // base64url (padded) of {"v":1,"rid":..,"c":..,"e":..,"eph":..,"s":..}
    QString toQrPayload() const;
    // Throws E2eFormatError for bad base64url, UTF-8 or JSON and E2eTypeError for a missing
    // or mistyped member. "v" is not read.
    static LinkingOffer fromQrPayload(const QString &text);
};

struct E2eLinkPayload {
    QString backupKeyB64;
    qint64 backupVersion = 0;
    std::optional<QString> historyJson;
    QString mskPublicB64;
    QString mskSecretB64;
};

LinkingEphemeral newLinkingEphemeral();
// HKDF-SHA256 over the X25519 secret, salted with the offer's salt, the link label as info.
QByteArray deriveLinkingChannelKey(const LinkingEphemeral &ephemeral, const QString &salt, const QString &peerEph);

QString sealLinkingPayloadSync(const QByteArray &channelKey, const QString &backupKeyB64, qint64 backupVersion,
                               const std::optional<QString> &historyJson, const QString &mskPublicB64,
                               const QString &mskSecretB64);
E2eLinkPayload openLinkingPayloadSync(const QByteArray &channelKey, const QString &sealed);

QCoro::Task<QString> sealLinkingPayload(QByteArray channelKey, QString backupKeyB64, qint64 backupVersion,
                                        std::optional<QString> historyJson, QString mskPublicB64, QString mskSecretB64);
QCoro::Task<E2eLinkPayload> openLinkingPayload(QByteArray channelKey, QString sealed);

// ---- the link messages: chat messages to the account's own bare JID --------------------------

// `link-request`, from the device that scanned an offer to the device that showed it.
struct DeviceLinkRequest {
    QString eph;               // the scanning side's ephemeral public key, base64
    std::optional<qint64> nid; // the scanning (new) device
    std::optional<qint64> rid; // the device that showed the offer
    bool operator==(const DeviceLinkRequest &) const = default;
};

// `link`, from the device with the account keys to the new device. A `secret` attribute that an
// older sender adds is not read: the salt comes from the QR code only.
struct DeviceLink {
    QString eph;               // the sending side's ephemeral public key, base64
    std::optional<qint64> rid; // the new device
    QString sealed;            // the sealed payload, trimmed
    bool operator==(const DeviceLink &) const = default;
};

// <message to="BARE" type="chat" id="ID"><link-request xmlns=".." rid=".." nid=".." eph=".."/></message>
QString deviceLinkRequestMessage(const QString &ownBareJid, const QString &id, qint64 rid, qint64 nid,
                                 const QString &eph);
// <message to="BARE" type="chat" id="ID"><link xmlns=".." rid=".." eph="..">SEALED</link></message>
QString deviceLinkMessage(const QString &ownBareJid, const QString &id, qint64 rid, const QString &eph,
                          const QString &sealed);
// The first `link-request` / `link` child of a message stanza in the encryption namespace (its
// own or inherited); none when there is none. Device ids that are absent or not decimal read as
// none.
std::optional<DeviceLinkRequest> parseDeviceLinkRequest(const sorvo::XmlElement &stanza);
std::optional<DeviceLink> parseDeviceLink(const sorvo::XmlElement &stanza);

} // namespace varnel::e2e
