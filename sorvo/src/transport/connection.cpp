#include "sorvo/transport/connection.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"

namespace sorvo {

namespace {
QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

QString errorMessage(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const SorvoException &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

Connection::Connection(ConnectionConfiguration configuration, NativeFactory factory, StateCallback stateCallback,
                       StartCallback startCallback, ErrorCallback errorCallback, std::unique_ptr<Timer> closeTimer)
    : configuration_(std::move(configuration)), factory_(std::move(factory)), stateCallback_(std::move(stateCallback)),
      startCallback_(std::move(startCallback)), errorCallback_(std::move(errorCallback)),
      serviceName_(configuration_.host), closeTimer_(closeTimer ? std::move(closeTimer) : Clock::system().createTimer())
{
}

Connection::~Connection()
{
    lifetime_.end();
    try {
        cancelConnectionAttempt();
    } catch (...) {
    }
}

NativeTransportConfig Connection::nativeConfig() const
{
    NativeTransportConfig config;
    config.host = configuration_.host;
    config.port = configuration_.effectivePort();
    config.maxMessageMib = 4;
    config.closeTimeoutMs = 2000;
    config.serverName = configuration_.host;
    config.thirdText = std::nullopt;
    config.plainWs = !configuration_.secure;
    config.path = configuration_.path;
    if (!configuration_.caFile.isEmpty())
        config.extraCaFile = configuration_.caFile;
    return config;
}

void Connection::report(TransportState state)
{
    if (stateCallback_)
        stateCallback_(state);
}

QCoro::Task<> Connection::start()
{
    const OwnerGuard guard(lifetime_);
    ++attempt_;
    closing_ = false;
    closeTimer_->cancel();
    serviceName_ = configuration_.host;
    std::exception_ptr failure;
    try {
        // The previous instance is still here: a clean close still waits for the server's answer,
        // or a fresh connect replaces a live stream. That connection ends now and says so; its
        // end would otherwise never be reported, and what belongs to it (the authenticated
        // stream, the session, the pending requests) would carry over into the new one.
        if (native_)
            abort(TransportState::killed);
        report(TransportState::connecting);
        native_ = factory_ ? factory_(nativeConfig()) : nullptr;
        if (!native_)
            throw SorvoInternalException(QStringLiteral("createNativeTransport returned null"));
        const int result = native_->connect();
        if (result != 0) {
            const QString lastError = native_->lastError();
            throw SorvoInternalException(
                lastError.isEmpty() ? QStringLiteral("Native transport connect failed with code %1").arg(result)
                                    : lastError);
        }
        const QString resolved = native_->resolvedHost();
        if (!resolved.isEmpty())
            serviceName_ = resolved;
        native_->startPolling();
        QCoro::Task<> starting = onStart();
        co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && guard)
        failStart(failure);
}

QCoro::Task<> Connection::onStart()
{
    const OwnerGuard guard(lifetime_);
    std::exception_ptr failure;
    try {
        if (startCallback_) {
            QCoro::Task<> starting = startCallback_();
            co_await std::move(starting);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (guard) {
            Log::error(QStringLiteral("Error in connection start callback: ") + errorMessage(failure));
            if (errorCallback_)
                errorCallback_(failure);
        }
        std::rethrow_exception(failure);
    }
}

void Connection::failStart(std::exception_ptr error)
{
    const QString host = configuration_.host;
    const quint16 port = configuration_.effectivePort();
    Log::error(QStringLiteral("Connection error: Failed to connect to %1:%2 (TLS: %3, StartTLS disabled: %4)")
                   .arg(host)
                   .arg(port)
                   .arg(flag(configuration_.useTLS), flag(configuration_.disableStartTLS)));
    try {
        std::rethrow_exception(error);
    } catch (const SorvoException &e) {
        Log::error(QStringLiteral("Connection failed: %1. Host: %2, Port: %3, Service: %4")
                       .arg(e.message(), host)
                       .arg(port)
                       .arg(serviceName_));
    } catch (...) {
    }
    if (errorCallback_)
        errorCallback_(error);
    abort(TransportState::connectionFailure);
}

void Connection::send(const QString &text)
{
    if (!native_) {
        Log::error(QStringLiteral("Cannot send data: native transport is null"));
        return;
    }
    native_->send(text.toUtf8());
}

bool Connection::ping()
{
    return native_ && native_->ping();
}

void Connection::hangup(bool consume, const std::function<bool()> &drain)
{
    Log::info(QStringLiteral("Disconnect method is called"));
    if (!native_ || !consume) {
        abort();
        return;
    }
    if (closing_)
        return;
    bool footerWritten = false;
    try {
        footerWritten = drain && drain();
    } catch (...) {
        // What could not be written is lost either way; the teardown goes on.
    }
    closing_ = true;
    if (!footerWritten) {
        finishClose();
        return;
    }
    closeTimer_->start(kCloseTimeout, [this] { finishClose(); });
}

void Connection::finishClose()
{
    if (!closing_)
        return;
    closing_ = false;
    closeTimer_->cancel();
    if (!native_)
        return;
    cancelConnectionAttempt();
    report(TransportState::disconnected);
}

void Connection::abort(TransportState state, const std::function<void()> &callback)
{
    closing_ = false;
    closeTimer_->cancel();
    if (native_) {
        try {
            native_->disconnect();
            native_->destroy();
            native_.reset();
        } catch (...) {
            Log::error(QStringLiteral("Native transport not initialized yet, aborting..."));
        }
        report(state);
    }
    cancelConnectionAttempt();
    if (callback)
        callback();
}

void Connection::cancelConnectionAttempt()
{
    if (!native_)
        return;
    native_->disconnect();
    native_->destroy();
    native_.reset();
}

void Connection::tearDownNative()
{
    closing_ = false;
    closeTimer_->cancel();
    if (!native_)
        return;
    try {
        native_->disconnect();
        native_->destroy();
    } catch (...) {
        Log::error(QStringLiteral("Native transport tearDown failed"));
    }
    native_.reset();
}

} // namespace sorvo
