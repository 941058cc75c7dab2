/*
 * Builds a client's common parts and turns received packets into events on its bus. The
 * constructor creates the transport, then registers the router handlers, publish-subscribe ahead
 * of IM. The message and presence handlers cast the packet to their stanza type, return silently
 * when the cast fails and emit through the transport. Destruction ends the lifetime token before
 * the transport goes, which is what tells suspended coroutines to stop.
 */
#include "sorvo/client/sorvo_base.h"

#include "sorvo/plugins/pubsub.h"
#include "sorvo/stanza/message.h"
#include "sorvo/stanza/presence.h"

namespace sorvo {

namespace {

Transport::Options withLog(Transport::Options options, const std::shared_ptr<Log> &log)
{
    // A log the caller put into the options wins over the client's own.
    if (!options.log)
        options.log = log;
    return options;
}

} // namespace

SorvoBase::SorvoBase(ConnectionConfiguration connection, QString databaseDirectory, const QString &jid,
                     std::shared_ptr<Log> log, const QString &password, Transport::Options options)
    : logger_(log ? std::move(log) : Log::current()), requestedJID_(jid), configuredJID_(jid),
      databaseDirectory_(std::move(databaseDirectory))
{
    Log::Scope scope(logger_);
    transport_ =
        std::make_unique<Transport>(std::move(connection), configuredJID_, withLog(std::move(options), logger_));

    // The publish-subscribe handler comes first, and the router hands a packet to one handler
    // only: a notification it does not turn into node events it must deliver as a message itself.
    Handler pubsub(PubSub::handlerName(), [this](const PacketPtr &packet) { handleEventItems(packet); });
    pubsub.matcher(std::make_shared<DescendantMatcher>(PubSub::matcherPath()));
    router().addHandler(std::move(pubsub));

    transport_->setStreamStartHandler(
        [this](const QMap<QString, QString> &attributes) { handleStreamStart(attributes); });

    Handler presence(QStringLiteral("Presence"), [this](const PacketPtr &packet) { handlePresence(packet); });
    presence.packet(QStringLiteral("presence"));
    router().addHandler(std::move(presence));
    Handler im(QStringLiteral("IM"), [this](const PacketPtr &packet) { handleMessage(packet); });
    im.packet(QStringLiteral("message"));
    router().addHandler(std::move(im));
    Handler streamError(QStringLiteral("Stream Error"), [](const PacketPtr &) {});
    streamError.packet(QStringLiteral("stream_error"));
    router().addHandler(std::move(streamError));

    if (!password.isEmpty())
        credentials_.insert(QStringLiteral("password"), password);
}

SorvoBase::~SorvoBase()
{
    // Ended first, so a guard tested while the transport is torn down already reads as gone; the
    // other members still exist at that point.
    lifetime_.end();
    Log::Scope scope(logger_);
    transport_.reset();
}

// Drops the resource, so the key stays the same when the next bind assigns another one. Before
// binding it comes from the configured JID, and there is no key when neither has a bare form.
std::optional<QString> SorvoBase::jidKey() const
{
    if (session_ && session_->boundJid && !session_->boundJid->bare().isEmpty())
        return session_->boundJid->bare();
    if (!configuredJID_.bare().isEmpty())
        return configuredJID_.bare();
    return std::nullopt;
}

void SorvoBase::handleMessage(const PacketPtr &packet)
{
    auto message = std::dynamic_pointer_cast<Message>(packet);
    if (!message)
        return;
    // Fills in the recipient, which a server may leave out, so listeners find the account's JID
    // there.
    if (!message->to || message->to->bare().isEmpty())
        message->to = configuredJID_;
    transport_->emitEvent(kMessageEvent, message);
}

void SorvoBase::handlePresence(const PacketPtr &packet)
{
    auto presence = std::dynamic_pointer_cast<Presence>(packet);
    if (!presence)
        return;
    // A false result from an emit stops the later ones. If none does, a presence of type subscribe
    // raises three events (general, by type, changed subscription), unavailable raises two, and
    // one without a type raises one.
    if (!transport_->emitEvent(kPresenceEvent, presence))
        return;
    const QString type = presence->type.value_or(QString());
    if (!type.isEmpty() && !transport_->emitEvent(kPresenceTypeEvents(type), presence))
        return;
    static const QStringList subscriptionTypes{QStringLiteral("subscribe"), QStringLiteral("subscribed"),
                                               QStringLiteral("unsubscribe"), QStringLiteral("unsubscribed")};
    if (subscriptionTypes.contains(type))
        transport_->emitEvent(kChangedSubscriptionEvent, presence);
}

void SorvoBase::handleEventItems(const PacketPtr &packet)
{
    auto message = std::dynamic_pointer_cast<Message>(packet);
    if (!message)
        return;
    // A true result suppresses the ordinary message event, so a notification is not reported both
    // ways.
    const bool emitted = PubSub::handleEventItems(*message, [this](const QString &node, const StanzaPtr &payload) {
        transport_->emitEvent(kPubSubNodeEvents(node), payload);
    });
    // A payload the library does not know (the encryption layer's device list), a retraction or
    // a bare tune or mood: the layers above read it from the message.
    if (!emitted)
        handleMessage(packet);
}

void SorvoBase::handleStreamStart(const QMap<QString, QString> &attributes)
{
    // A missing version and an empty one count alike, since value() gives an empty string for an
    // absent key.
    if (attributes.value(QStringLiteral("version")).isEmpty())
        transport_->emitEvent(kLegacyProtocolEvent);
}

} // namespace sorvo
