#pragma once
// What end-to-end encryption keeps between runs: this device's account, the identity of every
// known account, their devices and the pairwise sessions. Values are opaque to the store.

#include <QDateTime>
#include <QString>
#include <optional>

namespace varnel {

struct DeviceIdentity {
    qint64 id = 0;
    QString jid{}; // bare; unique
    qint64 deviceId = 0;
    QString accountPickleEnc{};
    QString pickleVersion{};
    bool signedByMsk = false;
    std::optional<QDateTime> fallbackKeyRotatedAt{};

    bool operator==(const DeviceIdentity &) const = default;
};

struct AccountIdentity {
    qint64 id = 0;
    QString bareJid{}; // unique
    QString mskPublic{};
    bool verified = false;
    std::optional<QDateTime> firstSeen{};
    std::optional<QDateTime> changedAt{};
    qint64 deviceListVersion = 0;

    bool operator==(const AccountIdentity &) const = default;
};

struct PeerDevice {
    qint64 id = 0;
    QString bareJid{};
    qint64 deviceId = 0;
    QString curve25519{};
    QString ed25519{};
    QString mskSignature{};
    bool active = true;
    std::optional<QDateTime> lastSeen{};

    bool operator==(const PeerDevice &) const = default;
};

struct OlmSession {
    qint64 id = 0;
    QString bareJid{};
    qint64 deviceId = 0;
    QString sessionId{}; // unique
    QString sessionPickleEnc{};
    std::optional<QDateTime> lastUsed{};
    std::optional<QDateTime> lastDecryptedAt{};
    // The pickle's version: a write with a lower one than the stored row's keeps the stored row.
    qint64 version = 0;

    bool operator==(const OlmSession &) const = default;
};

} // namespace varnel
