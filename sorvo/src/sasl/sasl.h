#pragma once
// The SASL mechanism registry of one authentication attempt, and the mechanisms it knows:
// SCRAM-SHA-1/256/384/512 (RFC 5802, no channel binding), PLAIN (RFC 4616) and ANONYMOUS
// (RFC 4505). Nothing here knows XML; the stream feature wraps what these return.

#include "sorvo/sasl/mechanism.h"
#include "sorvo/sasl/scram.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace sorvo {

// The four SCRAM mechanisms differ only in name, priority and hash.
class SASLScram : public Mechanism {
public:
    SASLScram(SaslClientState &client, QString name, int priority, QString hashName, std::shared_ptr<Scram> scram);

    const QString &hashName() const { return hashName_; }

    QByteArray process() override;
    QByteArray challenge(const QByteArray &data) override;
    bool hasServerProof() const override { return true; }
    ServerSignatureCheck verifySuccess(const QString &successData) const override;

private:
    QString hashName_;
    std::shared_ptr<Scram> scram_;
};

class SASLSHA1 : public SASLScram {
public:
    SASLSHA1(SaslClientState &client, std::shared_ptr<Scram> scram);
};
class SASLSHA256 : public SASLScram {
public:
    SASLSHA256(SaslClientState &client, std::shared_ptr<Scram> scram);
};
class SASLSHA384 : public SASLScram {
public:
    SASLSHA384(SaslClientState &client, std::shared_ptr<Scram> scram);
};
class SASLSHA512 : public SASLScram {
public:
    SASLSHA512(SaslClientState &client, std::shared_ptr<Scram> scram);
};

class SASLPlain : public Mechanism {
public:
    explicit SASLPlain(SaslClientState &client);
    // authzid NUL username NUL password, in UTF-8.
    QByteArray process() override;
    QByteArray challenge(const QByteArray &data) override;
    // Also refuses PLAIN when the options do not allow it for the connection's security.
    void setup(const QMap<QString, QString> &credentials, const QStringList &securityOptions) override;
};

class SASLAnonymous : public Mechanism {
public:
    explicit SASLAnonymous(SaslClientState &client);
    QByteArray process() override;
    QByteArray challenge(const QByteArray &data) override;
};

class SASL {
public:
    // (required names, optional names) -> credential name -> text.
    using CredentialsCallback =
        std::function<QMap<QString, QString>(const QStringList &required, const QStringList &optional)>;
    // (security option names) -> name -> flag; only the names are used.
    using SecurityCallback = std::function<QMap<QString, bool>(const QStringList &options)>;

    explicit SASL(SaslClientState &client, Scram::NonceSource nonceSource = {});

    // Picks the most preferred offered mechanism, collects and prepares its credentials (the
    // non-empty "username", "password" and "authzid" go through saslprep), and sets it up.
    // Only the first candidate is tried. ANONYMOUS is a candidate only when the requested
    // JID has no node: an account that merely lacks a password must not sign in anonymously.
    // Throws SASLException; a stringprep failure passes through unchanged.
    std::shared_ptr<Mechanism> choose(const QStringList &offered, const CredentialsCallback &credentials,
                                      const SecurityCallback &security);

    // Registered names in registration order.
    QStringList names() const;
    std::shared_ptr<Mechanism> mechanism(const QString &name) const;

private:
    void registerMechanisms();
    void registerMechanism(std::shared_ptr<Mechanism> mechanism);
    static void sortMechanismsByPriority(QList<std::shared_ptr<Mechanism>> &mechanisms);

    SaslClientState &client_;
    std::shared_ptr<Scram> scram_;
    QList<std::shared_ptr<Mechanism>> registry_;
};

} // namespace sorvo
