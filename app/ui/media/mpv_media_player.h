#pragma once
// MpvMediaPlayer: MediaPlayer over one libmpv instance.
//
// A peer chooses the media a message points at, so the instance starts from nothing of the
// user's or the system's: no configuration files, no scripts (and so no external downloader
// behind "ytdl://"), no key bindings, no terminal, no files picked up beside the media
// (subtitles, audio tracks, cover art), no references followed out of a file, and libavformat
// limited to the network and file protocols a message's media needs. Open refuses every URI that
// is not http(s) or a file URI before mpv sees it.
//
// Video frames come through mpv's software render API into a QImage on the GUI thread; a still is
// mpv's "screenshot-raw" of the current video frame, encoded as JPEG here. mpv works on threads
// of its own: its wake-ups are queued to the GUI thread, where the events are read, and none is
// delivered once the player is being destroyed.

#include "varnel/ui/media/media_player.h"

#include "sorvo/async/completion.h"

#include <memory>

struct mpv_handle;
struct mpv_render_context;
struct mpv_event;

namespace varnel::ui {

class MpvMediaPlayer final : public MediaPlayer {
    Q_OBJECT
public:
    explicit MpvMediaPlayer(const MediaPlayerOptions &options, QObject *parent = nullptr);
    ~MpvMediaPlayer() override;

    // The audio output every later player uses ("null" in tests); empty: mpv's choice.
    static void setAudioOutput(const QString &output);
    // The options every player is made with, for the tests that check them.
    static QList<std::pair<QByteArray, QByteArray>> fixedOptions(const MediaPlayerOptions &options);

    QCoro::Task<> open(QString uri) override;
    void play() override;
    void pause() override;
    void seek(qint64 ms) override;
    void setLooping(bool looping) override;

    bool isPlaying() const override { return loaded_ && !paused_ && !ended_; }
    qint64 positionMs() const override { return positionMs_; }
    qint64 durationMs() const override { return durationMs_; }
    int videoWidth() const override { return videoWidth_; }
    QImage currentFrame() const override { return frame_; }
    QCoro::Task<QByteArray> stillJpeg() override;

    // An option as mpv holds it now (tests).
    QString optionValue(const QByteArray &name) const;

private:
    struct Relay;

    void drainEvents();
    void handleEvent(const mpv_event &event);
    void renderFrame();
    void syncPlaying();

    std::unique_ptr<Relay> relay_;
    mpv_handle *mpv_ = nullptr;
    mpv_render_context *render_ = nullptr;
    std::shared_ptr<sorvo::Completion<bool>> opening_;
    bool loaded_ = false;
    bool paused_ = false;
    bool ended_ = false;
    // From a seek until mpv starts it: positions and an end it reports meanwhile are from before.
    bool seekPending_ = false;
    bool playing_ = false;
    qint64 positionMs_ = 0;
    qint64 durationMs_ = 0;
    int videoWidth_ = 0;
    QSize displaySize_;
    QImage frame_;
};

} // namespace varnel::ui
