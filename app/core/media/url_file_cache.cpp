/*
 * Keeps one private file on disk per http(s) URL, with a small JSON index of last uses. A fetch
 * looks in the index, then in the folder of an earlier layout, then joins the transfer running for
 * the same URL or starts one; a finished file is recorded, older ones are evicted and an index
 * save is scheduled. The table of entries and its byte total change together, and public lookups
 * and stores load the index before they touch either. Coroutines outlive suspensions the cache may
 * not, so they test an owner guard after waiting and before using the object again.
 */
#include "varnel/core/media/url_file_cache.h"

#include "varnel/core/account/account_network.h"
#include "varnel/core/media/link_preview_service.h"
#include "varnel/core/media/lru_eviction.h"
#include "varnel/core/start/data_dir.h"

#include "sorvo/async/completion.h"
#include "sorvo/async/detached.h"
#include "sorvo/database/private_file.h"

#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel {

namespace {

// How long a changed index waits before it is written. A lookup also changes the index, by its
// last use, so writing at once would cost a disk write per picture shown.
constexpr std::chrono::milliseconds kSaveDelay{500};
// An index with another version, or without one, is read as empty.
constexpr int kIndexVersion = 1;
// A temporary file older than this belongs to no running download: a crash left it.
constexpr qint64 kLeftoverAgeMs = 3600 * 1000;

// Names both the folder and, with ".json" added, the index of the earlier picture cache.
const QString &legacyPicturesKey()
{
    static const QString key = QStringLiteral("varnel_images");
    return key;
}

// Names a folder only: it had no index, so a file in it is found by computing its name from the
// URL.
const QString &legacyMediaKey()
{
    static const QString key = QStringLiteral("media_playback");
    return key;
}

// The stale period in the unit of clock_.nowMs(), so that ages can be compared with it directly.
qint64 staleMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(UrlFileCache::kStalePeriod).count();
}

// A file name the cache itself makes: 64 hex digits and a short extension.
// The index when it is a regular file, opened without blocking: a FIFO in its place would hold
// the first picture (and the thread) until something wrote to it.
bool openIndex(QFile &file, const QString &path)
{
    const sorvo::RegularFile opened = sorvo::openRegularFile(path);
    if (opened.fd < 0)
        return false;
    // QFile owns the descriptor only once this open succeeds; on failure it is still ours and is
    // closed by hand.
    if (!file.open(opened.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(opened.fd);
        return false;
    }
    return true;
}

// The pattern admits no slash, so a name read from the index stays inside the cache folder. It
// must keep matching what keyFor and extFor produce, or readIndex would drop every entry.
bool isOwnFileName(const QString &name)
{
    static const QRegularExpression kName(QStringLiteral("^[0-9a-f]{64}\\.[a-z0-9]{1,7}$"));
    return kName.match(name).hasMatch();
}

// What QSaveFile leaves when a process dies mid-write: an own name and a random suffix.
bool isLeftoverName(const QString &name)
{
    // A finished file has one dot in its name and a leftover has two, as in "<hash>.jpg.Ab12Cd",
    // so a finished file cannot be taken for a leftover.
    static const QRegularExpression kName(QStringLiteral("^[0-9a-f]{64}\\.[a-z0-9]{1,7}\\.[A-Za-z0-9]{6}$"));
    return kName.match(name).hasMatch();
}

// The name the former media download folder gave a URL: its hash and the last segment's
// extension (dot included, at most 8 characters), else ".bin".
QString legacyMediaName(const QString &url)
{
    // "/a/photo.JPEG" gives "<hash>.jpeg", where extFor would give "jpg": this name serves only to
    // find the old file, so it must follow the old rule. A segment such as ".hidden" or "name."
    // has no usable extension and gives ".bin".
    const QString bin = QStringLiteral(".bin");
    const QUrl parsed(url);
    const QString segment = parsed.isValid() ? parsed.path().section(QLatin1Char('/'), -1) : QString();
    const qsizetype dot = segment.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == segment.size() - 1)
        return UrlFileCache::keyFor(url) + bin;
    const QString extension = segment.mid(dot).toLower();
    return UrlFileCache::keyFor(url) + (extension.size() <= 8 ? extension : bin);
}

