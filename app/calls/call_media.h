#pragma once
// What a call's media is to the call session: the peer connection's states, ICE servers, the
// controller interface and the settings that say how the media meets the machine. The audio
// itself (WebrtcCallMedia, on GStreamer) is the call engine's (call_engine.h), opened when the
// first call needs it.

#include "sorvo/async/completion.h"
#include "sorvo/async/guard.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace varnel::calls {

// The peer connection's states as WebRTC names them; "new" is initial here.
enum class PeerConnectionState { initial, connecting, connected, disconnected, failed, closed };
QString toString(PeerConnectionState state);

// One ICE server entry: TURN or STUN URIs and, for TURN, the credentials.
struct IceServer {
    QStringList urls;
    QString username;
    QString credential;

    bool operator==(const IceServer &) const = default;
};

// What the call session uses of a call's media; WebrtcCallMedia is the implementation, tests of
// the session use their own.
class CallMediaController {
public:
    using CandidateCallback = std::function<void(const QString &candidate, const QString &sdpMid, int sdpMLineIndex)>;
    using StateCallback = std::function<void(PeerConnectionState state)>;
    // The received audio's peak in dB below full scale, about every 100 ms while audio arrives.
    using LevelCallback = std::function<void(double peakDb)>;

    virtual ~CallMediaController() = default;

    // Opens the microphone and makes the peer connection. allowP2p false sends everything
    // through the relay; asCaller is for the log only.
    virtual QCoro::Task<> initialize(bool allowP2p, bool asCaller, QList<IceServer> iceServers, bool lowData) = 0;
    // The SDP that was set as the local description and goes to the peer.
    virtual QCoro::Task<QString> createOffer() = 0;
    virtual QCoro::Task<QString> createAnswer() = 0;
    virtual QCoro::Task<> setRemoteOffer(QString sdp) = 0;
    virtual QCoro::Task<> setRemoteAnswer(QString sdp) = 0;
    // Held back until the remote description is set, then added in arrival order.
    virtual QCoro::Task<> addIceCandidate(QString candidate, std::optional<QString> sdpMid,
                                          std::optional<int> sdpMLineIndex) = 0;
    virtual QCoro::Task<> setMuted(bool muted) = 0;
    // A desktop has one output: the speakerphone switch of a handset does nothing here.
    virtual void setSpeakerphoneOn(bool on) = 0;
    virtual QCoro::Task<> dispose() = 0;
    // Where the received audio's level goes; set before initialize(). Media that measures
    // nothing never calls it.
    virtual void setLevelCallback(LevelCallback onLevel) { (void)onLevel; }

    // Lower-case hex without colons, read from the local and the remote SDP.
    virtual std::optional<QString> localFingerprint() const = 0;
    virtual std::optional<QString> remoteFingerprint() const = 0;
};

// How a call's media meets the machine. The defaults are the user's microphone and speaker and
// every local address; tests and machines without audio devices choose otherwise.
struct CallMediaSettings {
    // A 440 Hz tone (testFrequency) in place of the microphone.
    bool testSource = false;
    int testFrequency = 440;
    // Received audio is played nowhere.
    bool silentOutput = false;
    // When set, ICE offers only these host addresses instead of asking every interface:
    // "127.0.0.1" for a machine or namespace with only loopback.
    QStringList localAddresses;
    // The received audio's peak level, through WebrtcCallMedia::receivedLevel, every 100 ms
    // (also on whenever a level callback is set).
    bool reportLevels = false;

    // VARNEL_CALL_AUDIO=test: the test tone in, nothing out (demo machines without devices).
    static CallMediaSettings fromEnvironment();
};

// A received peak (dB below full scale) as the level meter shows it: 0 at -50 dB and below
// (silence, or no audio at all), 1 at full scale, linear in dB between.
double callLevelFromPeakDb(double peakDb);

} // namespace varnel::calls
