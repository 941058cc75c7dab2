#pragma once
// The device-link channel: a QR offer with one side's ephemeral X25519 key and a salt, the
// channel key both sides derive from it, and the link payload (account keys, backup version,
// history tail) sealed under that key.

#include "varnel/e2e/e2e_crypto.h"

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

} // namespace varnel::e2e
