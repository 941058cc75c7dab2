#include "varnel/calls/call_engine.h"

#include "sorvo/native/library_search.h"

#include <QString>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include <dlfcn.h>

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
    const QString name = QStringLiteral("libvarnel_calls_media.so");
    QString why = QStringLiteral("%1 not found").arg(name);
    for (const QString &path : sorvo::NativeLibrarySearch::forThisProcess().candidates(name)) {
        void *library = sorvo::openLibraryAt(path, &why);
        if (!library)
            continue;
        using Entry = const CallEngine *(*)();
        if (auto entry = reinterpret_cast<Entry>(dlsym(library, "varnel_call_engine")))
            return entry();
        why = QStringLiteral("%1 has no entry point").arg(path);
        dlclose(library);
    }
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
    if (!opened().load(std::memory_order_relaxed))
        opened().store(openEngine(), std::memory_order_release);
    return *opened().load(std::memory_order_relaxed);
}

} // namespace varnel::calls