// The permissions are narrowed before the first byte is written, so the content is not exposed
// while the file grows.
bool writePrivate(QSaveFile &file)
{
    return file.open(QIODevice::WriteOnly) && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Turns the callback of QHostInfo into something a coroutine can await. The completion is shared,
// so it lives until both sides are done with it. A failed lookup gives an empty list, which
// download reports as "Host not found".
QCoro::Task<QList<QHostAddress>> systemResolve(QString host)
{
    auto done = std::make_shared<sorvo::Completion<QList<QHostAddress>>>();
    QHostInfo::lookupHost(host, [done](const QHostInfo &info) {
        done->complete(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
    });
    QList<QHostAddress> addresses = co_await *done;
    co_return addresses;
}

FileCacheError closedError()
{
    return FileCacheError("The file cache was closed");
}

QString tooLargeText(qint64 limit)
{
    return QStringLiteral("Larger than %1 bytes for media GET").arg(limit);
}

} // namespace

// One download: its result for every waiter, the reply running now and the time limit.
struct UrlFileCache::Flight {
    // Held by its own shared pointer, so a waiter can keep it after the flight and the cache are
    // gone.
    std::shared_ptr<sorvo::Completion<QString>> result = std::make_shared<sorvo::Completion<QString>>();
    // Becomes null when the reply is deleted, so the time limit and the destructor can test it
    // before they abort.
    QPointer<QNetworkReply> reply;
    // Started once the download has its slot: time spent in the queue does not count.
    std::unique_ptr<sorvo::Timer> limit;
    // Set by the caller that starts the flight. A caller that joins later with a smaller limit
    // checks the finished file's size itself.
    qint64 maxBytes = kMaxFileBytes;
    // Tells a time limit's abort from any other network error, since both end the reply in the
    // same way.
    bool timedOut = false;
    // Carries the reason out of download, so that fetchFile can note the URL in tooLarge_.
    bool tooLarge = false;
};

// Nothing is read from disk here; the first lookup or store does that through ensureLoaded.
UrlFileCache::UrlFileCache(QString filesDirectory, QString indexFile, sorvo::Clock &clock, QObject *parent)
    : QObject(parent), directory_(std::move(filesDirectory)), indexFile_(std::move(indexFile)), clock_(clock),
      network_(std::make_unique<AccountNetworkAccessManager>()), saveTimer_(clock.createTimer()),
      resolver_(systemResolve)
{
}

// The order matters: the lifetime ends first, because the steps below can resume coroutines, and
// those must find their guard dead and leave the members alone.
UrlFileCache::~UrlFileCache()
{
    lifetime_.end();
    if (saveTimer_->isPending())
        flushIndex();
    // The queue is moved out before it is walked, so a resumed coroutine cannot alter the list
    // under the loop. A turn of false makes download throw the closed error without taking a slot.
    for (const std::function<void(bool)> &turn : std::exchange(waiting_, {}))
        turn(false);
    const auto flights = std::exchange(flights_, {});
    for (const std::shared_ptr<Flight> &flight : flights) {
        if (flight->limit)
            flight->limit->cancel();
        // The download ends at once and drops its temporary file; it touches nothing of this object.
        if (flight->reply)
            flight->reply->abort();
        // The download's own coroutine returns early once the guard is dead, so this is the only
        // place that answers these waiters.
        flight->result->fail(std::make_exception_ptr(closedError()));
    }
}

UrlFileCache &UrlFileCache::instance()
{
    // A static pointer, not a static object: it is not destroyed at program exit, when Qt may
    // already be torn down.
    static UrlFileCache *cache = [] {
        // In the profile's own cache folder, checked as every cache of the program is.
        const QDir base(profileCacheDirectory());
        auto *made = new UrlFileCache(base.filePath(kCacheKey), base.filePath(kCacheKey + QStringLiteral(".json")));
        // Replaces the plain folder check in ensureFolder; setLocation takes it away again.
        made->folderCheck_ = [] { return !profileCacheFolder(kCacheKey).isEmpty(); };
        made->setLegacyLayout({base.filePath(legacyPicturesKey()),
                               base.filePath(legacyPicturesKey() + QStringLiteral(".json")),
                               base.filePath(legacyMediaKey())});
        return made;
    }();
    return *cache;
}

// Forgets the table in memory but deletes no file; the next lookup reads the index at the new
// place.
void UrlFileCache::setLocation(QString filesDirectory, QString indexFile)
{
    // A save still pending would write the emptied table over the index at the new place.
    saveTimer_->cancel();
    directory_ = std::move(filesDirectory);
    indexFile_ = std::move(indexFile);
    folderCheck_ = {};
    legacy_ = {};
    entries_.clear();
    bytes_ = 0;
    loaded_ = false;
}

// Asked before each write, not once at start, so a folder removed meanwhile can be made again. On
// false the stores throw and flushIndex gives up quietly.
bool UrlFileCache::ensureFolder() const
{
    if (folderCheck_)
        return folderCheck_();
    return ensurePrivateDirectory(directory_, QFileInfo(directory_).absolutePath());
}

// An empty function brings the system's lookup back.
void UrlFileCache::setResolver(std::function<QCoro::Task<QList<QHostAddress>>(QString host)> resolver)
{
    resolver_ = resolver ? std::move(resolver) : systemResolve;
}

// Entries hold a bare file name, which is why a whole folder can be renamed without rewriting its
// index.
QString UrlFileCache::pathOf(const Entry &entry) const
{
    return QDir(directory_).filePath(entry.file);
}

int UrlFileCache::size()
{
    ensureLoaded();
    return int(entries_.size());
}

qint64 UrlFileCache::totalBytes()
{
    ensureLoaded();
    return bytes_;
}

bool UrlFileCache::isHttpUrl(const QString &text)
{
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
}

// SHA-256 in lower-case hex, always 64 digits, which is the stem isOwnFileName expects. Files and
// index entries of earlier runs are found through it, so another hash would orphan them.
QString UrlFileCache::keyFor(const QString &url)
{
    return QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// ---- the index and the folder -------------------------------------------------------------------

void UrlFileCache::takeOverPictureLayout()
{
    // Runs only while there is no index of our own, so a takeover cannot replace a table already
    // in use.
    if (legacy_.picturesIndex.isEmpty() || QFileInfo::exists(indexFile_) || !QFileInfo::exists(legacy_.picturesIndex))
        return;
    // The earlier picture cache's files keep their names: its folder and index become ours.
    // A folder of ours that is empty (made, never filled) gives way; one with files does not.
    QDir().rmdir(directory_);
    // The folder moves before the index. If the folder cannot move, the old index stays where it
    // was and the next load tries again.
    if (QFileInfo::exists(directory_) || !QDir().rename(legacy_.picturesDirectory, directory_))
        return;
    QFile::rename(legacy_.picturesIndex, indexFile_);
}

void UrlFileCache::ensureLoaded()
{
    // The work below runs once; setLocation and forgetAll clear the flag to have the index read
    // again.
    if (loaded_)
        return;
    loaded_ = true;
    takeOverPictureLayout();
    bool changed = false;
    QFile file;
    if (openIndex(file, indexFile_)) {
        const ReadIndex read = readIndex(file.readAll());
        const qint64 now = clock_.nowMs();
        // Rejected entries are a reason to write the index again, so that they are not met at each
        // start.
        changed = read.dropped > 0;
        for (const IndexEntry &item : read.entries) {
            Entry entry{item.file, item.usedMs, 0};
            const QFileInfo info(pathOf(entry));
            // An entry lives only if it was used within the stale period and its file exists and
            // is not empty. Whatever fails is deleted along with its file.
            if (now - entry.usedMs > staleMs() || !info.isFile() || info.size() <= 0) {
                QFile::remove(pathOf(entry));
                changed = true;
                continue;
            }
            // The size comes from the disk, not from the index, so the byte total matches what is
            // there.
            entry.bytes = info.size();
            remember(item.url, entry);
        }
    }
    sweepFolder();
    drainLegacyMedia();
    const int before = int(entries_.size());
    // No entry has an empty URL, since readIndex accepts http(s) only, so nothing is protected
    // from eviction here. The limits may have been exceeded by what the index brought in.
    evict(QString());
    if (changed || int(entries_.size()) != before)
        scheduleSave();
}

void UrlFileCache::sweepFolder()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QFileInfoList files = QDir(directory_).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : files) {
        // A young temporary file may belong to a download that is still writing, so only its age
        // makes it a leftover.
        if (isLeftoverName(info.fileName()) && now - info.lastModified().toMSecsSinceEpoch() > kLeftoverAgeMs)
            QFile::remove(info.filePath());
    }
}

