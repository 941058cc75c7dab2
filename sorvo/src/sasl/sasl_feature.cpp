/*
 * Drives the SASL negotiation of a connection: takes the mechanisms the server offers, starts one,
 * answers challenges and reacts to success or failure. handleSASLAuth() collects the offer and
 * calls sendAuthentication(), which picks among the names not yet attempted; the packet handlers
 * then carry the exchange on, and processFailure() records the failed mechanism and starts the
 * next. offered_ and attempted_ decide what is left to try, while inProgress_ marks an auth
 * element still awaiting its outcome. A new connection starts with all of these cleared.
 */
#include "sorvo/sasl/sasl_feature.h"

#include "sorvo/client/sorvo_base.h"
#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "sorvo/sasl/byte_strings.h"
#include "sorvo/sasl/sasl_stanzas.h"
#include "sorvo/session/stream_features.h"
#include "sorvo/stanza/sorvo_utils.h"

namespace sorvo {

namespace {
const QString kMechanismsFeature = QStringLiteral("mechanisms");
} // namespace

FeatureMechanisms::FeatureMechanisms(SorvoBase &client) : client_(client)
{
    // The state is filled once here; later choices write the prepared credentials into this copy.
    state_.credentials = client.credentials();
    state_.requestedJid = client.requestedJID();
}

FeatureMechanisms::~FeatureMechanisms()
{
    // The handlers capture this, so they must go before the object does. stateOff_ is empty if
    // pluginInitialize() never ran, and the names below must match the ones used there.
    if (stateOff_)
        stateOff_();
    for (const char *name : {"SASL Challenge", "SASL Success", "SASL Failure"})
        client_.router().removeHandler(QString::fromLatin1(name));
}

void FeatureMechanisms::pluginInitialize()
{
    Router &router = client_.router();
    Handler challenge(QStringLiteral("SASL Challenge"), [this](const PacketPtr &packet) { handleChallenge(packet); });
    challenge.packet(QStringLiteral("sasl:challenge"));
    router.addHandler(std::move(challenge));
    Handler success(QStringLiteral("SASL Success"), [this](const PacketPtr &packet) { handleSuccess(packet); });
    success.packet(QStringLiteral("sasl:success"));
    router.addHandler(std::move(success));
    Handler failure(QStringLiteral("SASL Failure"), [this](const PacketPtr &packet) { handleFailure(packet); });
    failure.packet(QStringLiteral("sasl:failure"));
    router.addHandler(std::move(failure));

    client_.transport().packetParser().setDecoder(ns::kSasl, &decodeSASL);
    stateOff_ = client_.addEventHandler(kStateEvent, [this](const TransportState &state) {
        if (state == TransportState::connecting)
            resetForConnection();
    });
    // Callbacks set before this point are kept; the defaults only fill gaps.
    if (!credentials_) {
        credentials_ = [this](const QStringList &required, const QStringList &optional) {
            return defaultCredentials(required, optional);
        };
    }
    if (!security_)
        security_ = [this](const QStringList &options) { return defaultSecurity(options); };
}

void FeatureMechanisms::resetForConnection()
{
    offered_.clear();
    attempted_.clear();
    mech_.reset();
    inProgress_ = false;
}

bool FeatureMechanisms::handleSASLAuth(const StreamFeatures &features)
{
    // Set by handleSuccess(): the server announces its features again after the stream restart,
    // and authentication must not start a second time.
    if (client_.transport().supportedFeatures().contains(kMechanismsFeature))
        return false;
    for (const QString &name : features.mechanisms) {
        // Duplicates would make offered_ longer than attempted_ can get, and processFailure()
        // compares the two sizes.
        if (!offered_.contains(name))
            offered_.append(name);
    }
    return sendAuthentication();
}

bool FeatureMechanisms::sendAuthentication()
{
    for (;;) {
        QStringList untried;
        for (const QString &name : std::as_const(offered_)) {
            if (!attempted_.contains(name))
                untried.append(name);
        }
        // A fresh registry each round keeps options added by setup() out of the next attempt.
        // mech_ shares ownership of its mechanism, which therefore outlives this registry.
        SASL sasl(state_, nonceSource_);
        try {
            mech_ = sasl.choose(untried, credentials_, security_);
            // The mechanism's own check lets PLAIN through on any connection; the password must
            // not cross an unencrypted one in the clear.
            if (mech_->name() == u"PLAIN" && !unencryptedPlain_ &&
                !client_.transport().connection().configuration().secure)
                throw SASLException::cancelled(QStringLiteral("PLAIN without encryption"));
        } catch (const SASLException &e) {
            // Recognised by the message text, so the exception must keep that wording. A missing
            // credential rules out one mechanism, not the connection: it is marked as attempted
            // and the next is tried. With a domain-only JID, no stored username, and PLAIN and
            // ANONYMOUS offered, PLAIN fails here and ANONYMOUS follows.
            if (e.message().contains(QLatin1String("Missing credential")) && !e.mechanism().isEmpty()) {
                mech_ = sasl.mechanism(e.mechanism());
                if (!attempted_.contains(e.mechanism()))
                    attempted_.append(e.mechanism());
                return processFailure(nullptr);
            }
            Log::error(QStringLiteral("SASL authentication failed: ") + e.message());
            Log::error(QStringLiteral("Error code: ") + e.code());
            Log::error(QStringLiteral("Available mechanisms: ") + untried.join(QStringLiteral(", ")) +
                       QStringLiteral(". Aborting connection..."));
            abandon(e.message());
            return false;
        }
        QString initial;
        try {
            initial = bytes::btoa(mech_->process());
        } catch (const SASLException &) {
            // The name came from untried, so it is not in attempted_ yet. Each pass shortens the
            // list, and the loop ends at the latest when choose() finds no candidate.
            attempted_.append(mech_->name());
            continue;
        }
        // Set before sending, because the reply handlers ignore or reject packets while it is
        // false.
        inProgress_ = true;
        client_.transport().send(std::make_shared<SASLAuth>(mech_->name(), initial));
        return true;
    }
}

void FeatureMechanisms::abandon(const QString &reason)
{
    inProgress_ = false;
    // Reported before the connection goes: listeners learn why it went.
    client_.transport().emitEvent(kFailedAuthenticationEvent, reason);
    client_.transport().disconnect(false);
}

bool FeatureMechanisms::processFailure(const SASLFailure *failure)
{
    inProgress_ = false;
    const QString name = mech_ ? mech_->name() : QString();
    // The missing-credential path has recorded the name already; a second entry would distort the
    // count below.
    if (!name.isEmpty() && !attempted_.contains(name))
        attempted_.append(name);
    const std::optional<QString> reason = failure ? failure->reason : std::nullopt;
    const qsizetype a = attempted_.size();
    const qsizetype b = offered_.size();
    const QString count = QStringLiteral(" (attempt %1/%2)").arg(a).arg(b);
    if (!failure) {
        Log::warning(QStringLiteral("Authentication failed with mechanism: ") + name + count);
    } else {
        Log::warning(QStringLiteral("Authentication failed: ") + reason.value_or(QStringLiteral("unknown reason")) +
                     QStringLiteral(", mechanism: ") + name + count);
    }
    // With SCRAM-SHA-1 and PLAIN offered, the first failure compares 1 with 2 and goes on to
    // PLAIN; the second compares 2 with 2 and falls through. Offered names the registry does not
    // know count too, and once only they remain, sendAuthentication() abandons the connection.
    if (a < b) {
        client_.transport().emitEvent(kFailedAuthenticationEvent, reason.value_or(name + QStringLiteral(" failed")));
        // Whether the next mechanism could start at all: when it could not, the connection is
        // gone already and the caller must not report success.
        return sendAuthentication();
    }
    Log::error(QStringLiteral("All available SASL mechanisms have been attempted. Authentication cannot proceed."));
    client_.transport().emitEvent(kFailedAuthenticationEvent, reason.value_or(QStringLiteral("All mechanisms failed")));
    return false;
}

void FeatureMechanisms::handleChallenge(const PacketPtr &packet)
{
    auto challenge = std::dynamic_pointer_cast<SASLChallenge>(packet);
    // Challenges before an auth element or after its failure are dropped without a reply.
    if (!challenge || !mech_ || !inProgress_)
        return;
    QByteArray response;
    try {
        response = mech_->challenge(challenge->data);
    } catch (const SorvoException &e) {
        // No further mechanism is tried after a challenge that cannot be answered; the connection
        // is dropped instead.
        Log::error(QStringLiteral("SASL challenge could not be answered (%1): %2").arg(mech_->name(), e.message()));
        inProgress_ = false;
        client_.transport().disconnect(true);
        return;
    }
    client_.transport().send(std::make_shared<SASLResponse>(response));
}

void FeatureMechanisms::handleSuccess(const PacketPtr &packet)
{
    auto success = std::dynamic_pointer_cast<SASLSuccess>(packet);
    if (!success)
        return;
    if (!mech_ || !inProgress_) {
        // A success nobody asked for proves nothing.
        Log::error(QStringLiteral("SASL success without an authentication in progress"));
        client_.transport().disconnect(true);
        return;
    }
    // Cleared before the check, so a second success element is treated as unsolicited.
    inProgress_ = false;
    if (mech_->hasServerProof()) {
        const ServerSignatureCheck check = mech_->verifySuccess(success->data);
        if (check != ServerSignatureCheck::passed) {
            Log::error(QStringLiteral("SASL server signature check failed (%1) for %2; dropping the connection")
                           .arg(toString(check), mech_->name()));
            client_.transport().disconnect(true);
            return;
        }
    }
    // Reached only once the server proof, where the mechanism has one, has passed. The feature
    // mark goes in before the new stream header, because handleSASLAuth() looks for it when the
    // next features arrive.
    attempted_.clear();
    client_.transport().supportedFeatures().insert(kMechanismsFeature);
    client_.transport().sendRaw(client_.transport().streamHeader);
}

void FeatureMechanisms::handleFailure(const PacketPtr &packet)
{
    auto failure = std::dynamic_pointer_cast<SASLFailure>(packet);
    if (!failure || !inProgress_)
        return;
    processFailure(failure.get());
}

QMap<QString, QString> FeatureMechanisms::defaultCredentials(const QStringList &required,
                                                             const QStringList &optional) const
{
    QMap<QString, QString> values;
    const JabberID &jid = state_.requestedJid;
    QStringList names;
    for (const QString &name : required + optional) {
        if (!names.contains(name))
            names.append(name);
    }
    for (const QString &name : std::as_const(names)) {
        QString value;
        // A stored username wins even when empty; the JID's node is used only if there is no entry
        // at all.
        if (name == u"username")
            value = state_.credentials.contains(name) ? state_.credentials.value(name) : jid.node();
        else if (name == u"email")
            value = state_.credentials.contains(name) ? state_.credentials.value(name) : jid.bare();
        else if (name == u"host")
            value = jid.domain();
        else if (name == u"service-name")
            value = client_.transport().connection().configuration().host;
        else if (name == u"service")
            value = state_.credentials.value(name, QStringLiteral("xmpp"));
        else
            value = state_.credentials.value(name);
        // Leaving empty values out lets choose() report them: without a password, SCRAM and PLAIN
        // fail before anything is sent.
        if (!value.isEmpty())
            values.insert(name, value);
    }
    return values;
}

QMap<QString, bool> FeatureMechanisms::defaultSecurity(const QStringList &options) const
{
    const bool encrypted = client_.transport().connection().configuration().secure;
    // Only the names of the map reach the mechanism, so an option that is off is left out.
    QMap<QString, bool> flags;
    // Unknown option names stay off. On a secure connection with only encryptedPlain_ on, PLAIN's
    // three options come back as encrypted and encryptedPlain.
    for (const QString &option : options) {
        bool on = false;
        if (option == u"encrypted")
            on = encrypted;
        else if (option == u"encryptedPlain")
            on = encryptedPlain_;
        else if (option == u"unencryptedPlain")
            on = unencryptedPlain_;
        else if (option == u"unencryptedScram")
            on = unencryptedScram_;
        if (on)
            flags.insert(option, true);
    }
    return flags;
}

} // namespace sorvo
