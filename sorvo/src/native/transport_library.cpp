#include "sorvo/native/transport_library.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>
#include <link.h>

namespace sorvo {

namespace {

constexpr const char testSwitch[] = "SORVO_TEST_NATIVE";

const QString notAvailable = QStringLiteral("Native transport library not available");

QString dlErrorText()
{
    const char *text = dlerror();
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error");
}

QString canonicalDir(const QString &path)
{
    QFileInfo info(path);
    return info.exists() ? info.canonicalPath() : QString();
}

template <typename Fn>
void resolve(void *library, Fn &entry, const char *name)
{
    if (entry)
        return;
    dlerror();
    void *symbol = dlsym(library, name);
    if (!symbol)
        throw NativeTransportException(QStringLiteral("Native transport export missing: ") + QString::fromLatin1(name));
    entry = reinterpret_cast<Fn>(symbol);
}

}  // namespace

TransportLibrarySearch TransportLibrarySearch::forThisProcess()
{
    TransportLibrarySearch search;
    search.applicationDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    search.applicationDir = QFileInfo(search.applicationDir).absolutePath();
    return search;
}

QStringList TransportLibrarySearch::ownDirectories() const
{
    if (applicationDir.isEmpty())
        return {};
    return {QDir::cleanPath(applicationDir), QDir::cleanPath(applicationDir + QStringLiteral("/../lib"))};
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

bool TransportLibrary::loadLocked()
{
    if (isTable_ || library_)
        return true;
    if (qEnvironmentVariableIsSet(testSwitch) && qgetenv(testSwitch) != "1")
        return false;

    QStringList failures;
    void *library = openOwnDirectories(failures);
    if (!library && search_.systemLoaderPath)
        library = openBySystemPath(failures);
    if (!library) {
        QString warning = QStringLiteral("[native transport] library not found; build the sorvo_transport target "
                                         "and keep %1 next to the executable, in its ../lib, or on the system "
                                         "library path")
                              .arg(search_.fileName);
        if (!failures.isEmpty())
            warning += QStringLiteral(" (") + failures.join(QStringLiteral("; ")) + QLatin1Char(')');
        Log::warning(warning);
        return false;
    }
    library_ = library;
    return true;
}

void *TransportLibrary::openOwnDirectories(QStringList &failures)
{
    for (const QString &dir : search_.ownDirectories()) {
        const QString candidate = dir + QLatin1Char('/') + search_.fileName;
        if (!QFileInfo::exists(candidate))
            continue;
        void *library = dlopen(QFile::encodeName(candidate).constData(), RTLD_NOW | RTLD_LOCAL);
        if (library) {
            loadedPath_ = candidate;
            return library;
        }
        failures.append(QStringLiteral("%1: %2").arg(candidate, dlErrorText()));
    }
    return nullptr;
}

void *TransportLibrary::openBySystemPath(QStringList &failures)
{
    void *library = dlopen(QFile::encodeName(search_.fileName).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        failures.append(dlErrorText());
        return nullptr;
    }
    // The loader path may name the working directory (an empty or "." entry in
    // LD_LIBRARY_PATH); a library found there is refused like any other file in it.
    link_map *map = nullptr;
    QString path;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
        path = QFile::decodeName(map->l_name);
    const QString dir = canonicalDir(path);
    QStringList own;
    for (const QString &ownDir : search_.ownDirectories())
        own.append(QFileInfo(ownDir).canonicalFilePath());
    if (!dir.isEmpty() && dir == QDir::current().canonicalPath() && !own.contains(dir)) {
        dlclose(library);
        failures.append(QStringLiteral("refused %1 in the current directory").arg(path));
        return nullptr;
    }
    loadedPath_ = path;
    return library;
}

const TransportApi &TransportLibrary::ensureBindings()
{
    std::lock_guard lock(mutex_);
    if (!loadLocked())
        throw NativeTransportException(notAvailable);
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
    if (!api_.testDropConnection) {
        dlerror();
        api_.testDropConnection =
            reinterpret_cast<void (*)(SorvoTransport *)>(dlsym(library_, "sorvo_transport_test_drop_connection"));
    }
    if (!api_.ping) {
        dlerror();
        api_.ping = reinterpret_cast<int32_t (*)(SorvoTransport *)>(dlsym(library_, "sorvo_transport_ping"));
    }
    return api_;
}

}  // namespace sorvo
