/*
 * Serves link preview cards from memory, from the attached store or from the web. A request enters
 * through fetch(), where callers asking for the same URL share one completion while a detached
 * runFetch() tries the store, waits for a slot, loads the page and records the result. Two checks
 * protect the state after a wait: an owner guard tells whether the service still exists, and the
 * generation tells whether another store was attached meanwhile. Slot, lookup, page and pause
 * waits are registered in waits_ so that the destructor can wake them. Prefetches either call
 * fetch() directly or pass through the ingest queue and its single pump.
 */
#include "varnel/core/media/link_preview_service.h"

#include "varnel/core/account/account_network.h"

#include "varnel/core/media/link_preview_parser.h"
#include "varnel/service/connection/service_async.h"
#include "varnel/store/chat_database.h"

#include "sorvo/log/log.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace varnel {

namespace {

// Names used inside coroutines (GCC 12 cannot expand QStringLiteral there).
const QString kTag = QStringLiteral("[LinkPreview] ");
const QString kRefused = QStringLiteral("[LinkPreview] refused an internal or non-web address: ");
const QString kPrefetchTag = QStringLiteral("[LinkPreview] prefetch");
const QString kPumpTag = QStringLiteral("[LinkPreview] ingest");
const QString kPrewarmTag = QStringLiteral("[LinkPreview] prewarm");

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

// A host that names this machine without resolving.
bool isLocalName(const QString &host)
{
    const QString name = host.toLower();
    // The leading dot matters: app.localhost matches, while notlocalhost goes on to be resolved
    // like other names.
    return name == u"localhost" || name.endsWith(u".localhost") || name.endsWith(u".localhost.");
}

// What can be decided without resolving: the scheme, and a host written as an address.
// nullopt when the host is a name that has to be resolved.
std::optional<bool> quickVerdict(const QUrl &url)
{
    if (!url.isValid() || !isWebScheme(url) || url.host().isEmpty())
        return false;
    if (isLocalName(url.host()))
        return false;
    QHostAddress literal;
    if (literal.setAddress(url.host()))
        return !LinkPreviewService::isInternalAddress(literal);
    return std::nullopt;
}

// Ends a reply when the fetch is done with it; the access manager may have taken it along
// already (the service went first).
class ReplyHolder {
public:
    explicit ReplyHolder(QNetworkReply *reply) : reply_(reply) {}
    ReplyHolder(const ReplyHolder &) = delete;
    ReplyHolder &operator=(const ReplyHolder &) = delete;
    ~ReplyHolder()
    {
        if (!reply_)
            return;
        // Disconnecting comes first because abort() emits finished(), which would otherwise run
        // the fetch's handlers while its coroutine is being torn down.
        reply_->disconnect();
        if (reply_->isRunning())
            reply_->abort();
        // Deletion is left to the event loop, so a signal of the reply that is still on the stack
        // returns into a live object.
        reply_->deleteLater();
    }
    QNetworkReply *get() const { return reply_; }

private:
    QPointer<QNetworkReply> reply_;
};

} // namespace

LinkPreviewService &LinkPreviewService::instance()
{
    // The application object owns the service and deletes it at exit. The QPointer then turns
    // null, so a new application object in the same process gets a new service instead of a
    // dangling pointer.
    static QPointer<LinkPreviewService> service;
    if (!service)
        service = new LinkPreviewService({}, QCoreApplication::instance());
    return *service;
}

// The clock is kept by reference, so one passed in the options must outlive the service.
LinkPreviewService::LinkPreviewService(LinkPreviewOptions options, QObject *parent)
    : QObject(parent), clock_(options.clock ? *options.clock : sorvo::Clock::system()), options_(options),
      network_(new AccountNetworkAccessManager(this))
{
}

LinkPreviewService::~LinkPreviewService()
{
    // The token ends before any wait is completed: a coroutine resumed below must find its guard
    // false, or it would go on using members that are about to be destroyed.
    lifetime_.end();
    // Suspended fetches resume, see their owner gone, and finish with the fallback.
    for (const auto &weak : waits_)
        if (auto wait = weak.lock())
            wait->complete(false);
}

