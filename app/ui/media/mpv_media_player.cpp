/*
 * Plays media through one libmpv instance per player and reports to the GUI thread by Qt signals.
 * mpv wakes the relay on its own threads; the relay posts a single pending step, which drains the
 * events or renders a frame on the player's thread. Events update the cached position, length and
 * flags, finish a waiting open() and lead to the signals. Video is drawn in software into a QImage
 * of limited size. The end of the code offers these players and the waveform decoders as the table
 * the codec library exports.
 */
#include "varnel/ui/media/mpv_media_player.h"

#include "sorvo/async/guard.h"
#include "varnel/ui/media/media_codecs.h"
#include "varnel/ui/media/throttled_media_clock.h"

#include <QBuffer>
#include <QDebug>
#include <QMetaObject>
#include <QPointer>
#include <QUrl>

#include <mpv/client.h>
#include <mpv/render.h>

#include <atomic>
#include <clocale>
#include <mutex>

namespace varnel::ui {

namespace {

// Ids given to mpv when a property is observed; they come back as reply_userdata, by which
// handleEvent() tells the changes apart.
enum Observed : uint64_t { kTimePos = 1, kDuration, kPause, kEofReached, kWidth, kDisplayWidth, kDisplayHeight };

// The protocols libavformat may use for a message's media: the network ones an http(s) address
// may lead through, and local files for what this device decrypted or downloaded.
constexpr const char *kProtocols = "protocol_whitelist=[udp,rtp,tcp,tls,data,file,http,https,crypto]";

// Read when a player's options are built, so a change reaches players made afterwards and not
// those already running.
QString &audioOutput()
{
    static QString output;
    return output;
}

} // namespace

// The bridge from mpv's threads to the GUI thread. mpv calls wake() on its own threads; the
// player detaches itself (under the lock) before it destroys the instance, so a wake-up that
// races the destruction posts nothing, and one already posted is dropped with the player.
struct MpvMediaPlayer::Relay {
    // Guards raw, and is held while a step is posted, so the player cannot be destroyed between
    // the check and the post.
    std::mutex lock;
    MpvMediaPlayer *raw = nullptr;
    // Each flag is true from the posting of its step until that step starts, so one kind of step
    // waits at most once in the event queue.
    std::atomic<bool> eventsQueued{false};
    std::atomic<bool> frameQueued{false};

