#include "varnel/e2e/e2e_secret_storage.h"

#include "varnel/e2e/e2e_crypto.h"
#include "varnel/e2e/e2e_errors.h"
#include "varnel/e2e/e2e_json.h"

#include "varnel/e2e/e2e_jobs.h"
#include <QStringList>

namespace varnel::e2e {

using namespace secretStorage;

E2eAccountKeys newAccountKeys()
{
    const crypto::Ed25519KeyPair msk = crypto::ed25519Generate();
    return {crypto::toBase64(msk.publicKey), crypto::toBase64(msk.seed), crypto::toBase64(crypto::randomBytes(32))};
}

QString generateRecoveryPhrase()
{
    const QByteArray random = crypto::randomBytes(24);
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
    return crypto::argon2id(phrase.toUtf8(), salt, kArgonIterations, kArgonMemoryKiB, kArgonParallelism, 32);
}

QString sealSecretStorageSync(const E2eAccountKeys &keys, const QString &phrase)
{
    const QByteArray salt = crypto::randomBytes(kSaltSize);
    const QByteArray key = deriveRecoveryKeySync(phrase, salt);
    const QByteArray plaintext = json::orderedObject({{"msk", keys.msk}, {"msk_pub", keys.mskPub}, {"bk", keys.bk}});
    const QByteArray nonce = crypto::randomBytes(crypto::kGcmNonceSize);
    return crypto::toBase64(salt + nonce + crypto::aesGcmSeal(key, nonce, plaintext));
}

E2eAccountKeys openSecretStorageSync(const QString &phrase, const QString &blob)
{
    const QByteArray bytes = crypto::fromBase64(blob.trimmed(), "secret storage blob");
    if (bytes.size() < kMinBlobSize)
        throw E2eFormatError(QStringLiteral("E2E: secret storage blob too short"));
    const QByteArray salt = bytes.left(kSaltSize);
    const QByteArray nonce = bytes.mid(kSaltSize, crypto::kGcmNonceSize);
    const QByteArray sealed = bytes.mid(kSaltSize + crypto::kGcmNonceSize);
    const QByteArray plaintext = crypto::aesGcmOpen(deriveRecoveryKeySync(phrase, salt), nonce, sealed);
    const QJsonObject object = json::parseObject(plaintext, "secret storage");
    return {json::requireString(object, "msk_pub"), json::requireString(object, "msk"),
            json::requireString(object, "bk")};
}

QCoro::Task<QByteArray> deriveRecoveryKey(QString phrase, QByteArray salt)
{
    return jobs::run(&deriveRecoveryKeySync, std::move(phrase), std::move(salt));
}

QCoro::Task<QString> sealSecretStorage(E2eAccountKeys keys, QString phrase)
{
    return jobs::run(&sealSecretStorageSync, std::move(keys), std::move(phrase));
}

QCoro::Task<E2eAccountKeys> openSecretStorage(QString phrase, QString blob)
{
    return jobs::run(&openSecretStorageSync, std::move(phrase), std::move(blob));
}

} // namespace varnel::e2e