namespace {

// Reads four bytes in network order, the first as the highest: 7f 00 00 01 gives 0x7f000001, or
// 127.0.0.1. The offset may be at most 12.
quint32 ipv4At(const Q_IPV6ADDR &bytes, int at)
{
    return quint32(bytes[at]) << 24 | quint32(bytes[at + 1]) << 16 | quint32(bytes[at + 2]) << 8 |
           quint32(bytes[at + 3]);
}

// The range is half-open: from 0 to 10 checks bytes 0 through 9.
bool zeroFrom(const Q_IPV6ADDR &bytes, int from, int to)
{
    return std::all_of(bytes.c + from, bytes.c + to, [](quint8 b) { return b == 0; });
}

// The IPv4 address an IPv6 address carries to an IPv4 host: mapped (::ffff:0:0/96), compatible
// (::/96), SIIT (::ffff:0:0:0/96), NAT64 (64:ff9b::/96, and 64:ff9b:1::/48 in its /96 layout),
// 6to4 (2002::/16) and Teredo's client (2001::/32, stored inverted). A local-use NAT64 address in
// another layout reaches an IPv4 host that cannot be told: 0.0.0.0, which is internal.
std::optional<quint32> embeddedIpv4(const QHostAddress &address)
{
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    const Q_IPV6ADDR b = address.toIPv6Address();
    if (zeroFrom(b, 0, 10) && b[10] == 0xff && b[11] == 0xff)
        return ipv4At(b, 12);
    if (zeroFrom(b, 0, 12))
        return ipv4At(b, 12);
    if (zeroFrom(b, 0, 8) && b[8] == 0xff && b[9] == 0xff && b[10] == 0 && b[11] == 0)
        return ipv4At(b, 12);
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b) {
        if (zeroFrom(b, 4, 12))
            return ipv4At(b, 12);
        if (b[4] == 0x00 && b[5] == 0x01)
            return zeroFrom(b, 6, 12) ? ipv4At(b, 12) : 0u;
    }
    // The IPv4 address follows the prefix directly: 2002:7f00:1:: carries 7f 00 00 01, so it
    // counts as 127.0.0.1.
    if (b[0] == 0x20 && b[1] == 0x02)
        return ipv4At(b, 2);
    // Inverting restores the client: final bytes 80 ff ff fe become 7f 00 00 01, again 127.0.0.1.
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00)
        return ~ipv4At(b, 12);
    return std::nullopt;
}

} // namespace

bool LinkPreviewService::isInternalAddress(const QHostAddress &address)
{
    // Parsed once, on the first call, and then shared by later checks.
    static const QList<std::pair<QHostAddress, int>> kInternal = [] {
        QList<std::pair<QHostAddress, int>> subnets;
        for (const char *subnet :
             {"0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12",
              "192.0.0.0/24", "192.168.0.0/16", "198.18.0.0/15", "224.0.0.0/4", "240.0.0.0/4", "::/128", "::1/128",
              "fc00::/7", "fe80::/10", "fec0::/10", "ff00::/8"})
            subnets.append(QHostAddress::parseSubnet(QString::fromLatin1(subnet)));
        return subnets;
    }();
    const auto internal = [](const QHostAddress &checked) {
        return std::any_of(kInternal.begin(), kInternal.end(),
                           [&](const auto &subnet) { return checked.isInSubnet(subnet.first, subnet.second); });
    };
    // An IPv6 address that carries an IPv4 one reaches that host: both must pass.
    if (const std::optional<quint32> v4 = embeddedIpv4(address); v4 && internal(QHostAddress(*v4)))
        return true;
    return internal(address);
}

// ---- the memory cache and the store -------------------------------------------------------------

void LinkPreviewService::attachDatabase(ChatDatabase *database)
{
    database_ = database;
    // Fetches already under way are not stopped. They still answer their callers, but the new
    // generation keeps their results out of the cache and store of the newly attached account.
    // They also keep their slots, which is why running_ is not reset here.
    ++generation_;
    memory_.clear();
    inFlight_.clear();
    ingest_.clear();
    if (database)
        runDetached(prewarm(QPointer<ChatDatabase>(database), generation_), kPrewarmTag);
}

QCoro::Task<> LinkPreviewService::prewarm(QPointer<ChatDatabase> database, quint64 generation)
{
    const sorvo::OwnerGuard guard(lifetime_);
    QList<LinkPreviewData> previews;
    try {
        QCoro::Task<QList<LinkPreviewData>> reading = database->getAllLinkPreviews();
        previews = co_await std::move(reading);
    } catch (...) {
        co_return; // the cards fetch what they need
    }
    // The read may finish after another attach; its previews then belong to the earlier store and
    // must not enter the cleared cache.
    if (!guard || generation != generation_)
        co_return;
    for (const LinkPreviewData &preview : previews)
        remember(preview.url, preview);
}

