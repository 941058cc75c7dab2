#pragma once
// The two call sounds: the ringtone while an incoming call rings and the ringback while an
// outgoing one rings. Both are this program's own assets (made with sox at build time), loop
// until stopped, and share one player that serves only the tones.
//
// Playing the tone that already plays does nothing (it does not restart), and the current tone
// is taken before the player is touched, so a second request while the first still opens does
// nothing either. A tone that cannot play logs "[call] tone FAIL <uri>: <error>" and leaves no
// tone current, so the next request tries again. Nothing here throws to the caller.
//
// CallToneFollower keeps the tones in step with the call controller: ringtone while an incoming
// call rings, ringback while an outgoing one rings, silence otherwise.
//
// Threads: main thread only.

#include "varnel/calls/call_state.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace varnel::calls {

class CallCubit;

// The media engine's player as the tones use it.
class TonePlayer {
public:
    virtual ~TonePlayer() = default;
    // Whether what opens next repeats without end.
    virtual void setLooping(bool looping) = 0;
    // Opens the asset and plays it at once, replacing what played; fails when it cannot play.
    virtual QCoro::Task<> open(QString assetUri) = 0;
    virtual QCoro::Task<> stop() = 0;
};

class CallTones {
public:
    static inline const QString kRingtone = QStringLiteral("asset:///assets/sounds/ringtone.wav");
    static inline const QString kRingback = QStringLiteral("asset:///assets/sounds/ringback.wav");

    using PlayerFactory = std::function<std::unique_ptr<TonePlayer>()>;

    // The player is made on first use.
    explicit CallTones(PlayerFactory makePlayer);
    ~CallTones();

    // The process's tones, on the call engine's player (call_engine.h).
    static CallTones &shared();

    QCoro::Task<> ringtone() { return play(kRingtone); }
    QCoro::Task<> ringback() { return play(kRingback); }
    QCoro::Task<> stop();

    const std::optional<QString> &currentTone() const { return current_; }

private:
    QCoro::Task<> play(QString uri);
    TonePlayer &player();

    PlayerFactory makePlayer_;
    std::unique_ptr<TonePlayer> player_;
    std::optional<QString> current_;
};

// Starts and stops the tones as the call's state moves: a change of `active` or `status` counts,
// and of the direction, so a call that replaces a ringing one of the other way switches tone.
class CallToneFollower : public QObject {
    Q_OBJECT
public:
    CallToneFollower(CallCubit &cubit, CallTones &tones, QObject *parent = nullptr);

private:
    struct Step {
        bool active = false;
        CallStatus status = CallStatus::ringing;
        CallDirection direction = CallDirection::outgoing;

        static Step of(const CallState &state) { return {state.active, state.status, state.direction}; }
        bool operator==(const Step &) const = default;
    };

    void follow(const CallState &state);
    void apply(const CallState &state);

    CallTones &tones_;
    Step last_;
};

// The resource path of an asset URI, or an empty text for a URI that is not an asset.
QString assetResourcePath(const QString &assetUri);

} // namespace varnel::calls
