/*
 * Wraps OpenSSL and libargon2 calls as functions on QByteArray: sealing and opening with
 * AES-256-GCM, hashing, key derivation, signing, key agreement, and base64 in both directions. No
 * state is kept between calls, and the OpenSSL objects sit in unique_ptr, so an exception on the
 * way frees them. Keys and nonces of fixed size are checked before their raw pointers reach the
 * library. Input of the wrong shape throws E2eFormatError, a tag that does not match throws
 * E2eAuthError and a failing library call mostly throws E2eError, while ed25519Verify answers
 * false instead.
 */
#include "varnel/e2e/e2e_crypto.h"

#include "varnel/e2e/e2e_errors.h"

#include "ct_base64.h"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

namespace varnel::e2e::crypto {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Read-only view: constData() does not detach, so inputs of many megabytes are not copied just to
// be read.
const unsigned char *bytes(const QByteArray &b)
{
    return reinterpret_cast<const unsigned char *>(b.constData());
}
// Writable view: data() detaches first, so writing or wiping through it cannot touch another
// QByteArray that shared the buffer. The pointer holds only until the array is resized or
// detached.
unsigned char *bytes(QByteArray &b)
{
    return reinterpret_cast<unsigned char *>(b.data());
}

[[noreturn]] void cryptoFailure(const char *what)
{
    throw E2eError(QStringLiteral("E2E: %1 failed").arg(QLatin1String(what)));
}

// OpenSSL takes the key and the nonce as bare pointers without a length, so a shorter array would
// be read past its end. Both directions call this before anything else.
void checkGcmInputs(const QByteArray &key, const QByteArray &nonce)
{
    if (key.size() != 32)
        throw E2eFormatError(QStringLiteral("E2E: AES-256-GCM key must be 32 bytes, not %1").arg(key.size()));
    if (nonce.size() != kGcmNonceSize)
        throw E2eFormatError(QStringLiteral("E2E: AES-GCM nonce must be 12 bytes, not %1").arg(nonce.size()));
}

QByteArray digest(const EVP_MD *md, const QByteArray &data)
{
    QByteArray out(EVP_MD_get_size(md), '\0');
    unsigned int size = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), bytes(out), &size, md, nullptr) != 1)
        cryptoFailure("digest");
    return out;
}

// The buffer size goes in through size and the number of bytes written comes back in it. Ed25519
// and X25519 public keys are both 32 bytes, so one helper serves both; a key type of another
// length ends in the exception.
QByteArray rawPublicKey(EVP_PKEY *key)
{
    QByteArray out(32, '\0');
    size_t size = 32;
    if (EVP_PKEY_get_raw_public_key(key, bytes(out), &size) != 1 || size != 32)
        cryptoFailure("public key export");
    return out;
}

QByteArray rawPrivateKey(EVP_PKEY *key)
{
    QByteArray out(32, '\0');
    size_t size = 32;
    if (EVP_PKEY_get_raw_private_key(key, bytes(out), &size) != 1 || size != 32)
        cryptoFailure("private key export");
    return out;
}

// Makes a fresh key pair of the given EVP_PKEY type. The raw pointer is wrapped at once on return,
// so the caller owns the key and it is freed with the PKey.
PKey generate(int type)
{
    EVP_PKEY *raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(type, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        cryptoFailure("key generation");
    return PKey(raw, &EVP_PKEY_free);
}

} // namespace

QByteArray randomBytes(int size)
{
    QByteArray out(size, '\0');
    // Size 0 gives an empty array without asking the generator. A failing generator must throw:
    // the zero-filled buffer would otherwise pass for random bytes.
    if (size > 0 && RAND_bytes(bytes(out), size) != 1)
        cryptoFailure("random source");
    return out;
}

// One buffer takes prefix, ciphertext and tag, sized up front since GCM ciphertext is as long as
// its plaintext. With a 4-byte prefix and 10 bytes of plaintext it is 30 bytes: ciphertext from 4,
// tag from 14. The prefix is not authenticated unless the caller also puts it in associatedData. A
// nonce must not be used twice with the same key, as that breaks both secrecy and authentication
// in GCM.
QByteArray aesGcmSeal(const QByteArray &key, const QByteArray &nonce, const QByteArray &plaintext,
                      const QByteArray &associatedData, const QByteArray &prefix)
{
    checkGcmInputs(key, nonce);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    const qsizetype at = prefix.size();
    QByteArray out(at + plaintext.size() + kGcmTagSize, '\0');
    std::copy(prefix.cbegin(), prefix.cend(), out.begin());
    int length = 0;
    // No nonce length is set, because 12 bytes is OpenSSL's default for GCM and checkGcmInputs has
    // already insisted on it.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1)
        cryptoFailure("AES-GCM init");
    // A null output buffer marks the bytes as associated data: authenticated, not encrypted. GCM
    // wants them before the first plaintext byte, and aesGcmOpen must be given the same ones.
    if (!associatedData.isEmpty() &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes(associatedData), int(associatedData.size())) != 1)
        cryptoFailure("AES-GCM");
    if (!plaintext.isEmpty() &&
        EVP_EncryptUpdate(ctx.get(), bytes(out) + at, &length, bytes(plaintext), int(plaintext.size())) != 1)
        cryptoFailure("AES-GCM");
    // For GCM this writes no bytes but completes the tag, so it has to come before the tag is
    // fetched.
    if (EVP_EncryptFinal_ex(ctx.get(), bytes(out) + at + plaintext.size(), &length) != 1)
        cryptoFailure("AES-GCM");
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, bytes(out) + at + plaintext.size()) != 1)
        cryptoFailure("AES-GCM tag");
    return out;
}

