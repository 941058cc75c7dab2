/*
 * Encrypts a file's bytes for upload, decrypts them again, and turns two account keys into a
 * number for comparison. The key and nonce come back beside the ciphertext, not inside it, so the
 * caller must pass them on for decryptMediaSync. The task versions run the same synchronous
 * functions as jobs, and no state is shared between calls.
 */
#include "varnel/e2e/e2e_media.h"

#include "varnel/e2e/e2e_crypto.h"
#include "varnel/e2e/e2e_errors.h"

#include "varnel_e2e_labels.h"

#include "varnel/e2e/e2e_jobs.h"
#include <QStringList>

namespace varnel::e2e {

E2eEncryptedMedia encryptMediaSync(const QByteArray &bytes)
{
    const QByteArray key = crypto::randomBytes(32);
    const QByteArray nonce = crypto::randomBytes(crypto::kGcmNonceSize);
    E2eEncryptedMedia media;
    media.ciphertext = crypto::aesGcmSeal(key, nonce, bytes);
    media.keyB64 = crypto::toBase64(key);
    media.nonceB64 = crypto::toBase64(nonce);
    // Hashing the ciphertext, not the file, lets the blob be checked without the key.
    media.sha256B64 = crypto::toBase64(crypto::sha256(media.ciphertext));
    media.plaintextSize = bytes.size();
    return media;
}

QByteArray decryptMediaSync(const QByteArray &blob, const QString &keyB64, const QString &nonceB64)
{
    // A blob of exactly the tag size is valid: it is an encrypted empty file.
    if (blob.size() < crypto::kGcmTagSize)
        throw E2eFormatError(QStringLiteral("E2E: media blob too short"));
    const QByteArray nonce = crypto::fromBase64(nonceB64, "media nonce");
    const QByteArray key = crypto::fromBase64(keyB64, "media key");
    return crypto::aesGcmOpen(key, nonce, blob);
}

QCoro::Task<E2eEncryptedMedia> encryptMedia(QByteArray bytes)
{
    return jobs::run(&encryptMediaSync, std::move(bytes));
}

QCoro::Task<QByteArray> decryptMedia(QByteArray blob, QString keyB64, QString nonceB64)
{
    return jobs::run(&decryptMediaSync, std::move(blob), std::move(keyB64), std::move(nonceB64));
}

QString safetyNumber(const QString &keyA, const QString &keyB)
{
    // QString orders by UTF-16 code unit, as the number requires.
    const QString &low = keyA < keyB ? keyA : keyB;
    const QString &high = keyA < keyB ? keyB : keyA;
    const QString input = QStringLiteral(VARNEL_E2E_SAFETY_NUMBER_LABEL "\n") + low + QLatin1Char('\n') + high;
    const QByteArray digest = crypto::sha512(input.toUtf8());
    QStringList groups;
    for (int g = 0; g < 12; ++g) {
        // Each group reads five digest bytes as one big-endian number, so twelve groups use the
        // first 60 of the 64 bytes. Bytes 00 00 01 E2 41 make 123457, which gives "23457"; a
        // remainder of 42 is padded to "00042".
        quint64 value = 0;
        for (int i = 0; i < 5; ++i)
            value = (value << 8) | quint8(digest[5 * g + i]);
        groups.append(QStringLiteral("%1").arg(value % 100000, 5, 10, QLatin1Char('0')));
    }
    return groups.join(QLatin1Char(' '));
}

} // namespace varnel::e2e
