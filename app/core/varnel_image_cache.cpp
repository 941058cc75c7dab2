/*
 * Answers a picture URL with a path on disk and downloads the bytes when no valid file is kept.
 * fetchFile() asks cachedFile() first, then joins or starts the flight for the URL; download()
 * waits for a slot and does the requests, and putFile() stores the bytes and evicts the least
 * recently used files. entries_ is the working state: ensureLoaded() fills it from the index on
 * first use, and changes go back later through scheduleSave() and flushIndex(). The downloading
 * coroutines can outlive the cache, so they test an OwnerGuard after a wait before they touch a
 * member.
 */
#include "varnel/core/varnel_image_cache.h"

#include "varnel/core/account_network.h"
#include "varnel/core/data_dir.h"
#include "varnel/core/link_preview_service.h"
#include "varnel/store/app_paths.h"

#include "sorvo/async/completion.h"
#include "sorvo/async/detached.h"

#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <exception>

namespace varnel {

namespace {

// Every cachedFile() hit changes a last use and asks for a save, so the delay keeps a burst of
// reads from rewriting the index each time.
constexpr std::chrono::milliseconds kSaveDelay{500};
constexpr int kIndexVersion = 1;

QString hashName(const QString &url)
{
    return QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool isHttp(const QString &url)
{
    return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
}

// A file name the cache itself made: 64 hex digits and one of its extensions.
bool isOwnFileName(const QString &name)
{
    static const QRegularExpression kName(QStringLiteral("^[0-9a-f]{64}\\.(png|jpg|gif|webp)$"));
    return kName.match(name).hasMatch();
}

// Wraps the callback lookup so that it can be awaited. A failed lookup gives an empty list, not an
// exception; download() turns that into "host not found".
QCoro::Task<QList<QHostAddress>> systemResolve(QString host)
{
    // Shared with the callback, which may run after this function has suspended.
    auto done = std::make_shared<sorvo::Completion<QList<QHostAddress>>>();
    QHostInfo::lookupHost(host, [done](const QHostInfo &info) {
        done->complete(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
    });
    QList<QHostAddress> addresses = co_await *done;
    co_return addresses;
}

} // namespace

// One running download, shared by the callers that want its URL. The result gives them the stored
// file's path or the error that ended the download.
struct VarnelImageCache::Flight {
    std::shared_ptr<sorvo::Completion<QString>> result = std::make_shared<sorvo::Completion<QString>>();
};

// The index is not read here but on first use, by ensureLoaded(). The clock is kept by reference
// and must outlive the cache.
VarnelImageCache::VarnelImageCache(QString filesDirectory, QString indexFile, sorvo::Clock &clock, QObject *parent)
    : QObject(parent), directory_(std::move(filesDirectory)), indexFile_(std::move(indexFile)), clock_(clock),
      network_(std::make_unique<AccountNetworkAccessManager>()), saveTimer_(clock.createTimer()),
      resolver_(systemResolve)
{
}

VarnelImageCache::~VarnelImageCache()
{
    // Ended first, so that a coroutine resumed by the failures below finds its guard false and
    // leaves the members alone.
    lifetime_.end();
    if (saveTimer_->isPending())
        flushIndex();
    // Moved out before the loop, so a waiter that resumes during it cannot change the container
    // being walked.
    const auto flights = std::exchange(flights_, {});
    for (const std::shared_ptr<Flight> &flight : flights)
        flight->result->fail(std::make_exception_ptr(ImageCacheError("image cache closed")));
}

VarnelImageCache &VarnelImageCache::instance()
{
    // Nothing here deletes this object, so do not count on the destructor's flush at exit: call
    // flushIndex() to write a save that is still pending.
    static VarnelImageCache *cache = [] {
        // Both in the profile's own cache folder, checked as every cache of the program is.
        const QString base = profileCacheDirectory();
        auto *made = new VarnelImageCache(QDir(base).filePath(kCacheKey),
                                          QDir(base).filePath(kCacheKey + QStringLiteral(".json")));
        made->folderCheck_ = [] { return !profileCacheFolder(kCacheKey).isEmpty(); };
        return made;
    }();
    return *cache;
}

// Asked before each write of a picture or the index, not just once, so a folder that has gone
// since the last write is noticed.
bool VarnelImageCache::ensureFolder() const
{
    if (folderCheck_)
        return folderCheck_();
    return ensurePrivateDirectory(directory_, QFileInfo(directory_).absolutePath());
}

void VarnelImageCache::setResolver(std::function<QCoro::Task<QList<QHostAddress>>(QString host)> resolver)
{
    // An empty function brings the system's DNS lookup back.
    resolver_ = resolver ? std::move(resolver) : systemResolve;
}

QString VarnelImageCache::pathOf(const Entry &entry) const
{
    return QDir(directory_).filePath(entry.file);
}

int VarnelImageCache::size()
{
    ensureLoaded();
    return int(entries_.size());
}

void VarnelImageCache::ensureLoaded()
{
    if (loaded_)
        return;
    // Set before reading, so a missing or unreadable index counts as an empty cache and is not
    // tried again on every call.
    loaded_ = true;
    QFile file(indexFile_);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const ReadIndex read = readIndex(file.readAll());
    const qint64 now = clock_.nowMs();
    const qint64 stale = std::chrono::duration_cast<std::chrono::milliseconds>(kStalePeriod).count();
    // Rows that readIndex() refused are gone from memory already; the save rewrites the index
    // without them.
    bool changed = read.dropped > 0;
    for (const IndexEntry &item : read.entries) {
        const QString &url = item.url;
        const Entry entry{item.file, item.usedMs};
        // The subtraction cannot overflow, because readIndex() lets through only last uses from 0
        // to 2^53. A last use in the future gives a negative age and counts as fresh.
        if (now - entry.usedMs > stale || !QFileInfo(pathOf(entry)).isFile()) {
            QFile::remove(pathOf(entry));
            changed = true;
            continue;
        }
        entries_.insert(url, entry);
    }
    if (changed)
        scheduleSave();
}

VarnelImageCache::ReadIndex VarnelImageCache::readIndex(const QByteArray &json)
{
    ReadIndex out;
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    // Text that is no JSON gives an empty object, whose version reads as 0, so it ends here too.
    // Nothing is counted as dropped, and the load alone then schedules no save.
    if (root.value(QStringLiteral("version")).toInt() != kIndexVersion)
        return out;
    for (const QJsonValue &value : root.value(QStringLiteral("entries")).toArray()) {
        const QJsonObject item = value.toObject();
        IndexEntry entry{item.value(QStringLiteral("url")).toString(), item.value(QStringLiteral("file")).toString()};
        // Only names this cache makes for this URL; anything else is not ours to read.
        const bool ours = isHttp(entry.url) && isOwnFileName(entry.file) && entry.file.startsWith(hashName(entry.url));
        // A last use is a time this cache wrote: a whole number of milliseconds that a double holds
        // exactly. Anything else (±1e19 among them) would overflow the conversion and the ages
        // taken from it.
        const double used = item.value(QStringLiteral("used")).toDouble(-1);
        const bool inRange = std::isfinite(used) && used >= 0 && used <= kMaxUsedMs && used == std::floor(used);
        if (!ours || !inRange) {
            // Only the row is skipped. The file it names is left untouched, since the name may not
            // be one this cache made.
            ++out.dropped;
            continue;
        }
        entry.usedMs = qint64(used);
        out.entries.append(entry);
    }
    return out;
}

void VarnelImageCache::scheduleSave()
{
    const sorvo::OwnerGuard guard(lifetime_);
    saveTimer_->start(kSaveDelay, [this, guard] {
        if (guard)
            flushIndex();
    });
}

void VarnelImageCache::flushIndex()
{
    // This write covers whatever a pending save would have written, so that save is no longer
    // needed.
    saveTimer_->cancel();
    QJsonArray items;
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
        items.append(QJsonObject{{QStringLiteral("url"), it.key()},
                                 {QStringLiteral("file"), it->file},
                                 {QStringLiteral("used"), double(it->usedMs)}});
    }
    const QJsonObject root{{QStringLiteral("version"), kIndexVersion}, {QStringLiteral("entries"), items}};
    // On failure the entries stay in memory, and the next change schedules another try.
    if (!ensureFolder() || !QDir().mkpath(QFileInfo(indexFile_).absolutePath()))
        return;
    QSaveFile file(indexFile_);
    // Permissions are set before the first byte is written, and the old index stays in place until
    // commit() replaces it.
    if (file.open(QIODevice::WriteOnly) && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
        file.commit();
    }
}

void VarnelImageCache::forgetAll()
{
    // A save left pending would create the index file again after the wipe.
    saveTimer_->cancel();
    entries_.clear();
    // The next use reads the index from disk again, and starts empty if it is gone.
    loaded_ = false;
}

// Removes file and entry but neither loads the index nor schedules a save: callers do both around
// it. An unknown URL is ignored.
void VarnelImageCache::drop(const QString &url)
{
    const auto it = entries_.find(url);
    if (it == entries_.end())
        return;
    QFile::remove(pathOf(*it));
    entries_.erase(it);
}

void VarnelImageCache::evict()
{
    if (entries_.size() <= objectLimit_)
        return;
    // The keys are copied out first because drop() erases from entries_, which must not happen
    // while iterating over it. Pairs sort by last use, then by URL. With 803 entries and a limit
    // of 800 the excess is 3, so the first three go.
    std::vector<std::pair<qint64, QString>> byUse;
    byUse.reserve(entries_.size());
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it)
        byUse.emplace_back(it->usedMs, it.key());
    std::sort(byUse.begin(), byUse.end());
    const qsizetype excess = entries_.size() - objectLimit_;
    for (qsizetype i = 0; i < excess; ++i)
        drop(byUse[size_t(i)].second);
}

std::optional<QString> VarnelImageCache::cachedFile(const QString &url)
{
    ensureLoaded();
    const auto it = entries_.find(url);
    if (it == entries_.end())
        return std::nullopt;
    const QString path = pathOf(*it);
    const qint64 stale = std::chrono::duration_cast<std::chrono::milliseconds>(kStalePeriod).count();
    // The limit is 7776000 s, or 7776000000 ms: a file last used exactly 90 days ago still counts,
    // one millisecond more drops it. A missing file reports size 0, so it is dropped here just
    // like an empty one.
    if (clock_.nowMs() - it->usedMs > stale || QFileInfo(path).size() <= 0) {
        drop(url);
        scheduleSave();
        return std::nullopt;
    }
    // A hit renews the last use, which restarts the 90 days and moves the picture to the back of
    // the eviction order.
    it->usedMs = clock_.nowMs();
    scheduleSave();
    return path;
}

QString VarnelImageCache::putFile(const QString &url, const QByteArray &bytes, const QString &ext)
{
    ensureLoaded();
    if (!ensureFolder())
        throw ImageCacheError("cannot create the image cache folder");
    // Tests the extension by building a sample name with it, so the list of allowed ones stays in
    // one place. "png" passes; "jpeg" or anything with a slash fails and becomes "jpg".
    const QString safeExt = isOwnFileName(QString(64, QLatin1Char('0')) + QLatin1Char('.') + ext) ? ext : "jpg";
    Entry entry{hashName(url) + QLatin1Char('.') + safeExt, clock_.nowMs()};
    // The name depends on URL and extension, so storing the same URL as "png" after "jpg" would
    // leave the old file with no entry pointing to it.
    if (const auto old = entries_.constFind(url); old != entries_.cend() && old->file != entry.file)
        QFile::remove(pathOf(*old));
    QSaveFile file(pathOf(entry));
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(bytes) != bytes.size() || !file.commit())
        throw ImageCacheError("cannot write the cached image");
    entries_.insert(url, entry);
    // Runs after the insert, so the new picture counts towards the limit.
    evict();
    scheduleSave();
    return pathOf(entry);
}

