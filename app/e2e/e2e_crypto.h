#pragma once
// The primitives of the encryption layer's own formats, all from OpenSSL 3 (Argon2id from
// libargon2). Sealed blobs are AES-256-GCM with the 16-byte tag after the ciphertext.
// Secret keys are decoded by the constant-time base64 code that the native library uses too.

#include <QByteArray>
#include <QString>

namespace varnel::e2e::crypto {

constexpr int kGcmNonceSize = 12;
constexpr int kGcmTagSize = 16;

QByteArray randomBytes(int size);

// prefix || ciphertext || tag (the prefix is copied as it is: a header a large blob carries
// before its ciphertext, written without a second copy of the whole)
QByteArray aesGcmSeal(const QByteArray &key, const QByteArray &nonce, const QByteArray &plaintext,
                      const QByteArray &associatedData = {}, const QByteArray &prefix = {});
// sealed = ciphertext || tag; throws E2eAuthError when the tag does not match.
QByteArray aesGcmOpen(const QByteArray &key, const QByteArray &nonce, const QByteArray &sealed,
                      const QByteArray &associatedData = {});

QByteArray sha256(const QByteArray &data);
QByteArray sha512(const QByteArray &data);
QByteArray hkdfSha256(const QByteArray &inputKey, const QByteArray &salt, const QByteArray &info, int length);

struct Ed25519KeyPair {
    QByteArray publicKey; // 32 bytes
    QByteArray seed;      // 32 bytes, the private key
};
Ed25519KeyPair ed25519Generate();
// Refuses a seed whose public key is not publicKey, so a mixed-up pair never signs.
QByteArray ed25519Sign(const QByteArray &seed, const QByteArray &publicKey, const QByteArray &message);
// Strict RFC 8032 verification; anything malformed is simply not valid.
bool ed25519Verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);

struct X25519KeyPair {
    QByteArray privateKey; // 32 bytes
    QByteArray publicKey;  // 32 bytes
};
X25519KeyPair x25519Generate();
QByteArray x25519SharedSecret(const QByteArray &privateKey, const QByteArray &peerPublicKey);

// Argon2id version 1.3 (RFC 9106).
QByteArray argon2id(const QByteArray &password, const QByteArray &salt, quint32 iterations, quint32 memoryKiB,
                    quint32 parallelism, int length, const QByteArray &secret = {},
                    const QByteArray &associatedData = {});

// Standard alphabet, padded. Encoded kBase64Piece bytes at a time.
inline constexpr qsizetype kBase64Piece = 3 * 16384;
QString toBase64(const QByteArray &bytes);
// The same text as Latin-1 bytes, half the size of a QString: for blobs of many megabytes.
QByteArray toBase64Latin1(const QByteArray &bytes);
// Strict decoding of the standard alphabet (padded or not); throws E2eFormatError naming what.
QByteArray fromBase64(const QString &text, const char *what);
// The same for a text held as Latin-1 bytes.
QByteArray fromBase64Latin1(QByteArrayView text, const char *what);

} // namespace varnel::e2e::crypto
