#include "varnel/e2e/e2e_media.h"

#include "varnel/e2e/e2e_crypto.h"
#include "varnel/e2e/e2e_errors.h"

#include "varnel_e2e_labels.h"

#include "varnel/e2e/e2e_jobs.h"
#include <QStringList>

E2eEncryptedMedia encryptMediaSync(const QByteArray &bytes)
{
    const QByteArray key = e2e_crypto::randomBytes(32);
    const QByteArray nonce = e2e_crypto::randomBytes(e2e_crypto::kGcmNonceSize);
    E2eEncryptedMedia media;
    media.ciphertext = e2e_crypto::aesGcmSeal(key, nonce, bytes);
    media.keyB64 = e2e_crypto::toBase64(key);
    media.nonceB64 = e2e_crypto::toBase64(nonce);
    media.sha256B64 = e2e_crypto::toBase64(e2e_crypto::sha256(media.ciphertext));
    media.plaintextSize = bytes.size();
    return media;
}

QByteArray decryptMediaSync(const QByteArray &blob, const QString &keyB64, const QString &nonceB64)
{
    if (blob.size() < e2e_crypto::kGcmTagSize)
        throw E2eFormatError(QStringLiteral("E2E: media blob too short"));
    const QByteArray nonce = e2e_crypto::fromBase64(nonceB64, "media nonce");
    const QByteArray key = e2e_crypto::fromBase64(keyB64, "media key");
    return e2e_crypto::aesGcmOpen(key, nonce, blob);
}

QCoro::Task<E2eEncryptedMedia> encryptMedia(QByteArray bytes)
{
    return e2e_jobs::run(&encryptMediaSync, std::move(bytes));
}

QCoro::Task<QByteArray> decryptMedia(QByteArray blob, QString keyB64, QString nonceB64)
{
    return e2e_jobs::run(&decryptMediaSync, std::move(blob), std::move(keyB64), std::move(nonceB64));
}

QString safetyNumber(const QString &keyA, const QString &keyB)
{
    // QString orders by UTF-16 code unit, as the number requires.
    const QString &low = keyA < keyB ? keyA : keyB;
    const QString &high = keyA < keyB ? keyB : keyA;
    const QString input = QStringLiteral(VARNEL_E2E_SAFETY_NUMBER_LABEL "\n") + low + QLatin1Char('\n') + high;
    const QByteArray digest = e2e_crypto::sha512(input.toUtf8());
    QStringList groups;
    for (int g = 0; g < 12; ++g) {
        quint64 value = 0;
        for (int i = 0; i < 5; ++i)
            value = (value << 8) | quint8(digest[5 * g + i]);
        groups.append(QStringLiteral("%1").arg(value % 100000, 5, 10, QLatin1Char('0')));
    }
    return groups.join(QLatin1Char(' '));
}