void VarnelImageCache::forget(const QString &url)
{
    ensureLoaded();
    drop(url);
    scheduleSave();
}

void VarnelImageCache::seed(const QString &url, const QByteArray &bytes, const QString &mime)
{
    if (url.isEmpty() || bytes.isEmpty())
        return;
    try {
        putFile(url, bytes, extFor(url, mime));
    } catch (...) {
        return;
    }
    // Sent only once the file is stored and indexed, so a listener that asks cachedFile() at once
    // can find it.
    emit seeded(url);
    emit armRequested(url);
}

void VarnelImageCache::armLocal(const QString &path)
{
    if (!path.isEmpty())
        emit armRequested(path);
}

// The MIME type wins over the URL. fetchFile() passes an empty one, so for downloads the suffix
// decides: "a/b.JPEG?w=90" captures "JPEG", which becomes "jpg".
QString VarnelImageCache::extFor(const QString &url, const QString &mime)
{
    if (mime == u"image/png")
        return QStringLiteral("png");
    if (mime == u"image/gif")
        return QStringLiteral("gif");
    if (mime == u"image/webp")
        return QStringLiteral("webp");
    if (mime == u"image/jpeg" || mime == u"image/jpg")
        return QStringLiteral("jpg");
    static const QRegularExpression kSuffix(QStringLiteral("\\.(png|jpe?g|gif|webp)(\\?|$)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = kSuffix.match(url);
    if (!match.hasMatch())
        return QStringLiteral("jpg");
    const QString ext = match.captured(1).toLower();
    return ext == u"jpeg" ? QStringLiteral("jpg") : ext;
}

bool VarnelImageCache::isPublicAddress(const QHostAddress &address)
{
    // A null address, such as one made from text that does not parse, counts as not public.
    return !address.isNull() && !LinkPreviewService::isInternalAddress(address);
}

// Takes a download slot, or queues until release() hands one over. Each slot taken must be given
// back by exactly one release().
QCoro::Task<> VarnelImageCache::slot()
{
    if (running_ < kMaxDownloads) {
        ++running_;
        co_return;
    }
    auto turn = std::make_shared<sorvo::Completion<bool>>();
    waiting_.push_back([turn] { turn->complete(true); });
    // running_ is not raised after the wait: the finished download's count passes to this one.
    co_await *turn;
}

void VarnelImageCache::release()
{
    if (!waiting_.empty()) {
        // The slot passes straight to the next in line.
        std::function<void()> next = std::move(waiting_.front());
        // Taken off the queue before the call, so a release() reached from within it would wake
        // the next waiter, not this one again.
        waiting_.pop_front();
        next();
        return;
    }
    --running_;
}

QCoro::Task<QString> VarnelImageCache::fetchFile(QString url, Source source)
{
    if (!isHttp(url))
        throw ImageCacheError("not an http(s) address");
    if (const std::optional<QString> cached = cachedFile(url))
        co_return *cached;
    std::shared_ptr<Flight> flight = flights_.value(url);
    if (!flight) {
        flight = std::make_shared<Flight>();
        // Must come before the coroutine below, which starts running when it is called. If it
        // finished at once, its remove() would otherwise come too early and leave a finished
        // flight in the map.
        flights_.insert(url, flight);
        const sorvo::OwnerGuard guard(lifetime_);
        // The lambda takes everything as parameters, which are copied into the coroutine's frame.
        // Captures would live in the lambda object, which is gone after this statement.
        QCoro::Task<> running = [](VarnelImageCache *self, sorvo::OwnerGuard guard, QString url, Source source,
                                   std::shared_ptr<Flight> flight) -> QCoro::Task<> {
            std::exception_ptr error;
            QString path;
            try {
                QCoro::Task<QByteArray> downloading = self->download(url, source);
                const QByteArray bytes = co_await std::move(downloading);
                if (!guard)
                    co_return;
                path = self->putFile(url, bytes, extFor(url, QString()));
            } catch (...) {
                error = std::current_exception();
            }
            // The destructor has already failed this flight, and flights_ no longer exists.
            if (!guard)
                co_return;
            // Removed before the waiters are told, so one that asks again after an error starts a
            // new download instead of joining the finished flight.
            self->flights_.remove(url);
            if (error)
                flight->result->fail(error);
            else
                flight->result->complete(path);
        }(this, guard, url, source, flight);
        sorvo::runDetached(std::move(running), QStringLiteral("[images] download"));
    }
    // The coroutine holds the completion itself and touches no member after the wait, so it can
    // resume while the cache is being destroyed.
    const std::shared_ptr<sorvo::Completion<QString>> result = flight->result;
    QString path = co_await *result;
    co_return path;
}

QCoro::Task<QByteArray> VarnelImageCache::download(QString url, Source source)
{
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<> waiting = slot();
    co_await std::move(waiting);
    if (!guard)
        throw ImageCacheError("image cache closed");
    // Counts downloads that got a slot; those still queued and the further requests of a redirect
    // do not count.
    ++started_;
    struct Release {
        Release(VarnelImageCache *owner, const sorvo::OwnerGuard &ownerGuard) : self(owner), guard(ownerGuard) {}
        VarnelImageCache *self;
        sorvo::OwnerGuard guard;
        ~Release()
        {
            if (guard)
                self->release();
        }
    } releasing(this, guard);

    QUrl target(url);
    for (int hop = 0;; ++hop) {
        // Tested on each hop, because a redirect may name another scheme.
        if (!target.isValid() || (target.scheme() != u"http" && target.scheme() != u"https"))
            throw ImageCacheError("not an http(s) address");
        QNetworkRequest request(target);
        // Qt must not follow redirects itself: each new target has to pass through the checks at
        // the top of the loop.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setTransferTimeout(600000);
        if (source == Source::remotePage) {
            request.setHeader(QNetworkRequest::UserAgentHeader, LinkPreviewService::kUserAgent);
            // Resolved once: the address checked is the address asked.
            const QString host = target.host();
            QHostAddress pinned(host);
            // Null means the host is a name and must be looked up. A literal address skips DNS but
            // must still be public.
            if (pinned.isNull()) {
                QCoro::Task<QList<QHostAddress>> resolving = resolver_(host);
                const QList<QHostAddress> addresses = co_await std::move(resolving);
                if (!guard)
                    throw ImageCacheError("image cache closed");
                if (addresses.isEmpty())
                    throw ImageCacheError("host not found");
                // One address that is not public refuses the host, even though only the first
                // address is used.
                for (const QHostAddress &address : addresses) {
                    if (!isPublicAddress(address))
                        throw ImageCacheError("not a public host");
                }
                pinned = addresses.first();
            } else if (!isPublicAddress(pinned)) {
                throw ImageCacheError("not a public host");
            }
            QUrl direct = target;
            direct.setHost(pinned.toString());
            request.setUrl(direct);
            request.setRawHeader(
                "Host", (target.port() > 0 ? host + QLatin1Char(':') + QString::number(target.port()) : host).toUtf8());
            request.setPeerVerifyName(host);
        }
        QNetworkReply *reply = network_->get(request);
        const std::unique_ptr<QNetworkReply> owned(reply);
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
            if (received > kMaxBytes)
                reply->abort();
        });
        co_await reply;
        if (!guard)
            throw ImageCacheError("image cache closed");
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Hops 0, 1 and 2 may redirect, which makes at most four requests. A fourth redirect, or
        // any redirect for Source::media, goes on to the status check below and fails with its
        // HTTP number.
        if (status >= 300 && status < 400 && source == Source::remotePage && hop < kMaxRedirects) {
            const QUrl next = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
            // Resolved against target, which still carries the host name, so a relative redirect
            // keeps the name and not the pinned address.
            target = target.resolved(next);
            continue;
        }
        if (reply->error() != QNetworkReply::NoError && status == 0)
            throw ImageCacheError(reply->errorString().toStdString());
        if (status != 200)
            throw ImageCacheError("HTTP " + std::to_string(status) + " for image GET");
        co_return reply->readAll();
    }
}

} // namespace varnel
