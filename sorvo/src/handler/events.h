#pragma once
// Every event of the client's bus, each defined once with its payload type. Listen and emit
// through these keys only:
//
//   client.addEventHandler(sorvo::kStateEvent, [](const sorvo::TransportState &state) { ... });
//   transport.emitEvent(sorvo::kStartSessionEvent);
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
inline constexpr Event<TransportState> kStateEvent{"state"};
// Why an attempt or a stream failed, as also logged.
inline constexpr Event<QString> kConnectionFailureEvent{"connectionFailure"};
// The stream's session started: held stanzas go out, the keep-alive runs.
inline constexpr Event<void> kStartSessionEvent{"startSession"};
// The session ended with its connection.
inline constexpr Event<void> kEndSessionEvent{"endSession"};
// A negotiation walk ran to its end: the stream is ready.
inline constexpr Event<void> kStreamNegotiatedEvent{"streamNegotiated"};
// The server opened a stream without a version attribute.
inline constexpr Event<void> kLegacyProtocolEvent{"legacyProtocol"};
// A received element the library could not read (an unknown namespace or element), by its name.
inline constexpr Event<QString> kUnreadableElementEvent{"unreadableElement"};
// A received message, presence or IQ was handed on while a session was started.
inline constexpr Event<void> kIncreaseHandledEvent{"increaseHandled"};

// Authentication: a mechanism failed (the server's text, or what went wrong).
inline constexpr Event<QString> kFailedAuthenticationEvent{"failedAuthentication"};

// Received stanzas. A presence is emitted as kPresenceEvent, then as the member of
// kPresenceTypeEvents named by its type attribute (kPresenceTypeEvents(QStringLiteral("subscribe"))),
// then, for the four subscription types, as kChangedSubscriptionEvent.
inline constexpr Event<std::shared_ptr<Message>> kMessageEvent{"message"};
inline constexpr Event<std::shared_ptr<Presence>> kPresenceEvent{"presence"};
inline constexpr EventFamily<std::shared_ptr<Presence>> kPresenceTypeEvents{"presence_"};
inline constexpr Event<std::shared_ptr<Presence>> kChangedSubscriptionEvent{"changed_subscription"};
// The payload of the last item of a publish-subscribe notification, by node name.
inline constexpr EventFamily<std::shared_ptr<Stanza>> kPubSubNodeEvents{"pubsub:"};

// Stream management: enabled on a stream (the new id), the previous stream resumed (the
// server's h), messages that can no longer be resumed handed back (oldest first), and each
// stanza the server acknowledged (as an object, or as its text when it does not read as one).
inline constexpr Event<QString> kSmEnabledEvent{"smEnabled"};
// The server did not take the previous stream back (a failed element, an element the library
// cannot read, no answer in time, or the stream ended while it waited). The resumption is
// forgotten (a later attempt, also after a restart, starts a fresh session) and the
// unacknowledged messages were handed back just before.
inline constexpr Event<void> kSmResumeRefusedEvent{"smResumeRefused"};
inline constexpr Event<quint32> kSmResumedEvent{"smResumed"};
inline constexpr Event<QList<std::shared_ptr<Message>>> kUnackedMessagesEvent{"unackedMessages"};
inline constexpr Event<std::shared_ptr<Stanza>> kAckedStanzaEvent{"ackedStanza"};
inline constexpr Event<QString> kAckedRawEvent{"ackedRaw"};

} // namespace sorvo