// Deletes what is too old and leaves the rest for adoptLegacyMedia, which moves a file when its
// URL is next asked for.
void UrlFileCache::drainLegacyMedia()
{
    if (legacy_.mediaDirectory.isEmpty() || !QFileInfo(legacy_.mediaDirectory).isDir())
        return;
    const qint64 now = clock_.nowMs();
    QDir folder(legacy_.mediaDirectory);
    const QFileInfoList files = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : files) {
        if (now - info.lastModified().toMSecsSinceEpoch() > staleMs())
            QFile::remove(info.filePath());
    }
    // rmdir removes only an empty folder, so files still waiting to be adopted keep it in place.
    QDir().rmdir(legacy_.mediaDirectory);
}

// Saves a download by moving the old file into this cache under its new name. Nothing is returned
// when there is no such file or it cannot be moved, and fetchFile then goes to the network.
std::optional<QString> UrlFileCache::adoptLegacyMedia(const QString &url)
{
    if (legacy_.mediaDirectory.isEmpty())
        return std::nullopt;
    const QString old = QDir(legacy_.mediaDirectory).filePath(legacyMediaName(url));
    const QFileInfo info(old);
    // Only complete files were ever there under this name; an empty one is nothing.
    if (!info.isFile() || info.size() <= 0 || !ensureFolder())
        return std::nullopt;
    Entry entry{keyFor(url) + QLatin1Char('.') + extFor(url, QString()), clock_.nowMs(), info.size()};
    // QFile::rename does not overwrite, so a file already under the new name has to go first.
    QFile::remove(pathOf(entry));
    if (!QFile::rename(old, pathOf(entry)))
        return std::nullopt;
    QFile::setPermissions(pathOf(entry), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The earlier folder goes with its last file.
    QDir().rmdir(legacy_.mediaDirectory);
    // From here on the file is an ordinary entry; naming the URL in evict keeps the file about to
    // be returned.
    remember(url, entry);
    evict(url);
    scheduleSave();
    return pathOf(entry);
}

// Damaged JSON parses to an empty object, whose version is 0, so it ends as an empty index and not
// as an error.
UrlFileCache::ReadIndex UrlFileCache::readIndex(const QByteArray &json)
{
    ReadIndex out;
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    if (root.value(QStringLiteral("version")).toInt() != kIndexVersion)
        return out;
    for (const QJsonValue &value : root.value(QStringLiteral("entries")).toArray()) {
        const QJsonObject item = value.toObject();
        IndexEntry entry{item.value(QStringLiteral("url")).toString(), item.value(QStringLiteral("file")).toString()};
        // Only names this cache makes for this URL; anything else is not ours to read.
        const bool ours = isHttpUrl(entry.url) && isOwnFileName(entry.file) && entry.file.startsWith(keyFor(entry.url));
        // A last use is a time this cache wrote: a whole number of milliseconds that a double holds
        // exactly. Anything else (±1e19 among them) would overflow the conversion and the ages
        // taken from it.
        const double used = item.value(QStringLiteral("used")).toDouble(-1);
        const bool inRange = std::isfinite(used) && used >= 0 && used <= kMaxUsedMs && used == std::floor(used);
        if (!ours || !inRange) {
            ++out.dropped;
            continue;
        }
        entry.usedMs = qint64(used);
        out.entries.append(entry);
    }
    return out;
}

void UrlFileCache::scheduleSave()
{
    // The timer's callback holds a copy of the guard, so a late call does not reach a destroyed
    // cache.
    const sorvo::OwnerGuard guard(lifetime_);
    saveTimer_->start(kSaveDelay, [this, guard] {
        if (guard)
            flushIndex();
    });
}

// Writes the whole table at once, without loading it first: it must not run on a table that was
// cleared and not read again, or it would save an empty index.
void UrlFileCache::flushIndex()
{
    saveTimer_->cancel();
    QJsonArray items;
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
        // JSON numbers are doubles; readIndex accepts back only values a double holds exactly.
        items.append(QJsonObject{{QStringLiteral("url"), it.key()},
                                 {QStringLiteral("file"), it->file},
                                 {QStringLiteral("used"), double(it->usedMs)}});
    }
    const QJsonObject root{{QStringLiteral("version"), kIndexVersion}, {QStringLiteral("entries"), items}};
    if (!ensureFolder() || !QDir().mkpath(QFileInfo(indexFile_).absolutePath()))
        return;
    // The old index is replaced only on commit, so a crash or a full disk leaves the last good
    // one. A failure is silent and costs at most recent changes.
    QSaveFile file(indexFile_);
    if (writePrivate(file)) {
        file.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
        file.commit();
    }
}

