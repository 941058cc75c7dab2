/*
 * Keeps the media state that must exist before the picture views do, in one process-wide object.
 * begin() clears the scratch folder and starts collecting the image cache's arm requests;
 * takeArmRequests() hands them over and ends the collecting. A registered function lets callers
 * release decoded pictures without knowing who holds them.
 */
#include "varnel/core/media_startup.h"

#include "varnel/core/varnel_image_cache.h"

#include <QDir>
#include <QObject>

#include <utility>

namespace varnel {

namespace {

struct MediaStartupState {
    QString dataDirectory;
    QStringList held;
    QMetaObject::Connection holding;
    void (*releaseDecoded)() = nullptr;
};

MediaStartupState &mediaStartupState()
{
    static MediaStartupState s;
    return s;
}

} // namespace

void MediaStartup::begin(const QString &dataDirectory)
{
    MediaStartupState &s = mediaStartupState();
    s.dataDirectory = dataDirectory;
    QDir(scratchDirectoryIn(dataDirectory)).removeRecursively();
    // A repeated begin() must not connect twice, or each request would be held twice.
    if (s.holding)
        return;
    VarnelImageCache &cache = VarnelImageCache::instance();
    s.holding = QObject::connect(&cache, &VarnelImageCache::armRequested, &cache, [](const QString &url) {
        QStringList &held = mediaStartupState().held;
        if (url.isEmpty())
            return;
        // When full, the oldest request gives way to the newest.
        if (held.size() >= kHeldArmRequests)
            held.removeFirst();
        held.append(url);
    });
}

QString MediaStartup::dataDirectory()
{
    return mediaStartupState().dataDirectory;
}

QString MediaStartup::scratchDirectoryIn(const QString &dataDirectory)
{
    return QDir(dataDirectory).filePath(kScratchName);
}

QStringList MediaStartup::takeArmRequests()
{
    MediaStartupState &s = mediaStartupState();
    QObject::disconnect(s.holding);
    s.holding = {};
    // Leaves the list empty, so a second call returns nothing.
    return std::exchange(s.held, QStringList());
}

void MediaStartup::setDecodedRelease(void (*release)())
{
    mediaStartupState().releaseDecoded = release;
}

void MediaStartup::releaseDecoded()
{
    if (void (*release)() = mediaStartupState().releaseDecoded)
        release();
}

void MediaStartup::reset()
{
    // The result is discarded; the release function stays registered.
    takeArmRequests();
    mediaStartupState().dataDirectory.clear();
}

} // namespace varnel
