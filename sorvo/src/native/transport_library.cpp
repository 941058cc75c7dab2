/*
 * Opens the native transport library on demand and fills a table of function pointers from its
 * exports. Both load() and ensureBindings() go through loadLocked(), which tries the candidates in
 * turn and keeps the first handle that opens; ensureBindings() then looks up the entries that are
 * still null. An instance built from a ready table skips the search and the symbol lookup and
 * hands that table back. One mutex guards the handle, the path and the table while they are
 * filled.
 */
#include "sorvo/native/transport_library.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "sorvo/native/library_search.h"

#include <dlfcn.h>

namespace sorvo {

namespace {

const QString kNotAvailable = QStringLiteral("Native transport library not available");

// An entry that is already set is left alone, so after a call that threw halfway the next
// ensureBindings() looks up just the entries still null.
template <typename Fn> void resolve(void *library, Fn &entry, const char *name)
{
    if (entry)
        return;
    dlerror();
    void *symbol = dlsym(library, name);
    if (!symbol)
        throw NativeTransportException(QStringLiteral("Native transport export missing: ") + QString::fromLatin1(name));
    // dlsym() carries no type information, so nothing here checks that the signature in
    // TransportApi matches the export.
    entry = reinterpret_cast<Fn>(symbol);
}

} // namespace

TransportLibrarySearch TransportLibrarySearch::forThisProcess()
{
    TransportLibrarySearch search;
    search.applicationDir = NativeLibrarySearch::applicationDirectory();
    return search;
}

QStringList TransportLibrarySearch::ownDirectories() const
{
    return NativeLibrarySearch::ownDirectoriesOf(applicationDir);
}

TransportLibrary &TransportLibrary::system()
{
    // Never destroyed: the library stays loaded, and its network threads may outlive main().
    static TransportLibrary *instance = new TransportLibrary(TransportLibrarySearch::forThisProcess());
    return *instance;
}

TransportLibrary::TransportLibrary(TransportLibrarySearch search) : search_(std::move(search)) {}

TransportLibrary::TransportLibrary(const TransportApi &table) : isTable_(true), api_(table) {}

bool TransportLibrary::load()
{
    std::lock_guard lock(mutex_);
    return loadLocked();
}

bool TransportLibrary::isLoaded() const
{
    std::lock_guard lock(mutex_);
    return isTable_ || library_;
}

QString TransportLibrary::loadedPath() const
{
    std::lock_guard lock(mutex_);
    return loadedPath_;
}

// The caller must hold mutex_. It is not recursive, so ensureBindings() calls this while holding
// the lock and not load(), which would lock again.
bool TransportLibrary::loadLocked()
{
    if (isTable_ || library_)
        return true;

    const NativeLibrarySearch search{search_.ownDirectories(), search_.systemDirectories};
    QStringList failures;
    // candidates() gets the same list, so whatever it adds shares one warning with the open errors
    // below.
    for (const QString &candidate : search.candidates(search_.fileName, &failures)) {
        QString error;
        if (void *library = openLibraryAt(candidate, &error)) {
            library_ = library;
            loadedPath_ = candidate;
            return true;
        }
        failures.append(QStringLiteral("%1: %2").arg(candidate, error));
    }
    QString warning = QStringLiteral("[native transport] library not found; build the sorvo_transport target "
                                     "and keep %1 next to the executable, in its ../lib, or in a system "
                                     "library directory")
                          .arg(search_.fileName);
    if (!failures.isEmpty())
        warning += QStringLiteral(" (") + failures.join(QStringLiteral("; ")) + QLatin1Char(')');
    Log::warning(warning);
    return false;
}

const TransportApi &TransportLibrary::ensureBindings()
{
    // Held across loading and binding, so two threads cannot fill the table at once. The returned
    // reference outlives the lock, which works because an entry is not changed again once set.
    std::lock_guard lock(mutex_);
    if (!loadLocked())
        throw NativeTransportException(kNotAvailable);
    // library_ is null for a table, and glibc's dlsym() takes a null handle as a search of the
    // whole process.
    if (isTable_)
        return api_;
    resolve(library_, api_.create, "sorvo_transport_create");
    resolve(library_, api_.connect, "sorvo_transport_connect");
    resolve(library_, api_.send, "sorvo_transport_send");
    resolve(library_, api_.disconnect, "sorvo_transport_disconnect");
    resolve(library_, api_.destroy, "sorvo_transport_destroy");
    resolve(library_, api_.poll, "sorvo_transport_poll");
    resolve(library_, api_.pollClear, "sorvo_transport_poll_clear");
    resolve(library_, api_.getPolledState, "sorvo_transport_get_polled_state");
    resolve(library_, api_.getPolledStanza, "sorvo_transport_get_polled_stanza");
    resolve(library_, api_.getPolledError, "sorvo_transport_get_polled_error");
    resolve(library_, api_.getResolvedHost, "sorvo_transport_get_resolved_host");
    resolve(library_, api_.getLastError, "sorvo_transport_get_last_error");
    // The optional exports bypass resolve(), which would throw. A missing one leaves its entry
    // null and is looked up again on the next call, so test it before use.
    if (!api_.testDropConnection) {
        dlerror();
        api_.testDropConnection =
            reinterpret_cast<void (*)(SorvoTransport *)>(dlsym(library_, "sorvo_transport_test_drop_connection"));
    }
    if (!api_.ping) {
        dlerror();
        api_.ping = reinterpret_cast<int32_t (*)(SorvoTransport *)>(dlsym(library_, "sorvo_transport_ping"));
    }
    if (!api_.wakeFd) {
        dlerror();
        api_.wakeFd = reinterpret_cast<int32_t (*)(SorvoTransport *)>(dlsym(library_, "sorvo_transport_get_wake_fd"));
    }
    return api_;
}

} // namespace sorvo
