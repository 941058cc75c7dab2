/*
 * Opens a message's media on demand and ties the player and its decrypted copy to one holder.
 * open() lets one call do the work through doOpen() while overlapping calls wait on the same
 * completion. doOpen() turns the address into something the player can read: a decrypted scratch
 * file, the http(s) address itself or a local file URI. The holder can be disposed of, released or
 * destroyed during any wait, so the code checks its guard and its player after waiting, before it
 * uses them again.
 */
#include "varnel/ui/media/lazy_media_player.h"

#include "varnel/core/media/e2e_media_resolver.h"
#include "varnel/core/media/media_startup.h"
#include "varnel/core/media/url_file_cache.h"
#include "varnel/core/start/data_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrl>

namespace varnel::ui {

namespace {

QString &scratchOverride()
{
    static QString directory;
    return directory;
}

bool isHttp(const QString &text)
{
    return UrlFileCache::isHttpUrl(text);
}

MediaPlayerError closed()
{
    return MediaPlayerError("The player was closed");
}

} // namespace

QString playerSource(const QString &text)
{
    if (isHttp(text) || text.startsWith(QLatin1String("file://")))
        return text;
    return QUrl::fromLocalFile(text).toString(QUrl::FullyEncoded);
}

LazyMediaSources LazyMediaSources::standard()
{
    LazyMediaSources sources;
    sources.plaintext = [](QString url, std::optional<QString> key, std::optional<QString> nonce) {
        return E2eMediaResolver::bytes(std::move(url), std::move(key), std::move(nonce));
    };
    sources.ensureLocal = [](QString url) { return UrlFileCache::instance().ensureLocal(std::move(url)); };
    return sources;
}

QString playbackScratchDirectory()
{
    if (!scratchOverride().isEmpty())
        return scratchOverride();
    // Start-up named the profile's cache folder and swept its copies before this library was open.
    if (!MediaStartup::cacheDirectory().isEmpty())
        return scratchOverride() = MediaStartup::scratchDirectoryIn(MediaStartup::cacheDirectory());
    // Unlike the folder start-up named, this fallback is not remembered, so a folder named later
    // still takes over.
    return MediaStartup::scratchDirectoryIn(profileCacheDirectory());
}

void setPlaybackScratchDirectory(const QString &directory)
{
    scratchOverride() = directory;
}

QString writePlaybackScratch(const QByteArray &bytes, const QString &extension)
{
    const QString directory = playbackScratchDirectory();
    if (!ensurePrivateDirectory(directory, QFileInfo(directory).absolutePath()))
        throw MediaPlayerError("Cannot create " + directory.toStdString());
    QTemporaryFile file(QDir(directory).filePath(QStringLiteral("play_XXXXXX") + extension));
    // The file must outlive this object, since the player reads it by name; whoever takes the path
    // has to remove it.
    file.setAutoRemove(false);
    // QTemporaryFile opens its file owner-only.
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) {
        file.remove();
        throw MediaPlayerError("Cannot write " + file.fileName().toStdString());
    }
    return file.fileName();
}

LazyMediaPlayer::LazyMediaPlayer(MediaPlayerOptions options, LazyMediaSources sources)
    : options_(options), sources_(std::move(sources))
{
}

LazyMediaPlayer::~LazyMediaPlayer()
{
    // Ended before the player goes: destroying the player can fail an open that is still waiting,
    // and that coroutine must then find its guard false and leave the members alone.
    lifetime_.end();
    dispose();
}

void LazyMediaPlayer::dispose()
{
    // The player goes before the file it reads. Emptying scratch_ in the same step makes a second
    // dispose() harmless.
    player_.reset();
    opening_.reset();
    if (!scratch_.isEmpty())
        QFile::remove(std::exchange(scratch_, QString()));
}

LazyMediaPlayer::Released LazyMediaPlayer::release()
{
    // The scratch file is not deleted here; removing it passes to the new owner together with the
    // player.
    opening_.reset();
    return {std::move(player_), std::exchange(scratch_, QString())};
}

QCoro::Task<MediaPlayer *> LazyMediaPlayer::open(QString url, std::optional<QString> key, std::optional<QString> nonce)
{
    const sorvo::OwnerGuard guard(lifetime_);
    if (opening_ && !opening_->isDone()) {
        // A copy of its own, because dispose() and release() drop opening_ while this call may
        // still be waiting on it.
        const std::shared_ptr<sorvo::Completion<bool>> pending = opening_;
        co_await *pending;
        if (!guard || !player_)
            throw closed();
        player_->play();
        co_return player_.get();
    }
    if (player_) {
        player_->play();
        co_return player_.get();
    }
    const auto pending = std::make_shared<sorvo::Completion<bool>>();
    // Published before the first wait, so that a call arriving during it joins this open and makes
    // no second player.
    opening_ = pending;
    std::exception_ptr failure;
    try {
        QCoro::Task<> opening = doOpen(std::move(url), std::move(key), std::move(nonce));
        co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Overlapping calls learn of the failure before it goes to this call's own caller.
        // opening_ is dropped only if it is still this one: after a dispose() it may belong to a
        // newer open.
        pending->fail(failure);
        if (guard && opening_ == pending)
            opening_.reset();
        std::rethrow_exception(failure);
    }
    // Completing may let waiting calls run, and their callers may close the holder, so the check
    // comes after it.
    pending->complete(true);
    if (!guard || !player_)
        throw closed();
    co_return player_.get();
}

QCoro::Task<> LazyMediaPlayer::doOpen(QString url, std::optional<QString> key, std::optional<QString> nonce)
{
    const sorvo::OwnerGuard guard(lifetime_);
    player_ = makeMediaPlayer(options_);
    // Remembered to be compared after each wait: a different or missing player_ means that the
    // holder was disposed of or released meanwhile.
    MediaPlayer *made = player_.get();
    QString source;
    if (E2eMediaResolver::isE2e(key)) {
        // Only what decrypts and authenticates is played.
        QCoro::Task<QByteArray> decrypting = sources_.plaintext(url, key, nonce);
        const QByteArray plain = co_await std::move(decrypting);
        if (!guard || player_.get() != made)
            throw closed();
        const QString extension = E2eMediaResolver::extensionFromUrl(url);
        // Recorded before the player opens it, so dispose() removes the plaintext even when that
        // open fails.
        scratch_ = writePlaybackScratch(plain, extension);
        source = playerSource(scratch_);
    } else if (isHttp(url)) {
        source = url;
    } else {
        if (!localAllowed_ || url.isEmpty())
            throw MediaPlayerError("A received message cannot name a local file");
        source = playerSource(url);
    }
    bool failed = false;
    try {
        QCoro::Task<> opening = made->open(source);
        co_await std::move(opening);
    } catch (...) {
        // Only an http(s) source gets a second try; a scratch or local file fails with the
        // player's own error. The flag carries the retry out of the handler, where C++ allows no
        // co_await.
        if (!isHttp(source))
            throw;
        failed = true;
    }
    if (!failed)
        co_return;
    if (!guard || player_.get() != made)
        throw closed();
    // The player could not read the address itself: once more from the URL file cache.
    QCoro::Task<QString> fetching = sources_.ensureLocal(source);
    const QString local = co_await std::move(fetching);
    if (!guard || player_.get() != made)
        throw closed();
    // This local path comes from the cache and not from the message, so localAllowed_ is not
    // asked.
    QCoro::Task<> reopening = made->open(playerSource(local));
    co_await std::move(reopening);
}

} // namespace varnel::ui
