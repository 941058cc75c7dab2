#pragma once
// VarnelImageCache: the downloaded bytes of remote pictures, on disk, shared by the picture views,
// the encrypted-media resolver, the drag-out and the sending road (which seeds what it uploaded,
// so the sender never downloads its own picture again).
//
// Files live in "varnel_images" in the profile's cache folder (data_dir.h: private, checked, never
// the shared temporary directory), named by the SHA-256 of the URL and an image extension; the
// index (URL, file, last use) is a JSON file beside that folder, written whole through QSaveFile
// shortly after it changes. Pictures and index are owner-only (0600). A file not used for
// 90 days is dropped, and beyond 800 files the least recently used go. The index names files only
// by their hash: an index edited by someone else cannot point the cache outside its folder.
//
// Downloads are plain GETs through one access manager with the account's TLS, at most 10 at a
// time (the rest queue), one per URL however many ask. A file is there only complete (written to
// a temporary file and renamed). What a download gives is what the server sent: for encrypted
// media that is ciphertext, which the caller authenticates and decrypts.
//
// A picture named by a remote page (a link card) is fetched with Source::remotePage: only http(s),
// the host resolved once and every address it gives must be public (no loopback, link-local,
// private or unique-local address); the request then goes to that address (the name kept for the
// Host header, the TLS name check and SNI), and a redirect is followed only to a host that passes
// the same test, at most three times.
//
// Threads: the main thread. Lifetime: destroying the cache fails its waiters.

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

namespace varnel {

class ImageCacheError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class VarnelImageCache : public QObject {
    Q_OBJECT

public:
    static inline const QString kCacheKey = QStringLiteral("varnel_images");
    static constexpr std::chrono::seconds kStalePeriod{7776000};
    static constexpr int kMaxObjects = 800;
    static constexpr int kMaxDownloads = 10;
    // A picture larger than this is not kept.
    static constexpr qint64 kMaxBytes = 64 * 1024 * 1024;
    static constexpr int kMaxRedirects = 3;

    enum class Source {
        media,      // a message's media: the account's own server, wherever it stands
        remotePage, // a picture a remote page names: public hosts only
    };

    // Files in `filesDirectory`, the index in `indexFile`.
    VarnelImageCache(QString filesDirectory, QString indexFile, sorvo::Clock &clock = sorvo::Clock::system(),
                     QObject *parent = nullptr);
    ~VarnelImageCache() override;

    // The process-wide cache: files and index ("varnel_images.json") in the profile's cache
    // directory.
    static VarnelImageCache &instance();

    // The cached file while it is valid, else a download. Fails with ImageCacheError.
    QCoro::Task<QString> fetchFile(QString url, Source source = Source::media);
    // The cached file, never a download.
    std::optional<QString> cachedFile(const QString &url);
    // Stores the bytes under the URL; the file's path.
    QString putFile(const QString &url, const QByteArray &bytes, const QString &ext);
    // Drops the URL's file (a test standing in for another device, which never had it).
    void forget(const QString &url);
    // Freshly uploaded bytes under their URL, then seeded(url). Empty input does nothing; errors are
    // swallowed.
    void seed(const QString &url, const QByteArray &bytes, const QString &mime);
    // A local picture about to be sent: armRequested(path), so the views show it at once.
    void armLocal(const QString &path);

    // "png", "gif", "webp" or "jpg" for the MIME type, else from the URL's suffix, else "jpg".
    static QString extFor(const QString &url, const QString &mime);
    // Whether every address is public (see above).
    static bool isPublicAddress(const QHostAddress &address);

    // One entry of the index as read: a URL, the file this cache made for it, its last use.
    struct IndexEntry {
        QString url;
        QString file;
        qint64 usedMs = 0;
    };
    struct ReadIndex {
        QList<IndexEntry> entries;
        int dropped = 0; // entries not kept: not ours, or a last use out of range
    };
    // The last use an entry may state: 2^53 ms, the largest whole number a JSON double holds exactly.
    static constexpr double kMaxUsedMs = 9007199254740992.0;
    // The index file's entries that name a file of this cache for their URL and a last use from 0
    // to kMaxUsedMs; nothing for another version or text that is no index. Pure: it touches no file.
    static ReadIndex readIndex(const QByteArray &json);

    // Benchmarks that hold more pictures than the cache keeps.
    void setObjectLimit(int limit) { objectLimit_ = limit; }

    int downloadsRunning() const { return running_; }
    int downloadsStarted() const { return started_; }
    int size();
    QString filesDirectory() const { return directory_; }
    // Writes the index now (a pending save is done at once).
    void flushIndex();
    // Forgets every entry without writing anything (the wipe has taken the files and the index).
    void forgetAll();

    // Tests: a name resolver in place of DNS (host -> addresses).
    void setResolver(std::function<QCoro::Task<QList<QHostAddress>>(QString host)> resolver);

signals:
    void seeded(const QString &url);
    // A URL or local path that the picture views may draw at once the next time.
    void armRequested(const QString &urlOrPath);

private:
    struct Entry {
        QString file; // file name inside the directory
        qint64 usedMs = 0;
    };
    struct Flight;

    // The files' folder, made private (or found so) before anything is written into it.
    bool ensureFolder() const;
    void ensureLoaded();
    void scheduleSave();
    void evict();
    void drop(const QString &url);
    QString pathOf(const Entry &entry) const;
    QCoro::Task<QByteArray> download(QString url, Source source);
    QCoro::Task<> slot();
    void release();

    QString directory_;
    QString indexFile_;
    // The process-wide cache checks the profile's whole folder chain; others their own folder.
    std::function<bool()> folderCheck_;
    sorvo::Clock &clock_;
    std::unique_ptr<QNetworkAccessManager> network_;
    std::unique_ptr<sorvo::Timer> saveTimer_;
    QHash<QString, Entry> entries_;
    bool loaded_ = false;
    int objectLimit_ = kMaxObjects;
    QHash<QString, std::shared_ptr<Flight>> flights_;
    int running_ = 0;
    int started_ = 0;
    std::deque<std::function<void()>> waiting_;
    std::function<QCoro::Task<QList<QHostAddress>>(QString host)> resolver_;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel
