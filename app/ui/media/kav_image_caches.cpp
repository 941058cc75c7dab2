/*
 * Remembers which picture URLs were shown and holds decoded pictures, each in a static state built
 * at first use. URLs reach the index from callers, from a signal of the URL file cache and from
 * the requests start-up held; a new one enters a bounded set and starts the timer that writes the
 * set to the profile. Decoded pictures go by key into a QCache that counts in KiB. Building that
 * second state also registers the callbacks that empty both.
 */
#include "varnel/ui/media/kav_image_caches.h"

#include "varnel/core/media/media_startup.h"
#include "varnel/core/media/url_file_cache.h"

#include "sorvo/async/clock.h"

#include <QCache>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QSaveFile>

#include <memory>

namespace varnel::ui {

namespace {

// ---- the armed index -------------------------------------------------------------------------------

struct ArmedState {
    BoundedUrlSet set{KavArmedImageCache::kCapacity};
    bool loaded = false;
    QString file;
    sorvo::Clock *clock = &sorvo::Clock::system();
    std::unique_ptr<sorvo::Timer> timer;
    QMetaObject::Connection fromImageCache;
};

ArmedState &armed()
{
    static ArmedState state;
    // What the sending road seeds, or is about to send, draws at once; what it asked for before
    // this library was open, start-up held.
    if (!state.fromImageCache) {
        UrlFileCache &cache = UrlFileCache::instance();
        // The connection is stored before the held requests are added: add() comes back through
        // armed(), which would otherwise connect again.
        state.fromImageCache = QObject::connect(&cache, &UrlFileCache::armRequested, &cache,
                                                [](const QString &url) { KavArmedImageCache::add(url); });
        const QStringList held = MediaStartup::takeArmRequests();
        for (const QString &url : held)
            KavArmedImageCache::add(url);
    }
    return state;
}

// The profile's index is read before the first question about it, however late this library
// was opened.
ArmedState &armedLoaded()
{
    ArmedState &a = armed();
    // While start-up has named no folder, loaded stays false and the next question tries again.
    // URLs added meanwhile stay in the set, and the file's lines join them.
    if (!a.loaded && !MediaStartup::cacheDirectory().isEmpty())
        KavArmedImageCache::load(MediaStartup::cacheDirectory());
    return a;
}

void saveArmed()
{
    ArmedState &a = armed();
    if (a.file.isEmpty())
        return;
    // Written whole to a temporary file and renamed over the old one: a crash mid-write leaves
    // the previous index, never a truncated one.
    QSaveFile file(a.file);
    // Narrowed to the owner before the first byte is written. If either call fails, nothing is
    // committed and the old index stays.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return;
    file.write(a.set.toList().join(QLatin1Char('\n')).toUtf8());
    file.commit();
}

void scheduleArmedSave()
{
    ArmedState &a = armed();
    if (!a.timer)
        a.timer = a.clock->createTimer();
    a.timer->start(KavArmedImageCache::kSaveDelay, [] {
        if (!armed().file.isEmpty())
            saveArmed();
    });
}

// ---- the decoded pictures ----------------------------------------------------------------------------

struct MemoryState {
    // The account's window going clears what is held from here on.
    MemoryState()
    {
        MediaStartup::setDecodedRelease([] { KavDecodedImageCache::clear(); });
        MediaStartup::setForgetShown([] { KavArmedImageCache::reset(); });
    }
    // Costs in KiB, so that the bound fits an int. Made with its bound: the first picture in finds it.
    QCache<QString, QImage> cache{int(KavDecodedImageCache::kDefaultBound / 1024)};
};

MemoryState &memory()
{
    static MemoryState state;
    return state;
}

int imageCostKiB(const QImage &image)
{
    // At least 1, so that tiny pictures count too: 8 by 8 pixels of 4 bytes are 256 bytes, which
    // would divide to 0, while 100 by 100 cost 39.
    return qMax(1, int(image.sizeInBytes() / 1024));
}

} // namespace

// ---- BoundedUrlSet -----------------------------------------------------------------------------------

bool BoundedUrlSet::add(const QString &url)
{
    if (index_.count(url))
        return false;
    // With room for two, adding a, b, c leaves b, c. The index entry goes first because its key is
    // read from the list node that is then popped. The empty check keeps a capacity of 0 from
    // popping an empty list.
    if (int(order_.size()) >= capacity_ && !order_.empty()) {
        index_.erase(order_.front());
        order_.pop_front();
    }
    order_.push_back(url);
    index_.emplace(url, std::prev(order_.end()));
    return true;
}

QStringList BoundedUrlSet::toList() const
{
    QStringList out;
    out.reserve(qsizetype(order_.size()));
    for (const QString &url : order_)
        out << url;
    return out;
}

void BoundedUrlSet::clear()
{
    order_.clear();
    index_.clear();
}

// ---- KavArmedImageCache ------------------------------------------------------------------------------

void KavArmedImageCache::load(const QString &dataDirectory)
{
    ArmedState &a = armed();
    if (a.loaded)
        return;
    // Set before the file is opened, so a missing file counts as read and its name is still kept
    // for the first save.
    a.loaded = true;
    a.file = QDir(dataDirectory).filePath(kFileName);
    QFile file(a.file);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QString url = QString::fromUtf8(line).trimmed();
        // Straight into the set and not through add(), so reading schedules no save. Lines run
        // from oldest to newest, as toList() gave them, so the order of eviction carries over to
        // the next run.
        if (!url.isEmpty())
            a.set.add(url);
    }
}

