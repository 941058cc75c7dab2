#pragma once
// SCRAM (RFC 5802) without channel binding, shared by the four SCRAM mechanisms. The state of
// one exchange lives in the client's SASL scratch map.

#include "sorvo/sasl/mechanism.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace sorvo {

class Scram {
public:
    // Gives the client nonce as sent on the wire. Tests pass a fixed one to replay published
    // exchanges; the default draws 16 bytes from the secure random source.
    using NonceSource = std::function<QByteArray()>;

    // RFC 5802 asks for at least 4096. The ceiling keeps a hostile server from making the
    // client spin in the key derivation for minutes.
    static constexpr qint64 kMinIterations = 4096;
    static constexpr qint64 kMaxIterations = 1000000;

    struct ServerFirst {
        QByteArray nonce;
        QByteArray salt;
        qint64 iterations = 0;
    };

    explicit Scram(SaslClientState &client, NonceSource nonceSource = {});

    // "n,," + the bare client-first message; records "cnonce" and "clientFirstMessageBare".
    QByteArray clientChallenge();
    // 16 secure random bytes in base64 (24 characters).
    QByteArray generateCNonce() const;
    // The client-final message for the decoded server-first message; records the expected
    // "server-signature". Throws SASLException.
    QByteArray scramResponse(const QByteArray &serverFirst, const QString &hashName);
    // The server-signature check on the success element's data (base64 text).
    ServerSignatureCheck verifyServerSignature(const QString &successData) const;

    // Reads the server-first message. Throws SASLException (SCRAM_ERROR) when it is empty or
    // gives no usable salt or iteration count; the nonce may be empty.
    static ServerFirst parseChallenge(const QByteArray &data);
    // Hi() of RFC 5802 over the named hash ("SHA-1", "SHA-256", "SHA-384", "SHA-512").
    static QByteArray hmacIteration(const QString &hashName, const QByteArray &password, const QByteArray &salt,
                                    qint64 iterations);
    static QByteArray hmac(const QString &hashName, const QByteArray &key, const QByteArray &data);
    static QByteArray hash(const QString &hashName, const QByteArray &data);
    // "=" -> "=3D", "," -> "=2C" in a SCRAM user name.
    static QByteArray escapeUsername(const QByteArray &username);

private:
    SaslClientState &client_;
    NonceSource nonceSource_;
};

} // namespace sorvo
