#pragma once
// The Secret Service's encrypted transfer, "dh-ietf1024-sha256-aes128-cbc-pkcs7": a
// Diffie-Hellman exchange in the 1024-bit MODP group of RFC 2409 (generator 2), the shared value
// padded to the prime's 128 bytes and stretched by HKDF-SHA256 (empty salt and info) into an
// AES-128 key, and each value sent as AES-128-CBC with PKCS#7 padding under a fresh IV. OpenSSL's
// libcrypto does the arithmetic. Plain functions of bytes; any thread.

#include <QByteArray>

#include <optional>

namespace varnel {

class SecretTransferKeys {
public:
    SecretTransferKeys();
    ~SecretTransferKeys();
    SecretTransferKeys(const SecretTransferKeys &) = delete;
    SecretTransferKeys &operator=(const SecretTransferKeys &) = delete;

    // Our public value, big-endian; empty when no key could be made.
    QByteArray publicValue() const { return public_; }
    // The AES key agreed with the service's public value; nullopt for a value outside the group.
    std::optional<QByteArray> agree(const QByteArray &peerPublic) const;

private:
    struct Private;
    Private *d_;
    QByteArray public_;
};

struct SealedSecret {
    QByteArray iv;
    QByteArray cipherText;
};

// Empty key: nullopt. The IV is fresh random bytes.
std::optional<SealedSecret> sealSecret(const QByteArray &key, const QByteArray &plainText);
// nullopt for a wrong key, IV or padding.
std::optional<QByteArray> openSecret(const QByteArray &key, const QByteArray &iv, const QByteArray &cipherText);

} // namespace varnel
