#include "varnel/e2e/e2e_secret_storage.h"

#include "varnel/e2e/e2e_crypto.h"
#include "varnel/e2e/e2e_errors.h"
#include "varnel/e2e/e2e_json.h"

#include "varnel/e2e/e2e_jobs.h"
#include <QStringList>

using namespace e2e_secret_storage;

E2eAccountKeys newAccountKeys()
{
    const e2e_crypto::Ed25519KeyPair msk = e2e_crypto::ed25519Generate();
    return {e2e_crypto::toBase64(msk.publicKey), e2e_crypto::toBase64(msk.seed),
            e2e_crypto::toBase64(e2e_crypto::randomBytes(32))};
}

QString generateRecoveryPhrase()
{
    const QByteArray random = e2e_crypto::randomBytes(24);
    QStringList groups;
    for (int g = 0; g < 6; ++g) {
        QString group;
        for (int i = 0; i < 4; ++i)
            group.append(QLatin1Char(kPhraseAlphabet[quint8(random[g * 4 + i]) % 32]));
        groups.append(group);
    }
    return groups.join(QLatin1Char('-'));
}

QByteArray deriveRecoveryKeySync(const QString &phrase, const QByteArray &salt)
{
    return e2e_crypto::argon2id(phrase.toUtf8(), salt, kArgonIterations, kArgonMemoryKiB, kArgonParallelism, 32);
}

QString sealSecretStorageSync(const E2eAccountKeys &keys, const QString &phrase)
{
    const QByteArray salt = e2e_crypto::randomBytes(kSaltSize);
    const QByteArray key = deriveRecoveryKeySync(phrase, salt);
    const QByteArray plaintext =
        e2e_json::orderedObject({{"msk", keys.msk}, {"msk_pub", keys.mskPub}, {"bk", keys.bk}});
    const QByteArray nonce = e2e_crypto::randomBytes(e2e_crypto::kGcmNonceSize);
    return e2e_crypto::toBase64(salt + nonce + e2e_crypto::aesGcmSeal(key, nonce, plaintext));
}

E2eAccountKeys openSecretStorageSync(const QString &phrase, const QString &blob)
{
    const QByteArray bytes = e2e_crypto::fromBase64(blob.trimmed(), "secret storage blob");
    if (bytes.size() < kMinBlobSize)
        throw E2eFormatError(QStringLiteral("E2E: secret storage blob too short"));
    const QByteArray salt = bytes.left(kSaltSize);
    const QByteArray nonce = bytes.mid(kSaltSize, e2e_crypto::kGcmNonceSize);
    const QByteArray sealed = bytes.mid(kSaltSize + e2e_crypto::kGcmNonceSize);
    const QByteArray plaintext = e2e_crypto::aesGcmOpen(deriveRecoveryKeySync(phrase, salt), nonce, sealed);
    const QJsonObject object = e2e_json::parseObject(plaintext, "secret storage");
    return {e2e_json::requireString(object, "msk_pub"), e2e_json::requireString(object, "msk"),
            e2e_json::requireString(object, "bk")};
}

QCoro::Task<QByteArray> deriveRecoveryKey(QString phrase, QByteArray salt)
{
    return e2e_jobs::run(&deriveRecoveryKeySync, std::move(phrase), std::move(salt));
}

QCoro::Task<QString> sealSecretStorage(E2eAccountKeys keys, QString phrase)
{
    return e2e_jobs::run(&sealSecretStorageSync, std::move(keys), std::move(phrase));
}

QCoro::Task<E2eAccountKeys> openSecretStorage(QString phrase, QString blob)
{
    return e2e_jobs::run(&openSecretStorageSync, std::move(phrase), std::move(blob));
}