// Empties the memory and leaves the disk alone, so the next lookup sees what the last saved index
// says. URLs refused for their size get another chance.
void UrlFileCache::forgetAll()
{
    saveTimer_->cancel();
    tooLarge_.clear();
    entries_.clear();
    bytes_ = 0;
    loaded_ = false;
}

// The one place that adds to the table. The old entry's bytes are taken off before the new ones
// count: with a total of 1000, replacing 300 bytes by 500 gives 1200.
void UrlFileCache::remember(const QString &url, Entry entry)
{
    if (const auto old = entries_.constFind(url); old != entries_.cend()) {
        bytes_ -= old->bytes;
        // With the same name the new content already lies at that path, and removing it would
        // delete the file just stored.
        if (old->file != entry.file)
            QFile::remove(pathOf(*old));
    }
    bytes_ += entry.bytes;
    entries_.insert(url, std::move(entry));
}

// Removes the file, its bytes and its entry together, but does not schedule a save; that is left
// to the caller.
void UrlFileCache::drop(const QString &url)
{
    const auto it = entries_.find(url);
    if (it == entries_.end())
        return;
    QFile::remove(pathOf(*it));
    bytes_ -= it->bytes;
    entries_.erase(it);
}

void UrlFileCache::evict(const QString &keep)
{
    // Both limits are inclusive: a cache exactly at a limit loses nothing.
    if (entries_.size() <= objectLimit_ && bytes_ <= byteLimit_)
        return;
    QList<CachedFile> files;
    files.reserve(entries_.size());
    // The last field marks the file to keep, which is the one whose path the caller is about to
    // hand out.
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it)
        files.append({it.key(), it->usedMs, it->bytes, it.key() == keep});
    // The URLs to remove are worked out first and dropped afterwards, since drop erases from the
    // table that the loop above walks.
    for (const QString &url : leastRecentlyUsedBeyond(std::move(files), objectLimit_, byteLimit_))
        drop(url);
}

