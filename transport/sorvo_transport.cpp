// The C interface of libsorvo_transport. A handle owns its settings and event queue; connect
// starts the handle's network thread, which owns the WebSocket (TransportWorker). destroy
// returns at once: the thread finishes the close handshake on its own and is joined later.

#include "sorvo_transport.h"

#include "event_queue.h"
#include "transport_worker.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMetaObject>
#include <QStringDecoder>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvotransport {
namespace {

// A zero in the config selects these, so a caller that clears the struct gets 4 MiB and 2 seconds.
constexpr quint32 kDefaultMaxMessageMib = 4;
constexpr quint32 kDefaultCloseTimeoutMs = 2000;

// The handle's network thread: its event loop runs the TransportWorker.
class WorkerThread : public QThread {
public:
    // The worker is built on the caller's thread and must be moved before start(). Its two timers
    // are its children and move with it, so they later fire on the network thread.
    explicit WorkerThread(std::unique_ptr<TransportWorker> worker) : worker_(std::move(worker))
    {
        worker_->moveToThread(this);
        // A direct connection calls quit() on the emitting thread. The QThread object itself
        // belongs to the thread that created it, so a queued call would wait for an event loop
        // there that may not be running.
        QObject::connect(worker_.get(), &TransportWorker::finished, this, &QThread::quit, Qt::DirectConnection);
    }

    // Stays valid while the handle owns the thread: the worker emits finished only after
    // shutdown(), which destroy posts as its last call.
    TransportWorker *worker() const { return worker_.get(); }

protected:
    void run() override
    {
        exec();
        worker_.reset(); // on its own thread, with the socket it owns
    }

private:
    std::unique_ptr<TransportWorker> worker_;
};

// Threads of destroyed handles that may still be closing. Finished ones are joined whenever a
// handle is destroyed; the rest before the QCoreApplication goes (without it a thread's events
// are no longer delivered), or at the latest when the library is unloaded.
class Reaper {
public:
    // Takes over a thread whose worker was already told to shut down, so destroy need not wait for
    // the close handshake.
    void adopt(std::unique_ptr<WorkerThread> thread)
    {
        std::lock_guard lock(mutex_);
        // isFinished() can turn true shortly before the system thread has ended, so wait() joins
        // it first. Erasing then deletes the QThread, which is fatal for one that still runs.
        std::erase_if(threads_, [](const std::unique_ptr<WorkerThread> &t) { return t->isFinished() && t->wait(); });
        threads_.push_back(std::move(thread));
    }

    // Gives each thread the close timeout to end its connection, then ends its loop.
    void drain()
    {
        // The lock is held through the waits, so a destroy on another thread blocks in adopt until
        // draining ends.
        std::lock_guard lock(mutex_);
        for (auto &thread : threads_) {
            // With the default this waits 2000 + 500 = 2500 ms, the extra half second leaving room
            // for the worker's own close timer to fire and end the loop.
            if (!thread->wait(kDefaultCloseTimeoutMs + 500)) {
                // Ending the loop lets run() delete the worker, whose destructor aborts the socket
                // without a further handshake.
                thread->quit();
                if (!thread->wait(1000)) {
                    (void)thread.release(); // wedged: leaking it beats a crash
                    // The released entry stays in the vector as a null pointer, which clear()
                    // below passes over.
                    continue;
                }
            }
        }
        // What is left has finished or is null, so no running QThread gets deleted. A second drain
        // finds an empty list and returns at once.
        threads_.clear();
    }

    ~Reaper() { drain(); }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<WorkerThread>> threads_;
};

Reaper &reaper()
{
    // Built on first use; function-local statics are destroyed in reverse order of construction,
    // so the place of the first call decides when this one is drained.
    static Reaper instance;
    return instance;
}

void drainBeforeApplicationEnds()
{
    reaper().drain();
}

// Qt delivers events (queued calls, socket notifications, timers) only while a QCoreApplication
// exists. In a process that has none, the first connect starts one on a private thread of the
// library, which runs until the library is unloaded; such a process must not make its own later.
class ApplicationHost {
public:
    static void ensure()
    {
        // The check runs on each connect, but the static is built at most once, and its
        // constructor returns only after the application exists.
        if (!QCoreApplication::instance())
            static ApplicationHost host;
        // Handles may connect from different threads; the flag keeps the routine from being
        // registered once per connect.
        static std::once_flag registered;
        std::call_once(registered, [] {
            (void)reaper(); // made after the host: destroyed, and drained, while its application runs
            qAddPostRoutine(drainBeforeApplicationEnds);
        });
    }

private:
    ApplicationHost()
    {
        // Taken before the thread starts: the new thread cannot set app_ until the wait below
        // releases the mutex.
        std::unique_lock lock(mutex_);
        thread_ = std::thread([this] {
            // QCoreApplication keeps referring to argc and argv for its whole life, so they are
            // static and not locals of this function.
            static int argc = 1;
            static char name[] = "sorvo_transport";
            static char *argv[] = {name, nullptr};
            QCoreApplication app(argc, argv);
            {
                std::lock_guard guard(mutex_);
                app_ = &app;
            }
            ready_.notify_all();
            app.exec();
            // This guard is destroyed before app, so app_ is already null when the application
            // object goes, and the destructor below cannot post to a dead object.
            std::lock_guard guard(mutex_);
            app_ = nullptr;
        });
        // The predicate also covers a spurious wake-up, which would otherwise let ensure() return
        // before there is an application.
        ready_.wait(lock, [this] { return app_ != nullptr; });
    }

    ~ApplicationHost()
    {
        {
            std::lock_guard lock(mutex_);
            // Queued, because a direct quit() before exec() has begun would have no effect; the
            // queued one is delivered once the loop runs.
            if (app_)
                QMetaObject::invokeMethod(app_, &QCoreApplication::quit, Qt::QueuedConnection);
        }
        // The lock must be released by now: the thread needs the mutex to clear app_, and joining
        // while holding it would deadlock.
        if (thread_.joinable())
            thread_.join();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    QCoreApplication *app_ = nullptr;
    std::thread thread_;
};

bool isUtf8(const char *bytes, qsizetype count)
{
    // Stateless makes a sequence cut off at the end count as an error. A lone final byte 0xC3
    // fails here instead of being kept for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // decode() only returns a proxy; the conversion happens on assignment to a QString. Without
    // this variable hasError() would have nothing to report.
    const QString decoded = decoder.decode(QByteArrayView(bytes, count));
    return !decoder.hasError();
}

// A null pointer gives an empty text whatever the count says, so optional settings can be left
// out.
QString textOf(const char *bytes, uint32_t count)
{
    return bytes ? QString::fromUtf8(bytes, count) : QString();
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

} // namespace
} // namespace sorvotransport

using namespace sorvotransport;

struct SorvoTransport {
    // The caller's view, moved forward by connect and disconnect alone. It does not follow the
    // worker's own phase: after a lost connection it still reads connected.
    enum class Phase { created, connected, disconnected };

    QString host;
    QString serverName;
    quint16 port = 0;
    quint32 maxMessageMib = 0;
    quint32 closeTimeoutMs = 0;
    bool plainWs = false;
    QString path;
    QString extraCaFile;
    // Cleared by create, which has no status to return; connect reads it and refuses.
    bool textsValid = true;

    Phase phase = Phase::created;
    // Shared with the worker, which may still push events while closing after destroy has freed
    // the handle.
    std::shared_ptr<EventQueue> queue = std::make_shared<EventQueue>();
    std::unique_ptr<WorkerThread> thread;
    // Back the pointers given out by the two text getters. With one buffer each, fetching one text
    // leaves the other's bytes alone.
    QByteArray lastErrorOut;
    QByteArray resolvedHostOut;

    // Runs the call on the network thread, in the order posted. The worker is also the context
    // object, so calls still waiting when it is deleted are dropped.
    template <typename F> void post(F &&call)
    {
        if (thread)
            QMetaObject::invokeMethod(thread->worker(), std::forward<F>(call), Qt::QueuedConnection);
    }

    // Records the reason without queueing an event or changing the phase, so a refused connect may
    // be tried again, for instance once a missing CA file is in place.
    int32_t refuse(int32_t status, const QString &message)
    {
        queue->setLastError(message.toUtf8());
        return status;
    }
};

namespace {

// The network thread may replace the queue's text at any moment, so the caller gets a pointer into
// the handle's own copy. An empty text is given out as null with count 0.
void fetchText(const QByteArray &source, QByteArray &holder, const uint8_t **text, uint32_t *count)
{
    holder = source;
    if (text)
        *text = holder.isEmpty() ? nullptr : reinterpret_cast<const uint8_t *>(holder.constData());
    if (count)
        *count = static_cast<uint32_t>(holder.size());
}

} // namespace

extern "C" {

SorvoTransport *sorvo_transport_create(const CTransportConfig *config)
{
    if (!config)
        return nullptr;
    auto handle = std::make_unique<SorvoTransport>();
    auto readText = [&](const char *bytes, uint32_t count) {
        if (bytes && !isUtf8(bytes, count))
            handle->textsValid = false;
        return textOf(bytes, count);
    };
    handle->host = readText(config->host, config->host_len);
    handle->serverName = readText(config->server_name, config->server_name_len);
    handle->path = readText(config->path, config->path_len);
    handle->extraCaFile = readText(config->extra_ca_file, config->extra_ca_file_len);
    handle->port = config->port;
    handle->maxMessageMib = config->max_message_mib ? config->max_message_mib : kDefaultMaxMessageMib;
    handle->closeTimeoutMs = config->close_timeout_ms ? config->close_timeout_ms : kDefaultCloseTimeoutMs;
    handle->plainWs = config->plain_ws != 0;
    return handle.release();
}

int32_t sorvo_transport_connect(SorvoTransport *handle)
{
    if (!handle)
        return SORVO_TRANSPORT_E_INVALID;
    // A handle connects once. Even after disconnect a new connection needs a new handle.
    if (handle->phase != SorvoTransport::Phase::created)
        return handle->refuse(SORVO_TRANSPORT_E_STATE, QStringLiteral("connect: this handle was already connected"));
    if (!handle->textsValid)
        return handle->refuse(SORVO_TRANSPORT_E_CONFIG, QStringLiteral("Transport settings are not valid UTF-8"));
    if (handle->host.isEmpty())
        return handle->refuse(SORVO_TRANSPORT_E_CONFIG, QStringLiteral("No server host given"));
    // The server name is only compared here and not passed on to the worker.
    if (!handle->serverName.isEmpty() && handle->serverName.compare(handle->host, Qt::CaseInsensitive) != 0)
        return handle->refuse(SORVO_TRANSPORT_E_CONFIG,
                              QStringLiteral("Server name %1 differs from host %2; certificates are checked "
                                             "against the host")
                                  .arg(handle->serverName, handle->host));
    if (!handle->path.isEmpty() && !handle->path.startsWith(QLatin1Char('/')))
        return handle->refuse(SORVO_TRANSPORT_E_CONFIG,
                              QStringLiteral("WebSocket path must begin with /: ") + handle->path);
    if (handle->plainWs && !isLoopbackHost(handle->host))
        return handle->refuse(SORVO_TRANSPORT_E_CONFIG,
                              QStringLiteral("Plain ws:// is only allowed to a loopback host, not ") + handle->host);

    Settings settings;
    settings.host = handle->host;
    settings.port = handle->port;
    // Widened before multiplying: 4096 MiB is 4294967296 bytes, which would wrap to 0 in 32 bits.
    settings.maxMessageBytes = quint64(handle->maxMessageMib) * 1024 * 1024;
    // Capped at one minute, which also makes the cast to int lossless; 90000 becomes 60000.
    settings.closeTimeoutMs = int(std::min<quint32>(handle->closeTimeoutMs, 60000));
    settings.plainWs = handle->plainWs;
    settings.path = handle->path;
    if (!handle->extraCaFile.isEmpty() && !settings.plainWs) {
        // A missing file and one without PEM data both give an empty list. Refusing here names the
        // file, where going on would end in a less telling TLS error.
        settings.extraCaCertificates = QSslCertificate::fromPath(handle->extraCaFile, QSsl::Pem);
        if (settings.extraCaCertificates.isEmpty())
            return handle->refuse(SORVO_TRANSPORT_E_CONFIG,
                                  QStringLiteral("Extra CA file holds no readable PEM certificate: ") +
                                      handle->extraCaFile);
    }

    ApplicationHost::ensure();
    handle->phase = SorvoTransport::Phase::connected;
    // Pushed before the thread starts, so it comes ahead of whatever the worker reports.
    handle->queue->pushState(SORVO_TRANSPORT_STATE_CONNECTING);
    handle->thread = std::make_unique<WorkerThread>(std::make_unique<TransportWorker>(settings, handle->queue));
    handle->thread->start();
    // start() does not wait for the loop to run; the posted call stays in the worker's event queue
    // until exec() picks it up.
    handle->post([worker = handle->thread->worker()] { worker->open(); });
    return SORVO_TRANSPORT_OK;
}

// OK means the frame was handed to the worker. If the worker drops it later, that shows only in
// the last error.
int32_t sorvo_transport_send(SorvoTransport *handle, const uint8_t *bytes, uint32_t count)
{
    if (!handle || (!bytes && count > 0))
        return SORVO_TRANSPORT_E_INVALID;
    if (handle->phase != SorvoTransport::Phase::connected)
        return handle->refuse(SORVO_TRANSPORT_E_STATE, QStringLiteral("send: not connected"));
    const char *data = reinterpret_cast<const char *>(bytes);
    if (!isUtf8(data, count))
        return handle->refuse(SORVO_TRANSPORT_E_UTF8, QStringLiteral("send: the frame is not valid UTF-8"));
    // The text is copied into the call, so the caller may reuse its buffer as soon as this
    // returns.
    handle->post(
        [worker = handle->thread->worker(), text = QString::fromUtf8(data, count)] { worker->sendText(text); });
    return SORVO_TRANSPORT_OK;
}

// The phase changes at once, so send and ping are refused while the worker is still closing. The
// closing state event still arrives through the queue.
void sorvo_transport_disconnect(SorvoTransport *handle)
{
    if (!handle || handle->phase != SorvoTransport::Phase::connected)
        return;
    handle->phase = SorvoTransport::Phase::disconnected;
    handle->post([worker = handle->thread->worker()] { worker->close(); });
}

void sorvo_transport_destroy(SorvoTransport *handle)
{
    if (!handle)
        return;
    std::unique_ptr<SorvoTransport> owned(handle);
    // A handle that was never connected has no thread and is simply freed. Otherwise shutdown must
    // be posted before the thread is given away, since it is what ends the loop.
    if (owned->thread) {
        owned->post([worker = owned->thread->worker()] { worker->shutdown(); });
        reaper().adopt(std::move(owned->thread));
    }
}

// Looks without consuming: the same kind is returned until poll_clear removes the event.
int32_t sorvo_transport_poll(SorvoTransport *handle)
{
    return handle ? handle->queue->frontKind() : SORVO_TRANSPORT_EVENT_NONE;
}

void sorvo_transport_poll_clear(SorvoTransport *handle)
{
    if (handle)
        handle->queue->popFront();
}

int32_t sorvo_transport_get_polled_state(SorvoTransport *handle)
{
    int32_t kind = 0, code = 0;
    const char *text = nullptr;
    uint32_t count = 0;
    // A wrong kind or an empty queue also yields DISCONNECTED, so this answer means something only
    // after poll has returned a state event.
    if (!handle || !handle->queue->front(&kind, &code, &text, &count) || kind != SORVO_TRANSPORT_EVENT_STATE)
        return SORVO_TRANSPORT_STATE_DISCONNECTED;
    return code;
}

// Points straight into the queued event without copying; poll_clear frees those bytes.
void sorvo_transport_get_polled_stanza(SorvoTransport *handle, const uint8_t **text, uint32_t *count)
{
    int32_t kind = 0, code = 0;
    const char *bytes = nullptr;
    uint32_t size = 0;
    if (!handle || !handle->queue->front(&kind, &code, &bytes, &size) || kind != SORVO_TRANSPORT_EVENT_STANZA)
        bytes = nullptr, size = 0;
    if (text)
        *text = reinterpret_cast<const uint8_t *>(bytes);
    if (count)
        *count = size;
}

void sorvo_transport_get_polled_error(SorvoTransport *handle, int32_t *code, const uint8_t **text, uint32_t *count)
{
    int32_t kind = 0, errorCode = 0;
    const char *bytes = nullptr;
    uint32_t size = 0;
    // Without an error event the code is 0, which none of the error codes uses.
    if (!handle || !handle->queue->front(&kind, &errorCode, &bytes, &size) || kind != SORVO_TRANSPORT_EVENT_ERROR)
        errorCode = 0, bytes = nullptr, size = 0;
    if (code)
        *code = errorCode;
    if (text)
        *text = reinterpret_cast<const uint8_t *>(bytes);
    if (count)
        *count = size;
}

void sorvo_transport_get_resolved_host(SorvoTransport *handle, const uint8_t **text, uint32_t *count)
{
    static const QByteArray none;
    QByteArray dummy;
    if (!handle)
        return fetchText(none, dummy, text, count);
    // Empty until the connection has opened; then it holds the configured host, not an address.
    fetchText(handle->queue->resolvedHost(), handle->resolvedHostOut, text, count);
}

void sorvo_transport_get_last_error(SorvoTransport *handle, const uint8_t **text, uint32_t *count)
{
    static const QByteArray none;
    QByteArray dummy;
    if (!handle)
        return fetchText(none, dummy, text, count);
    fetchText(handle->queue->lastError(), handle->lastErrorOut, text, count);
}

int32_t sorvo_transport_ping(SorvoTransport *handle)
{
    if (!handle)
        return SORVO_TRANSPORT_E_INVALID;
    if (handle->phase != SorvoTransport::Phase::connected)
        return handle->refuse(SORVO_TRANSPORT_E_STATE, QStringLiteral("ping: not connected"));
    handle->post([worker = handle->thread->worker()] { worker->ping(); });
    return SORVO_TRANSPORT_OK;
}

int32_t sorvo_transport_get_wake_fd(SorvoTransport *handle)
{
    return handle ? handle->queue->wakeFd() : -1;
}

void sorvo_transport_test_drop_connection(SorvoTransport *handle)
{
    if (handle && handle->phase == SorvoTransport::Phase::connected)
        handle->post([worker = handle->thread->worker()] { worker->dropConnection(); });
}

} // extern "C"
