/*
 * Runs the client side of a SCRAM exchange on OpenSSL primitives. clientChallenge must come first:
 * it leaves the nonce and the bare first message in the client's scratch map. scramResponse checks
 * the server's nonce against the one, signs over the other, and leaves the expected server
 * signature there for verifyServerSignature. If the map is cleared between steps, scramResponse
 * throws and verifyServerSignature accepts no signature.
 */
#include "sorvo/sasl/scram.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/sasl/byte_strings.h"

#include <QList>
#include <QRegularExpression>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <limits>
#include <utility>

namespace sorvo {

namespace {

const QString kCnonceKey = QStringLiteral("cnonce");
const QString kClientFirstBareKey = QStringLiteral("clientFirstMessageBare");
const QString kServerSignatureKey = QStringLiteral("server-signature");

// Names must match exactly, so "SHA1" throws. OpenSSL owns the returned digest, and callers must
// not free it.
const EVP_MD *digest(const QString &hashName)
{
    if (hashName == QLatin1String("SHA-1"))
        return EVP_sha1();
    if (hashName == QLatin1String("SHA-256"))
        return EVP_sha256();
    if (hashName == QLatin1String("SHA-384"))
        return EVP_sha384();
    if (hashName == QLatin1String("SHA-512"))
        return EVP_sha512();
    throw SASLException::unknownHash(hashName);
}

const unsigned char *data(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

// The SCRAM attribute reader: repeatedly takes the first "name=value" (value up to the next
// comma) anywhere in what is left, and removes it. Stops when the pattern no longer matches,
// or, with stopAtUnknown, at the first attribute other than r, s and i (a mandatory
// extension such as "m" is not understood, so nothing after it is trusted).
QList<std::pair<QString, QString>> readAttributes(QString text, bool stopAtUnknown)
{
    // The value may contain "=", which keeps base64 padding intact: "r=ab,s=QQ==,i=4096" gives r
    // "ab", s "QQ==" and i "4096".
    static const QRegularExpression pattern(QStringLiteral("([a-z]+)=([^,]+)(,|$)"));
    QList<std::pair<QString, QString>> attributes;
    while (true) {
        const QRegularExpressionMatch match = pattern.match(text);
        if (!match.hasMatch())
            break;
        // Each pass removes a non-empty match, so the loop must end.
        text.remove(text.indexOf(match.captured(0)), match.capturedLength(0));
        const QString name = match.captured(1);
        // Attributes read before the unknown one are kept. "r=ab,m=x,s=QQ==,i=4096" yields r
        // alone, and parseChallenge then refuses the message for its missing count.
        if (stopAtUnknown && name != QLatin1String("r") && name != QLatin1String("s") && name != QLatin1String("i"))
            break;
        attributes.append({name, match.captured(2)});
    }
    return attributes;
}

// A decimal count; a run of digits too long for 64 bits reads as the largest count, so it is
// refused as too large rather than taken for a missing one.
std::optional<qint64> readCount(const QString &text)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    // With the digits already checked, a failed conversion means overflow. The sign picks the end
    // of the range, and parseChallenge refuses both ends.
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (ok)
        return value;
    return text.startsWith(u'-') ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
}

} // namespace

Scram::Scram(SaslClientState &client, NonceSource nonceSource) : client_(client), nonceSource_(std::move(nonceSource))
{
}

QByteArray Scram::generateCNonce() const
{
    unsigned char random[16];
    // Throwing here avoids sending a predictable nonce. The base64 form contains no comma, so it
    // cannot split the message it is placed in.
    if (RAND_bytes(random, sizeof random) != 1)
        throw SASLException::scram(QStringLiteral("The secure random source failed"));
    return QByteArray(reinterpret_cast<const char *>(random), sizeof random).toBase64();
}

QByteArray Scram::escapeUsername(const QByteArray &username)
{
    QByteArray escaped;
    escaped.reserve(username.size());
    // A single pass keeps the "=" of an inserted escape from being escaped again: "a=b,c" becomes
    // "a=3Db=2Cc".
    for (const char c : username) {
        if (c == '=')
            escaped += "=3D";
        else if (c == ',')
            escaped += "=2C";
        else
            escaped += c;
    }
    return escaped;
}

QByteArray Scram::clientChallenge()
{
    // A supplied nonce is sent as it is, so it must be non-empty, because scramResponse refuses an
    // empty one, and free of commas.
    const QByteArray nonce = nonceSource_ ? nonceSource_() : generateCNonce();
    const QByteArray username = escapeUsername(bytes::utf16to8(client_.credentials.value(QStringLiteral("username"))));
    const QByteArray bare = "n=" + username + ",r=" + nonce;
    client_.scratch.insert(kCnonceKey, nonce);
    // Stored without the "n,," prefix, because scramResponse needs exactly these bytes at the
    // start of the message it signs.
    client_.scratch.insert(kClientFirstBareKey, bare);
    return "n,," + bare;
}

Scram::ServerFirst Scram::parseChallenge(const QByteArray &data)
{
    if (data.isEmpty())
        throw SASLException::scram(QStringLiteral("The challenge from the server is empty"));

    ServerFirst result;
    std::optional<QByteArray> salt;
    std::optional<qint64> iterations;
    // Latin-1 maps each byte to one character, so the nonce comes back byte for byte even if it is
    // not valid UTF-8. When an attribute repeats, the last one wins.
    for (const auto &[name, value] : readAttributes(bytes::bytesToLatin1(data), true)) {
        if (name == QLatin1String("r")) {
            result.nonce = bytes::latin1ToBytes(value);
        } else if (name == QLatin1String("s")) {
            QString padded = value;
            // Accepts a salt sent without its base64 padding: 22 characters are filled up to 24.
            while (padded.size() % 4 != 0)
                padded += u'=';
            salt = bytes::atob(padded);
        } else {
            iterations = readCount(value);
        }
    }
    // The count is checked before the salt, so a message lacking both reports the count. Both
    // limits are themselves allowed. The nonce is left for scramResponse to check.
    if (!iterations || *iterations < kMinIterations)
        throw SASLException::scram(QStringLiteral("Iteration is null or lesser than 4096"));
    if (*iterations > kMaxIterations)
        throw SASLException::scram(QStringLiteral("Iteration count is greater than %1").arg(kMaxIterations));
    if (!salt)
        throw SASLException::scram(QStringLiteral("Parsed salt from the challenge is null"));
    result.salt = *salt;
    result.iterations = *iterations;
    return result;
}

QByteArray Scram::hash(const QString &hashName, const QByteArray &input)
{
    const EVP_MD *md = digest(hashName);
    QByteArray out(EVP_MD_get_size(md), Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(input.constData(), input.size(), reinterpret_cast<unsigned char *>(out.data()), &length, md,
                   nullptr) != 1)
        throw SASLException::scram(QStringLiteral("Hash computation failed"));
    out.resize(length);
    return out;
}

QByteArray Scram::hmac(const QString &hashName, const QByteArray &key, const QByteArray &input)
{
    const EVP_MD *md = digest(hashName);
    // Large enough for any digest, then cut to the length HMAC reports, such as 20 bytes for
    // SHA-1.
    QByteArray out(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (!HMAC(md, key.constData(), static_cast<int>(key.size()), data(input), static_cast<size_t>(input.size()),
              reinterpret_cast<unsigned char *>(out.data()), &length))
        throw SASLException::scram(QStringLiteral("HMAC computation failed"));
    out.resize(length);
    return out;
}

QByteArray Scram::hmacIteration(const QString &hashName, const QByteArray &password, const QByteArray &salt,
                                qint64 iterations)
{
    // Hi() is PBKDF2 with one block of the hash's length: U1 = HMAC(password, salt || 00000001),
    // each further U the HMAC of the previous one, all XORed.
    const EVP_MD *md = digest(hashName);
    QByteArray out(EVP_MD_get_size(md), Qt::Uninitialized);
    // The range is tested before the call because OpenSSL takes the count as an int, and the cast
    // would alter a larger value.
    if (iterations < 1 || iterations > std::numeric_limits<int>::max() ||
        PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()), data(salt),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), md, static_cast<int>(out.size()),
                          reinterpret_cast<unsigned char *>(out.data())) != 1)
        throw SASLException::scram(QStringLiteral("Key derivation failed"));
    return out;
}

