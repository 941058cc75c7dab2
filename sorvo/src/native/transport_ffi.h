#pragma once
// One native transport instance (one handle of libsorvo_transport) and its poll pump.
//
// The library never calls into us; the pump drains its queue on the caller's event loop: up to
// 128 events a tick, the next tick at once when there may be more. Each event goes to the owning
// transport's NativeEventPort, stamped with this instance's generation. Where the library offers
// a wake descriptor, a tick runs when it turns readable and a dry queue arms no timer at all, so
// an idle connection never wakes the thread; without one (or after a tick failed) the next tick
// comes 50 ms after the queue ran dry.

#include "sorvo/async/clock.h"
#include "sorvo/native/native_event.h"
#include "sorvo/native/transport_library.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace sorvo {

// The settings of one connection, as they go into CTransportConfig.
struct NativeTransportConfig {
    QString host;
    quint16 port = 443;
    quint32 maxMessageMib = 4;     // setting A
    quint32 closeTimeoutMs = 2000; // setting B
    std::optional<QString> serverName;
    std::optional<QString> thirdText; // unused by the library
    bool plainWs = false;             // ws:// instead of wss:// (loopback hosts only)
    QString path = QStringLiteral("/xmpp-websocket");
    // A PEM file of one more CA to trust for wss (a test server's); none trusts the system's only.
    std::optional<QString> extraCaFile;
};

class SorvoTransportNative {
public:
    static constexpr int kMaxEventsPerTick = 128;
    static constexpr std::chrono::milliseconds kIdleDelay{50};

    // Null when the library is not available or gives no handle. Otherwise the new instance
    // takes the port's next generation. Throws NativeTransportException for a missing export.
    // The pump's timer comes from the clock (null: the system clock), which outlives the instance.
    static std::unique_ptr<SorvoTransportNative> create(TransportLibrary &library, const NativeTransportConfig &config,
                                                        NativeEventPort *port, Clock *clock = nullptr);

    ~SorvoTransportNative();
    SorvoTransportNative(const SorvoTransportNative &) = delete;
    SorvoTransportNative &operator=(const SorvoTransportNative &) = delete;

    // Each returns at once without a handle: -1, "" or nothing, and never loads the library.
    int connect();
    int send(const QByteArray &bytes); // one frame; the status as the library gives it
    void disconnect();                 // stops the pump; the handle stays for destroy
    void destroy();                    // stops the pump and releases the handle
    // Strict UTF-8; a text that is not throws NativeTransportException.
    QString lastError();
    QString resolvedHost();

    void startPolling();

    // A WebSocket ping. False without a handle, when the library has no ping, or when it
    // refuses (not connected).
    bool ping();

    // Test hook: drop the connection without a close (see sorvo_transport_test_drop_connection).
    // False when the library has no such hook or there is no handle.
    bool testDropConnection();

    bool hasHandle() const { return handle_ != nullptr; }
    bool isPolling() const { return polling_; }
    qint64 generation() const { return generation_; }
    SorvoTransport *handle() const { return handle_; }

private:
    SorvoTransportNative(TransportLibrary &library, SorvoTransport *handle, NativeEventPort *port, qint64 generation,
                         Clock &clock);

    void stopPolling();
    void watchWake();
    void armPoll(std::chrono::milliseconds delay);
    void onPollTick();
    void pauseAfterFailure();
    void runTick();
    bool pumpOne(const TransportApi &api);
    void post(NativeEvent event);

    TransportLibrary &library_;
    SorvoTransport *handle_ = nullptr;
    QPointer<NativeEventPort> port_;
    Clock &clock_;
    std::unique_ptr<Timer> pollTimer_;
    std::unique_ptr<QSocketNotifier> wake_;
    bool polling_ = false;
    qint64 generation_ = 0;
};

} // namespace sorvo
