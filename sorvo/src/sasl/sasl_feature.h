#pragma once
// FeatureMechanisms: the client's SASL stream feature ("mechanisms", a restart feature). On a
// features element of a stream that is not yet authenticated it chooses the best usable
// offered mechanism and sends "auth"; it answers challenges, checks the server's proof on
// success and restarts the stream, and on failure reports kFailedAuthenticationEvent and tries
// the next offered mechanism.
//
// Events on the client's bus: kFailedAuthenticationEvent (the server's text, or what failed). A server that cannot
// prove it knows the password (SCRAM "v=" missing or wrong) and a challenge the mechanism cannot answer end the
// connection without that event: they are not a wrong password.
//
// The offered and tried mechanisms belong to one connection: both start empty when the next
// connection attempt starts, so a client whose every mechanism failed tries them all again.

#include "sorvo/sasl/sasl.h"

#include <QCoroTask>
#include <QStringList>

#include <memory>

namespace sorvo {

class SorvoBase;
class StreamFeatures;
class SASLFailure;
class Packet;

class FeatureMechanisms {
public:
    explicit FeatureMechanisms(SorvoBase &client);
    ~FeatureMechanisms();
    FeatureMechanisms(const FeatureMechanisms &) = delete;
    FeatureMechanisms &operator=(const FeatureMechanisms &) = delete;

    // Router handlers "SASL Challenge", "SASL Success", "SASL Failure", the SASL namespace
    // decoder and the per-connection reset. Run once by the client's setup.
    void pluginInitialize();

    // The feature handler. True when an "auth" element went out; false when the stream is
    // authenticated already, or when authentication could not start (then the connection is
    // dropped and kFailedAuthenticationEvent says why).
    bool handleSASLAuth(const StreamFeatures &features);

    // Replace the defaults before the first connection (tests, other credential sources).
    void setCredentialsCallback(SASL::CredentialsCallback callback) { credentials_ = std::move(callback); }
    void setSecurityCallback(SASL::SecurityCallback callback) { security_ = std::move(callback); }
    void setNonceSource(Scram::NonceSource source) { nonceSource_ = std::move(source); }

    // An "auth" element is waiting for the server's verdict.
    bool inProgress() const { return inProgress_; }
    const QStringList &offered() const { return offered_; }
    const QStringList &attempted() const { return attempted_; }
    // The mechanism of the current (or last) exchange.
    const std::shared_ptr<Mechanism> &mechanism() const { return mech_; }
    SaslClientState &state() { return state_; }

    // The defaults: user name from the credentials or the JID's node, the client's password;
    // security options by the connection (PLAIN only over an encrypted connection).
    QMap<QString, QString> defaultCredentials(const QStringList &required, const QStringList &optional) const;
    QMap<QString, bool> defaultSecurity(const QStringList &options) const;

private:
    bool sendAuthentication();
    bool processFailure(const SASLFailure *failure);
    void handleChallenge(const std::shared_ptr<Packet> &packet);
    void handleSuccess(const std::shared_ptr<Packet> &packet);
    void handleFailure(const std::shared_ptr<Packet> &packet);
    void abandon(const QString &reason);
    void resetForConnection();

    SorvoBase &client_;
    std::function<void()> stateOff_;
    SaslClientState state_;
    SASL::CredentialsCallback credentials_;
    SASL::SecurityCallback security_;
    Scram::NonceSource nonceSource_;
    QStringList offered_;
    QStringList attempted_;
    std::shared_ptr<Mechanism> mech_;
    bool inProgress_ = false;

    // Flags the default security callback reports for the options of the same names.
    bool encryptedPlain_ = true;
    bool unencryptedPlain_ = false;
    bool unencryptedScram_ = true;
};

} // namespace sorvo