    void post(std::atomic<bool> &queued, void (MpvMediaPlayer::*step)())
    {
        const std::lock_guard<std::mutex> held(lock);
        // Wake-ups that come while a step is waiting merge into it: five before the GUI thread
        // gets its turn still give one drainEvents(). With no player the flag is left alone.
        if (!raw || queued.exchange(true))
            return;
        MpvMediaPlayer *player = raw;
        QMetaObject::invokeMethod(
            player,
            [player, &queued, step] {
                // Cleared before the step runs: a wake-up during the step then posts another one.
                // Cleared afterwards, that wake-up would be swallowed and its events left lying.
                queued.store(false);
                (player->*step)();
            },
            Qt::QueuedConnection);
    }
    void detach()
    {
        // Waits for a post in progress; once this returns, no later wake-up reaches the player.
        const std::lock_guard<std::mutex> held(lock);
        raw = nullptr;
    }
    static void wakeEvents(void *self)
    {
        // mpv is given the relay and not the player as its context, so the relay has to stay alive
        // until mpv's callbacks are gone.
        auto *relay = static_cast<Relay *>(self);
        relay->post(relay->eventsQueued, &MpvMediaPlayer::drainEvents);
    }
    static void wakeFrame(void *self)
    {
        auto *relay = static_cast<Relay *>(self);
        relay->post(relay->frameQueued, &MpvMediaPlayer::renderFrame);
    }
};

void MpvMediaPlayer::setAudioOutput(const QString &output)
{
    audioOutput() = output;
}

// Options for one new instance, set before it is initialised. Only the video output, the video
// track, the mute state and the audio output vary. With video, "libmpv" hands frames to the render
// context; without it the track is off and no render context is made.
QList<std::pair<QByteArray, QByteArray>> MpvMediaPlayer::fixedOptions(const MediaPlayerOptions &options)
{
    QList<std::pair<QByteArray, QByteArray>> list{
        // Nothing of the user's mpv set-up, no scripts, no downloader, no input, no terminal.
        {"config", "no"},
        {"load-scripts", "no"},
        {"ytdl", "no"},
        {"osc", "no"},
        {"load-stats-overlay", "no"},
        {"load-osd-console", "no"},
        {"load-auto-profiles", "no"},
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        {"input-terminal", "no"},
        {"terminal", "no"},
        {"msg-level", "all=error"},
        // The media is one file: nothing beside it is read, nothing it points to is followed.
        {"sub-auto", "no"},
        {"audio-file-auto", "no"},
        {"cover-art-auto", "no"},
        {"access-references", "no"},
        {"load-unsafe-playlists", "no"},
        {"demuxer-lavf-o", kProtocols},
        {"stream-lavf-o", kProtocols},
        {"demuxer-max-bytes", "32MiB"},
        {"hwdec", "no"},
        // Stays on the last frame at the end, paused, so play() can start it again.
        {"keep-open", "yes"},
        {"idle", "yes"},
        {"vo", options.video ? "libmpv" : "null"},
        {"vid", options.video ? "auto" : "no"},
        {"audio-display", "no"},
        {"mute", options.muted ? "yes" : "no"},
    };
    // Left out when nothing was set, and mpv then chooses its own audio output.
    if (!audioOutput().isEmpty())
        list.append({"ao", audioOutput().toUtf8()});
    return list;
}

MpvMediaPlayer::MpvMediaPlayer(const MediaPlayerOptions &options, QObject *parent)
    : MediaPlayer(parent), relay_(std::make_unique<Relay>())
{
    // libmpv refuses to start under a locale that writes numbers with a comma.
    std::setlocale(LC_NUMERIC, "C");
    mpv_ = mpv_create();
    if (!mpv_)
        return;
    for (const auto &[name, value] : fixedOptions(options)) {
        if (mpv_set_option_string(mpv_, name.constData(), value.constData()) < 0)
            qWarning().noquote() << "[media] mpv refused option" << name;
    }
    // A failed start leaves mpv_ null and the object alive. The other methods test for that, and
    // open() reports it as an error, since the constructor does not throw.
    if (mpv_initialize(mpv_) < 0) {
        mpv_terminate_destroy(mpv_);
        mpv_ = nullptr;
        return;
    }
    mpv_request_log_messages(mpv_, "error");
    mpv_observe_property(mpv_, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv_, kDuration, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv_, kPause, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv_, kEofReached, "eof-reached", MPV_FORMAT_FLAG);
    if (options.video) {
        mpv_observe_property(mpv_, kWidth, "width", MPV_FORMAT_INT64);
        mpv_observe_property(mpv_, kDisplayWidth, "dwidth", MPV_FORMAT_INT64);
        mpv_observe_property(mpv_, kDisplayHeight, "dheight", MPV_FORMAT_INT64);
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_SW)},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        // Without a render context the player still works but delivers no frames, as the frame
        // callback is then not installed.
        if (mpv_render_context_create(&render_, mpv_, params) < 0)
            render_ = nullptr;
    }
    // Set before the callbacks are installed, so that the first wake-up already finds the player.
    relay_->raw = this;
    mpv_set_wakeup_callback(mpv_, &Relay::wakeEvents, relay_.get());
    if (render_)
        mpv_render_context_set_update_callback(render_, &Relay::wakeFrame, relay_.get());
}

MpvMediaPlayer::~MpvMediaPlayer()
{
    // The order matters. Detaching first stops new steps, the waiting open is then told, the
    // render context is freed before the instance it belongs to, and the relay, a member, goes
    // after this body when no callback can use it.
    relay_->detach();
    if (opening_)
        opening_->fail(std::make_exception_ptr(MediaPlayerError("The player was closed")));
    if (render_) {
        mpv_render_context_set_update_callback(render_, nullptr, nullptr);
        mpv_render_context_free(render_);
    }
    if (mpv_) {
        mpv_set_wakeup_callback(mpv_, nullptr, nullptr);
        mpv_terminate_destroy(mpv_);
    }
}

QString MpvMediaPlayer::optionValue(const QByteArray &name) const
{
    if (!mpv_)
        return {};
    // The text belongs to mpv and is copied into a QString before it is freed. A property that
    // cannot be read gives an empty string.
    char *value = mpv_get_property_string(mpv_, name.constData());
    const QString text = value ? QString::fromUtf8(value) : QString();
    mpv_free(value);
    return text;
}