QByteArray Scram::scramResponse(const QByteArray &serverFirst, const QString &hashName)
{
    const QByteArray cnonce = client_.scratch.value(kCnonceKey);
    const ServerFirst parsed = parseChallenge(serverFirst);
    // The server must extend the client's nonce: after "abc" was sent, "abcXYZ" passes and "abXYZ"
    // is refused. The empty cnonce needs its own test because every array starts with an empty
    // one. Clearing the scratch map means a new attempt has to begin with clientChallenge.
    if (parsed.nonce.isEmpty() || cnonce.isEmpty() || !parsed.nonce.startsWith(cnonce)) {
        client_.scratch.clear();
        throw SASLException::cnonce();
    }

    const QByteArray password = bytes::utf16to8(client_.password());
    const QByteArray saltedPassword = hmacIteration(hashName, password, parsed.salt, parsed.iterations);
    const QByteArray clientKey = hmac(hashName, saltedPassword, "Client Key");
    const QByteArray serverKey = hmac(hashName, saltedPassword, "Server Key");

    const QByteArray finalWithoutProof = "c=biws,r=" + parsed.nonce;
    // Both sides must sign identical bytes, so serverFirst goes in as received instead of being
    // rebuilt from the parsed fields.
    const QByteArray authMessage =
        client_.scratch.value(kClientFirstBareKey) + ',' + serverFirst + ',' + finalWithoutProof;

    const QByteArray storedKey = hash(hashName, clientKey);
    const QByteArray clientSignature = hmac(hashName, storedKey, authMessage);
    // The server computes the same signature from its stored key, XORs it off the proof to regain
    // the client key, and checks that key's hash. The client key is thus not sent in the clear.
    const QByteArray clientProof = bytes::xorBytes(clientKey, clientSignature);
    const QByteArray serverSignature = hmac(hashName, serverKey, authMessage);
    // Kept in base64 so that it can be compared directly with the text of the server's "v="
    // attribute.
    client_.scratch.insert(kServerSignatureKey, serverSignature.toBase64());

    return finalWithoutProof + ",p=" + clientProof.toBase64();
}