std::optional<LinkPreviewData> LinkPreviewService::cached(const QString &url) const
{
    const auto hit = memory_.constFind(url);
    if (hit == memory_.constEnd())
        return std::nullopt;
    return *hit;
}

void LinkPreviewService::remember(const QString &url, const LinkPreviewData &preview)
{
    // The insert precedes the signal so that a slot calling cached() finds the preview.
    memory_.insert(url, preview);
    emit previewReady(url);
}

// ---- fetching -----------------------------------------------------------------------------------

QCoro::Task<LinkPreviewData> LinkPreviewService::fetch(QString url)
{
    const auto hit = memory_.constFind(url);
    if (hit != memory_.constEnd())
        co_return *hit;
    // A missing entry yields a null pointer, which marks this caller as the one that starts the
    // fetch. Later callers find the entry and wait on the same completion. The local shared_ptr
    // keeps that completion alive across the wait even after the entry is erased.
    std::shared_ptr<Shared> shared = inFlight_.value(url);
    if (!shared) {
        shared = std::make_shared<Shared>();
        inFlight_.insert(url, shared);
        runDetached(runFetch(url, shared), kTag + url);
    }
    Shared &completion = *shared;
    LinkPreviewData preview = co_await completion;
    co_return preview;
}

QCoro::Task<> LinkPreviewService::runFetch(QString url, std::shared_ptr<Shared> shared)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const quint64 generation = generation_;
    // Done with the URL: the next fetch of it starts afresh (unless an attach replaced the entry).
    auto finish = [this, url, shared] {
        // The pointer comparison protects a newer fetch: after an attach cleared the table, the
        // same URL may have been entered again with another completion, and that entry must stay.
        const auto entry = inFlight_.constFind(url);
        if (entry != inFlight_.constEnd() && *entry == shared)
            inFlight_.erase(entry);
    };
    try {
        QPointer<ChatDatabase> database = database_;
        if (database) {
            QCoro::Task<std::optional<LinkPreviewData>> lookup = database->getLinkPreview(url);
            const std::optional<LinkPreviewData> stored = co_await std::move(lookup);
            // With the service gone, finish() and the members are off limits, but the callers
            // still have to be answered, here with the stored preview if the lookup found one.
            if (!guard) {
                shared->complete(stored.value_or(fallbackPreview(url)));
                co_return;
            }
            if (stored) {
                if (generation == generation_)
                    remember(url, *stored);
                // The entry goes before the callers are woken, so isInFlight() is already false
                // when they continue.
                finish();
                shared->complete(*stored);
                co_return;
            }
        }

        // Only a store miss takes a slot, so cached previews do not queue behind slow pages.
        QCoro::Task<> acquiring = acquireSlot();
        co_await std::move(acquiring);
        if (!guard) {
            shared->complete(fallbackPreview(url));
            co_return;
        }
        LinkPreviewData preview;
        // This inner catch turns a page failure into the fallback and makes sure that
        // releaseSlot() is reached; an exception passing it would leave the slot taken for good.
        try {
            QCoro::Task<LinkPreviewData> page = fetchPage(url);
            preview = co_await std::move(page);
        } catch (...) {
            preview = fallbackPreview(url);
        }
        if (!guard) {
            shared->complete(preview);
            co_return;
        }
        // The slot is given back before the store write, so the next page can start loading while
        // this preview is saved.
        releaseSlot();

        if (generation == generation_) {
            remember(url, preview);
            // The store is read again because it may have been destroyed during the page load,
            // which leaves the QPointer null. The preview then stays in memory only.
            database = database_;
            if (database) {
                QCoro::Task<> storing = database->putLinkPreview(preview);
                co_await std::move(storing);
                if (!guard) {
                    shared->complete(preview);
                    co_return;
                }
            }
        }
        finish();
        shared->complete(preview);
    } catch (...) {
        // A store failure: the callers hear of it; the entry goes so a later fetch retries.
        if (guard)
            finish();
        shared->fail(std::current_exception());
    }
}

QCoro::Task<> LinkPreviewService::acquireSlot()
{
    // The check and the increment have no suspension between them, so on the one thread two
    // fetches cannot take the same slot.
    if (running_ < kMaxConcurrentFetches) {
        ++running_;
        co_return;
    }
    auto waiter = std::make_shared<sorvo::Completion<bool>>();
    slotWaiters_.push_back(waiter);
    waits_.push_back(waiter);
    sorvo::Completion<bool> &woken = *waiter;
    co_await woken;
    // releaseSlot() handed its slot over: the count stays.
}