void KavArmedImageCache::add(const QString &url)
{
    if (url.isEmpty() || !armedLoaded().set.add(url))
        return;
    scheduleArmedSave();
}

bool KavArmedImageCache::contains(const QString &url)
{
    return armedLoaded().set.contains(url);
}

QStringList KavArmedImageCache::urls()
{
    return armedLoaded().set.toList();
}

void KavArmedImageCache::setClock(sorvo::Clock *clock)
{
    ArmedState &a = armed();
    a.timer.reset();
    a.clock = clock ? clock : &sorvo::Clock::system();
}

void KavArmedImageCache::reset()
{
    // The signal connection is kept, or armed() would connect anew. The file on disk is left
    // alone, and the next question reads it again if start-up still names a folder.
    ArmedState &a = armed();
    a.timer.reset();
    a.set.clear();
    a.loaded = false;
    a.file.clear();
}

// ---- KavDecodedImageCache ----------------------------------------------------------------------------

std::optional<QImage> KavDecodedImageCache::find(const QString &key)
{
    if (const QImage *image = memory().cache.object(key))
        return *image;
    return std::nullopt;
}

void KavDecodedImageCache::insert(const QString &key, const QImage &image)
{
    // The cache owns the copy and deletes it at once when its cost alone exceeds the bound, so an
    // insert does not promise a later find.
    if (!image.isNull())
        memory().cache.insert(key, new QImage(image), imageCostKiB(image));
}

void KavDecodedImageCache::prime(const QString &url, const QImage &image)
{
    insert(url + QStringLiteral("@*"), image);
    KavArmedImageCache::add(url);
}

qint64 KavDecodedImageCache::bytes()
{
    return qint64(memory().cache.totalCost()) * 1024;
}

qint64 KavDecodedImageCache::boundFor(QSize windowDevicePixels)
{
    // Negative sides count as 0. A window of 1920 by 1080 gives 8294400 bytes a screen and a bound
    // of 24883200; one of 400 by 300 gives 1440000 for three screens, so kMinBound applies.
    const qint64 screen = qint64(qMax(0, windowDevicePixels.width())) * qMax(0, windowDevicePixels.height()) * 4;
    return qMax(kMinBound, kScreensHeld * screen);
}

void KavDecodedImageCache::fitWindow(QSize windowDevicePixels)
{
    const int kib = int(boundFor(windowDevicePixels) / 1024);
    if (memory().cache.maxCost() != kib)
        memory().cache.setMaxCost(kib);
}

qint64 KavDecodedImageCache::bound()
{
    return qint64(memory().cache.maxCost()) * 1024;
}

void KavDecodedImageCache::setBound(qint64 bytes)
{
    memory().cache.setMaxCost(int(bytes / 1024));
}

void KavDecodedImageCache::clear()
{
    memory().cache.clear();
}

} // namespace varnel::ui
