/*
 * Opens the call engine on first use and keeps the pointer to it for the rest of the process. Once
 * set, the pointer is read without a lock; until then callers queue on a mutex, and an exception
 * from opening leaves it null.
 */
#include "varnel/calls/call_engine.h"

#include "sorvo/native/library_search.h"

#include <QString>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace varnel::calls {

namespace {

std::atomic<const CallEngine *> &opened()
{
    static std::atomic<const CallEngine *> engine{nullptr};
    return engine;
}

const CallEngine *openEngine()
{
#ifdef VARNEL_CALL_ENGINE_LINKED
    return varnel_call_engine();
#else
    QString why;
    using Entry = const CallEngine *(*)();
    if (auto entry = reinterpret_cast<Entry>(
            sorvo::openLibrarySymbol(QStringLiteral("libvarnel_calls_media.so"), "varnel_call_engine", &why)))
        return entry();
    throw std::runtime_error("call audio not available: " + why.toStdString());
#endif
}

} // namespace

const CallEngine &callEngine()
{
    if (const CallEngine *engine = opened().load(std::memory_order_acquire))
        return *engine;
    static std::mutex lock;
    const std::lock_guard<std::mutex> held(lock);
    // Checked again under the lock: another thread may have opened the engine while this one
    // waited.
    if (!opened().load(std::memory_order_relaxed))
        opened().store(openEngine(), std::memory_order_release);
    return *opened().load(std::memory_order_relaxed);
}

} // namespace varnel::calls
