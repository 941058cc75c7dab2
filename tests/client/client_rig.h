#pragma once
// A client over the scripted fake of libsorvo_transport, on a manual clock: the test connects,
// plays the server's frames into the poll queue, moves time, and reads the frames the client
// wrote, byte for byte.

#include "fake_transport.h"
#include "manual_clock.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/log/log.h"

#include <QCoreApplication>
#include <QStringList>

#include <memory>
#include <optional>

inline const QString framingOpen =
    QStringLiteral("<open xmlns='urn:ietf:params:xml:ns:xmpp-framing' from='localhost' id='s1' version='1.0' xml:lang='en'/>");
inline const QString featuresFrame = QStringLiteral(
    "<stream:features xmlns:stream='http://etherx.jabber.org/streams'><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
    "<mechanism>SCRAM-SHA-1</mechanism><mechanism>PLAIN</mechanism></mechanisms></stream:features>");
inline const QString expectedHeader =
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

struct ClientRig {
    FakeTransportLibrary fake;
    sorvo::TransportLibrary library{ScriptedConnect::table()};
    std::shared_ptr<ManualClock> clock = ManualClock::make();
    std::shared_ptr<sorvo::Log> log = sorvo::Log::create();
    std::unique_ptr<sorvo::Sorvo> client;
    QStringList states;
    QStringList events;  // the name of every library event the rig listens to, in order (with its text)

    explicit ClientRig(const QString &jid = QStringLiteral("alice@localhost/desk"))
    {
        sorvo::ConnectionConfiguration connection;
        connection.host = QStringLiteral("localhost");
        connection.port = 5280;
        connection.secure = false;
        sorvo::Transport::Options options;
        options.library = &library;
        options.timing = clock->timing();
        client = std::make_unique<sorvo::Sorvo>(connection, QString(), jid, log, QStringLiteral("secret"), options);
        client->addEventHandler(sorvo::stateEvent,
                                [this](const sorvo::TransportState &state) { states.append(sorvo::toString(state)); });
        for (const sorvo::Event<void> &event : {sorvo::startSessionEvent, sorvo::endSessionEvent, sorvo::streamNegotiatedEvent,
                                                sorvo::legacyProtocolEvent, sorvo::increaseHandledEvent}) {
            const QString name = event.key();
            client->addEventHandler(event, [this, name] { events.append(name); });
        }
        client->addEventHandler(sorvo::connectionFailureEvent, [this](const QString &text) {
            events.append(sorvo::connectionFailureEvent.key() + QLatin1Char(' ') + text);
        });
    }

    sorvo::Transport &transport() { return client->transport(); }
    FakeTransport *native() const { return fake.last(); }

    // Delivers what the pump posted and runs every timer due within ms.
    void pump(int ms = 0)
    {
        for (int round = 0; round < 4; ++round) {
            QCoreApplication::sendPostedEvents();
            clock->advance(round == 0 ? ms : 0);
        }
        QCoreApplication::sendPostedEvents();
    }

    void connect()
    {
        client->connect();
        pump();
    }

    // A frame from the server, delivered by the next poll tick.
    void receive(const QString &frame)
    {
        native()->events.push_back(FakeEvent::stanza(frame.toUtf8()));
        pump(sorvo::SorvoTransportNative::idleDelay.count());
    }

    void receiveState(int code)
    {
        native()->events.push_back(FakeEvent::state(code));
        pump(sorvo::SorvoTransportNative::idleDelay.count());
    }

    // Connected, stream opened, features received.
    void open()
    {
        connect();
        receive(framingOpen);
        receive(featuresFrame);
    }

    // Frames written to the current native instance since the last call.
    QStringList takeSent()
    {
        QStringList out;
        if (!native())
            return out;
        if (native() != takenFrom_) {
            takenFrom_ = native();
            taken_ = 0;
        }
        for (const QByteArray &frame : native()->sent.mid(taken_))
            out.append(QString::fromUtf8(frame));
        taken_ = int(native()->sent.size());
        return out;
    }
    void forgetSent() { taken_ = 0; }

    void startSession()
    {
        client->transport().emitEvent(sorvo::startSessionEvent);
        pump();
    }

private:
    FakeTransport *takenFrom_ = nullptr;
    int taken_ = 0;
};