QCoro::Task<> MpvMediaPlayer::open(QString uri)
{
    if (!mpv_)
        throw MediaPlayerError("libmpv could not be started");
    if (!isPlayableUri(uri))
        throw MediaPlayerError("Refused to play " + QUrl(uri).scheme().toStdString() + " media");
    // One completion is followed at a time, so an open still waiting is failed here; otherwise the
    // new file's events would never reach it.
    if (opening_ && !opening_->isDone())
        opening_->fail(std::make_exception_ptr(MediaPlayerError("Replaced by another open")));
    // The local pointer keeps the completion alive through the wait even if the player, and
    // opening_ with it, is destroyed meanwhile.
    auto opening = std::make_shared<sorvo::Completion<bool>>();
    opening_ = opening;
    // State of the previous item goes before the new one is asked for. Until the new file is
    // loaded, seek() and stillJpeg() do nothing.
    loaded_ = false;
    ended_ = false;
    seekPending_ = false;
    const QByteArray target = uri.toUtf8();
    const char *command[] = {"loadfile", target.constData(), "replace", nullptr};
    const int queued = mpv_command(mpv_, command);
    if (queued < 0)
        throw MediaPlayerError(std::string("Cannot open media: ") + mpv_error_string(queued));
    // The pause setting outlives an item: one that played to its end leaves mpv paused, and the
    // next would load without starting.
    int no = 0;
    mpv_set_property(mpv_, "pause", MPV_FORMAT_FLAG, &no);
    // Resumed by handleEvent() when the file is loaded or fails, by a newer open() or by the
    // destructor. No member is used after it, since the player may be gone.
    co_await *opening;
}

void MpvMediaPlayer::play()
{
    if (!mpv_)
        return;
    // mpv pauses itself at the end and may say so before it reports the end: what it says now
    // decides whether to start over.
    int atEnd = 0;
    mpv_get_property(mpv_, "eof-reached", MPV_FORMAT_FLAG, &atEnd);
    // Both are asked because either may lag behind: ended_ follows the event queue, while atEnd is
    // read from mpv now and stays 0 when there is nothing to read.
    if (ended_ || atEnd)
        seek(0);
    int no = 0;
    mpv_set_property(mpv_, "pause", MPV_FORMAT_FLAG, &no);
}

void MpvMediaPlayer::pause()
{
    if (!mpv_)
        return;
    int yes = 1;
    mpv_set_property(mpv_, "pause", MPV_FORMAT_FLAG, &yes);
}

void MpvMediaPlayer::seek(qint64 ms)
{
    if (!mpv_ || !loaded_)
        return;
    // Negative targets become 0. mpv takes seconds, so 12345 ms is sent as "12.345".
    const QByteArray to = QByteArray::number(double(qMax<qint64>(0, ms)) / 1000.0, 'f', 3);
    const char *command[] = {"seek", to.constData(), "absolute+exact", nullptr};
    // Sent without waiting, so that a slow seek does not hold up the GUI thread; a failure comes
    // back as a command reply.
    mpv_command_async(mpv_, 0, command);
    // The target counts as the position at once. seekPending_ then holds back mpv's reports of the
    // old place until the seek starts or fails.
    positionMs_ = qMax<qint64>(0, ms);
    seekPending_ = true;
}

void MpvMediaPlayer::setLooping(bool looping)
{
    if (mpv_)
        mpv_set_property_string(mpv_, "loop-file", looping ? "inf" : "no");
}

// Has no wait inside: the picture is taken and encoded during the call itself. Any failure on the
// way gives empty bytes and no exception.
QCoro::Task<QByteArray> MpvMediaPlayer::stillJpeg()
{
    if (!mpv_ || !loaded_)
        co_return QByteArray();
    const char *command[] = {"screenshot-raw", "video", nullptr};
    mpv_node result{};
    if (mpv_command_ret(mpv_, command, &result) < 0)
        co_return QByteArray();
    QImage picture;
    if (result.format == MPV_FORMAT_NODE_MAP) {
        int64_t w = 0, h = 0, stride = 0;
        QByteArray format;
        // Points into the result and is valid until that is freed.
        const mpv_byte_array *data = nullptr;
        const mpv_node_list *map = result.u.list;
        // Entries are found by name and type, in whatever order they come. A missing one leaves
        // its zero or null, which the check below rejects. That check also wants 4 bytes a pixel
        // in each row, 7680 for a width of 1920, and rows that fit in the data, so QImage does not
        // read past the buffer.
        for (int i = 0; i < map->num; ++i) {
            const QByteArray key(map->keys[i]);
            const mpv_node &value = map->values[i];
            if (key == "w" && value.format == MPV_FORMAT_INT64)
                w = value.u.int64;
            else if (key == "h" && value.format == MPV_FORMAT_INT64)
                h = value.u.int64;
            else if (key == "stride" && value.format == MPV_FORMAT_INT64)
                stride = value.u.int64;
            else if (key == "format" && value.format == MPV_FORMAT_STRING)
                format = value.u.string;
            else if (key == "data" && value.format == MPV_FORMAT_BYTE_ARRAY)
                data = value.u.ba;
        }
        // "bgr0" is the layout of QImage::Format_RGB32 on this little-endian machine.
        if (data && format == "bgr0" && w > 0 && h > 0 && stride >= w * 4 && size_t(stride * h) <= data->size)
            picture = QImage(static_cast<const uchar *>(data->data), int(w), int(h), int(stride), QImage::Format_RGB32)
                          .copy();
    }
    // Freed only after the picture was copied, because the QImage made above merely wraps mpv's
    // buffer.
    mpv_free_node_contents(&result);
    QByteArray jpeg;
    if (!picture.isNull()) {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPEG", 85);
    }
    co_return jpeg;
}

