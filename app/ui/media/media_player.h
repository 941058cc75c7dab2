#pragma once
// MediaPlayer: what the media views of a conversation ask of a player, so that they never see
// libmpv and tests can give them a fake. One media item at a time: open loads it as the only item
// and starts it; play, pause and seek act on it; the notifications say where it stands.
//
// A player only takes the URIs the views build: http(s) addresses and file URIs of local files
// (playerSource). Any other scheme ("ytdl://", "av://", "lavf://", ...) fails the open: mpv would
// otherwise hand it to an external downloader or to one of libavformat's protocols.
//
// Threads: made, used and destroyed on the GUI thread; its signals arrive there, never after the
// player is destroyed. Errors: open fails with MediaPlayerError; later failures arrive as
// errorOccurred.

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

namespace varnel::ui {

class MediaPlayerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MediaPlayerOptions {
    // Frames are decoded and kept for a surface (currentFrame); otherwise the video track is off.
    bool video = false;
    bool muted = false;
};

class MediaPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~MediaPlayer() override;

    // Loads the item and starts it; done once it is playing, failed when it cannot be opened.
    virtual QCoro::Task<> open(QString uri) = 0;
    // From the start again when the item played to its end.
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seek(qint64 ms) = 0;
    virtual void setLooping(bool looping) = 0;

    virtual bool isPlaying() const = 0;
    virtual qint64 positionMs() const = 0;
    virtual qint64 durationMs() const = 0;
    // The decoded video's width; 0 before the first frame and for audio.
    virtual int videoWidth() const = 0;

    // The latest frame, at most frameLimit() in size (video players only); null before the first.
    virtual QImage currentFrame() const = 0;
    // The frame of the video as it is now, as JPEG bytes; empty when there is none.
    virtual QCoro::Task<QByteArray> stillJpeg() = 0;

    // Frames are made no larger than this, keeping their aspect.
    void setFrameLimit(QSize limit) { frameLimit_ = limit; }
    QSize frameLimit() const { return frameLimit_; }

signals:
    void positionChanged(qint64 ms);
    void durationChanged(qint64 ms);
    void playingChanged(bool playing);
    void errorOccurred(const QString &message);
    // The decoded video's width; above 0 once the first frame is there.
    void videoWidthChanged(int width);
    void frameChanged();

private:
    QSize frameLimit_{1280, 1280};
};

using MediaPlayerFactory = std::function<std::unique_ptr<MediaPlayer>(const MediaPlayerOptions &)>;

// The process's way to make players: libmpv unless a test put its own in place.
std::unique_ptr<MediaPlayer> makeMediaPlayer(const MediaPlayerOptions &options);
// Replaces the factory (tests); an empty one restores libmpv.
void setMediaPlayerFactory(MediaPlayerFactory factory);

// Whether a player may be handed this URI: http(s), or a file URI.
bool isPlayableUri(const QString &uri);

} // namespace varnel::ui
