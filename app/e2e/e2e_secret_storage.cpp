/*
 * Creates the account keys and recovery phrase, and seals the keys under the phrase into one
 * base64 blob. Sealing draws a salt, derives a key from phrase and salt, and encrypts the keys as
 * JSON; opening takes the salt from the blob and derives the same key again. The blob is salt,
 * nonce and ciphertext with no marker between them, so a change of size or order makes stored
 * blobs unreadable.
 */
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
    // The values are matched by position and all are strings, so swapping the public key and the
    // seed would still compile.
    return {crypto::toBase64(msk.publicKey), crypto::toBase64(msk.seed), crypto::toBase64(crypto::randomBytes(32))};
}

QString generateRecoveryPhrase()
{
    const QByteArray random = crypto::randomBytes(24);
    QStringList groups;
    for (int g = 0; g < 6; ++g) {
        QString group;
        // 256 is a multiple of 32, so the remainder favours no character. Byte 45 gives 45 % 32 =
        // 13, which is "D". The cast matters because a negative char would index before the
        // alphabet.
        for (int i = 0; i < 4; ++i)
            group.append(QLatin1Char(kPhraseAlphabet[quint8(random[g * 4 + i]) % 32]));
        groups.append(group);
    }
    return groups.join(QLatin1Char('-'));
}

QByteArray deriveRecoveryKeySync(const QString &phrase, const QByteArray &salt)
{
    // The phrase is used exactly as given: different case or missing hyphens produce another key.
    return crypto::argon2id(phrase.toUtf8(), salt, kArgonIterations, kArgonMemoryKiB, kArgonParallelism, 32);
}

namespace {

QString sealUnder(const E2eAccountKeys &keys, const QByteArray &salt, const QByteArray &key)
{
    const QByteArray plaintext = json::orderedObject({{"msk", keys.msk}, {"msk_pub", keys.mskPub}, {"bk", keys.bk}});
    const QByteArray nonce = crypto::randomBytes(crypto::kGcmNonceSize);
    return crypto::toBase64(salt + nonce + crypto::aesGcmSeal(key, nonce, plaintext));
}

struct SealedBlob {
    QByteArray salt;
    QByteArray nonce;
    QByteArray sealed;
};

SealedBlob splitBlob(const QString &blob)
{
    const QByteArray bytes = crypto::fromBase64(blob.trimmed(), "secret storage blob");
    // The minimum is 16 + 12 + 16 = 44 bytes, so salt, nonce and tag are all present when the blob
    // is cut up.
    if (bytes.size() < kMinBlobSize)
        throw E2eFormatError(QStringLiteral("E2E: secret storage blob too short"));
    return {bytes.left(kSaltSize), bytes.mid(kSaltSize, crypto::kGcmNonceSize),
            bytes.mid(kSaltSize + crypto::kGcmNonceSize)};
}

E2eAccountKeys openUnder(const SealedBlob &blob, const QByteArray &key)
{
    const QByteArray plaintext = crypto::aesGcmOpen(key, blob.nonce, blob.sealed);
    const QJsonObject object = json::parseObject(plaintext, "secret storage");
    return {json::requireString(object, "msk_pub"), json::requireString(object, "msk"),
            json::requireString(object, "bk")};
}

} // namespace

QCoro::Task<QByteArray> deriveRecoveryKey(QString phrase, QByteArray salt)
{
    return jobs::run(&deriveRecoveryKeySync, std::move(phrase), std::move(salt));
}

// Only the costly derivation leaves the calling thread; sealing and opening are quick.
QCoro::Task<QString> sealSecretStorage(E2eAccountKeys keys, QString phrase)
{
    const QByteArray salt = crypto::randomBytes(kSaltSize);
    QCoro::Task<QByteArray> deriving = deriveRecoveryKey(std::move(phrase), salt);
    const QByteArray key = co_await std::move(deriving);
    co_return sealUnder(keys, salt, key);
}

QCoro::Task<E2eAccountKeys> openSecretStorage(QString phrase, QString blob)
{
    // Splitting first makes a short or damaged blob fail before the costly derivation starts.
    const SealedBlob parts = splitBlob(blob);
    QCoro::Task<QByteArray> deriving = deriveRecoveryKey(std::move(phrase), parts.salt);
    const QByteArray key = co_await std::move(deriving);
    co_return openUnder(parts, key);
}

} // namespace varnel::e2e