void MpvMediaPlayer::drainEvents()
{
    while (mpv_) {
        // A timeout of 0 returns at once instead of blocking the GUI thread. The loop runs until
        // the queue is empty, since several events may share one wake-up. The event belongs to mpv
        // and holds until the next call, so it is handled before that.
        const mpv_event *event = mpv_wait_event(mpv_, 0);
        if (!event || event->event_id == MPV_EVENT_NONE)
            break;
        // Taken before the event is handled, because the loop condition itself reads a member and
        // must not run once the player is gone.
        const sorvo::OwnerGuard guard(this);
        handleEvent(*event);
        // A listener may have closed the player.
        if (!guard)
            return;
    }
}

void MpvMediaPlayer::handleEvent(const mpv_event &event)
{
    switch (event.event_id) {
    case MPV_EVENT_FILE_LOADED:
        // From here seeks and stills are accepted, and the caller waiting in open() goes on.
        loaded_ = true;
        ended_ = false;
        if (opening_)
            opening_->complete(true);
        syncPlaying();
        break;
    case MPV_EVENT_COMMAND_REPLY:
        // Only seeks are sent without waiting: one that failed leaves the player where it was.
        if (event.error < 0)
            seekPending_ = false;
        break;
    case MPV_EVENT_SEEK:
        // What mpv reports from here on comes from the new place.
        seekPending_ = false;
        break;
    case MPV_EVENT_END_FILE: {
        const auto *end = static_cast<const mpv_event_end_file *>(event.data);
        // Other reasons, such as the old item making way for a new one, are no failure. A normal
        // end shows in the eof-reached property instead, as keep-open holds the file.
        if (end->reason != MPV_END_FILE_REASON_ERROR)
            break;
        const QString message = QString::fromUtf8(mpv_error_string(end->error));
        loaded_ = false;
        // An error reaches one place: the caller of open() while it waits, the errorOccurred
        // signal afterwards.
        if (opening_ && !opening_->isDone()) {
            opening_->fail(std::make_exception_ptr(MediaPlayerError("Cannot open media: " + message.toStdString())));
        } else {
            syncPlaying();
            emit errorOccurred(message);
        }
        break;
    }
    case MPV_EVENT_LOG_MESSAGE: {
        const auto *log = static_cast<const mpv_event_log_message *>(event.data);
        qWarning().noquote() << "[media]"
                             << QString::fromUtf8(log->prefix) + QStringLiteral(": ") +
                                    QString::fromUtf8(log->text).trimmed();
        break;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto *property = static_cast<const mpv_event_property *>(event.data);
        // mpv also reports that a property has no value, for instance while nothing is loaded;
        // there is then no data to read.
        const bool has = property->format != MPV_FORMAT_NONE && property->data;
        switch (event.reply_userdata) {
        case kTimePos:
            // Until mpv starts a seek it may still report where it was (its last position at
            // the end, after play was pressed there): the seek's target stands meanwhile.
            if (has && property->format == MPV_FORMAT_DOUBLE && !seekPending_) {
                positionMs_ = mediaSecondsToMs(*static_cast<double *>(property->data));
                emit positionChanged(positionMs_);
            }
            break;
        case kDuration:
            // A missing length is passed over, so the last one stays.
            if (has && property->format == MPV_FORMAT_DOUBLE) {
                durationMs_ = mediaSecondsToMs(*static_cast<double *>(property->data));
                emit durationChanged(durationMs_);
            }
            break;
        case kPause:
            // Pauses that mpv makes itself, as at the end of the item, arrive here just like those
            // from pause().
            if (has)
                paused_ = *static_cast<int *>(property->data) != 0;
            syncPlaying();
            break;
        case kEofReached:
            ended_ = has && *static_cast<int *>(property->data) != 0;
            // An end reported before a seek that was asked for since (play again from the end) is
            // not where the player is.
            if (ended_ && !seekPending_ && durationMs_ > 0 && positionMs_ < durationMs_) {
                // The last position mpv reports can fall short of the end by a frame.
                positionMs_ = durationMs_;
                emit positionChanged(positionMs_);
            }
            syncPlaying();
            break;
        case kWidth:
            // Falls back to 0 when the width has no value, which listeners are told as well.
            videoWidth_ = has ? int(*static_cast<int64_t *>(property->data)) : 0;
            emit videoWidthChanged(videoWidth_);
            break;
        case kDisplayWidth:
            // The size to show the video at, which can differ from its coded width; renderFrame()
            // makes its pictures from it.
            displaySize_.setWidth(has ? int(*static_cast<int64_t *>(property->data)) : 0);
            break;
        case kDisplayHeight:
            displaySize_.setHeight(has ? int(*static_cast<int64_t *>(property->data)) : 0);
            break;
        default:
            break;
        }
        break;
    }
    default:
        break;
    }
}

