#pragma once
// UrlFileCache: the one on-disk cache from an http(s) URL to a local file, for every kind of
// remote media: pictures (the picture views, the encrypted-media resolver, the drag-out), media
// the players and the waveform reader open, attachments the opener hands on, and the sending road
// (which seeds what it uploaded, so the sender never downloads its own file again).
//
// Layout: files in "url_files" in the profile's cache folder (data_dir.h: private, checked, never
// the shared temporary directory), named by the SHA-256 of the URL in hex and an extension
// (extFor); the index (URL, file, last use) is "url_files.json" beside that folder, written whole
// through QSaveFile shortly after it changes. Files and index are owner-only (0600). The index
// names files only by their hash: an index edited by someone else cannot point the cache outside
// its folder. A file in the folder that the index does not name (a temporary file a crash left)
// is removed when the index is read.
//
// Bounds: a file not used for 90 days is dropped; beyond kMaxObjects files or kMaxTotalBytes in
// all, the least recently used go (never the one just stored). A response larger than the
// request's limit (kMaxFileBytes at most) is cut off and fails; the cache remembers that for the
// run, so a later request for the URL under a limit no larger fails at once, without a download.
//
// Downloads are plain GETs through one access manager with the account's TLS, at most
// kMaxDownloads at a time (the rest queue), one per URL however many ask. The body streams into a
// temporary file beside its name, renamed into place only once the whole response arrived with
// status 200 and the announced length; a cut connection, a failed status, an oversize body, the
// time limit or a closed cache leave nothing behind, so an indexed file is always complete. What
// a download gives is what the server sent: for encrypted media that is ciphertext, which the
// caller authenticates and decrypts; the cache never holds a key.
//
// Redirects are followed by hand, at most kMaxRedirects times, only to http(s) and never from
// https to http. A picture named by a remote page (a link card) is fetched with
// Source::remotePage: the host is resolved once and every address it gives must be public (no
// loopback, link-local, private or unique-local address); the request then goes to that address
// (the name kept for the Host header, the TLS name check and SNI), and each redirect's host must
// pass the same test. A picture a message names (Source::message) is fetched the same way unless
// its host is one of the account's own server's hosts (setOwnHosts): a peer cannot make the
// program reach this machine or its network.
//
// Earlier layouts: the picture cache's folder and index ("varnel_images", "varnel_images.json")
// become this cache's on first use when it has none of its own; a file of the former media
// download folder ("media_playback", named by the URL's hash and its extension) is taken over the
// first time its URL is asked, and what is left there unused for 90 days is removed.
//
// Threads: the main thread. Lifetime: destroying the cache aborts its downloads and fails their
// waiters.

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

namespace varnel {

class FileCacheError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class UrlFileCache : public QObject {
    Q_OBJECT

public:
    static inline const QString kCacheKey = QStringLiteral("url_files");
    static constexpr std::chrono::seconds kStalePeriod{7776000};
    static constexpr int kMaxObjects = 800;
    static constexpr qint64 kMaxTotalBytes = qint64(2) * 1024 * 1024 * 1024;
    // The largest file kept; a request may ask for less.
    static constexpr qint64 kMaxFileBytes = qint64(512) * 1024 * 1024;
    static constexpr int kMaxDownloads = 10;
    static constexpr int kMaxRedirects = 3;
    // Limit for one download, first request to last byte.
    static constexpr std::chrono::seconds kResponseLimit{600};

    enum class Source {
        media,      // a message's media: the account's own server, wherever it stands
        remotePage, // a picture a remote page names: public hosts only
        message,    // a picture a message names: the account's own hosts, else public hosts only
    };

    // Where the earlier caches kept their files (see above); empty parts are not looked at.
    struct LegacyLayout {
        QString picturesDirectory;
        QString picturesIndex;
        QString mediaDirectory;
    };

    // Files in `filesDirectory`, the index in `indexFile`.
    UrlFileCache(QString filesDirectory, QString indexFile, sorvo::Clock &clock = sorvo::Clock::system(),
                 QObject *parent = nullptr);
    ~UrlFileCache() override;

    // The process-wide cache in the profile's cache directory, taking over its earlier layouts.
    static UrlFileCache &instance();

