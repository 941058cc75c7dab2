/*
 * Turns a player's signals into the few values a view draws and calls the view back when one is
 * taken. listen() replaces the earlier subscriptions, then reads the player's present length and
 * state, so a view that joins late is still right.
 */
#include "varnel/ui/media/media_playback_state.h"

#include "varnel/ui/media/media_player.h"

#include <utility>

namespace varnel::ui {

void MediaPlaybackState::listen(MediaPlayer *player, QObject *context, std::function<void()> changed)
{
    stopListening();
    // The slots capture this object, while their lifetime follows the context, which may live
    // longer; hence the connections are kept and cut in the destructor.
    subscriptions_ << QObject::connect(player, &MediaPlayer::positionChanged, context, [this, changed](qint64 ms) {
        if (!clock_.tick())
            return;
        position = double(ms) / 1000.0;
        changed();
    });
    subscriptions_ << QObject::connect(player, &MediaPlayer::durationChanged, context, [this, changed](qint64 ms) {
        // A length of 0 or less is ignored, so the last known one stays on show.
        if (ms <= 0)
            return;
        duration = double(ms) / 1000.0;
        changed();
    });
    subscriptions_ << QObject::connect(player, &MediaPlayer::playingChanged, context, [this, changed](bool now) {
        if (now == playing)
            return;
        if (!now)
            clock_.reset();
        playing = now;
        changed();
    });
    subscriptions_ << QObject::connect(player, &MediaPlayer::errorOccurred, context, [this, changed](const QString &) {
        // Stays set when a new player is listened to; clear() takes it back.
        failed = true;
        changed();
    });
    // What the player knew before we listened.
    if (player->durationMs() > 0)
        duration = double(player->durationMs()) / 1000.0;
    playing = player->isPlaying();
    changed();
}

void MediaPlaybackState::stopListening()
{
    for (const QMetaObject::Connection &c : std::as_const(subscriptions_))
        QObject::disconnect(c);
    subscriptions_.clear();
}

void MediaPlaybackState::clear()
{
    stopListening();
    clock_.reset();
    position = duration = 0;
    playing = failed = false;
}

} // namespace varnel::ui
