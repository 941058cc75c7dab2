#pragma once
// The history backup blob: the chat backup JSON sealed under the account's backup key, with
// its version bound into the cipher, and the chunking of its text for upload.

#include <QCoroTask>
#include <QString>

namespace varnel::e2e {

struct E2eOpenedBackup {
    QString payloadJson;
    qint64 version = 0;
};

// Why a history restore (or the device link that ends in one) failed; the order is fixed.
enum class E2eLinkFailure { none, decrypt, stale, noBackup };
// "E2eLinkFailure." and the value's name.
QString toString(E2eLinkFailure failure);

// What a restore of the server's history backup gave: the rows imported, 0 unless failure is none.
struct E2eRestoreResult {
    E2eLinkFailure failure = E2eLinkFailure::none;
    int rows = 0;
    bool operator==(const E2eRestoreResult &) const = default;
};

namespace backup {
constexpr qsizetype kChunkSize = 32768; // characters of the blob text
constexpr int kVersionSize = 8;
constexpr int kMinBlobSize = kVersionSize + 12 + 16;

// ceil(length / kChunkSize); a blob of at most one chunk goes up whole.
qsizetype chunkCount(qsizetype blobLength);
// The characters of chunk seq (counted from 0).
QString chunk(const QString &blob, qsizetype seq);
} // namespace backup

QString sealBackupSync(const QString &bk, const QString &payloadJson, qint64 version);
// The same for a payload already in UTF-8, the blob's base64 text as Latin-1 bytes: a long
// history's blob is tens of megabytes, twice that as a QString.
QByteArray sealBackupUtf8Sync(const QString &bk, const QByteArray &payloadUtf8, qint64 version);
E2eOpenedBackup openBackupSync(const QString &bk, const QString &blob);
// The same for the blob's text as Latin-1 bytes, giving the payload in UTF-8 as it was sealed
// (a long history's payload is tens of megabytes, twice that as a QString); the text is let go
// of as soon as it is decoded.
struct E2eOpenedBackupUtf8 {
    QByteArray payloadUtf8;
    qint64 version = 0;
};
E2eOpenedBackupUtf8 openBackupUtf8Sync(QString bk, QByteArray text);

// Off the main thread. openBackupUtf8 throws E2eFormatError for a short blob or bad UTF-8 and
// E2eAuthError for a wrong key or a changed blob (its version bytes included).
QCoro::Task<QByteArray> sealBackupUtf8(QString bk, QByteArray payloadUtf8, qint64 version);
QCoro::Task<E2eOpenedBackupUtf8> openBackupUtf8(QString bk, QByteArray text);

} // namespace varnel::e2e