QByteArray aesGcmOpen(const QByteArray &key, const QByteArray &nonce, const QByteArray &sealed,
                      const QByteArray &associatedData)
{
    checkGcmInputs(key, nonce);
    // Exactly 16 bytes is allowed: that is an empty plaintext, whose tag still covers the
    // associated data. Anything shorter would make cipherSize negative.
    if (sealed.size() < kGcmTagSize)
        throw E2eFormatError(QStringLiteral("E2E: sealed data shorter than its tag"));
    const int cipherSize = int(sealed.size()) - kGcmTagSize;
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray out(cipherSize, '\0');
    QByteArray tag = sealed.right(kGcmTagSize);
    int length = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1)
        cryptoFailure("AES-GCM init");
    if (!associatedData.isEmpty() &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes(associatedData), int(associatedData.size())) != 1)
        cryptoFailure("AES-GCM");
    // The output is decrypted but not yet authenticated here. It must not leave this function
    // before the final call below has accepted the tag.
    if (cipherSize > 0 && EVP_DecryptUpdate(ctx.get(), bytes(out), &length, bytes(sealed), cipherSize) != 1)
        cryptoFailure("AES-GCM");
    // The expected tag has to be set before the final call, which does the comparison.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, bytes(tag)) != 1)
        cryptoFailure("AES-GCM tag");
    if (EVP_DecryptFinal_ex(ctx.get(), bytes(out) + cipherSize, &length) != 1) {
        // Wipes the unauthenticated plaintext before the buffer goes back to the heap.
        OPENSSL_cleanse(out.data(), size_t(out.size()));
        throw E2eAuthError(QStringLiteral("E2E: authentication failed"));
    }
    return out;
}

QByteArray sha256(const QByteArray &data)
{
    return digest(EVP_sha256(), data);
}

QByteArray sha512(const QByteArray &data)
{
    return digest(EVP_sha512(), data);
}

QByteArray hkdfSha256(const QByteArray &inputKey, const QByteArray &salt, const QByteArray &info, int length)
{
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), &EVP_KDF_free);
    // A failed fetch leaves ctx null as well, so the one check below covers both steps.
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr,
                                                                  &EVP_KDF_CTX_free);
    if (!ctx)
        cryptoFailure("HKDF");
    char digestName[] = "SHA256";
    // OSSL_PARAM takes non-const pointers, hence the local copies. They must outlive
    // EVP_KDF_derive, since params only points into them.
    QByteArray ikm = inputKey, s = salt, i = info;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm.data(), size_t(ikm.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, s.data(), size_t(s.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, i.data(), size_t(i.size())),
        OSSL_PARAM_construct_end(),
    };
    QByteArray out(length, '\0');
    if (EVP_KDF_derive(ctx.get(), bytes(out), size_t(length), params) != 1)
        cryptoFailure("HKDF");
    // data() detached ikm from the caller's array, so this wipes the local copy of the key and
    // leaves inputKey intact.
    OPENSSL_cleanse(ikm.data(), size_t(ikm.size()));
    return out;
}

Ed25519KeyPair ed25519Generate()
{
    PKey key = generate(EVP_PKEY_ED25519);
    // The order follows the struct's fields, public key first. X25519KeyPair has them the other
    // way round, so the two initialisers must not be copied from one another.
    return {rawPublicKey(key.get()), rawPrivateKey(key.get())};
}

QByteArray ed25519Sign(const QByteArray &seed, const QByteArray &publicKey, const QByteArray &message)
{
    if (seed.size() != 32)
        throw E2eFormatError(QStringLiteral("E2E: Ed25519 seed must be 32 bytes"));
    PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), 32), &EVP_PKEY_free);
    if (!key)
        cryptoFailure("Ed25519 key import");
    // The public key is derived from the seed again and compared with the one given, before
    // anything is signed.
    if (rawPublicKey(key.get()) != publicKey)
        throw E2eFormatError(QStringLiteral("E2E: signing key does not match its public key"));
    MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    QByteArray signature(64, '\0');
    size_t size = 64;
    // The digest argument is null because Ed25519 does its own hashing; the whole message goes
    // through in a single call.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), bytes(signature), &size, bytes(message), size_t(message.size())) != 1)
        cryptoFailure("Ed25519 signing");
    return signature;
}

bool ed25519Verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), 32), &EVP_PKEY_free);
    MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), bytes(signature), 64, bytes(message), size_t(message.size())) == 1;
}

X25519KeyPair x25519Generate()
{
    PKey key = generate(EVP_PKEY_X25519);
    return {rawPrivateKey(key.get()), rawPublicKey(key.get())};
}

