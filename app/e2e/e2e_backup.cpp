/*
 * Seals and opens the history backup blob and cuts its text into chunks. Under the base64, a blob
 * is the 8-byte version, the nonce and the sealed payload, and the version is also given to the
 * cipher as associated data. The QString functions wrap the UTF-8 ones, and the coroutines hand
 * the UTF-8 ones to jobs::run().
 */
#include "varnel/e2e/e2e_backup.h"

#include "varnel/e2e/e2e_crypto.h"
#include "varnel/e2e/e2e_errors.h"

#include "varnel/e2e/e2e_jobs.h"
#include <QStringDecoder>
#include <QtEndian>

namespace varnel::e2e {

QString toString(E2eLinkFailure failure)
{
    switch (failure) {
    case E2eLinkFailure::none:
        return QStringLiteral("E2eLinkFailure.none");
    case E2eLinkFailure::decrypt:
        return QStringLiteral("E2eLinkFailure.decrypt");
    case E2eLinkFailure::stale:
        return QStringLiteral("E2eLinkFailure.stale");
    case E2eLinkFailure::noBackup:
        return QStringLiteral("E2eLinkFailure.noBackup");
    }
    // Reached only by a value outside the enum, such as one cast from an integer.
    return QString();
}

namespace backup {

qsizetype chunkCount(qsizetype blobLength)
{
    // Rounds up without floating point: 32768 characters give 1 chunk, 32769 give 2, and an empty
    // blob gives 0.
    return (blobLength + kChunkSize - 1) / kChunkSize;
}

QString chunk(const QString &blob, qsizetype seq)
{
    // mid() stops at the end of the text, so the last chunk may be shorter: for 40000 characters,
    // chunk 1 holds 7232.
    return blob.mid(seq * kChunkSize, kChunkSize);
}

} // namespace backup

namespace {

QByteArray versionBytes(qint64 version)
{
    QByteArray out(backup::kVersionSize, '\0');
    // A fixed byte order keeps blobs readable across machines: version 258 becomes six zero bytes,
    // then 1 and 2.
    qToBigEndian<qint64>(version, out.data());
    return out;
}

} // namespace

QString sealBackupSync(const QString &bk, const QString &payloadJson, qint64 version)
{
    return QString::fromLatin1(sealBackupUtf8Sync(bk, payloadJson.toUtf8(), version));
}

QByteArray sealBackupUtf8Sync(const QString &bk, const QByteArray &payloadUtf8, qint64 version)
{
    const QByteArray key = crypto::fromBase64(bk.trimmed(), "backup key");
    const QByteArray header = versionBytes(version);
    // Drawn anew for each sealing, because GCM loses its protection when a nonce repeats under one
    // key.
    const QByteArray nonce = crypto::randomBytes(crypto::kGcmNonceSize);
    // A long history is tens of megabytes at every step: the header and the ciphertext share one
    // buffer, which goes as soon as its text holds it.
    const QByteArray blob = crypto::aesGcmSeal(key, nonce, payloadUtf8, header, header + nonce);
    return crypto::toBase64Latin1(blob);
}

E2eOpenedBackup openBackupSync(const QString &bk, const QString &blob)
{
    const E2eOpenedBackupUtf8 opened = openBackupUtf8Sync(bk, blob.trimmed().toLatin1());
    // Stateless makes a character cut off at the end count as an error, and ConvertInitialBom
    // keeps a leading byte order mark instead of dropping it.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString payload = decoder(opened.payloadUtf8);
    if (decoder.hasError())
        throw E2eFormatError(QStringLiteral("E2E: backup payload is not valid UTF-8"));
    return {payload, opened.version};
}

E2eOpenedBackupUtf8 openBackupUtf8Sync(QString bk, QByteArray text)
{
    QByteArray bytes = crypto::fromBase64Latin1(QByteArrayView(text).trimmed(), "backup blob");
    text = QByteArray();
    // Guarantees that the header, the nonce and the offset below lie within the bytes.
    if (bytes.size() < backup::kMinBlobSize)
        throw E2eFormatError(QStringLiteral("E2E: backup blob too short"));
    const QByteArray header = bytes.left(backup::kVersionSize);
    const QByteArray nonce = bytes.mid(backup::kVersionSize, crypto::kGcmNonceSize);
    // The ciphertext is read where it lies rather than copied.
    const qsizetype offset = backup::kVersionSize + crypto::kGcmNonceSize;
    // This array does not own its data: bytes must stay alive and unchanged until aesGcmOpen()
    // returns.
    const QByteArray sealed = QByteArray::fromRawData(bytes.constData() + offset, bytes.size() - offset);
    const QByteArray key = crypto::fromBase64(bk.trimmed(), "backup key");
    E2eOpenedBackupUtf8 opened;
    opened.payloadUtf8 = crypto::aesGcmOpen(key, nonce, sealed, header);
    // Read after the opening, which throws if the version bytes were changed.
    opened.version = qFromBigEndian<qint64>(header.constData());
    return opened;
}

QCoro::Task<QByteArray> sealBackupUtf8(QString bk, QByteArray payloadUtf8, qint64 version)
{
    return jobs::run(&sealBackupUtf8Sync, std::move(bk), std::move(payloadUtf8), version);
}

QCoro::Task<E2eOpenedBackupUtf8> openBackupUtf8(QString bk, QByteArray text)
{
    return jobs::run(&openBackupUtf8Sync, std::move(bk), std::move(text));
}

} // namespace varnel::e2e
