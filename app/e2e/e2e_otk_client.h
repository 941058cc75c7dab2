#pragma once
// One-time keys on the server: uploading this device's signed keys and claiming one key per
// device that a session is to be started with.

#include "varnel/e2e/e2e_xml.h"

#include <QList>

namespace varnel::e2e {

struct E2eOtkUpload {
    QString id;
    QString key;
    QString sig; // the device's Ed25519 signature over the key text
};

struct E2eOtkDevice {
    QString jid; // owner's bare JID
    QString rid; // device id in decimal
};

struct E2eClaimedKey {
    bool fallback = false;
    QString id;
    QString jid;
    QString key; // trimmed
    QString rid;
    QString sig;
    bool operator==(const E2eClaimedKey &) const = default;
};

QString otkUploadIq(const QString &id, const QList<E2eOtkUpload> &keys, const QString &rid, const QString &to);
QString otkClaimIq(const QString &id, const QList<E2eOtkDevice> &devices, const QString &to);
// The otk-count payload's "remaining"; 0 when absent or not a number.
qint64 parseOtkCount(const sorvo::XmlElement &reply);
// The keys of the otk-keys payload in document order; keys marked missing are left out.
QList<E2eClaimedKey> parseOtkClaimResult(const sorvo::XmlElement &reply);

class E2eOtkClient {
public:
    explicit E2eOtkClient(E2eRawIq rawIq) : rawIq_(std::move(rawIq)) {}

    // The server's remaining count, 0 when the reply lacks it, -1 when no reply came.
    QCoro::Task<qint64> upload(QString id, QList<E2eOtkUpload> keys, QString rid, QString to);
    // Empty when no reply came.
    QCoro::Task<QList<E2eClaimedKey>> claim(QString id, QList<E2eOtkDevice> devices, QString to);

private:
    E2eRawIq rawIq_;
};

} // namespace varnel::e2e
