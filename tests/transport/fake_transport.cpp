/*
 * Plays a C transport library through static functions that reinterpret the opaque handle as a
 * FakeTransport. create copies the config record into a new fake, which the active library owns
 * and a file-wide registry lists; destroy marks that entry but frees nothing. Every other entry
 * point first passes its handle through live, which counts a call on a destroyed handle and keeps
 * it from the script. poll and the getPolled functions only look at the front event; pollClear
 * removes it.
 */
#include "fake_transport.h"

#include <cstring>
#include <stdexcept>

namespace {

// create gets no context argument, so it finds its library here and dereferences it unchecked: a
// FakeTransportLibrary has to exist before the table's create is called.
FakeTransportLibrary *activeLibrary = nullptr;

// Destroyed fakes stay in the library's list; a call on one is counted, not crashed on.
struct Entry {
    FakeTransport *fake;
    bool destroyed;
};

std::vector<Entry> &registry()
{
    static std::vector<Entry> entries;
    return entries;
}

// Gives null for a handle marked destroyed. Bumping the counter on such a fake is valid because
// the library keeps its memory; a handle missing from the registry is passed through as it is.
FakeTransport *live(SorvoTransport *handle)
{
    auto *fake = reinterpret_cast<FakeTransport *>(handle);
    for (const Entry &entry : registry()) {
        if (entry.fake == fake && entry.destroyed) {
            ++fake->callsAfterDestroy;
            return nullptr;
        }
    }
    return fake;
}

// Reads one byte past the count, so a non-null text needs count + 1 readable bytes: "abc" with 3
// checks text[3]. terminated is only ever cleared, so one flag sums up all five texts.
QByteArray copyText(const char *text, uint32_t count, bool *isNull, bool *terminated)
{
    *isNull = text == nullptr;
    if (!text)
        return {};
    if (text[count] != '\0')
        *terminated = false;
    return QByteArray(text, count);
}

// A scripted count wins over the real size: 5 bytes with count 3 report 3, and a null pointer can
// carry a nonzero count. The pointer is borrowed from the QByteArray's buffer.
void handOut(const FakeText &text, const uint8_t **pointer, uint32_t *count)
{
    *pointer = text.bytes ? reinterpret_cast<const uint8_t *>(text.bytes->constData()) : nullptr;
    *count = text.count ? *text.count : (text.bytes ? uint32_t(text.bytes->size()) : 0);
}

} // namespace

struct FakeEntryPoints {
    static SorvoTransport *create(const CTransportConfig *config)
    {
        FakeTransportLibrary *library = activeLibrary;
        ++library->createCalls;
        if (library->refuseCreate)
            return nullptr;
        auto fake = std::make_unique<FakeTransport>();
        bool isNull = false;
        fake->rawRecord = QByteArray(reinterpret_cast<const char *>(config), sizeof(CTransportConfig));
        fake->host = copyText(config->host, config->host_len, &isNull, &fake->textsTerminated);
        fake->serverName =
            copyText(config->server_name, config->server_name_len, &fake->serverNameNull, &fake->textsTerminated);
        fake->thirdText =
            copyText(config->reserved_text, config->reserved_text_len, &fake->thirdTextNull, &fake->textsTerminated);
        fake->path = copyText(config->path, config->path_len, &isNull, &fake->textsTerminated);
        fake->extraCaFile =
            copyText(config->extra_ca_file, config->extra_ca_file_len, &fake->extraCaFileNull, &fake->textsTerminated);
        fake->port = config->port;
        fake->settingA = config->max_message_mib;
        fake->settingB = config->close_timeout_ms;
        fake->flag = config->plain_ws;
        // The heap address stays the same when the vector grows, so it can serve as the handle.
        FakeTransport *raw = fake.get();
        library->transports_.push_back(std::move(fake));
        registry().push_back({raw, false});
        return reinterpret_cast<SorvoTransport *>(raw);
    }

    static int32_t connect(SorvoTransport *handle)
    {
        FakeTransport *fake = live(handle);
        if (!fake)
            return -100;
        ++fake->connectCalls;
        return fake->connectStatus;
    }

    static int32_t send(SorvoTransport *handle, const uint8_t *bytes, uint32_t count)
    {
        FakeTransport *fake = live(handle);
        if (!fake)
            return -100;
        fake->sent.append(QByteArray(reinterpret_cast<const char *>(bytes), count));
        return fake->sendStatus;
    }

    static void disconnect(SorvoTransport *handle)
    {
        if (FakeTransport *fake = live(handle))
            ++fake->disconnectCalls;
    }

    static void destroy(SorvoTransport *handle)
    {
        FakeTransport *fake = live(handle);
        if (!fake)
            return;
        ++fake->destroyCalls;
        // Because the fake is marked and not freed, a second destroy stops in live and counts in
        // callsAfterDestroy; destroyCalls stays at 1.
        for (Entry &entry : registry()) {
            if (entry.fake == fake)
                entry.destroyed = true;
        }
    }

