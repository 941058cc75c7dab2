#pragma once
// Sorvo: the client object of one account, the library's entry point. The messaging service
// builds one per signed-in account, subscribes its listeners and calls connect() for the first
// connection and for every reconnect; the library never reconnects by itself.
//
//   auto log = sorvo::Log::create();
//   sorvo::Sorvo client(QStringLiteral("chat.example.org"), dbDir, jid, log, password);
//   client.addEventHandler(sorvo::kStateEvent, [](const sorvo::TransportState &s) { ... });
//   client.connect();
//
// A received stream:features element starts one negotiation walk over the registered features
// in ascending priority; a restart feature that succeeds ends the walk (the server sends new
// features), and a walk that runs to its end emits kStreamNegotiatedEvent.
//
// Built-in features: "starttls" (10), "mechanisms" (50, SASL, restart) and the session feature
// "bind" (150). A feature runs only when the features element being walked offers it. Session
// features run only once the stream is authenticated; stream management plugs in as the
// session feature "sm" (100) through addSessionFeature. Bind then skips a session that is
// already started or bound (stream management resumed it, or bound and enabled it), and
// otherwise binds and starts the session itself.
//
// A walk ends without kStreamNegotiatedEvent when a feature throws, when a feature dropped the
// connection, and when authentication could not start (kFailedAuthenticationEvent says why).

#include "sorvo/client/sorvo_base.h"
#include "sorvo/sasl/sasl_feature.h"
#include "sorvo/sm/sm_session.h"

#include <QCoroTask>

namespace sorvo {

class Sorvo : public SorvoBase {
public:
    // The service's connection: wss on port 443 at "/xmpp-websocket".
    Sorvo(const QString &host, QString databaseDirectory, const QString &jid, std::shared_ptr<Log> log,
          const QString &password, Transport::Options options = {});
    // Any connection settings (a loopback test server over ws, a port of its own).
    Sorvo(ConnectionConfiguration connection, QString databaseDirectory, const QString &jid, std::shared_ptr<Log> log,
          const QString &password, Transport::Options options = {});
    ~Sorvo() override;

    // Installs the "Stream Features" handler (replacing the previous one in place) and starts a
    // connection attempt. Returns at once; the outcome arrives as events.
    Transport &connect();

    // One negotiation walk (see above). False for any other packet, and when the walk ran to
    // its end; true when a restart feature succeeded.
    QCoro::Task<bool> handleStreamFeatures(PacketPtr packet);

    const QString &language() const { return language_; }

    // Registers a feature of the authenticated stream (see above). The first registration of a
    // name stays, as for registerFeature.
    void addSessionFeature(const QString &name, FeatureRegistry::Handler handler, int priority);
    bool isSessionFeature(const QString &name) const { return sessionFeatures_.contains(name); }

    FeatureMechanisms &mechanisms() { return *mechanisms_; }
    // Turns on stream management (the session feature "sm", resumption, its store in the
    // database directory); later calls return the same session. Call before connect().
    StreamManagementSession &useStreamManagement();
    StreamManagementSession *streamManagement() { return streamManagement_.get(); }

    // The "starttls" feature. The WebSocket carries TLS itself and the stream never upgrades, so
    // nothing is sent: over wss the feature counts as done; over ws a server that requires
    // STARTTLS cannot be served, and the connection fails with a clear error (thrown, which
    // ends the walk).
    bool handleStartTLS(const StreamFeatures &features);
    // The "bind" feature. A bind that fails (error, no or a foreign JID, no reply) closes the
    // connection and ends the walk without kStreamNegotiatedEvent.
    QCoro::Task<bool> handleBind(std::shared_ptr<StreamFeatures> features);

    static QString streamHeaderFor(const QString &domain, const QString &language);
    static inline const QString kStreamFooterText =
        QStringLiteral("<close xmlns='urn:ietf:params:xml:ns:xmpp-framing'/>");

protected:
    // Called by the walk on each features element after authentication, before the features
    // run: where resource binding and stream management register themselves.
    virtual void registerSessionFeatures(const StreamFeatures &features);

private:
    void setup();

    QString language_ = QStringLiteral("en");
    std::unique_ptr<FeatureMechanisms> mechanisms_;
    std::unique_ptr<StreamManagementSession> streamManagement_;
    QSet<QString> sessionFeatures_;
};

} // namespace sorvo
