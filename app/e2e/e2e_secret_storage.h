#pragma once
// The account keys (master signing key and backup key), the recovery phrase, the key derived
// from it, and the secret-storage blob that keeps the account keys sealed under the phrase.

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace varnel::e2e {

struct E2eAccountKeys {
    QString mskPub; // base64 of the 32-byte Ed25519 public key
    QString msk;    // base64 of the 32-byte Ed25519 private seed
    QString bk;     // base64 of the 32-byte backup key
    bool operator==(const E2eAccountKeys &) const = default;
};

namespace secretStorage {
// Argon2id cost of the recovery key. Every device must use these values: the blob carries
// only the salt.
constexpr quint32 kArgonParallelism = 2;
constexpr quint32 kArgonMemoryKiB = 32768;
constexpr quint32 kArgonIterations = 3;
constexpr int kSaltSize = 16;
constexpr int kMinBlobSize = kSaltSize + 12 + 16;
// Crockford's base32 alphabet: no I, L, O or U.
inline constexpr char kPhraseAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
} // namespace secretStorage

E2eAccountKeys newAccountKeys();
// Six groups of four characters of the alphabet, joined by "-" (120 random bits).
QString generateRecoveryPhrase();

QByteArray deriveRecoveryKeySync(const QString &phrase, const QByteArray &salt);

// The derivation runs off the calling thread (Argon2id takes a noticeable fraction of a second);
// sealing and opening derive through it and do the rest where they were called.
QCoro::Task<QByteArray> deriveRecoveryKey(QString phrase, QByteArray salt);
QCoro::Task<QString> sealSecretStorage(E2eAccountKeys keys, QString phrase);
// Throws E2eFormatError for a short or damaged blob, E2eAuthError for a wrong phrase.
QCoro::Task<E2eAccountKeys> openSecretStorage(QString phrase, QString blob);

} // namespace varnel::e2e