void MpvMediaPlayer::syncPlaying()
{
    // Called after each event that may change the answer. playing_ holds what was last announced,
    // so listeners hear real changes only, and it is updated before the signal so that a listener
    // calling back in causes no repeat.
    const bool now = isPlaying();
    if (now == playing_)
        return;
    playing_ = now;
    emit playingChanged(now);
}

void MpvMediaPlayer::renderFrame()
{
    if (!render_)
        return;
    // mpv expects this call after its update callback, and a wake-up need not mean a new frame.
    if (!(mpv_render_context_update(render_) & MPV_RENDER_UPDATE_FRAME))
        return;
    QSize size = displaySize_;
    // A frame can come before the size events have been handled, so mpv is asked directly; values
    // it cannot give stay 0.
    if (size.isEmpty()) {
        int64_t w = 0, h = 0;
        mpv_get_property(mpv_, "dwidth", MPV_FORMAT_INT64, &w);
        mpv_get_property(mpv_, "dheight", MPV_FORMAT_INT64, &h);
        size = QSize(int(w), int(h));
    }
    // With no size known the frame is still taken, into a tiny picture.
    if (size.isEmpty())
        size = QSize(2, 2);
    // Shrinks but does not enlarge: with a limit of 1280 by 1280, 1920 by 1080 becomes 1280 by
    // 720. A strip of 4000 by 1 would scale to a height of 0, which is raised to 1.
    if (!frameLimit().isEmpty() && (size.width() > frameLimit().width() || size.height() > frameLimit().height()))
        size = size.scaled(frameLimit(), Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    QImage image(size, QImage::Format_RGB32);
    int dims[2] = {size.width(), size.height()};
    size_t stride = size_t(image.bytesPerLine());
    // mpv writes straight into the image's memory, so the size, the stride and the "bgr0" layout
    // must match those of the QImage. The parameters hold pointers to locals that live until the
    // render call is over.
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, dims},      {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char *>("bgr0")},
        {MPV_RENDER_PARAM_SW_STRIDE, &stride}, {MPV_RENDER_PARAM_SW_POINTER, image.bits()},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    // On failure the half-made image is dropped and the previous frame stays.
    if (mpv_render_context_render(render_, params) < 0)
        return;
    // Stored before the signal, so that frame_ is already the new picture when listeners run.
    frame_ = std::move(image);
    emit frameChanged();
}

// ---- the library's entry ----------------------------------------------------------------------

namespace {

std::unique_ptr<MediaPlayer> makeMpvPlayer(const MediaPlayerOptions &options)
{
    return std::make_unique<MpvMediaPlayer>(options);
}

// The order must follow the fields of MediaCodecs. The table is a constant with static storage, so
// the address given out below stays good while the library is loaded.
constexpr MediaCodecs kCodecs{&makeMpvPlayer, &libavWaveformFile, &libavWaveformBytes};

} // namespace

} // namespace varnel::ui

// C linkage keeps the name unmangled, as openCodecs() looks it up by the plain text
// "varnel_media_codecs".
extern "C" const varnel::ui::MediaCodecs *varnel_media_codecs()
{
    return &varnel::ui::kCodecs;
}
