#pragma once
// The key directory's documents: a signed device list per account and a signed key bundle
// per device, the canonical texts that are signed, and their signing and checking.

#include <QList>
#include <QString>

namespace varnel::e2e {

struct E2eDeviceEntry {
    qint64 rid = 0;
    QString curve25519;
    QString ed25519;
    bool operator==(const E2eDeviceEntry &) const = default;
};

struct E2eBundle {
    QString curve25519;
    QString ed25519;
    QString fallbackKeyId;
    QString fallbackKey;
    QString fallbackSignature;
    QString signature;
    bool operator==(const E2eBundle &) const = default;

    QString canonical() const;
};

struct E2eDeviceList {
    QList<E2eDeviceEntry> devices;
    QString msk;       // "" when absent
    QString signature; // "" when absent
    qint64 version = 0;
    bool operator==(const E2eDeviceList &) const = default;
};

// <devices xmlns=.. version=..><msk/><device rid=..><curve25519/><ed25519/></device>..<signature/></devices>
QString buildDeviceListXml(const QList<E2eDeviceEntry> &devices, const QString &msk, const QString &signature,
                           qint64 version);
// Throws E2eFormatError for malformed XML, "E2E: not a device list" for another root and
// "E2E: device list: rid is not decimal: ..." for a device id that is not decimal digits.
E2eDeviceList parseDeviceListXml(const QString &xml);
QString buildBundleXml(const E2eBundle &bundle, qint64 rid);

// Label, then version, msk and the devices in ascending device id, joined by line feeds.
QString canonicalDeviceList(const QList<E2eDeviceEntry> &devices, const QString &msk, qint64 version);
// Label, curve25519, ed25519, the fallback key's id, then the key, joined by line feeds.
QString canonicalBundle(const QString &curve25519, const QString &ed25519, const QString &fallbackKey,
                        const QString &fallbackKeyId);

// Base64 Ed25519 signature of the canonical list by the master signing key.
QString signDeviceList(const QList<E2eDeviceEntry> &devices, const QString &mskPub, const QString &mskSecret,
                       qint64 version);
// Whether the list is signed by the msk that it names. A bad signature is false, not an error,
// and so is a list whose msk or device keys are not strict base64 of 32 bytes each (the
// canonical text is unambiguous only for such keys); msk or signature text that is not base64
// at all throws E2eFormatError.
bool verifyDeviceList(const QList<E2eDeviceEntry> &devices, const QString &msk, const QString &signature,
                      qint64 version);

QString e2eBundleNode(qint64 rid);

} // namespace varnel::e2e