// ---- lookups and stores -------------------------------------------------------------------------

std::optional<QString> UrlFileCache::cachedFile(const QString &url)
{
    ensureLoaded();
    const auto it = entries_.find(url);
    if (it == entries_.end())
        return std::nullopt;
    const QString path = pathOf(*it);
    // A file that was deleted from outside has size 0 here, so it counts as missing and its entry
    // goes too.
    if (clock_.nowMs() - it->usedMs > staleMs() || QFileInfo(path).size() <= 0) {
        drop(url);
        scheduleSave();
        return std::nullopt;
    }
    // The stale period runs from the last lookup, not from the download, so a picture still in use
    // does not expire.
    it->usedMs = clock_.nowMs();
    scheduleSave();
    return path;
}

// Stores bytes the caller already has. Every failure is thrown as FileCacheError, and the table
// changes only after the file is in place.
QString UrlFileCache::putFile(const QString &url, const QByteArray &bytes, const QString &ext)
{
    ensureLoaded();
    if (bytes.size() > kMaxFileBytes)
        throw FileCacheError(tooLargeText(kMaxFileBytes).toStdString());
    if (!ensureFolder())
        throw FileCacheError("Cannot create the file cache folder");
    const QString name = keyFor(url) + QLatin1Char('.') + ext;
    // The extension comes from the caller: "png" is kept, while "PNG" or "tar.gz" does not fit the
    // pattern and becomes "bin", so readIndex will accept the name later.
    Entry entry{isOwnFileName(name) ? name : keyFor(url) + QStringLiteral(".bin"), clock_.nowMs(), bytes.size()};
    QSaveFile file(pathOf(entry));
    // Without a commit QSaveFile discards its temporary file, so an earlier file of this URL
    // survives a failed write.
    if (!writePrivate(file) || file.write(bytes) != bytes.size() || !file.commit())
        throw FileCacheError("Cannot write the file cache: " + file.errorString().toStdString());
    remember(url, entry);
    evict(url);
    scheduleSave();
    return pathOf(entry);
}

// A download running for this URL is not stopped and will record the file again when it ends.
void UrlFileCache::forget(const QString &url)
{
    ensureLoaded();
    drop(url);
    scheduleSave();
}

// A store that fails is swallowed and sends no signal: the picture can still be fetched later like
// any other.
void UrlFileCache::seed(const QString &url, const QByteArray &bytes, const QString &mime)
{
    if (url.isEmpty() || bytes.isEmpty())
        return;
    try {
        putFile(url, bytes, extFor(url, mime));
    } catch (...) {
        return;
    }
    // Sent after the store, so a receiver that looks the URL up at once finds the file.
    emit seeded(url);
    emit armRequested(url);
}

// The path goes out through the same signal as a URL does in seed; nothing is stored.
void UrlFileCache::armLocal(const QString &path)
{
    if (!path.isEmpty())
        emit armRequested(path);
}

// A known picture type wins over the URL. Otherwise "/a/photo.JPEG" gives "jpg", while "/a/photo",
// "/.png" and an extension of eight characters give "bin". The result always fits isOwnFileName.
QString UrlFileCache::extFor(const QString &url, const QString &mime)
{
    if (mime == u"image/png")
        return QStringLiteral("png");
    if (mime == u"image/gif")
        return QStringLiteral("gif");
    if (mime == u"image/webp")
        return QStringLiteral("webp");
    if (mime == u"image/jpeg" || mime == u"image/jpg")
        return QStringLiteral("jpg");
    static const QRegularExpression kExtension(QStringLiteral("^[a-z0-9]{1,7}$"));
    const QUrl parsed(url);
    const QString segment = parsed.isValid() ? parsed.path().section(QLatin1Char('/'), -1) : QString();
    const qsizetype dot = segment.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot > 0 ? segment.mid(dot + 1).toLower() : QString();
    if (!kExtension.match(ext).hasMatch())
        return QStringLiteral("bin");
    return ext == u"jpeg" ? QStringLiteral("jpg") : ext;
}

