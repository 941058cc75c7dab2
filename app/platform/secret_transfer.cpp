/*
 * Holds one side of a Diffie-Hellman exchange and encrypts single secrets with the key it yields.
 * The constructor draws the private exponent and fills the public value; agree() then turns a
 * peer's public value into a 16-byte key, which the caller passes to sealSecret() and
 * openSecret(). Those two functions share no state with the key object. A libcrypto failure is
 * reported as an empty public value or nullopt.
 */
#include "varnel/platform/secret_transfer.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>

namespace varnel {

namespace {

// 1024 bits / 8 = 128 bytes, the fixed width of the shared value fed to the key derivation.
constexpr int kPrimeBytes = 128;
constexpr int kKeyBytes = 16;
constexpr int kBlockBytes = 16;

// Zeroes the number before freeing it, so the private exponent and the shared value leave no copy
// in released memory on any return path.
struct BnFree {
    void operator()(BIGNUM *n) const { BN_clear_free(n); }
};
struct CtxFree {
    void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};
struct CipherFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Returns exactly kKeyBytes bytes, or an empty array if any step fails; agree() tests for the
// empty case.
QByteArray hkdfSha256(const unsigned char *ikm, int size)
{
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    QByteArray key(kKeyBytes, '\0');
    // In and out: the buffer's capacity before the derive call, the number of bytes written after
    // it.
    size_t length = kKeyBytes;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), ikm, size) <= 0 ||
        EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char *>(key.data()), &length) <= 0 ||
        length != size_t(kKeyBytes))
        return {};
    return key;
}

} // namespace

// Owns both numbers. A null priv means key generation did not finish, and agree() then refuses to
// work.
struct SecretTransferKeys::Private {
    ~Private()
    {
        BN_free(p);
        BN_clear_free(priv);
    }
    BIGNUM *p = nullptr;
    BIGNUM *priv = nullptr;
};

// Each early return leaves priv null and public_ empty, so a failed object can still be destroyed
// and queried.
SecretTransferKeys::SecretTransferKeys() : d_(new Private)
{
    d_->p = BN_get_rfc2409_prime_1024(nullptr);
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    Bn two(BN_new());
    // Becomes p - 3, the exclusive upper bound of the random draw. With p = 23 the bound is 20,
    // the draw gives 0 to 19, and adding 2 gives 2 to 21, which is p - 2.
    Bn limit(BN_new());
    Bn priv(BN_secure_new());
    Bn pub(BN_new());
    if (!d_->p || !ctx || !two || !limit || !priv || !pub || !BN_set_word(two.get(), 2))
        return;
    // A private exponent in [2, p - 2].
    if (!BN_sub(limit.get(), d_->p, two.get()) || !BN_sub_word(limit.get(), 1) ||
        !BN_priv_rand_range(priv.get(), limit.get()) || !BN_add_word(priv.get(), 2))
        return;
    // Must be set before the exponentiation: it selects the constant-time path, so timing does not
    // depend on the secret exponent.
    BN_set_flags(priv.get(), BN_FLG_CONSTTIME);
    if (!BN_mod_exp(pub.get(), two.get(), priv.get(), d_->p, ctx.get()))
        return;
    // Ownership moves to d_ only once the public value has been computed.
    d_->priv = priv.release();
    // BN_num_bytes leaves out leading zero bytes, so the public value can be shorter than 128
    // bytes.
    public_.resize(BN_num_bytes(pub.get()));
    BN_bn2bin(pub.get(), reinterpret_cast<unsigned char *>(public_.data()));
}

SecretTransferKeys::~SecretTransferKeys()
{
    delete d_;
}

std::optional<QByteArray> SecretTransferKeys::agree(const QByteArray &peerPublic) const
{
    if (!d_->priv)
        return std::nullopt;
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    Bn peer(
        BN_bin2bn(reinterpret_cast<const unsigned char *>(peerPublic.constData()), int(peerPublic.size()), nullptr));
    Bn top(BN_dup(d_->p));
    Bn shared(BN_secure_new());
    if (!ctx || !peer || !top || !shared || !BN_sub_word(top.get(), 1))
        return std::nullopt;
    // 1 < peer < p - 1: anything else gives a value an observer knows.
    if (BN_cmp(peer.get(), BN_value_one()) <= 0 || BN_cmp(peer.get(), top.get()) >= 0)
        return std::nullopt;
    if (!BN_mod_exp(shared.get(), peer.get(), d_->priv, d_->p, ctx.get()))
        return std::nullopt;
    // Padding to full width matters: a shared value with a zero top byte would otherwise give 127
    // bytes, and the two sides would derive different keys.
    unsigned char ikm[kPrimeBytes];
    if (BN_bn2binpad(shared.get(), ikm, kPrimeBytes) != kPrimeBytes)
        return std::nullopt;
    QByteArray key = hkdfSha256(ikm, kPrimeBytes);
    OPENSSL_cleanse(ikm, sizeof ikm);
    if (key.isEmpty())
        return std::nullopt;
    return key;
}

std::optional<SealedSecret> sealSecret(const QByteArray &key, const QByteArray &plainText)
{
    // OpenSSL gets only a pointer to the key and reads 16 bytes from it, so the length has to be
    // checked here.
    if (key.size() != kKeyBytes)
        return std::nullopt;
    SealedSecret sealed;
    sealed.iv.resize(kBlockBytes);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(sealed.iv.data()), kBlockBytes) != 1)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    // Padding adds 1 to 16 bytes, so one extra block is enough: 16 bytes of text become 32, and 5
    // bytes become 16 in a 21-byte buffer that is trimmed below.
    sealed.cipherText.resize(plainText.size() + kBlockBytes);
    int written = 0;
    int last = 0;
    auto *out = reinterpret_cast<unsigned char *>(sealed.cipherText.data());
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                           reinterpret_cast<const unsigned char *>(key.constData()),
                           reinterpret_cast<const unsigned char *>(sealed.iv.constData())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out, &written, reinterpret_cast<const unsigned char *>(plainText.constData()),
                          int(plainText.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + written, &last) != 1)
        return std::nullopt;
    sealed.cipherText.resize(written + last);
    return sealed;
}

std::optional<QByteArray> openSecret(const QByteArray &key, const QByteArray &iv, const QByteArray &cipherText)
{
    // Padded CBC output is at least one block and a whole number of blocks; other lengths are
    // rejected before decrypting.
    if (key.size() != kKeyBytes || iv.size() != kBlockBytes || cipherText.isEmpty() ||
        cipherText.size() % kBlockBytes != 0)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    QByteArray plain(cipherText.size(), '\0');
    int written = 0;
    int last = 0;
    auto *out = reinterpret_cast<unsigned char *>(plain.data());
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                           reinterpret_cast<const unsigned char *>(key.constData()),
                           reinterpret_cast<const unsigned char *>(iv.constData())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out, &written, reinterpret_cast<const unsigned char *>(cipherText.constData()),
                          int(cipherText.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + written, &last) != 1) {
        // Earlier blocks may already be decrypted in the buffer when the padding check fails, so
        // it is wiped before returning.
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        return std::nullopt;
    }
    // Drops the padding: 32 bytes of cipher text leave between 16 and 31 bytes of plain text.
    plain.resize(written + last);
    return plain;
}

} // namespace varnel
