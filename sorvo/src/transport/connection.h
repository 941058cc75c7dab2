#pragma once
// One client's WebSocket connection: drives one native transport instance at a time through an
// attempt, reports each state, and tears the instance down. The library never reconnects by
// itself; a new attempt is a new start() on the same object.

#include "sorvo/async/guard.h"
#include "sorvo/native/transport_ffi.h"
#include "sorvo/native/transport_state.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace sorvo {

// Where the client connects. The defaults are the service's: wss, port 443, "/xmpp-websocket".
// Tests and a local demo server pick a loopback port and plain ws.
struct ConnectionConfiguration {
    QString host;
    std::optional<quint16> port; // none: 443 (wss) or 80 (ws)
    bool secure = true;          // wss; false: ws (the native library allows it on loopback only)
    QString path = QStringLiteral("/xmpp-websocket");
    // A PEM file of one more CA to trust for wss, for a test server; empty in a real build.
    QString caFile;
    // Never changed by the library; they only appear in the failure log line.
    bool useTLS = true;
    bool disableStartTLS = false;

    quint16 effectivePort() const { return port.value_or(secure ? 443 : 80); }
};

class Connection {
public:
    using NativeFactory = std::function<std::unique_ptr<SorvoTransportNative>(const NativeTransportConfig &config)>;
    using StateCallback = std::function<void(TransportState state)>;
    using StartCallback = std::function<QCoro::Task<>()>;
    using ErrorCallback = std::function<void(std::exception_ptr error)>;

    // How long a clean disconnect waits for the server's answering close element.
    static constexpr std::chrono::milliseconds kCloseTimeout{2000};

    Connection(ConnectionConfiguration configuration, NativeFactory factory, StateCallback stateCallback,
               StartCallback startCallback, ErrorCallback errorCallback, std::unique_ptr<Timer> closeTimer = {});
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // One attempt: "connecting", a fresh native instance, connect, polling, then the start
    // callback; "connected" is the native instance's to report, once its WebSocket is open. An
    // instance still there from before (a close not yet answered, a live stream) is torn down
    // first and reported "killed". A failure is logged, passed to the error callback and ends in
    // abort(connectionFailure); it never reaches the caller.
    QCoro::Task<> start();

    // Writes one frame as UTF-8; without a native instance logs and drops it.
    void send(const QString &text);
    // A WebSocket ping on the current native instance; false when there is none to send.
    bool ping();

    // Logs "Disconnect method is called". With consume and a native instance: drain (the
    // transport writes what it still holds and the stream footer; true when the footer went
    // out), then, as RFC 7395 asks, wait for the server's close element (finishClose) or the
    // close timeout before the native instance is disconnected and destroyed and "disconnected"
    // is reported. Otherwise abort() with its defaults.
    void hangup(bool consume, const std::function<bool()> &drain);
    // A clean disconnect is waiting for the server's close element.
    bool isClosing() const { return closing_; }
    // Ends a clean disconnect: teardown and "disconnected".
    void finishClose();

    // Tears the native instance down and reports the state (only when there was an instance),
    // then runs the callback.
    void abort(TransportState state = TransportState::killed, const std::function<void()> &callback = {});

    // Disconnect and destroy the native instance, if any; reports nothing.
    void cancelConnectionAttempt();
    // Like cancelConnectionAttempt, but a failing teardown is logged and the instance forgotten.
    void tearDownNative();

    bool hasNative() const { return native_ != nullptr; }
    SorvoTransportNative *native() const { return native_.get(); }
    const ConnectionConfiguration &configuration() const { return configuration_; }
    const QString &serviceName() const { return serviceName_; }
    // Counts start() calls; lets deferred work tell whether its attempt is still the current one.
    quint64 attempt() const { return attempt_; }

    // The record the native instance is created with.
    NativeTransportConfig nativeConfig() const;

private:
    QCoro::Task<> onStart();
    void failStart(std::exception_ptr error);
    void report(TransportState state);

    ConnectionConfiguration configuration_;
    NativeFactory factory_;
    StateCallback stateCallback_;
    StartCallback startCallback_;
    ErrorCallback errorCallback_;
    QString serviceName_;
    std::unique_ptr<SorvoTransportNative> native_;
    quint64 attempt_ = 0;
    std::unique_ptr<Timer> closeTimer_;
    bool closing_ = false;
    LifetimeToken lifetime_;
};

// "Connection error: ..." texts and friends: a SorvoException by its message, another exception
// by its text, anything else as "unknown".
QString errorMessage(std::exception_ptr error);

} // namespace sorvo