// A null address, which is what text that is no address parses to, counts as not public.
bool UrlFileCache::isPublicAddress(const QHostAddress &address)
{
    return !address.isNull() && !LinkPreviewService::isInternalAddress(address);
}

// Replaces the whole list. Hosts are trimmed and lower-cased because isOwnHost looks them up in
// lower case.
void UrlFileCache::setOwnHosts(const QStringList &hosts)
{
    ownHosts_.clear();
    for (const QString &host : hosts) {
        if (!host.trimmed().isEmpty())
            ownHosts_.insert(host.trimmed().toLower());
    }
}

// Only the exact host matches: with "example.org" in the list, "media.example.org" is still
// foreign.
bool UrlFileCache::isOwnHost(const QString &host) const
{
    return !host.isEmpty() && ownHosts_.contains(host.toLower());
}

// Answers from the text of the URL alone, without a lookup, so it can be asked while a view is
// being built.
bool UrlFileCache::mayFetchUnasked(const QString &url) const
{
    const QUrl parsed(url);
    if (!isHttpUrl(url) || !parsed.isValid() || parsed.host().isEmpty())
        return false;
    const QString host = parsed.host().toLower();
    if (isOwnHost(host))
        return true;
    const QHostAddress literal(host);
    if (!literal.isNull())
        return isPublicAddress(literal);
    // Any other name passes here; what it resolves to is judged in download, when a message's or
    // page's picture comes from a foreign host.
    return host != u"localhost" && !host.endsWith(u".localhost") && !host.endsWith(u".localhost.");
}

// ---- downloads ----------------------------------------------------------------------------------

QCoro::Task<bool> UrlFileCache::slot()
{
    if (running_ < kMaxDownloads) {
        ++running_;
        co_return true;
    }
    auto turn = std::make_shared<sorvo::Completion<bool>>();
    waiting_.push_back([turn](bool go) { turn->complete(go); });
    const bool go = co_await *turn;
    co_return go;
}

// When someone waits, running_ stays as it is, because the slot changes hands without becoming
// free. Lowering it first would let a newcomer in ahead of the queue.
void UrlFileCache::release()
{
    if (!waiting_.empty()) {
        // The slot passes straight to the next in line.
        std::function<void(bool)> next = std::move(waiting_.front());
        // Taken off the queue before it is called, since the call can resume a coroutine that
        // changes the queue.
        waiting_.pop_front();
        next(true);
        return;
    }
    --running_;
}

// Text that is not an http(s) URL, such as a local path, comes back unchanged.
QCoro::Task<QString> UrlFileCache::ensureLocal(QString url)
{
    if (!isHttpUrl(url))
        co_return url;
    QCoro::Task<QString> fetching = fetchFile(url);
    QString path = co_await std::move(fetching);
    co_return path;
}

// Gives the path of the URL's file within maxBytes, or throws. Callers asking for one URL at the
// same time share one transfer and its outcome.
QCoro::Task<QString> UrlFileCache::fetchFile(QString url, Source source, qint64 maxBytes)
{
    if (!isHttpUrl(url))
        throw FileCacheError("Not an http(s) address");
    maxBytes = std::min(maxBytes, kMaxFileBytes);
    // Known to run past a limit at least this large: not downloaded again.
    if (const auto refused = tooLarge_.constFind(url); refused != tooLarge_.cend() && maxBytes <= *refused)
        throw FileCacheError(tooLargeText(maxBytes).toStdString());
    // Looked up before the network is considered; both calls also mark the file as used now.
    std::optional<QString> ready = cachedFile(url);
    if (!ready)
        ready = adoptLegacyMedia(url);
    if (ready) {
        // Only this caller is refused: the file stays for others with a larger limit.
        if (QFileInfo(*ready).size() > maxBytes)
            throw FileCacheError(tooLargeText(maxBytes).toStdString());
        co_return *ready;
    }
    std::shared_ptr<Flight> flight = flights_.value(url);
    if (!flight) {
        flight = std::make_shared<Flight>();
        flight->maxBytes = maxBytes;
        // Listed before the coroutine starts, since it runs at once up to its first wait. If it
        // failed that early, listing it afterwards would leave a finished flight in the table.
        flights_.insert(url, flight);
        const sorvo::OwnerGuard guard(lifetime_);
        // The lambda captures nothing and takes all it needs as parameters: those are copied into
        // the coroutine's frame, while captures would die with the lambda object at the end of
        // this statement.
        QCoro::Task<> running = [](UrlFileCache *self, sorvo::OwnerGuard guard, QString url, Source source,
                                   std::shared_ptr<Flight> flight) -> QCoro::Task<> {
            std::exception_ptr error;
            QString path;
            try {
                QCoro::Task<QString> downloading = self->download(url, source, flight);
                path = co_await std::move(downloading);
            } catch (...) {
                // Kept, not handled here: the guard has to be tested before anything of the cache
                // is touched, on success and failure alike.
                error = std::current_exception();
            }
            // A closed cache has failed the waiters already.
            if (!guard)
                co_return;
            if (flight->limit)
                flight->limit->cancel();
            if (self->flights_.value(url) == flight)
                self->flights_.remove(url);
            if (!error) {
                const QFileInfo info(path);
                // Recorded before the waiters are resumed, so a waiter that asks again at once
                // finds the file in the table.
                self->remember(url, Entry{info.fileName(), self->clock_.nowMs(), info.size()});
                self->evict(url);
                self->scheduleSave();
                flight->result->complete(path);
            } else {
                if (flight->tooLarge)
                    self->tooLarge_[url] = std::max(self->tooLarge_.value(url), flight->maxBytes);
                flight->result->fail(error);
            }
        }(this, guard, url, source, flight);
        sorvo::runDetached(std::move(running), QStringLiteral("[files] download"));
    }
    // The local copy keeps the completion alive even if the cache is destroyed during the wait;
    // what follows uses only local values.
    const std::shared_ptr<sorvo::Completion<QString>> result = flight->result;
    QString path = co_await *result;
    // A download started for a larger limit than this caller's.
    if (QFileInfo(path).size() > maxBytes)
        throw FileCacheError(tooLargeText(maxBytes).toStdString());
    co_return path;
}

