/*
 * Makes stills of videos, keeps them as JPEG files named by URL, key and nonce, and shares one
 * outcome among requests for the same name. A request joins the outcome already recorded or starts
 * a detached load, which takes the file from disk or else captures a frame with a hidden player,
 * writes it and trims the folder. The steps wait on shared completions that a result or a deadline
 * can end. Settings, outcomes and hand-out times sit in one process-wide state without a lock, so
 * the calls belong on one thread.
 */
#include "varnel/ui/media/video_thumbnail_service.h"

#include "varnel/ui/media/lazy_media_player.h"

#include "varnel/core/media/e2e_media_resolver.h"
#include "varnel/core/media/lru_eviction.h"
#include "varnel/core/start/data_dir.h"

#include "sorvo/async/completion.h"
#include "sorvo/async/detached.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include <memory>

namespace varnel::ui {

namespace {

using Request = std::shared_ptr<sorvo::Completion<std::optional<QString>>>;

struct ServiceState {
    QString directory;
    sorvo::Clock *clock = &sorvo::Clock::system();
    // Entries stay after they complete, so a later request gets the finished outcome, a failure
    // included. get() drops one when its file has gone.
    QHash<QString, Request> inflight;
    // A still's file name -> when it was last handed out, while that is within kInUse.
    QHash<QString, qint64> handedMs;
    int maxStills = VideoThumbnailService::kMaxStills;
    qint64 maxBytes = VideoThumbnailService::kMaxBytes;
};

ServiceState &state()
{
    static ServiceState held;
    return held;
}

// A local file is read as it is, whatever key its message carries: its still is named without one.
QString stillName(const QString &url, const std::optional<QString> &key, const std::optional<QString> &nonce)
{
    if (E2eMediaResolver::isLocalMediaPath(url))
        return E2eMediaResolver::cacheKey(url, std::nullopt, std::nullopt);
    return E2eMediaResolver::cacheKey(url, key, nonce);
}

// QFileInfo gives size 0 for a missing file, so an absent still and an empty one both count as not
// there.
bool hasBytes(const QString &path)
{
    return QFileInfo(path).size() > 0;
}

// A still's last use is its file's modification time, on the service's clock.
void markUsed(const QString &path)
{
    // ReadOnly neither truncates the still nor creates a missing one, and setFileTime needs the
    // file open.
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        file.setFileTime(QDateTime::fromMSecsSinceEpoch(state().clock->nowMs()), QFileDevice::FileModificationTime);
}

// The file time carries the use over to later runs; the map entry shields the still from trim()
// for kInUse in this run.
void handOut(const QString &path)
{
    markUsed(path);
    state().handedMs.insert(QFileInfo(path).fileName(), state().clock->nowMs());
}

// Brings the folder within its bound once `stored` has come in.
void trim(const QString &stored)
{
    ServiceState &s = state();
    const qint64 now = s.clock->nowMs();
    // Seconds become milliseconds here: 30 s is 30000, so a still handed out at 100000 is shielded
    // up to 129999 and no longer at 130000.
    const qint64 inUseMs = std::chrono::milliseconds(VideoThumbnailService::kInUse).count();
    // Expired entries must go before the files are listed, because the listing tests only whether
    // a name is in the map. erase() returns the next iterator, so both branches advance.
    for (auto it = s.handedMs.begin(); it != s.handedMs.end();)
        it = now - it.value() >= inUseMs ? s.handedMs.erase(it) : std::next(it);
    const QDir folder(VideoThumbnailService::cacheDirectory());
    const QString storedName = QFileInfo(stored).fileName();
    QList<CachedFile> files;
    for (const QFileInfo &info : folder.entryInfoList({QStringLiteral("*.jpg")}, QDir::Files | QDir::Hidden)) {
        const QString name = info.fileName();
        files.append({name, info.lastModified().toMSecsSinceEpoch(), info.size(),
                      name == storedName || s.handedMs.contains(name)});
    }
    for (const QString &name : leastRecentlyUsedBeyond(std::move(files), s.maxStills, s.maxBytes))
        QFile::remove(folder.filePath(name));
}

// Plays the video silently until its first frame, then takes the still.
QCoro::Task<> runCapture(std::shared_ptr<LazyMediaPlayer> holder, std::shared_ptr<sorvo::Completion<QByteArray>> done,
                         QString url, std::optional<QString> key, std::optional<QString> nonce)
{
    try {
        QCoro::Task<MediaPlayer *> opening = holder->open(url, key, nonce);
        MediaPlayer *player = co_await std::move(opening);
        // The deadline may have ended capture() while the open was pending, and the holder is
        // disposed then.
        if (done->isDone())
            co_return;
        const auto frame = std::make_shared<sorvo::Completion<bool>>();
        // The width may be known by now, and no further change need be signalled, so it is tested
        // before connecting.
        if (player->videoWidth() >= 1)
            frame->complete(true);
        QObject::connect(player, &MediaPlayer::videoWidthChanged, player, [frame](int width) {
            if (width >= 1)
                frame->complete(true);
        });
        // The outcome is not read: without a width after 8 s the wait ends too, and a still is
        // tried all the same.
        frame->expireAfter(*state().clock, VideoThumbnailService::kFirstFrameLimit, false);
        co_await *frame;
        // Nothing else completes this one; it serves as a timer on the service's clock.
        const auto settle = std::make_shared<sorvo::Completion<bool>>();
        settle->expireAfter(*state().clock, VideoThumbnailService::kSettle, true);
        co_await *settle;
        // The player may have gone during the waits, so its pointer is compared with the holder's
        // before it is used again.
        if (done->isDone() || holder->player() != player)
            co_return;
        QCoro::Task<QByteArray> taking = player->stillJpeg();
        const QByteArray jpeg = co_await std::move(taking);
        done->complete(jpeg);
    } catch (...) {
        // An empty result ends the wait in capture() now instead of at its deadline.
        done->complete(QByteArray());
    }
}

QCoro::Task<QByteArray> capture(QString url, std::optional<QString> key, std::optional<QString> nonce,
                                bool localAllowed)
{
    const auto done = std::make_shared<sorvo::Completion<QByteArray>>();
    // The limit runs from before the open: 8000 ms for the frame and 220 ms to settle leave 1780
    // ms of the 10000 for opening and encoding.
    done->expireAfter(*state().clock, VideoThumbnailService::kCaptureLimit, QByteArray());
    MediaPlayerOptions options;
    options.video = true;
    options.muted = true;
    const auto holder = std::make_shared<LazyMediaPlayer>(options);
    holder->setLocalAllowed(localAllowed);
    // The still is taken from the decoded frame; what the hidden surface draws is never seen.
    sorvo::runDetached(runCapture(holder, done, url, key, nonce), QStringLiteral("[media] video still"));
    const QByteArray jpeg = co_await *done;
    holder->dispose();
    co_return jpeg;
}

QCoro::Task<std::optional<QString>> load(QString url, std::optional<QString> key, std::optional<QString> nonce,
                                         bool localAllowed)
{
    try {
        const QString directory = VideoThumbnailService::cacheDirectory();
        const QString file = VideoThumbnailService::fileFor(url, key, nonce);
        if (hasBytes(file))
            co_return file;
        QCoro::Task<QByteArray> capturing = capture(url, key, nonce, localAllowed);
        const QByteArray jpeg = co_await std::move(capturing);
        if (jpeg.isEmpty() || !ensurePrivateDirectory(directory, QFileInfo(directory).absolutePath()))
            co_return std::nullopt;
        // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves
        // no partial still under the final name. Permissions are narrowed before any bytes go in.
        QSaveFile out(file);
        if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            out.write(jpeg) != jpeg.size() || !out.commit())
            co_return std::nullopt;
        // The time is set before trimming so that the new still carries the service's clock, like
        // the others it is ranked with.
        markUsed(file);
        trim(file);
        co_return file;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<> settle(Request request, QCoro::Task<std::optional<QString>> loading)
{
    const std::optional<QString> file = co_await std::move(loading);
    // load() turns exceptions into nothing, so waiters are released after a failure too.
    request->complete(file);
}

} // namespace

QString VideoThumbnailService::fileFor(const QString &url, const std::optional<QString> &key,
                                       const std::optional<QString> &nonce)
{
    return cacheDirectory() + QLatin1Char('/') + stillName(url, key, nonce) + QStringLiteral(".jpg");
}

QString VideoThumbnailService::cacheDirectory()
{
    if (state().directory.isEmpty())
        return QDir(profileCacheDirectory()).filePath(QStringLiteral("video_thumbs"));
    return state().directory;
}

void VideoThumbnailService::setCacheDirectory(const QString &directory)
{
    state().directory = directory;
}

void VideoThumbnailService::setClock(sorvo::Clock &clock)
{
    state().clock = &clock;
}

void VideoThumbnailService::forgetRequests()
{
    // Waiters hold their own reference to a request, so one under way still completes for them.
    // Stills on disk stay, and load() finds them again.
    state().inflight.clear();
    state().handedMs.clear();
}

void VideoThumbnailService::setBound(int stills, qint64 bytes)
{
    state().maxStills = stills;
    state().maxBytes = bytes;
}

QCoro::Task<std::optional<QString>> VideoThumbnailService::get(QString url, std::optional<QString> key,
                                                               std::optional<QString> nonce, bool localAllowed)
{
    const QString name = stillName(url, key, nonce);
    for (int attempt = 0;; ++attempt) {
        Request request = state().inflight.value(name);
        if (!request) {
            request = std::make_shared<sorvo::Completion<std::optional<QString>>>();
            // Recorded before the load starts, so a request arriving while it runs joins it.
            state().inflight.insert(name, request);
            sorvo::runDetached(settle(request, load(url, key, nonce, localAllowed)),
                               QStringLiteral("[media] video still"));
        }
        const std::optional<QString> file = co_await *request;
        // When several waiters find the file gone, the first removes the entry and starts a new
        // load; the others see another request in the map, leave it and join it. A second miss
        // gives nothing.
        if (file && !hasBytes(*file)) {
            // The bound took it since: made again, once.
            if (state().inflight.value(name) == request)
                state().inflight.remove(name);
            if (attempt == 0)
                continue;
            co_return std::nullopt;
        }
        if (file)
            handOut(*file);
        co_return file;
    }
}

QCoro::Task<> VideoThumbnailService::alias(QString fromPath, QString toUrl, std::optional<QString> toKey,
                                           std::optional<QString> toNonce)
{
    if (!E2eMediaResolver::isLocalMediaPath(fromPath) || toUrl.isEmpty() || fromPath == toUrl)
        co_return;
    try {
        const QString fromName = stillName(fromPath, std::nullopt, std::nullopt);
        const QString from = fileFor(fromPath, std::nullopt, std::nullopt);
        const QString to = fileFor(toUrl, toKey, toNonce);
        if (!hasBytes(from) || hasBytes(to))
            co_return;
        // QFile::copy does not overwrite, and an empty file may still stand at the target.
        QFile::remove(to);
        if (!QFile::copy(from, to))
            co_return;
        markUsed(to);
        trim(to);
        // The shared outcome names the source's still, so get() for the upload returns that path.
        // Once that file is gone, get() drops the entry and load() finds the copy.
        if (const Request request = state().inflight.value(fromName))
            state().inflight.insert(stillName(toUrl, toKey, toNonce), request);
    } catch (...) {
    }
}

} // namespace varnel::ui
