#pragma once
// MediaPlaybackState: what a player view shows of its player (position and length in seconds,
// playing, failed), kept up to date from one player at a time. Positions are taken at most once
// per ThrottledMediaClock interval so a playing view does not redraw for every decoder tick.

#include "varnel/ui/media/throttled_media_clock.h"

#include <QList>
#include <QMetaObject>

#include <functional>

class QObject;

namespace varnel::ui {

class MediaPlayer;

class MediaPlaybackState {
public:
    explicit MediaPlaybackState(sorvo::Clock &clock) : clock_(clock) {}
    ~MediaPlaybackState() { stopListening(); }
    MediaPlaybackState(const MediaPlaybackState &) = delete;
    MediaPlaybackState &operator=(const MediaPlaybackState &) = delete;

    // Listens to `player` for as long as `context` lives or until stopListening(), takes what the
    // player already knows, and runs `changed` after that and after every change taken.
    void listen(MediaPlayer *player, QObject *context, std::function<void()> changed);
    void stopListening();
    // Back to nothing played, listening to no player.
    void clear();

    double position = 0;
    double duration = 0;
    bool playing = false;
    bool failed = false;

private:
    ThrottledMediaClock clock_;
    QList<QMetaObject::Connection> subscriptions_;
};

} // namespace varnel::ui
