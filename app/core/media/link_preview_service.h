#pragma once
// LinkPreviewService: the preview card (title, description, image, site) of the first link of a
// message. One process-wide object (instance()); the account's store is attached while an
// account is connected and keeps previews for 7 days, fallbacks included.
//
// fetch(url): the memory cache at once; otherwise one shared fetch per URL: the store's cache
// first, else the page over HTTP (at most 2 at a time, 8 s each, the first 512 KiB read),
// parsed by link_preview_parser. A page that cannot be read gives the fallback preview (the URL
// as title), which is cached like a real one; only a store failure reaches the callers.
//
// Safety: only http and https URLs are fetched, and never a loopback, private, link-local or
// otherwise internal address (checked on the resolved addresses and on every redirect) unless
// the options allow it. Refused URLs get the fallback without any request.
//
// Archive-driven prefetches go through a queue, one by one, 40 ms apart on the clock.
//
// Threads: main thread only. Timers come from the clock seam, so tests move time by hand.

#include "varnel/store/link_preview.h"

#include "sorvo/async/clock.h"
#include "sorvo/async/completion.h"
#include "sorvo/async/guard.h"

#include <QCoroTask>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QUrl>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace varnel {

class ChatDatabase;

struct LinkPreviewOptions {
    sorvo::Clock *clock = nullptr; // null: the system clock
    // Lets fetches reach loopback and private addresses (tests serve their pages on loopback).
    bool allowPrivateAddresses = false;
};

class LinkPreviewService : public QObject {
    Q_OBJECT

public:
    static inline const QByteArray kUserAgent = QByteArrayLiteral("Varnel/1.0 LinkPreview");
    static constexpr std::chrono::milliseconds kFetchTimeout{8000};
    static constexpr qsizetype kMaxBodyBytes = 524288;
    static constexpr int kMaxConcurrentFetches = 2;
    static constexpr std::chrono::milliseconds kIngestPause{40};

    static LinkPreviewService &instance();

    explicit LinkPreviewService(LinkPreviewOptions options = {}, QObject *parent = nullptr);
    ~LinkPreviewService() override;

    // The account's store, or none on tear-down. Empties the memory state and, with a store,
    // warms the memory cache from the previews of the last 7 days in the background.
    void attachDatabase(ChatDatabase *database);

    std::optional<LinkPreviewData> cached(const QString &url) const;
    QCoro::Task<LinkPreviewData> fetch(QString url);
    // The first link of a message text; archive messages (deferred) are queued and paced.
    void prefetchFromText(const QString &text, bool deferred);

    bool isInFlight(const QString &url) const { return inFlight_.contains(url); }
    int runningFetches() const { return running_; }
    int queuedIngest() const { return int(ingest_.size()); }

    // Loopback, private, shared, link-local, unique-local, multicast and unspecified addresses.
    static bool isInternalAddress(const QHostAddress &address);

signals:
    // A preview entered the memory cache (a fetch finished, or the prewarm read it).
    void previewReady(const QString &url);

private:
    using Shared = sorvo::Completion<LinkPreviewData>;

    QCoro::Task<> runFetch(QString url, std::shared_ptr<Shared> shared);
    QCoro::Task<LinkPreviewData> fetchPage(QString url);
    QCoro::Task<bool> destinationAllowed(QUrl url, std::chrono::milliseconds limit);
    QCoro::Task<> acquireSlot();
    void releaseSlot();
    QCoro::Task<> prewarm(QPointer<ChatDatabase> database, quint64 generation);
    QCoro::Task<> pumpIngestQueue();
    QCoro::Task<> pause(std::chrono::milliseconds delay);
    void remember(const QString &url, const LinkPreviewData &preview);

    sorvo::Clock &clock_;
    LinkPreviewOptions options_;
    QNetworkAccessManager *network_;
    QPointer<ChatDatabase> database_;
    quint64 generation_ = 0; // bumped by every attach, so stale prewarms drop their result
    QHash<QString, LinkPreviewData> memory_;
    QHash<QString, std::shared_ptr<Shared>> inFlight_;
    int running_ = 0;
    std::deque<std::shared_ptr<sorvo::Completion<bool>>> slotWaiters_;
    QQueue<QString> ingest_;
    bool pumping_ = false;
    // Waits that the destructor ends, so no coroutine stays suspended on a dead service.
    std::vector<std::weak_ptr<sorvo::Completion<bool>>> waits_;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel
