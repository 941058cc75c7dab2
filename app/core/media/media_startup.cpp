/*
 * Holds process-wide start-up state for the media library: a cache folder, early arm requests and
 * two hooks. begin() starts collecting URLs from the file cache's signal, and takeArmRequests()
 * ends that and hands them over.
 */
#include "varnel/core/media/media_startup.h"

#include "varnel/core/media/url_file_cache.h"

#include <QDir>
#include <QObject>

#include <utility>

namespace varnel {

namespace {

struct MediaStartupState {
    QString cacheDirectory;
    QStringList held;
    QMetaObject::Connection holding;
    void (*releaseDecoded)() = nullptr;
    void (*forgetShown)() = nullptr;
};

MediaStartupState &mediaStartupState()
{
    static MediaStartupState s;
    return s;
}

} // namespace

void MediaStartup::begin(const QString &cacheDirectory)
{
    MediaStartupState &s = mediaStartupState();
    s.cacheDirectory = cacheDirectory;
    QDir(scratchDirectoryIn(cacheDirectory)).removeRecursively();
    // A repeated begin() changes the folder but must not connect again, or each URL would be held
    // twice.
    if (s.holding)
        return;
    UrlFileCache &cache = UrlFileCache::instance();
    s.holding = QObject::connect(&cache, &UrlFileCache::armRequested, &cache, [](const QString &url) {
        QStringList &held = mediaStartupState().held;
        if (url.isEmpty())
            return;
        // At 6000 held, the oldest leaves before the new one enters, so the list stays at 6000.
        if (held.size() >= kHeldArmRequests)
            held.removeFirst();
        held.append(url);
    });
}

QString MediaStartup::cacheDirectory()
{
    return mediaStartupState().cacheDirectory;
}

QString MediaStartup::scratchDirectoryIn(const QString &cacheDirectory)
{
    return QDir(cacheDirectory).filePath(kScratchName);
}

QStringList MediaStartup::takeArmRequests()
{
    MediaStartupState &s = mediaStartupState();
    QObject::disconnect(s.holding);
    // Clearing the connection lets a later begin() collect again; the exchange below leaves an
    // empty list, so a second take returns nothing.
    s.holding = {};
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

void MediaStartup::setForgetShown(void (*forget)())
{
    mediaStartupState().forgetShown = forget;
}

void MediaStartup::forgetShown()
{
    // Held arm requests are URLs of pictures shown too.
    mediaStartupState().held.clear();
    // Runs even when no forget hook is set.
    releaseDecoded();
    if (void (*forget)() = mediaStartupState().forgetShown)
        forget();
}

void MediaStartup::reset()
{
    takeArmRequests();
    mediaStartupState().cacheDirectory.clear();
}

} // namespace varnel
