#pragma once
// Every event of the client's bus, each defined once with its payload type. Listen and emit
// through these keys only:
//
//   client.addEventHandler(sorvo::stateEvent, [](const sorvo::TransportState &state) { ... });
//   transport.emitEvent(sorvo::startSessionEvent);
//
// An event's name appears nowhere but here; it shows in the log line of a failing listener.

#include "sorvo/handler/eventius.h"
#include "sorvo/native/transport_state.h"

#include <QList>
#include <QString>

#include <memory>

namespace sorvo {

class Message;
class Presence;
class Stanza;

// The connection. Each state it passes through, in order, once: "connecting" as the library
// starts an attempt (the native instance's own report of it is not repeated), then, from the
// native instance, "tlsSuccess" on a secure connection and "connected" once the WebSocket is open.
inline constexpr Event<TransportState> stateEvent{"state"};
// Why an attempt or a stream failed, as also logged.
inline constexpr Event<QString> connectionFailureEvent{"connectionFailure"};
// The stream's session started: held stanzas go out, the keep-alive runs.
inline constexpr Event<void> startSessionEvent{"startSession"};
// The session ended with its connection.
inline constexpr Event<void> endSessionEvent{"endSession"};
// A negotiation walk ran to its end: the stream is ready.
inline constexpr Event<void> streamNegotiatedEvent{"streamNegotiated"};
// The server opened a stream without a version attribute.
inline constexpr Event<void> legacyProtocolEvent{"legacyProtocol"};
// A received message, presence or IQ was handed on while a session was started.
inline constexpr Event<void> increaseHandledEvent{"increaseHandled"};

// Authentication: a mechanism failed (the server's text, or what went wrong).
inline constexpr Event<QString> failedAuthenticationEvent{"failedAuthentication"};

// Received stanzas. A presence is emitted as presenceEvent, then as the member of
// presenceTypeEvents named by its type attribute (presenceTypeEvents(QStringLiteral("subscribe"))),
// then, for the four subscription types, as changedSubscriptionEvent.
inline constexpr Event<std::shared_ptr<Message>> messageEvent{"message"};
inline constexpr Event<std::shared_ptr<Presence>> presenceEvent{"presence"};
inline constexpr EventFamily<std::shared_ptr<Presence>> presenceTypeEvents{"presence_"};
inline constexpr Event<std::shared_ptr<Presence>> changedSubscriptionEvent{"changed_subscription"};
// The payload of the last item of a publish-subscribe notification, by node name.
inline constexpr EventFamily<std::shared_ptr<Stanza>> pubSubNodeEvents{"pubsub:"};

// Stream management: enabled on a stream (the new id), the previous stream resumed (the
// server's h), messages that can no longer be resumed handed back (oldest first), and each
// stanza the server acknowledged (as an object, or as its text when it does not read as one).
inline constexpr Event<QString> smEnabledEvent{"smEnabled"};
inline constexpr Event<quint32> smResumedEvent{"smResumed"};
inline constexpr Event<QList<std::shared_ptr<Message>>> unackedMessagesEvent{"unackedMessages"};
inline constexpr Event<std::shared_ptr<Stanza>> ackedStanzaEvent{"ackedStanza"};
inline constexpr Event<QString> ackedRawEvent{"ackedRaw"};

} // namespace sorvo