    static int32_t poll(SorvoTransport *handle)
    {
        FakeTransport *fake = live(handle);
        if (!fake)
            return 0;
        ++fake->pollCalls;
        // Thrown before the queue is read, so the front event is still there for the next poll.
        if (fake->throwOnPoll)
            throw std::runtime_error("scripted poll failure");
        // Repeated polls give the same kind until pollClear pops the event.
        return fake->events.empty() ? 0 : fake->events.front().kind;
    }

    static void pollClear(SorvoTransport *handle)
    {
        FakeTransport *fake = live(handle);
        if (!fake)
            return;
        ++fake->clearCalls;
        if (!fake->events.empty())
            fake->events.pop_front();
    }

    static int32_t getPolledState(SorvoTransport *handle)
    {
        FakeTransport *fake = live(handle);
        return fake && !fake->events.empty() ? fake->events.front().code : 0;
    }

    static void getPolledStanza(SorvoTransport *handle, const uint8_t **text, uint32_t *count)
    {
        FakeTransport *fake = live(handle);
        // The out parameters stay untouched here, so the caller has to initialise them.
        if (!fake || fake->events.empty())
            return;
        // The FakeText is a temporary, but its QByteArray shares the event's buffer, so the
        // pointer outlives it and holds until pollClear drops the event.
        handOut({fake->events.front().text, std::nullopt}, text, count);
    }

    static void getPolledError(SorvoTransport *handle, int32_t *code, const uint8_t **text, uint32_t *count)
    {
        FakeTransport *fake = live(handle);
        if (!fake || fake->events.empty())
            return;
        *code = fake->events.front().code;
        handOut({fake->events.front().text, std::nullopt}, text, count);
    }

    static void getResolvedHost(SorvoTransport *handle, const uint8_t **text, uint32_t *count)
    {
        if (FakeTransport *fake = live(handle))
            handOut(fake->resolvedHost, text, count);
    }

    static void getLastError(SorvoTransport *handle, const uint8_t **text, uint32_t *count)
    {
        if (FakeTransport *fake = live(handle)) {
            ++fake->lastErrorCalls;
            handOut(fake->lastError, text, count);
        }
    }

    static int32_t ping(SorvoTransport *handle)
    {
        FakeTransport *fake = live(handle);
        if (!fake)
            return -1;
        ++fake->pingCalls;
        return fake->pingStatus;
    }

    static void testDropConnection(SorvoTransport *handle)
    {
        if (FakeTransport *fake = live(handle))
            ++fake->dropCalls;
    }

    static int32_t wakeFd(SorvoTransport *handle)
    {
        FakeTransport *fake = live(handle);
        return fake ? fake->wakeFd : -1;
    }
};

FakeTransportLibrary::FakeTransportLibrary()
{
    activeLibrary = this;
}

FakeTransportLibrary::~FakeTransportLibrary()
{
    // With A made before B, destroying A leaves B active.
    if (activeLibrary == this)
        activeLibrary = nullptr;
    // The destructor body runs before transports_ is freed, so the fakes can still be matched.
    // Without the removal, a later fake allocated at a reused address would match a stale
    // destroyed entry.
    std::erase_if(registry(), [this](const Entry &entry) {
        for (const auto &fake : transports_) {
            if (fake.get() == entry.fake)
                return true;
        }
        return false;
    });
}

FakeTransportLibrary *FakeTransportLibrary::active()
{
    return activeLibrary;
}

FakeTransport *FakeTransportLibrary::of(SorvoTransport *handle)
{
    // Skips live, so a test can read a destroyed fake's record without raising callsAfterDestroy.
    return reinterpret_cast<FakeTransport *>(handle);
}

sorvo::TransportApi FakeTransportLibrary::table()
{
    sorvo::TransportApi api;
    api.create = &FakeEntryPoints::create;
    api.connect = &FakeEntryPoints::connect;
    api.send = &FakeEntryPoints::send;
    api.disconnect = &FakeEntryPoints::disconnect;
    api.destroy = &FakeEntryPoints::destroy;
    api.poll = &FakeEntryPoints::poll;
    api.pollClear = &FakeEntryPoints::pollClear;
    api.getPolledState = &FakeEntryPoints::getPolledState;
    api.getPolledStanza = &FakeEntryPoints::getPolledStanza;
    api.getPolledError = &FakeEntryPoints::getPolledError;
    api.getResolvedHost = &FakeEntryPoints::getResolvedHost;
    api.getLastError = &FakeEntryPoints::getLastError;
    api.testDropConnection = &FakeEntryPoints::testDropConnection;
    api.ping = &FakeEntryPoints::ping;
    api.wakeFd = &FakeEntryPoints::wakeFd;
    return api;
}