ServerSignatureCheck Scram::verifyServerSignature(const QString &successData) const
{
    if (successData.isEmpty())
        return ServerSignatureCheck::missing;
    const std::optional<QByteArray> decoded = bytes::atob(successData);
    // Data that does not decode counts as missing, not as a mismatch.
    if (!decoded || decoded->isEmpty())
        return ServerSignatureCheck::missing;
    std::optional<QByteArray> received;
    // Must pass false: "v" is not among r, s and i, so the strict mode would stop before returning
    // it.
    for (const auto &[name, value] : readAttributes(bytes::bytesToLatin1(*decoded), false)) {
        if (name == QLatin1String("v")) {
            received = bytes::latin1ToBytes(value);
            break;
        }
    }
    if (!received)
        return ServerSignatureCheck::missing;
    const QByteArray expected = client_.scratch.value(kServerSignatureKey);
    // An empty expected value means scramResponse has not completed, so nothing may match it. The
    // sizes must agree first because CRYPTO_memcmp reads the same number of bytes from both sides;
    // its running time does not reveal where they differ.
    if (expected.isEmpty() || expected.size() != received->size() ||
        CRYPTO_memcmp(expected.constData(), received->constData(), static_cast<size_t>(expected.size())) != 0)
        return ServerSignatureCheck::mismatch;
    return ServerSignatureCheck::passed;
}

} // namespace sorvo
