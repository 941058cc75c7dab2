#pragma once
// The server side of the scripted fake of libsorvo_transport, on a manual clock for the
// library's timers: a test plays the server's frames into the poll queue, moves the library's
// time, and reads the frames the client wrote, byte for byte. The area rigs (auth, client,
// service) build their client on top of it.

#include "support/manual_clock.h"

#include "fake_transport.h"

#include "sorvo/native/transport_library.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace sorvo {
class Log;
class Sorvo;
} // namespace sorvo

namespace varnel::test {

// The server's stream header over WebSocket framing.
inline const QString kFramingOpen = QStringLiteral(
    "<open xmlns='urn:ietf:params:xml:ns:xmpp-framing' from='localhost' id='s1' version='1.0' xml:lang='en'/>");

class ScriptedServer {
public:
    explicit ScriptedServer(sorvo::TransportApi api = FakeTransportLibrary::table()) : library(api) {}
    virtual ~ScriptedServer() = default;
    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;

    FakeTransportLibrary fake;
    sorvo::TransportLibrary library;
    ManualClock clock; // the library's timers: the poll pump, sends, keep-alives, awaited replies

    // A client on localhost:port whose transport runs on this server's library and clock.
    std::unique_ptr<sorvo::Sorvo> makeClient(const QString &jid, const QString &password, quint16 port, bool secure,
                                             std::shared_ptr<sorvo::Log> log);

    // The native instance the client made last; null before it connects.
    FakeTransport *native() const { return fake.last(); }

    // Delivers what is posted and runs the library timers due within ms, then keeps going
    // until nothing is left to run without moving the clock.
    void pump(int ms = 0);

    // A frame from the server, delivered by the next poll tick. Nothing without a connection.
    void receive(const QString &frame);
    // A state code from the library, delivered the same way.
    void receiveState(int code);

    // Frames written to the current native instance since the last call.
    QStringList takeSent();
    // The next takeSent() starts again from the first frame of the current instance.
    void forgetSent() { taken_ = 0; }

protected:
    // Work on other threads that pump() waits for as well (a store's writes); none here.
    virtual bool idle() { return true; }

private:
    FakeTransport *takenFrom_ = nullptr;
    int taken_ = 0;
};

} // namespace varnel::test
