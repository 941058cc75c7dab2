#pragma once
// A client over the scripted server (tests/support): the test connects, plays the server's
// frames into the poll queue, moves the library's time, and reads the frames the client wrote,
// byte for byte.

#include "support/scripted_server.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/log/log.h"

#include <QStringList>

#include <memory>
#include <optional>

using varnel::test::kFramingOpen;

inline const QString kFeaturesFrame =
    QStringLiteral("<stream:features xmlns:stream='http://etherx.jabber.org/streams'><mechanisms "
                   "xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                   "<mechanism>SCRAM-SHA-1</mechanism><mechanism>PLAIN</mechanism></mechanisms></stream:features>");
inline const QString kExpectedHeader =
    QStringLiteral("<open xmlns='urn:ietf:params:xml:ns:xmpp-framing' to='localhost' version='1.0' xml:lang='en'/>");

// The fake's handles report success on connect; a test that needs a refusal scripts the next
// connects here (the handle does not exist before the call that uses it).
struct ScriptedConnect {
    static inline std::optional<int32_t> status;
    static inline QByteArray lastError;
    static inline int32_t (*original)(SorvoTransport *) = nullptr;

    static int32_t connect(SorvoTransport *handle)
    {
        if (status) {
            FakeTransport *fake = FakeTransportLibrary::of(handle);
            fake->connectStatus = *status;
            fake->lastError.bytes = lastError;
        }
        return original(handle);
    }

    static sorvo::TransportApi table()
    {
        sorvo::TransportApi api = FakeTransportLibrary::table();
        original = api.connect;
        api.connect = &ScriptedConnect::connect;
        return api;
    }
};

struct ClientRig : varnel::test::ScriptedServer {
    std::shared_ptr<sorvo::Log> log = sorvo::Log::create();
    std::unique_ptr<sorvo::Sorvo> client;
    QStringList states;
    QStringList events; // the name of every library event the rig listens to, in order (with its text)

    explicit ClientRig(const QString &jid = QStringLiteral("alice@localhost/desk"))
        : ScriptedServer(ScriptedConnect::table())
    {
        client = makeClient(jid, QStringLiteral("secret"), 5280, false, log);
        client->addEventHandler(sorvo::kStateEvent,
                                [this](const sorvo::TransportState &state) { states.append(sorvo::toString(state)); });
        for (const sorvo::Event<void> &event :
             {sorvo::kStartSessionEvent, sorvo::kEndSessionEvent, sorvo::kStreamNegotiatedEvent,
              sorvo::kLegacyProtocolEvent, sorvo::kIncreaseHandledEvent}) {
            const QString name = event.key();
            client->addEventHandler(event, [this, name] { events.append(name); });
        }
        client->addEventHandler(sorvo::kConnectionFailureEvent, [this](const QString &text) {
            events.append(sorvo::kConnectionFailureEvent.key() + QLatin1Char(' ') + text);
        });
    }

    sorvo::Transport &transport() { return client->transport(); }

    // As the transport library does, the native instance reports its WebSocket open.
    void connect()
    {
        client->connect();
        if (native())
            native()->events.push_back(FakeEvent::state(2));
        pump();
    }

    // Connected, stream opened, features received.
    void open()
    {
        connect();
        receive(kFramingOpen);
        receive(kFeaturesFrame);
    }

    void startSession()
    {
        client->transport().emitEvent(sorvo::kStartSessionEvent);
        pump();
    }
};
