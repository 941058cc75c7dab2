/*
 * Negotiates one account's XMPP stream on top of the base client. Construction installs the
 * built-in features, the stream header and footer and two session listeners; connect() then routes
 * stream:features packets into a coroutine that runs the offered features one after another.
 * Handlers report by bool or by exception and share state through the transport's
 * supportedFeatures set, the current Session and the feature registry. Code that touches the
 * client after an await first tests an OwnerGuard, because the client may be destroyed meanwhile.
 */
#include "sorvo/client/sorvo.h"

#include "sorvo/exceptions/sorvo_exception.h"

namespace sorvo {

namespace {
// Names the feature in the registry and also marks authentication: the walk treats the stream as
// authenticated while the transport's supportedFeatures contains it.
const QString kMechanismsName = QStringLiteral("mechanisms");
}

Sorvo::Sorvo(const QString &host, QString databaseDirectory, const QString &jid, std::shared_ptr<Log> log,
             const QString &password, Transport::Options options)
    : Sorvo(ConnectionConfiguration{.host = host, .port = std::nullopt}, std::move(databaseDirectory), jid,
            std::move(log), password, std::move(options))
{
}

Sorvo::Sorvo(ConnectionConfiguration connection, QString databaseDirectory, const QString &jid,
             std::shared_ptr<Log> log, const QString &password, Transport::Options options)
    : SorvoBase(std::move(connection), std::move(databaseDirectory), jid, std::move(log), password, std::move(options))
{
    Log::Scope scope(logger());
    setup();
}

Sorvo::~Sorvo() = default;

QString Sorvo::streamHeaderFor(const QString &domain, const QString &language)
{
    // The two-argument arg() fills both places in one pass, so a percent sequence inside the
    // domain is not taken for the language's place.
    return QStringLiteral("<open xmlns='urn:ietf:params:xml:ns:xmpp-framing' to='%1' version='1.0' xml:lang='%2'/>")
        .arg(domain, language);
}

void Sorvo::setup()
{
    features().reset();
    mechanisms_ = std::make_unique<FeatureMechanisms>(*this);
    mechanisms_->pluginInitialize();
    registerFeature(
        QStringLiteral("starttls"),
        [this](std::shared_ptr<StreamFeatures> features) -> QCoro::Task<bool> { co_return handleStartTLS(*features); },
        10);
    registerFeature(
        kMechanismsName,
        [this](std::shared_ptr<StreamFeatures> features) -> QCoro::Task<bool> {
            co_return mechanisms_->handleSASLAuth(*features);
        },
        50, true);
    addSessionFeature(
        QStringLiteral("bind"),
        [this](std::shared_ptr<StreamFeatures> features) { return handleBind(std::move(features)); }, 150);

    transport().streamHeader = streamHeaderFor(configuredJID().domain(), language_);
    transport().streamFooter = kStreamFooterText;
    // handleBind relies on this listener: it emits the event and leaves marking the session as
    // started to it. Before the first features element there is no session, hence the test.
    addEventHandler(kStartSessionEvent, [this] {
        if (session())
            session()->sessionStarted = true;
    });
    addEventHandler(kEndSessionEvent, [this] {
        if (session())
            session()->clearSession();
    });
}

Transport &Sorvo::connect()
{
    Log::Scope scope(logger());
    Handler features(QStringLiteral("Stream Features"), [this](const PacketPtr &packet) {
        // Runs on: the router does not wait for the walk.
        handleStreamFeatures(packet);
    });
    features.packet(QStringLiteral("stream:features"));
    router().addHandler(std::move(features));
    transport().connect();
    return transport();
}

void Sorvo::registerSessionFeatures(const StreamFeatures &) {}

StreamManagementSession &Sorvo::useStreamManagement()
{
    if (streamManagement_)
        return *streamManagement_;
    streamManagement_ = std::make_unique<StreamManagementSession>(*this, databaseDirectory());
    // Looks up the session when called, since each features element installs a new one, and holds
    // its own reference so that the session outlives the awaited bind.
    streamManagement_->setBinder([this]() -> QCoro::Task<bool> {
        std::shared_ptr<Session> current = session();
        if (!current)
            co_return false;
        QCoro::Task<bool> binding = current->bind();
        co_return co_await std::move(binding);
    });
    // The store is open, and what an earlier run left unacknowledged is loaded, before the
    // stream starts.
    transport().setBeforeStreamHeader([this] { return streamManagement_->initializeStore(); });
    addSessionFeature(
        QStringLiteral("sm"),
        [this](std::shared_ptr<StreamFeatures> features) {
            return streamManagement_->handleFeature(std::move(features));
        },
        100);
    return *streamManagement_;
}

void Sorvo::addSessionFeature(const QString &name, FeatureRegistry::Handler handler, int priority)
{
    // Checked before the name enters sessionFeatures_: otherwise adding an existing "mechanisms"
    // would mark it as a session feature, and the walk would skip it for want of the
    // authentication it provides.
    if (this->features().contains(name))
        return;
    sessionFeatures_.insert(name);
    registerFeature(name, std::move(handler), priority);
}

bool Sorvo::handleStartTLS(const StreamFeatures &features)
{
    if (transport().connection().configuration().secure) {
        transport().supportedFeatures().insert(QStringLiteral("starttls"));
        return true;
    }
    // False does not stop the walk here: starttls is no restart feature, so the next offered one
    // runs.
    if (!features.starttlsRequired)
        return false;
    const QString text = QStringLiteral("The server requires STARTTLS, but this connection is not encrypted and the "
                                        "stream cannot be upgraded; connect over wss instead");
    Log::error(text);
    transport().emitEvent(kConnectionFailureEvent, text);
    transport().disconnect(false);
    throw SorvoInternalException(text);
}

QCoro::Task<bool> Sorvo::handleBind(std::shared_ptr<StreamFeatures>)
{
    std::shared_ptr<Session> current = session();
    // Stream management resumed this session, or bound and enabled it: nothing to do.
    if (!current || current->sessionStarted || current->boundJid)
        co_return false;
    const OwnerGuard guard = ownerGuard();
    bool bound = false;
    // Stays as the reason when bind() returns false without throwing.
    QString why = QStringLiteral("no usable result");
    try {
        QCoro::Task<bool> binding = current->bind();
        bound = co_await std::move(binding);
    } catch (const SorvoException &e) {
        why = e.toString();
    }
    // With the client gone, the local result is all that may still be used; transport() and
    // session() belong to the client.
    if (!guard)
        co_return bound;
    if (!bound) {
        // A stream without a resource carries no stanzas: close it so that the application
        // reconnects, instead of reporting a ready stream. Thrown: the walk ends here.
        transport().disconnect(true);
        throw SorvoInternalException(QStringLiteral("Resource binding failed: ") + why);
    }
    // Without stream management nobody else starts the session once a resource is bound.
    if (bound && !current->sessionStarted && session() == current) {
        // The session comparison matters because a features element that arrived during the await
        // replaces the session, and the event would then mark the newer one as started.
        Log::Scope scope(logger());
        transport().emitEvent(kStartSessionEvent);
    }
    co_return bound;
}

QCoro::Task<bool> Sorvo::handleStreamFeatures(PacketPtr packet)
{
    auto features = std::dynamic_pointer_cast<StreamFeatures>(packet);
    if (!features)
        co_return false;
    const OwnerGuard guard = ownerGuard();
    setSession(std::make_shared<Session>(transport(), features));
    // Read once, before any feature runs: a SASL success in this walk does not open the session
    // features, which wait for the features element of the restarted stream.
    const bool authenticated = transport().supportedFeatures().contains(kMechanismsName);
    if (authenticated)
        registerSessionFeatures(*features);

    // Copied after registerSessionFeatures, so its additions take part, and copied at all because
    // a handler may register features while the walk is suspended, which would invalidate
    // iterators of the live list.
    const QList<std::pair<int, QString>> order = this->features().order();
    for (const auto &[priority, name] : order) {
        Q_UNUSED(priority);
        // What this element offers, not what some element once did.
        if (!features->offers(name))
            continue;
        if (!authenticated && sessionFeatures_.contains(name))
            continue;
        // A name can be in the order list without a handler, since reset() empties just the hash.
        const FeatureRegistry::Feature *feature = this->features().find(name);
        if (!feature || !feature->handler)
            continue;
        // Read before the await: the pointer leads into the registry's hash, which may change
        // while the handler is suspended.
        const bool restart = feature->restart;
        bool processed = false;
        QString failure;
        // Starts as true and is cleared after the await, so each kind of exception counts as a
        // failure.
        bool failed = true;
        try {
            // Built apart from the co_await: GCC 12 destroys temporaries of a co_await
            // expression twice.
            QCoro::Task<bool> running = feature->handler(features);
            processed = co_await std::move(running);
            failed = false;
        } catch (const SorvoException &e) {
            failure = e.toString();
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("unknown error");
        }
        if (!guard)
            co_return false;
        Log::Scope scope(logger());
        if (failed) {
            // The walk ends here; nothing of it may unwind into the router or the event loop.
            Log::error(QStringLiteral("Feature \"%1\" failed: %2").arg(name, failure));
            co_return false;
        }
        if (processed && restart)
            co_return true;
        // A feature that dropped the connection leaves nothing to negotiate on.
        if (!transport().connection().hasNative())
            co_return false;
        // Authentication could not start: the stream is not ready, whatever later features do.
        if (name == kMechanismsName && !processed && !transport().supportedFeatures().contains(kMechanismsName))
            co_return false;
    }
    Log::Scope scope(logger());
    transport().emitEvent(kStreamNegotiatedEvent);
    co_return false;
}

} // namespace sorvo
