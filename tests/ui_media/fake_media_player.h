#pragma once
// A media player that plays nothing: it records what it is asked, opens or fails as the test
// says, and reports what the test makes it report. Every player made while a FakePlayers is
// installed is listed there, alive or gone.

#include "varnel/ui/media/media_player.h"

#include "sorvo/async/completion.h"

#include <QBuffer>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QStringList>

namespace varnel::test {

class FakeMediaPlayer final : public ui::MediaPlayer {
    Q_OBJECT
public:
    explicit FakeMediaPlayer(bool failOpen, QImage still = {}) : failOpen_(failOpen), frame_(std::move(still))
    {
        givesStill_ = !frame_.isNull();
    }

    QCoro::Task<> open(QString uri) override
    {
        opened << uri;
        // Opening ends on a later turn of the event loop, as a real one does.
        const auto later = std::make_shared<sorvo::Completion<bool>>();
        later->complete(true);
        co_await *later;
        if (failOpen_)
            throw ui::MediaPlayerError("cannot open " + uri.toStdString());
        setPlaying(true);
        co_return;
    }
    void play() override
    {
        ++plays;
        setPlaying(true);
    }
    void pause() override
    {
        ++pauses;
        setPlaying(false);
    }
    void seek(qint64 ms) override { seeks << ms; }
    void setLooping(bool) override {}
    bool isPlaying() const override { return playing_; }
    qint64 positionMs() const override { return position_; }
    qint64 durationMs() const override { return duration_; }
    int videoWidth() const override { return frame_.width(); }
    QImage currentFrame() const override { return frame_; }
    QCoro::Task<QByteArray> stillJpeg() override
    {
        QByteArray jpeg;
        if (givesStill_) {
            QBuffer out(&jpeg);
            out.open(QIODevice::WriteOnly);
            frame_.save(&out, "JPEG");
        }
        co_return jpeg;
    }

    // What the test makes the player report.
    void setPlaying(bool playing)
    {
        if (playing == playing_)
            return;
        playing_ = playing;
        emit playingChanged(playing);
    }
    void reportPosition(qint64 ms)
    {
        position_ = ms;
        emit positionChanged(ms);
    }
    void reportDuration(qint64 ms)
    {
        duration_ = ms;
        emit durationChanged(ms);
    }
    void showFrame(const QImage &frame)
    {
        frame_ = frame;
        emit videoWidthChanged(frame.width());
        emit frameChanged();
    }

    QStringList opened;
    QList<qint64> seeks;
    int plays = 0;
    int pauses = 0;

private:
    bool failOpen_;
    bool givesStill_ = false;
    bool playing_ = false;
    qint64 position_ = 0;
    qint64 duration_ = 0;
    QImage frame_;
};

// Puts fake players in place of libmpv for its lifetime.
class FakePlayers {
public:
    FakePlayers()
    {
        ui::setMediaPlayerFactory([this](const ui::MediaPlayerOptions &options) {
            auto player = std::make_unique<FakeMediaPlayer>(failOpen, stillFrame);
            made << player.get();
            if (!options.muted)
                ++audible;
            return player;
        });
    }
    ~FakePlayers() { ui::setMediaPlayerFactory({}); }

    FakeMediaPlayer *last() const { return made.isEmpty() ? nullptr : made.last().data(); }
    int count() const { return int(made.size()); }

    bool failOpen = false;
    // When set, players show this frame from the start and give it as their still.
    QImage stillFrame;
    // Players made to be heard (not the silent ones that take a video's still).
    int audible = 0;
    QList<QPointer<FakeMediaPlayer>> made;
};

} // namespace varnel::test