    // The cached file while it is valid, else a download. Fails with FileCacheError: not http(s),
    // "HTTP <status> for media GET", the network's error, a file over `maxBytes`, the time limit,
    // or a file that cannot be written.
    QCoro::Task<QString> fetchFile(QString url, Source source = Source::media, qint64 maxBytes = kMaxFileBytes);
    // fetchFile for an http(s) URL; any other text comes back unchanged.
    QCoro::Task<QString> ensureLocal(QString url);
    // The cached file, never a download.
    std::optional<QString> cachedFile(const QString &url);
    // Stores the bytes under the URL; the file's path. Fails with FileCacheError.
    QString putFile(const QString &url, const QByteArray &bytes, const QString &ext);
    // Drops the URL's file (a test standing in for another device, which never had it).
    void forget(const QString &url);
    // Freshly uploaded bytes under their URL, then seeded(url). Empty input does nothing; errors are
    // swallowed.
    void seed(const QString &url, const QByteArray &bytes, const QString &mime);
    // A local picture about to be sent: armRequested(path), so the views show it at once.
    void armLocal(const QString &path);

    // The extension a URL's file gets, without the dot: "png", "gif", "webp" or "jpg" for a picture
    // MIME type, else the last path segment's extension lower-cased ("jpeg" as "jpg") when it is 1
    // to 7 letters or digits, else "bin".
    static QString extFor(const QString &url, const QString &mime);
    // Whether the text starts with "http://" or "https://".
    static bool isHttpUrl(const QString &text);
    // 64 lower-case hex digits of the SHA-256 of the URL's UTF-8.
    static QString keyFor(const QString &url);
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

    // Where the earlier layouts are; set before first use.
    void setLegacyLayout(LegacyLayout layout) { legacy_ = std::move(layout); }
    // Tests and benchmarks: other bounds than the defaults.
    void setObjectLimit(int limit) { objectLimit_ = limit; }
    void setByteLimit(qint64 limit) { byteLimit_ = limit; }
    // Tests: another folder and index for this cache from now on (a clean one per test process).
    void setLocation(QString filesDirectory, QString indexFile);

    int downloadsRunning() const { return running_; }
    int downloadsStarted() const { return started_; }
    int downloadsInFlight() const { return int(flights_.size()); }
    int size();
    qint64 totalBytes();
    QString filesDirectory() const { return directory_; }
    // Writes the index now (a pending save is done at once).
    void flushIndex();
    // Forgets every entry without writing anything (the wipe has taken the files and the index).
    void forgetAll();

    // The account's own server's host names (its domain, its upload service): Source::message
    // fetches from them wherever they stand. Replaces the earlier ones; empty: none.
    void setOwnHosts(const QStringList &hosts);
    bool isOwnHost(const QString &host) const;
    // Whether a message's picture at `url` is fetched without the person asking: http(s) on one of
    // the account's hosts, or on a host not already known as this machine or its network (a name
    // is judged on its addresses when the fetch runs).
    bool mayFetchUnasked(const QString &url) const;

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
        qint64 bytes = 0;
    };
    struct Flight;

    // The files' folder, made private (or found so) before anything is written into it.
    bool ensureFolder() const;
    void ensureLoaded();
    void takeOverPictureLayout();
    void sweepFolder();
    void drainLegacyMedia();
    std::optional<QString> adoptLegacyMedia(const QString &url);
    void scheduleSave();
    void evict(const QString &keep);
    void drop(const QString &url);
    void remember(const QString &url, Entry entry);
    QString pathOf(const Entry &entry) const;
    QCoro::Task<QString> download(QString url, Source source, std::shared_ptr<Flight> flight);
    QCoro::Task<bool> slot();
    void release();

    QString directory_;
    QString indexFile_;
    LegacyLayout legacy_;
    // The process-wide cache checks the profile's whole folder chain; others their own folder.
    std::function<bool()> folderCheck_;
    sorvo::Clock &clock_;
    std::unique_ptr<QNetworkAccessManager> network_;
    std::unique_ptr<sorvo::Timer> saveTimer_;
    QHash<QString, Entry> entries_;
    qint64 bytes_ = 0;
    bool loaded_ = false;
    int objectLimit_ = kMaxObjects;
    qint64 byteLimit_ = kMaxTotalBytes;
    QHash<QString, std::shared_ptr<Flight>> flights_;
    int running_ = 0;
    int started_ = 0;
    std::deque<std::function<void(bool)>> waiting_;
    std::function<QCoro::Task<QList<QHostAddress>>(QString host)> resolver_;
    QSet<QString> ownHosts_;
    // URL -> the largest limit a download of it ran past, for the run.
    QHash<QString, qint64> tooLarge_;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel
