#pragma once
// Media encryption (a file's bytes sealed under a fresh key before upload) and the safety
// number (two account keys as twelve five-digit groups that two people compare).

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace varnel::e2e {

struct E2eEncryptedMedia {
    QByteArray ciphertext; // AES-256-GCM ciphertext followed by the 16-byte tag
    QString keyB64;
    QString nonceB64;
    QString sha256B64; // digest of the whole blob, tag included
    qint64 plaintextSize = 0;
};

// Both run off the main thread; failures come back through the awaited task.
QCoro::Task<E2eEncryptedMedia> encryptMedia(QByteArray bytes);
QCoro::Task<QByteArray> decryptMedia(QByteArray blob, QString keyB64, QString nonceB64);

// The synchronous cores, for callers already off the main thread.
E2eEncryptedMedia encryptMediaSync(const QByteArray &bytes);
QByteArray decryptMediaSync(const QByteArray &blob, const QString &keyB64, const QString &nonceB64);

// "ddddd ddddd ... ddddd" (12 groups), the same for (a, b) and (b, a).
QString safetyNumber(const QString &keyA, const QString &keyB);

} // namespace varnel::e2e