void LinkPreviewService::releaseSlot()
{
    // Completions are owned by their waiters, and waits_ holds only weak pointers. Dropping the
    // expired ones here keeps the list from growing with each finished fetch.
    std::erase_if(waits_, [](const auto &weak) { return weak.expired(); });
    if (!slotWaiters_.empty()) {
        // The slot passes straight to the oldest waiter. With two running and one waiting,
        // running_ stays at 2, so a fetch arriving in between cannot slip past the limit. The
        // waiter leaves the queue before it is woken, so it cannot be handed a second slot.
        auto next = std::move(slotWaiters_.front());
        slotWaiters_.pop_front();
        next->complete(true);
        return;
    }
    running_ = std::clamp(running_ - 1, 0, kMaxConcurrentFetches);
}

QCoro::Task<bool> LinkPreviewService::destinationAllowed(QUrl url, std::chrono::milliseconds limit)
{
    if (const std::optional<bool> verdict = quickVerdict(url))
        co_return *verdict;
    auto resolved = std::make_shared<sorvo::Completion<bool>>();
    waits_.push_back(resolved);
    // The service is the lookup's context, so no answer is delivered once it is gone. A single
    // internal address among several refuses the host, because the connection could use any of
    // them; an empty answer or an error refuses too.
    QHostInfo::lookupHost(url.host(), this, [resolved](const QHostInfo &info) {
        const QList<QHostAddress> addresses = info.addresses();
        resolved->complete(info.error() == QHostInfo::NoError && !addresses.isEmpty() &&
                           std::none_of(addresses.begin(), addresses.end(), &LinkPreviewService::isInternalAddress));
    });
    // Running out of time counts as a refusal, since the wait expires with false.
    resolved->expireAfter(clock_, limit, false);
    sorvo::Completion<bool> &answer = *resolved;
    const bool allowed = co_await answer;
    co_return allowed;
}

QCoro::Task<LinkPreviewData> LinkPreviewService::fetchPage(QString url)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const QUrl target(url);
    const std::chrono::milliseconds started = clock_.steadyNow();
    // With private addresses allowed, a web URL skips the check. Another scheme still goes through
    // it and is refused there at once, without a lookup.
    if (!options_.allowPrivateAddresses || !isWebScheme(target)) {
        QCoro::Task<bool> checking = destinationAllowed(target, kFetchTimeout);
        const bool allowed = co_await std::move(checking);
        if (!guard)
            co_return fallbackPreview(url);
        if (!allowed) {
            sorvo::Log::info(kRefused + target.toDisplayString(QUrl::RemoveUserInfo));
            co_return fallbackPreview(url);
        }
    }

    QNetworkRequest request(target);
    request.setRawHeader("User-Agent", kUserAgent);
    // Under this policy Qt holds each redirect until redirectAllowed() is emitted, which gives the
    // handler below time to judge the new address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // The holder lives in the coroutine frame, so each way out of this function ends the reply.
    const ReplyHolder reply(network_->get(request));
    QNetworkReply *raw = reply.get();

    auto done = std::make_shared<sorvo::Completion<bool>>();
    waits_.push_back(done);
    auto body = std::make_shared<QByteArray>();
    auto refused = std::make_shared<bool>(false);
    // Reads only up to the cap; the rest of a large page is never downloaded.
    auto drain = [raw, body, done] {
        // With 520000 bytes held, room is 4288 and no more than that is read. Reaching the cap
        // completes the wait without finished(), and leaving the function then aborts the
        // transfer.
        const qint64 room = kMaxBodyBytes - body->size();
        if (room > 0)
            body->append(raw->read(room));
        if (body->size() >= kMaxBodyBytes)
            done->complete(true);
    };
    connect(raw, &QNetworkReply::readyRead, raw, drain);
    connect(raw, &QNetworkReply::finished, raw, [drain, done] {
        // Takes what is still buffered when the reply ends, before the wait is completed and the
        // body is parsed.
        drain();
        done->complete(true);
    });
    const bool allowPrivate = options_.allowPrivateAddresses;
    connect(raw, &QNetworkReply::redirected, raw, [raw, refused, done, allowPrivate](const QUrl &next) {
        // A redirect may not lead where the first address could not.
        const auto refuse = [raw, refused, done] {
            *refused = true;
            done->complete(true);
            raw->abort();
        };
        const std::optional<bool> verdict = quickVerdict(next);
        // The scheme is tested apart from the verdict because allowPrivate sets aside the verdict
        // but must not let a redirect leave http and https. An undecided verdict does not equal
        // false and passes on to the lookup.
        if (!isWebScheme(next) || (!allowPrivate && verdict == false)) {
            refuse();
            return;
        }
        if (allowPrivate || verdict == true) {
            emit raw->redirectAllowed();
            return;
        }
        // A name: the reply waits while it resolves (the fetch's time limit still runs).
        QHostInfo::lookupHost(next.host(), raw, [raw, refuse](const QHostInfo &info) {
            const QList<QHostAddress> addresses = info.addresses();
            if (info.error() == QHostInfo::NoError && !addresses.isEmpty() &&
                std::none_of(addresses.begin(), addresses.end(), &LinkPreviewService::isInternalAddress))
                emit raw->redirectAllowed();
            else
                refuse();
        });
    });
    const auto spent = clock_.steadyNow() - started;
    // Resolving and loading share one limit: if the lookup took 3 s, 5 s remain. The lower bound
    // of zero covers a lookup that used it all.
    done->expireAfter(clock_, std::max(std::chrono::milliseconds(0), kFetchTimeout - spent), false);
    sorvo::Completion<bool> &arrived = *done;
    co_await arrived;
    // The guard is tested first, because without the service the reply may be gone and raw must
    // not be touched.
    if (!guard || done->timedOut() || *refused)
        co_return fallbackPreview(url);

    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A body at the cap is used although its transfer has not ended normally, so the reply's error
    // counts only for shorter bodies. A missing status reads as 0 and gives the fallback.
    const bool cut = body->size() >= kMaxBodyBytes;
    if (status < 200 || status > 399 || (!cut && raw->error() != QNetworkReply::NoError))
        co_return fallbackPreview(url);
    const QString contentType = QString::fromLatin1(raw->rawHeader("Content-Type"));
    co_return previewFromPage(url, *body, contentType);
}

// ---- prefetching ---------------------------------------------------------------------------------

void LinkPreviewService::prefetchFromText(const QString &text, bool deferred)
{
    if (text.isEmpty())
        return;
    const QString url = firstUrlInText(text);
    if (url.isEmpty() || memory_.contains(url) || inFlight_.contains(url))
        return;
    if (!deferred) {
        QCoro::Task<LinkPreviewData> fetching = fetch(url);
        // The task is passed as a parameter, which moves it into the coroutine's frame; it thus
        // lives until the fetch ends, although this function returns earlier.
        runDetached(
            [](QCoro::Task<LinkPreviewData> task) -> QCoro::Task<> { co_await std::move(task); }(std::move(fetching)),
            kPrefetchTag);
        return;
    }
    // The same URL can be queued twice; the pump checks again when it takes each one out.
    ingest_.enqueue(url);
    if (!pumping_)
        runDetached(pumpIngestQueue(), kPumpTag);
}

QCoro::Task<> LinkPreviewService::pumpIngestQueue()
{
    const sorvo::OwnerGuard guard(lifetime_);
    pumping_ = true;
    while (!ingest_.isEmpty()) {
        const QString url = ingest_.dequeue();
        // Skipped URLs cost no pause: of three queued with the second cached, only the first and
        // third are followed by one.
        if (memory_.contains(url) || inFlight_.contains(url))
            continue;
        try {
            QCoro::Task<LinkPreviewData> fetching = fetch(url);
            co_await std::move(fetching);
        } catch (...) {
            if (!guard)
                co_return;
            // The pump stops here and starts again for what is left.
            pumping_ = false;
            if (!ingest_.isEmpty())
                runDetached(pumpIngestQueue(), kPumpTag);
            // Rethrown after the restart, so the failure still reaches the detached runner while
            // the remaining URLs go on. The failed URL was already dequeued and is not retried by
            // the new pump.
            throw;
        }
        if (!guard)
            co_return;
        QCoro::Task<> pausing = pause(kIngestPause);
        co_await std::move(pausing);
        if (!guard)
            co_return;
    }
    // Cleared only once the queue is empty. A URL added during the last pause is still taken by
    // this pump.
    pumping_ = false;
}

QCoro::Task<> LinkPreviewService::pause(std::chrono::milliseconds delay)
{
    auto elapsed = std::make_shared<sorvo::Completion<bool>>();
    waits_.push_back(elapsed);
    // Here expiry is the normal end. The destructor may end the wait sooner, so callers check
    // their guard afterwards.
    elapsed->expireAfter(clock_, delay, true);
    sorvo::Completion<bool> &waited = *elapsed;
    co_await waited;
}

} // namespace varnel
