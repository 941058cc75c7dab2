/*
 * Builds the set of SASL mechanisms for one attempt, picks one from the server's offer and
 * prepares it to answer. SASL::choose() filters the registry, sorts by priority, collects and
 * normalizes credentials and hands them to the mechanism's setup(); after that the caller takes
 * the first message from process() and passes server data to challenge(). Credentials travel
 * through the shared SaslClientState, so setup() has to come before process(). The four SCRAM
 * variants also share one Scram object, which does their protocol work.
 */
#include "sorvo/sasl/sasl.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/sasl/byte_strings.h"
#include "sorvo/stringprep/string_preparation.h"

#include <utility>

namespace sorvo {

namespace {

// choose() checks these in order, so with both absent the exception names username.
const QStringList kUserAndPassword{QStringLiteral("username"), QStringLiteral("password")};
const QStringList kAuthzidOnly{QStringLiteral("authzid")};
const QStringList kScramOptions{QStringLiteral("encrypted"), QStringLiteral("unencryptedScram")};
const QString kAnonymousName = QStringLiteral("ANONYMOUS");

} // namespace

// SCRAM ---------------------------------------------------------------------------------------

SASLScram::SASLScram(SaslClientState &client, QString name, int priority, QString hashName,
                     std::shared_ptr<Scram> scram)
    : Mechanism(client, std::move(name), priority, kUserAndPassword, kAuthzidOnly, kScramOptions),
      hashName_(std::move(hashName)), scram_(std::move(scram))
{
}

QByteArray SASLScram::process()
{
    return scram_->clientChallenge();
}

QByteArray SASLScram::challenge(const QByteArray &data)
{
    // The Scram object is shared by all four variants and is not built for one hash, so the hash
    // goes along with each challenge.
    return scram_->scramResponse(data, hashName_);
}

ServerSignatureCheck SASLScram::verifySuccess(const QString &successData) const
{
    return scram_->verifyServerSignature(successData);
}

// Priority 80 puts SHA-1 ahead of SHA-512 at 72: when a server offers both, SHA-1 is chosen.
SASLSHA1::SASLSHA1(SaslClientState &client, std::shared_ptr<Scram> scram)
    : SASLScram(client, QStringLiteral("SCRAM-SHA-1"), 80, QStringLiteral("SHA-1"), std::move(scram))
{
}

SASLSHA512::SASLSHA512(SaslClientState &client, std::shared_ptr<Scram> scram)
    : SASLScram(client, QStringLiteral("SCRAM-SHA-512"), 72, QStringLiteral("SHA-512"), std::move(scram))
{
}

SASLSHA384::SASLSHA384(SaslClientState &client, std::shared_ptr<Scram> scram)
    : SASLScram(client, QStringLiteral("SCRAM-SHA-384"), 71, QStringLiteral("SHA-384"), std::move(scram))
{
}

SASLSHA256::SASLSHA256(SaslClientState &client, std::shared_ptr<Scram> scram)
    : SASLScram(client, QStringLiteral("SCRAM-SHA-256"), 70, QStringLiteral("SHA-256"), std::move(scram))
{
}

// PLAIN ---------------------------------------------------------------------------------------

SASLPlain::SASLPlain(SaslClientState &client)
    : Mechanism(client, QStringLiteral("PLAIN"), 50, kUserAndPassword, kAuthzidOnly,
                {QStringLiteral("encrypted"), QStringLiteral("encryptedPlain"), QStringLiteral("unencryptedPlain")})
{
}

void SASLPlain::setup(const QMap<QString, QString> &credentials, const QStringList &securityOptions)
{
    Mechanism::setup(credentials, securityOptions);
    const QStringList &options = this->securityOptions();
    if (options.contains(QLatin1String("encrypted"))) {
        if (!options.contains(QLatin1String("encryptedPlain")))
            throw SASLException::cancelled(QStringLiteral("PLAIN with encryption"));
    } else if (!options.contains(QLatin1String("unencryptedPlain"))) {
        throw SASLException::cancelled(QStringLiteral("PLAIN without encryption"));
    }
}

QByteArray SASLPlain::process()
{
    QString authzid = client_.credentials.value(QStringLiteral("authzid"));
    const QString username = client_.credentials.value(QStringLiteral("username"));
    const QString password = client_.credentials.value(QStringLiteral("password"));
    // Authorizing as oneself is the default; saying so explicitly only confuses some servers.
    if (authzid == username + u'@' + client_.requestedJid.domain())
        authzid.clear();
    // Both NULs stay when authzid is empty: username ann with password pw gives NUL ann NUL pw,
    // seven bytes.
    return bytes::utf16to8(authzid + QChar(0) + username + QChar(0) + password);
}

QByteArray SASLPlain::challenge(const QByteArray &)
{
    // The whole exchange fits in the initial response, so there is nothing to answer a challenge
    // with.
    throw SASLException::unimplementedChallenge(name());
}

// ANONYMOUS -----------------------------------------------------------------------------------

SASLAnonymous::SASLAnonymous(SaslClientState &client) : Mechanism(client, kAnonymousName, 10) {}

QByteArray SASLAnonymous::process()
{
    // Constant trace text, so nothing about the user is sent.
    return QByteArrayLiteral("Anonymous");
}

QByteArray SASLAnonymous::challenge(const QByteArray &)
{
    throw SASLException::unimplementedChallenge(name());
}

// Registry ------------------------------------------------------------------------------------

SASL::SASL(SaslClientState &client, Scram::NonceSource nonceSource)
    : client_(client), scram_(std::make_shared<Scram>(client, std::move(nonceSource)))
{
    // Needs scram_ already built: each SCRAM mechanism takes a share of it here.
    registerMechanisms();
}

void SASL::registerMechanisms()
{
    registerMechanism(std::make_shared<SASLAnonymous>(client_));
    registerMechanism(std::make_shared<SASLPlain>(client_));
    registerMechanism(std::make_shared<SASLSHA1>(client_, scram_));
    registerMechanism(std::make_shared<SASLSHA256>(client_, scram_));
    registerMechanism(std::make_shared<SASLSHA384>(client_, scram_));
    registerMechanism(std::make_shared<SASLSHA512>(client_, scram_));
}

void SASL::registerMechanism(std::shared_ptr<Mechanism> mechanism)
{
    for (auto &existing : registry_) {
        if (existing->name() == mechanism->name()) {
            // A replacement keeps its predecessor's place, so names stay unique and names() keeps
            // its order.
            existing = std::move(mechanism);
            return;
        }
    }
    registry_.append(std::move(mechanism));
}

QStringList SASL::names() const
{
    QStringList names;
    for (const auto &mechanism : registry_)
        names.append(mechanism->name());
    return names;
}

// Exact, case-sensitive match; gives null for a name that is not registered, which callers must
// expect.
std::shared_ptr<Mechanism> SASL::mechanism(const QString &name) const
{
    for (const auto &mechanism : registry_) {
        if (mechanism->name() == name)
            return mechanism;
    }
    return nullptr;
}

void SASL::sortMechanismsByPriority(QList<std::shared_ptr<Mechanism>> &mechanisms)
{
    // Selection sort, descending: each position takes the first of the highest remaining.
    for (qsizetype i = 0; i < mechanisms.size(); ++i) {
        qsizetype best = i;
        for (qsizetype j = i + 1; j < mechanisms.size(); ++j) {
            // With ANONYMOUS 10, PLAIN 50 and SCRAM-SHA-1 80, best moves from index 0 to 1 to 2,
            // and the swap brings SCRAM-SHA-1 to the front. The strict comparison keeps the
            // earlier one on a tie.
            if (mechanisms[j]->priority() > mechanisms[best]->priority())
                best = j;
        }
        if (best != i)
            std::swap(mechanisms[i], mechanisms[best]);
    }
}

std::shared_ptr<Mechanism> SASL::choose(const QStringList &offered, const CredentialsCallback &credentials,
                                        const SecurityCallback &security)
{
    // A JID that is only a domain allows ANONYMOUS; an empty JID or one with a node does not.
    const bool anonymousAllowed = !client_.requestedJid.isEmpty() && client_.requestedJid.node().isEmpty();
    QList<std::shared_ptr<Mechanism>> candidates;
    // Walking the registry rather than the offer drops unknown and repeated names.
    for (const auto &mechanism : registry_) {
        if (!offered.contains(mechanism->name()))
            continue;
        if (mechanism->name() == kAnonymousName && !anonymousAllowed)
            continue;
        candidates.append(mechanism);
    }
    sortMechanismsByPriority(candidates);
    if (candidates.isEmpty())
        throw SASLException::noAppropriateMechanism();
    std::shared_ptr<Mechanism> chosen = candidates.first();

    // Without a callback the map is empty, which only a mechanism with no required credentials,
    // here ANONYMOUS, gets past.
    QMap<QString, QString> values = credentials
                                        ? credentials(chosen->requiredCredentials(), chosen->optionalCredentials())
                                        : QMap<QString, QString>{};
    for (const QString &required : chosen->requiredCredentials()) {
        // Presence is what counts: a required name with empty text passes, so a callback has to
        // leave a name out to have it reported as missing.
        if (!values.contains(required))
            throw SASLException::missingCredentials(required, chosen->name());
    }
    for (const QString &optional : chosen->optionalCredentials()) {
        if (!values.contains(optional))
            values.insert(optional, QString());
    }
    // Runs before setup() so that the stored credentials are the prepared ones. Other names pass
    // through as they are.
    for (const QString &key : {QStringLiteral("username"), QStringLiteral("password"), QStringLiteral("authzid")}) {
        auto it = values.find(key);
        if (it != values.end() && !it->isEmpty())
            *it = StringPreparationProfiles().saslPrep(*it);
    }

    const QMap<QString, bool> options = security ? security(chosen->securityOptions()) : QMap<QString, bool>{};
    // keys() takes a name whatever its flag: a map with encrypted set to false still passes
    // encrypted on. Up to this call choose() itself has not written to the client's state, so a
    // throw above leaves the old credentials in place.
    chosen->setup(values, options.keys());
    return chosen;
}

} // namespace sorvo