// Does the transfer for one flight and returns the path of the finished file. Any other outcome is
// an exception, and the table of entries is left to fetchFile.
QCoro::Task<QString> UrlFileCache::download(QString url, Source source, std::shared_ptr<Flight> flight)
{
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<bool> waiting = slot();
    const bool turn = co_await std::move(waiting);
    if (!guard || !turn)
        throw closedError();
    ++started_;
    // Gives the slot back on every way out, including the exceptions below. A slot that was not
    // returned would shorten the queue's capacity for good.
    struct Release {
        Release(UrlFileCache *owner, const sorvo::OwnerGuard &ownerGuard) : self(owner), guard(ownerGuard) {}
        UrlFileCache *self;
        sorvo::OwnerGuard guard;
        ~Release()
        {
            if (guard)
                self->release();
        }
    } releasing(this, guard);

    if (!ensureFolder())
        throw FileCacheError("Cannot create the file cache folder");
    // Streamed into a temporary file beside its name; renamed into place only when complete.
    QSaveFile file(QDir(directory_).filePath(keyFor(url) + QLatin1Char('.') + extFor(url, QString())));
    if (!writePrivate(file))
        throw FileCacheError("Cannot write the file cache: " + file.errorString().toStdString());

    // The flight owns the timer, so a shared pointer in the timer's callback would keep both alive
    // in a circle.
    const std::weak_ptr<Flight> weakFlight = flight;
    flight->limit = clock_.createTimer();
    flight->limit->start(kResponseLimit, [weakFlight] {
        if (const std::shared_ptr<Flight> running = weakFlight.lock()) {
            // Set before the abort, which can finish the reply and resume the download at once.
            running->timedOut = true;
            if (running->reply)
                running->reply->abort();
        }
    });

    // The time limit above and this byte limit hold for the whole chain of redirects, but each hop
    // has its own reply and its own byte count.
    const qint64 maxBytes = flight->maxBytes;
    QUrl target(url);
    for (int hop = 0;; ++hop) {
        // Tested for each hop, because a redirect can name any scheme.
        if (!target.isValid() || (target.scheme() != u"http" && target.scheme() != u"https"))
            throw FileCacheError("Not an http(s) address");
        QNetworkRequest request(target);
        // Qt must not follow redirects itself, or the next host would be contacted before the
        // checks below.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (source == Source::remotePage)
            request.setHeader(QNetworkRequest::UserAgentHeader, LinkPreviewService::kUserAgent);
        // Every hop is judged on its own: a redirect off the account's hosts is a foreign host.
        if (source == Source::remotePage || (source == Source::message && !isOwnHost(target.host()))) {
            // Resolved once: the address checked is the address asked.
            const QString host = target.host();
            QHostAddress pinned(host);
            if (pinned.isNull()) {
                QCoro::Task<QList<QHostAddress>> resolving = resolver_(host);
                const QList<QHostAddress> addresses = co_await std::move(resolving);
                if (!guard)
                    throw closedError();
                if (addresses.isEmpty())
                    throw FileCacheError("Host not found");
                // One address that is not public refuses the host, even when the others are
                // public.
                for (const QHostAddress &address : addresses) {
                    if (!isPublicAddress(address))
                        throw FileCacheError("Not a public host");
                }
                pinned = addresses.first();
            } else if (!isPublicAddress(pinned)) {
                throw FileCacheError("Not a public host");
            }
            // The request goes to the checked address, so the name is not resolved a second time.
            // The Host header and the name for the certificate check still carry the host, which
            // the server and TLS need.
            QUrl direct = target;
            direct.setHost(pinned.toString());
            request.setUrl(direct);
            request.setRawHeader(
                "Host", (target.port() > 0 ? host + QLatin1Char(':') + QString::number(target.port()) : host).toUtf8());
            request.setPeerVerifyName(host);
        }
        QNetworkReply *reply = network_->get(request);
        flight->reply = reply;
        // Our handlers go with the reply's scope; the reply itself goes once its signal returned.
        struct Dispose {
            QPointer<QNetworkReply> reply;
            QList<QMetaObject::Connection> connections;
            ~Dispose()
            {
                // The handlers refer to local variables of this hop, so they must not be called
                // once the hop is over.
                for (const QMetaObject::Connection &connection : connections)
                    QObject::disconnect(connection);
                if (reply)
                    reply->deleteLater();
            }
        } disposing{reply, {}};

        // The body is written as it comes, and only a 200's: any other status's body is a page
        // about the error or the redirect, never the file.
        qint64 written = 0;
        bool tooLarge = false;
        bool writeFailed = false;
        // The buffer is emptied even when the bytes are not wanted. A body of exactly maxBytes
        // passes: with a limit of 1000 and 900 written, a chunk of 100 is taken and one of 101
        // aborts the reply.
        const auto take = [&] {
            const QByteArray chunk = reply->readAll();
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200 || tooLarge || writeFailed)
                return;
            if (written + chunk.size() > maxBytes) {
                tooLarge = true;
                reply->abort();
                return;
            }
            if (file.write(chunk) != chunk.size()) {
                writeFailed = true;
                reply->abort();
                return;
            }
            written += chunk.size();
        };
        disposing.connections.append(QObject::connect(reply, &QNetworkReply::readyRead, reply, take));
        disposing.connections.append(QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
            // A length announced beyond the limit is not waited for.
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > maxBytes &&
                reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
                tooLarge = true;
                reply->abort();
            }
        }));
        co_await reply;
        if (!guard)
            throw closedError();
        // Our own aborts are told apart first; further down they would look like ordinary network
        // errors.
        if (flight->timedOut)
            throw FileCacheError(QStringLiteral("No complete response within %1 s for media GET")
                                     .arg(kResponseLimit.count())
                                     .toStdString());
        if (tooLarge) {
            flight->tooLarge = true;
            throw FileCacheError(tooLargeText(maxBytes).toStdString());
        }
        if (writeFailed)
            throw FileCacheError("Cannot write the file cache: " + file.errorString().toStdString());
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Once kMaxRedirects hops are used up, another redirect falls through and is reported as
        // its HTTP status.
        if (status >= 300 && status < 400 && hop < kMaxRedirects) {
            const QUrl next = target.resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
            // Never from https down to http.
            if (target.scheme() == u"https" && next.scheme() != u"https")
                throw FileCacheError("Redirect from https to another scheme");
            target = next;
            continue;
        }
        // Status 0 means no HTTP answer came at all, so the transport's message says more than a
        // status would.
        if (reply->error() != QNetworkReply::NoError && status == 0)
            throw FileCacheError(reply->errorString().toStdString());
        if (status != 200)
            throw FileCacheError(QStringLiteral("HTTP %1 for media GET").arg(status).toStdString());
        // The status was 200 but the transfer broke off later.
        if (reply->error() != QNetworkReply::NoError)
            throw FileCacheError(reply->errorString().toStdString());
        // Collects bytes that arrived after the last readyRead; they can also cross the limit or
        // fail to write, so both flags are tested again.
        take();
        if (tooLarge) {
            flight->tooLarge = true;
            throw FileCacheError(tooLargeText(maxBytes).toStdString());
        }
        if (writeFailed)
            throw FileCacheError("Cannot write the file cache: " + file.errorString().toStdString());
        // A body shorter than announced is a cut connection the transport did not report.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // An empty body fails too, because lookups treat a file of size 0 as missing.
        if ((length.isValid() && length.toLongLong() != written) || written == 0)
            throw FileCacheError("Incomplete response for media GET");
        if (!file.commit())
            throw FileCacheError("Cannot write the file cache: " + file.errorString().toStdString());
        // The final name, not the temporary one; fetchFile records its last part in the index.
        co_return file.fileName();
    }
}

} // namespace varnel
