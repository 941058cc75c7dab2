#pragma once
// The download cache of remote media: turns an http(s) media URL into a local file for the media
// player, the waveform reader and the attachment opener.
//
// Files live in one private directory (created 0700 with its parents on first use, never the
// shared temporary directory) and are named by the SHA-256 of the URL, in hex, and the URL's
// extension. A 32-bit hash would let two URLs share one file; a peer could pick a URL that
// collides with another chat's picture.
//
// A file is only ever there complete: the body streams into a temporary file beside the target,
// which is renamed over it once the whole response has arrived (a cut connection, a short body or
// a failed status leaves nothing behind), so "the file exists and has a byte" means "cached".
// Concurrent calls for one URL share one request.
//
// Requests carry the account's TLS configuration (account_network.h).
//
// Threads: the owner's thread only. Lifetime: destroying the cache aborts its downloads and fails
// their waiters.

#include "varnel/core/account_network.h"

#include "sorvo/async/clock.h"
#include "sorvo/async/completion.h"
#include "sorvo/async/guard.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace varnel {

class RemoteMediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RemoteMediaCache : public QObject {
    Q_OBJECT

public:
    // Limit for the whole response, headers to last byte.
    static constexpr std::chrono::seconds kResponseLimit{600};
    static inline const QString kDirectoryName = QStringLiteral("media_playback");

    explicit RemoteMediaCache(QString directory, sorvo::Clock &clock = sorvo::Clock::system(),
                              QObject *parent = nullptr);
    ~RemoteMediaCache() override;

    // The process-wide cache in the profile cache directory's "media_playback" folder.
    static RemoteMediaCache &instance();

    // The local file of an http(s) URL, downloaded when it is not cached yet; any other text comes
    // back unchanged. Fails with RemoteMediaError: "HTTP <status> for media GET" for a status
    // other than 200, the network's error, the time limit, or a file that cannot be written.
    QCoro::Task<QString> ensureLocal(QString url);

    QString directory() const { return directory_; }
    // Where later downloads go (the account's data directory's "media_playback"); running ones
    // finish where they started.
    void setDirectory(QString directory) { directory_ = std::move(directory); }
    // Where the URL's file is (or would be) cached.
    QString targetFor(const QString &url) const;
    // Downloads running now.
    int downloadsInFlight() const { return int(flights_.size()); }

    // Whether the text starts with "http://" or "https://".
    static bool isHttpUrl(const QString &text);
    // 64 lower-case hex digits of the SHA-256 of the URL's UTF-8.
    static QString keyFor(const QString &url);
    // The last path segment's extension, lower-cased, dot included, when the segment has a dot
    // that is neither its first nor its last character and the extension is at most 8 characters
    // long; ".bin" otherwise.
    static QString extensionFromUrl(const QString &url);

private:
    struct Flight;

    std::shared_ptr<sorvo::Completion<QString>> fetch(const QString &url);
    void finish(const QString &url);
    void fail(const QString &url, const QString &message);

    QString directory_;
    sorvo::Clock &clock_;
    AccountNetworkAccessManager network_;
    QHash<QString, std::shared_ptr<Flight>> flights_;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel
