#include "sorvo/native/transport_ffi.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <QStringDecoder>

#include <exception>

namespace sorvo {

namespace {

// The library's texts are UTF-8 of a given byte count. Keeps a leading BOM as a character.
std::optional<QString> decodeStrict(const uint8_t *bytes, uint32_t count)
{
    if (!bytes || count == 0)
        return QString();
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(QByteArrayView(reinterpret_cast<const char *>(bytes), count));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString fetchText(void (*fetch)(SorvoTransport *, const uint8_t **, uint32_t *), SorvoTransport *handle)
{
    const uint8_t *bytes = nullptr;
    uint32_t count = 0;
    fetch(handle, &bytes, &count);
    std::optional<QString> text = decodeStrict(bytes, count);
    if (!text)
        throw NativeTransportException(QStringLiteral("Native transport text is not valid UTF-8"));
    return *text;
}

QByteArray utf8OrNull(const std::optional<QString> &text)
{
    return text ? text->toUtf8() : QByteArray();
}

} // namespace

std::unique_ptr<SorvoTransportNative> SorvoTransportNative::create(TransportLibrary &library,
                                                                   const NativeTransportConfig &config,
                                                                   NativeEventPort *port, Clock *clock)
{
    if (!library.load())
        return nullptr;
    const TransportApi &api = library.ensureBindings();

    // The texts live until create returns; the library copies what it keeps.
    const QByteArray host = config.host.toUtf8();
    const QByteArray serverName = utf8OrNull(config.serverName);
    const QByteArray thirdText = utf8OrNull(config.thirdText);
    const QByteArray path = config.path.toUtf8();
    const QByteArray extraCaFile = utf8OrNull(config.extraCaFile);
    CTransportConfig record{};
    record.host = host.constData();
    record.host_len = static_cast<uint32_t>(host.size());
    record.port = config.port;
    record.max_message_mib = config.maxMessageMib;
    record.close_timeout_ms = config.closeTimeoutMs;
    if (config.serverName) {
        record.server_name = serverName.constData();
        record.server_name_len = static_cast<uint32_t>(serverName.size());
    }
    if (config.thirdText) {
        record.reserved_text = thirdText.constData();
        record.reserved_text_len = static_cast<uint32_t>(thirdText.size());
    }
    record.plain_ws = config.plainWs ? 1 : 0;
    record.path = path.constData();
    record.path_len = static_cast<uint32_t>(path.size());
    if (config.extraCaFile) {
        record.extra_ca_file = extraCaFile.constData();
        record.extra_ca_file_len = static_cast<uint32_t>(extraCaFile.size());
    }

    SorvoTransport *handle = api.create(&record);
    if (!handle)
        return nullptr;
    const qint64 generation = port ? port->advanceGeneration() : 0;
    return std::unique_ptr<SorvoTransportNative>(
        new SorvoTransportNative(library, handle, port, generation, clock ? *clock : Clock::system()));
}

SorvoTransportNative::SorvoTransportNative(TransportLibrary &library, SorvoTransport *handle, NativeEventPort *port,
                                           qint64 generation, Clock &clock)
    : library_(library), handle_(handle), port_(port), clock_(clock), generation_(generation)
{
}

SorvoTransportNative::~SorvoTransportNative()
{
    // Owners disconnect and destroy; this only keeps a forgotten handle from leaking.
    try {
        destroy();
    } catch (const std::exception &e) {
        Log::error(QStringLiteral("[native transport] destroy failed: ") + QString::fromUtf8(e.what()));
    }
}

int SorvoTransportNative::connect()
{
    if (!handle_)
        return -1;
    return library_.ensureBindings().connect(handle_);
}

int SorvoTransportNative::send(const QByteArray &bytes)
{
    if (!handle_)
        return -1;
    // The bytes stay valid for the call; the library copies them.
    return library_.ensureBindings().send(handle_, reinterpret_cast<const uint8_t *>(bytes.constData()),
                                          static_cast<uint32_t>(bytes.size()));
}

void SorvoTransportNative::disconnect()
{
    stopPolling();
    if (!handle_)
        return;
    library_.ensureBindings().disconnect(handle_);
}

void SorvoTransportNative::destroy()
{
    stopPolling();
    if (!handle_)
        return;
    library_.ensureBindings().destroy(handle_);
    handle_ = nullptr;
}

QString SorvoTransportNative::lastError()
{
    if (!handle_)
        return QString();
    return fetchText(library_.ensureBindings().getLastError, handle_);
}

QString SorvoTransportNative::resolvedHost()
{
    if (!handle_)
        return QString();
    return fetchText(library_.ensureBindings().getResolvedHost, handle_);
}

bool SorvoTransportNative::ping()
{
    if (!handle_)
        return false;
    const TransportApi &api = library_.ensureBindings();
    if (!api.ping)
        return false;
    return api.ping(handle_) == SORVO_TRANSPORT_OK;
}

bool SorvoTransportNative::testDropConnection()
{
    if (!handle_)
        return false;
    const TransportApi &api = library_.ensureBindings();
    if (!api.testDropConnection)
        return false;
    api.testDropConnection(handle_);
    return true;
}

void SorvoTransportNative::startPolling()
{
    if (!handle_)
        return;
    polling_ = true;
    watchWake();
    armPoll(std::chrono::milliseconds(0));
}

void SorvoTransportNative::watchWake()
{
    if (wake_) {
        wake_->setEnabled(true);
        return;
    }
    // A notifier needs this thread's event loop; without one the timer is all there is.
    const TransportApi &api = library_.ensureBindings();
    if (!api.wakeFd || !QAbstractEventDispatcher::instance())
        return;
    const int32_t fd = api.wakeFd(handle_);
    if (fd < 0)
        return;
    wake_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(wake_.get(), &QSocketNotifier::activated, [this] { onPollTick(); });
}

void SorvoTransportNative::stopPolling()
{
    polling_ = false;
    // Before the handle goes, which closes the descriptor. Never from inside the notifier's own
    // signal: a tick only posts, it does not call back into an owner that could stop it.
    wake_.reset();
    if (pollTimer_)
        pollTimer_->cancel();
    pollTimer_.reset();
}

void SorvoTransportNative::armPoll(std::chrono::milliseconds delay)
{
    if (pollTimer_)
        pollTimer_->cancel();
    if (!polling_ || !handle_)
        return;
    // One timer object per instance, re-armed for every tick: a timer must not be deleted from
    // inside its own callback.
    if (!pollTimer_)
        pollTimer_ = clock_.createTimer();
    pollTimer_->start(delay, [this] { onPollTick(); });
}

void SorvoTransportNative::onPollTick()
{
    // The timer boundary: nothing may unwind into the event loop.
    try {
        runTick();
    } catch (const std::exception &e) {
        Log::error(QStringLiteral("[native transport] poll tick failed: ") + QString::fromUtf8(e.what()));
        pauseAfterFailure();
    } catch (...) {
        Log::error(QStringLiteral("[native transport] poll tick failed"));
        pauseAfterFailure();
    }
}

void SorvoTransportNative::pauseAfterFailure()
{
    // The event that failed may still wait, and the descriptor with it: the next try is the
    // idle tick's, not a spin on a descriptor that stays readable.
    if (wake_)
        wake_->setEnabled(false);
    armPoll(kIdleDelay);
}

void SorvoTransportNative::runTick()
{
    if (!polling_ || !handle_)
        return;
    if (wake_ && !wake_->isEnabled())
        wake_->setEnabled(true);
    const TransportApi &api = library_.ensureBindings();
    int handled = 0;
    while (handled < kMaxEventsPerTick && polling_ && handle_) {
        if (!pumpOne(api))
            break;
        ++handled;
    }
    if (handled == kMaxEventsPerTick) {
        armPoll(std::chrono::milliseconds(0));
    } else if (wake_) {
        // The descriptor stays readable while an event waits: a dry queue sleeps until it does,
        // with no timer waking the thread meanwhile.
        if (pollTimer_)
            pollTimer_->cancel();
    } else {
        armPoll(kIdleDelay);
    }
}

bool SorvoTransportNative::pumpOne(const TransportApi &api)
{
    if (!handle_)
        return false;
    const int32_t kind = api.poll(handle_);
    switch (kind) {
    case SORVO_TRANSPORT_EVENT_NONE:
        return false;
    case SORVO_TRANSPORT_EVENT_STATE: {
        const int32_t state = api.getPolledState(handle_);
        post({NativeEventKind::state, state, QString(), generation_});
        api.pollClear(handle_);
        return true;
    }
    case SORVO_TRANSPORT_EVENT_STANZA: {
        const uint8_t *bytes = nullptr;
        uint32_t count = 0;
        api.getPolledStanza(handle_, &bytes, &count);
        std::optional<QString> text = decodeStrict(bytes, count);
        if (!text) {
            // A frame we cannot read would otherwise stay current and stall the pump for good.
            Log::warning(QStringLiteral("[native transport] dropped a received frame that is not valid UTF-8 "
                                        "(%1 bytes)")
                             .arg(count));
        } else if (!text->isEmpty()) {
            post({NativeEventKind::stanza, 0, *text, generation_});
        }
        api.pollClear(handle_);
        return true;
    }
    case SORVO_TRANSPORT_EVENT_ERROR: {
        int32_t code = 0;
        const uint8_t *bytes = nullptr;
        uint32_t count = 0;
        api.getPolledError(handle_, &code, &bytes, &count);
        std::optional<QString> message = decodeStrict(bytes, count);
        // An error is always reported; a message that is not UTF-8 is shown with replacements.
        if (!message)
            message = QString::fromUtf8(reinterpret_cast<const char *>(bytes), count);
        post({NativeEventKind::error, code, *message, generation_});
        api.pollClear(handle_);
        return true;
    }
    default:
        // An event of a kind we do not know would stay current for ever: log it, clear it, go on.
        Log::warning(QStringLiteral("[native transport] dropped an event of unknown kind %1").arg(kind));
        api.pollClear(handle_);
        return true;
    }
}

void SorvoTransportNative::post(NativeEvent event)
{
    if (port_)
        port_->post(event);
}

} // namespace sorvo
