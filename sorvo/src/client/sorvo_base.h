#pragma once
// SorvoBase: what every client object holds. The transport (one per client, kept across
// reconnects), the account's JID, the credentials, the registry of stream features, the session
// of the current stream, and the built-in router handlers that turn received messages,
// presences and publish-subscribe notifications into events on the client's bus.
//
// All state is the client's own: its router, bus, feature sets and generation counter live in
// its transport, and its log lines go to its own logger, so two clients in one process, one
// after the other or side by side, never see each other.

#include "sorvo/async/guard.h"
#include "sorvo/client/feature_registry.h"
#include "sorvo/session/session.h"
#include "sorvo/transport/transport.h"

#include <QMap>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace sorvo {

class Message;
class Presence;

class SorvoBase {
public:
    // Throws JabberIDException for a JID that does not parse, and SorvoInternalException when
    // the native transport library is missing.
    SorvoBase(ConnectionConfiguration connection, QString databaseDirectory, const QString &jid,
              std::shared_ptr<Log> log, const QString &password, Transport::Options options = {});
    virtual ~SorvoBase();
    SorvoBase(const SorvoBase &) = delete;
    SorvoBase &operator=(const SorvoBase &) = delete;

    Transport &transport() { return *transport_; }
    Router &router() { return transport_->router(); }

    // Subscribes on the transport's bus by an event's key (events.h); the returned function
    // unsubscribes.
    template <EventKey K, class F> Eventius::Off addEventHandler(const K &event, F listener)
    {
        return transport_->eventius().on(event, std::move(listener));
    }

    void send(const PacketPtr &packet) { transport_->send(packet); }
    // Writes what is queued and the stream footer, then closes (kStateEvent: disconnected).
    void disconnect() { transport_->disconnect(true); }

    FeatureRegistry &features() { return features_; }
    void registerFeature(const QString &name, FeatureRegistry::Handler handler, int priority, bool restart = false)
    {
        features_.registerFeature(name, std::move(handler), priority, restart);
    }

    const std::shared_ptr<Session> &session() const { return session_; }
    void setSession(std::shared_ptr<Session> session) { session_ = std::move(session); }

    // The bare form of the current session's bound JID; else that of the configured JID.
    std::optional<QString> jidKey() const;

    const JabberID &requestedJID() const { return requestedJID_; }
    const JabberID &configuredJID() const { return configuredJID_; }
    QMap<QString, QString> &credentials() { return credentials_; }
    QVariantMap &saslScratch() { return saslScratch_; }
    const std::shared_ptr<Log> &logger() const { return logger_; }
    const QString &databaseDirectory() const { return databaseDirectory_; }

protected:
    void handleMessage(const PacketPtr &packet);
    void handlePresence(const PacketPtr &packet);
    // A publish-subscribe notification: node events for the payloads the library knows, else
    // the ordinary messageEvent.
    void handleEventItems(const PacketPtr &packet);
    void handleStreamStart(const QMap<QString, QString> &attributes);

    // Survives the client only as a weak reference: work that finishes after the client is gone
    // (an awaited step) checks it before touching anything.
    OwnerGuard ownerGuard() const { return OwnerGuard(lifetime_); }

private:
    std::shared_ptr<Log> logger_;
    JabberID requestedJID_;
    JabberID configuredJID_;
    QString databaseDirectory_;
    QVariantMap saslScratch_;
    QMap<QString, QString> credentials_;
    FeatureRegistry features_;
    std::shared_ptr<Session> session_;
    std::unique_ptr<Transport> transport_;
    LifetimeToken lifetime_;
};

} // namespace sorvo