QByteArray x25519SharedSecret(const QByteArray &privateKey, const QByteArray &peerPublicKey)
{
    if (privateKey.size() != 32)
        throw E2eFormatError(QStringLiteral("E2E: X25519 private key must be 32 bytes"));
    if (peerPublicKey.size() != 32)
        throw E2eFormatError(
            QStringLiteral("E2E: X25519 public key must be 32 bytes, not %1").arg(peerPublicKey.size()));
    PKey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(privateKey), 32), &EVP_PKEY_free);
    PKey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peerPublicKey), 32), &EVP_PKEY_free);
    // A private key that failed to import leaves ctx null, so the condition below needs no
    // separate test of own.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        own ? EVP_PKEY_CTX_new(own.get(), nullptr) : nullptr, &EVP_PKEY_CTX_free);
    QByteArray secret(32, '\0');
    size_t size = 32;
    // OpenSSL refuses an all-zero result (a small-order peer key), which we want too.
    if (!peer || !ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), bytes(secret), &size) != 1 || size != 32)
        throw E2eFormatError(QStringLiteral("E2E: X25519 key agreement failed"));
    return secret;
}

// Fills libargon2's context by hand, because its simpler calls take no secret or associated data.
// Costs and lengths outside the library's limits come back as an error code and are thrown as
// E2eError.
QByteArray argon2id(const QByteArray &password, const QByteArray &salt, quint32 iterations, quint32 memoryKiB,
                    quint32 parallelism, int length, const QByteArray &secret, const QByteArray &associatedData)
{
    QByteArray out(length, '\0');
    QByteArray pwd = password, s = salt, sec = secret, ad = associatedData;
    argon2_context ctx{};
    ctx.out = bytes(out);
    ctx.outlen = quint32(length);
    ctx.pwd = bytes(pwd);
    ctx.pwdlen = quint32(pwd.size());
    ctx.salt = bytes(s);
    ctx.saltlen = quint32(s.size());
    // Null together with length 0 is how libargon2 is told that there is no secret; the same goes
    // for ad.
    ctx.secret = sec.isEmpty() ? nullptr : bytes(sec);
    ctx.secretlen = quint32(sec.size());
    ctx.ad = ad.isEmpty() ? nullptr : bytes(ad);
    ctx.adlen = quint32(ad.size());
    ctx.t_cost = iterations;
    ctx.m_cost = memoryKiB;
    // The lane count is part of the hash, so it must be the same to get the same result again. The
    // thread count only decides how many lanes run at once.
    ctx.lanes = parallelism;
    ctx.threads = parallelism;
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    const int rc = argon2_ctx(&ctx, Argon2_id);
    // The copies are wiped before rc is looked at, so a failed run leaves them no longer in memory
    // than a good one.
    OPENSSL_cleanse(pwd.data(), size_t(pwd.size()));
    OPENSSL_cleanse(sec.data(), size_t(sec.size()));
    if (rc != ARGON2_OK)
        throw E2eError(QStringLiteral("E2E: Argon2id failed: %1").arg(QLatin1String(argon2_error_message(rc))));
    return out;
}

namespace {

// Whole groups of three bytes at a time straight into the text, so a blob of tens of megabytes
// (a history backup) never has a second full copy beside it.
template <typename Text> Text base64Pieces(const QByteArray &b)
{
    Text out;
    out.reserve((b.size() + 2) / 3 * 4);
    // kBase64Piece is a multiple of 3, so only the last piece can end in padding and the pieces
    // join into one valid text. For 50000 bytes, 49152 give 65536 characters and the remaining 848
    // give 1132, together the 66668 reserved above.
    for (qsizetype at = 0; at < b.size(); at += kBase64Piece) {
        const qsizetype size = std::min(kBase64Piece, b.size() - at);
        const std::string text = varnel_e2e::encodeBase64(reinterpret_cast<const std::uint8_t *>(b.constData() + at),
                                                          std::size_t(size), true);
        out.append(QLatin1String(text.data(), qsizetype(text.size())));
    }
    return out;
}

} // namespace

QString toBase64(const QByteArray &b)
{
    return base64Pieces<QString>(b);
}

QByteArray toBase64Latin1(const QByteArray &b)
{
    return base64Pieces<QByteArray>(b);
}

QByteArray fromBase64(const QString &text, const char *what)
{
    // The temporary Latin-1 array lives until the call returns, so the view into it stays valid
    // while decoding.
    return fromBase64Latin1(text.toLatin1(), what);
}

QByteArray fromBase64Latin1(QByteArrayView latin, const char *what)
{
    const auto decoded = varnel_e2e::decodeBase64(std::string_view(latin.constData(), std::size_t(latin.size())));
    // A non-Latin-1 character became '?', which the decoder refuses as well.
    if (!decoded)
        throw E2eFormatError(QStringLiteral("E2E: %1 is not valid base64").arg(QLatin1String(what)));
    return QByteArray(reinterpret_cast<const char *>(decoded->data()), qsizetype(decoded->size()));
}

} // namespace varnel::e2e::crypto
