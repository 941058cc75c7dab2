#pragma once
// Finding, loading and binding libsorvo_transport.so.
//
// The library is searched for as NativeLibrarySearch says: the application's own directories
// (next to the executable, then its ../lib), then the absolute LD_LIBRARY_PATH entries that are
// not the working directory, then the system's library directories. A copy in the working
// directory is refused by its path and never opened. Once loaded it stays for the life of the
// process.
//
// A test decides what its binding loads by how it builds it: a search confined to the
// directories it names, or a ready table of entry points (the scripted fake).

#include "sorvo_transport.h"

#include <QString>
#include <QStringList>

#include <mutex>

namespace sorvo {

// The entry points, one per export. Tests point a TransportLibrary at a table of their own.
struct TransportApi {
    SorvoTransport *(*create)(const CTransportConfig *config) = nullptr;
    int32_t (*connect)(SorvoTransport *handle) = nullptr;
    int32_t (*send)(SorvoTransport *handle, const uint8_t *bytes, uint32_t count) = nullptr;
    void (*disconnect)(SorvoTransport *handle) = nullptr;
    void (*destroy)(SorvoTransport *handle) = nullptr;
    int32_t (*poll)(SorvoTransport *handle) = nullptr;
    void (*pollClear)(SorvoTransport *handle) = nullptr;
    int32_t (*getPolledState)(SorvoTransport *handle) = nullptr;
    void (*getPolledStanza)(SorvoTransport *handle, const uint8_t **text, uint32_t *count) = nullptr;
    void (*getPolledError)(SorvoTransport *handle, int32_t *code, const uint8_t **text, uint32_t *count) = nullptr;
    void (*getResolvedHost)(SorvoTransport *handle, const uint8_t **text, uint32_t *count) = nullptr;
    void (*getLastError)(SorvoTransport *handle, const uint8_t **text, uint32_t *count) = nullptr;
    // Not one of the twelve: the test hook that drops the connection. May stay null.
    void (*testDropConnection)(SorvoTransport *handle) = nullptr;
    // The WebSocket ping of the keep-alive. May stay null (a library without it): then a stream
    // without stream management has no keep-alive of its own.
    int32_t (*ping)(SorvoTransport *handle) = nullptr;
    // The descriptor that is readable while an event waits. May stay null (an older library):
    // the pump then runs on its timer alone.
    int32_t (*wakeFd)(SorvoTransport *handle) = nullptr;
};

struct TransportLibrarySearch {
    static constexpr const char *kDefaultFileName = "libsorvo_transport.so";

    QString applicationDir; // the running executable's directory
    QString fileName = QString::fromLatin1(kDefaultFileName);
    // LD_LIBRARY_PATH's absolute entries and the system's library directories after the own ones.
    bool systemDirectories = true;

    // The executable's directory as the kernel reports it (/proc/self/exe).
    static TransportLibrarySearch forThisProcess();
    // applicationDir, then applicationDir/../lib.
    QStringList ownDirectories() const;
};

class TransportLibrary {
public:
    // The process's library, searched for as TransportLibrarySearch::forThisProcess says.
    static TransportLibrary &system();

    explicit TransportLibrary(TransportLibrarySearch search);
    // A library that is a ready table: the scripted fake of the unit tests.
    explicit TransportLibrary(const TransportApi &table);

    TransportLibrary(const TransportLibrary &) = delete;
    TransportLibrary &operator=(const TransportLibrary &) = delete;

    // Loads the library when it is not loaded yet; false when it is not available. A failed
    // search is not remembered: the next call searches (and warns) again.
    bool load();
    // Loads and resolves every export not resolved yet. Throws NativeTransportException
    // ("Native transport library not available") without a library, and for a missing export.
    const TransportApi &ensureBindings();

    bool isLoaded() const;
    // Where the library was loaded from; empty for a table.
    QString loadedPath() const;

private:
    bool loadLocked();

    mutable std::mutex mutex_;
    TransportLibrarySearch search_;
    void *library_ = nullptr;
    bool isTable_ = false;
    TransportApi api_;
    QString loadedPath_;
};

} // namespace sorvo
