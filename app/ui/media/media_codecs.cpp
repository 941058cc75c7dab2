/*
 * Stands between the views and the media library: makes players and decodes waveforms through a
 * table of function pointers. The table is fetched at the first call that needs it and then kept
 * in an atomic pointer. A factory put in place by a test is asked first, and then the library is
 * not opened for players at all.
 */
#include "varnel/ui/media/media_codecs.h"

#include "varnel/ui/media/voice_waveform.h"

#include "sorvo/native/library_search.h"

#include <QUrl>

#include <atomic>
#include <mutex>

namespace varnel::ui {

MediaPlayer::~MediaPlayer() = default;

namespace {

MediaPlayerFactory &factory()
{
    static MediaPlayerFactory made;
    return made;
}

std::atomic<const MediaCodecs *> &opened()
{
    static std::atomic<const MediaCodecs *> codecs{nullptr};
    return codecs;
}

const MediaCodecs *openCodecs()
{
#ifdef VARNEL_MEDIA_CODECS_LINKED
    return varnel_media_codecs();
#else
    QString why;
    using Entry = const MediaCodecs *(*)();
    if (auto entry = reinterpret_cast<Entry>(
            sorvo::openLibrarySymbol(QStringLiteral("libvarnel_ui_media_codecs.so"), "varnel_media_codecs", &why)))
        return entry();
    throw MediaPlayerError(QStringLiteral("media libraries not available: %1").arg(why).toStdString());
#endif
}

} // namespace

const MediaCodecs &mediaCodecs()
{
    // The acquire pairs with the release store below, so a thread that sees the pointer also sees
    // the table behind it. Later calls take no lock.
    if (const MediaCodecs *codecs = opened().load(std::memory_order_acquire))
        return *codecs;
    static std::mutex lock;
    const std::lock_guard<std::mutex> held(lock);
    // Asked again under the lock, since another thread may have opened the library during the
    // wait. If openCodecs() throws, nothing is stored.
    if (!opened().load(std::memory_order_relaxed))
        opened().store(openCodecs(), std::memory_order_release);
    return *opened().load(std::memory_order_relaxed);
}

std::unique_ptr<MediaPlayer> makeMediaPlayer(const MediaPlayerOptions &options)
{
    if (factory())
        return factory()(options);
    return mediaCodecs().makePlayer(options);
}

void setMediaPlayerFactory(MediaPlayerFactory made)
{
    factory() = std::move(made);
}

bool isPlayableUri(const QString &uri)
{
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return scheme == QLatin1String("file") && url.isLocalFile() && url.host().isEmpty();
}

QList<double> decodeWaveformFile(const QString &path, int count)
{
    return mediaCodecs().waveformFile(path, count);
}

QList<double> decodeWaveformBytes(const QByteArray &bytes, const QString &hint, int count)
{
    return mediaCodecs().waveformBytes(bytes, hint, count);
}

} // namespace varnel::ui
