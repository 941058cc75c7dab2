#pragma once
// The audio of one call: the microphone, the speaker and one WebRTC peer connection, on
// GStreamer's webrtcbin.
//
//   microphone -> S16LE 48 kHz mono -> webrtcdsp (echo cancel, noise suppression, gain)
//     -> mute -> opusenc -> rtpopuspay pt=111 -> valve -> webrtcbin
//   webrtcbin -> rtpopusdepay -> opusdec -> level -> webrtcechoprobe -> speaker
//
// The playback path is built before the microphone's: the echo canceller needs its probe when it
// starts. The valve holds the encoded audio back until the connection is "connected", so audio
// captured while ICE and DTLS run is not sent in a late burst. A low-data call caps Opus at
// 24 kbit/s and says so in its SDP; a far side that asks for less in its SDP gets less.
//
// Callbacks: webrtcbin reports candidates, states and negotiation results on its own threads;
// each is handed to the thread that made the media, tagged with the media's instance, and
// dropped there unless that instance is still live. So nothing of a disposed call's pipeline
// (its "closed" above all) reaches whoever holds the next call's callbacks.
//
// Failure: initialize(), the offer and answer and the descriptions throw std::runtime_error with
// a diagnostic text; so does any operation after dispose(). dispose() never fails; it stops
// the pipeline on a worker thread, since stopping audio devices and ICE can block, and completes
// once the pipeline has stopped (a caller need not wait for that).
//
// Threads: every method on the thread that made the media (which runs a Qt event loop).

#include "varnel/calls/call_media.h"

#include "sorvo/async/completion.h"
#include "sorvo/async/guard.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace varnel::calls {

class WebrtcCallMedia final : public QObject, public CallMediaController {
    Q_OBJECT
public:
    WebrtcCallMedia(CandidateCallback onIceCandidate, StateCallback onState,
                    CallMediaSettings settings = CallMediaSettings::fromEnvironment(), QObject *parent = nullptr);
    ~WebrtcCallMedia() override;

    QCoro::Task<> initialize(bool allowP2p, bool asCaller, QList<IceServer> iceServers, bool lowData) override;
    QCoro::Task<QString> createOffer() override;
    QCoro::Task<QString> createAnswer() override;
    QCoro::Task<> setRemoteOffer(QString sdp) override;
    QCoro::Task<> setRemoteAnswer(QString sdp) override;
    QCoro::Task<> addIceCandidate(QString candidate, std::optional<QString> sdpMid,
                                  std::optional<int> sdpMLineIndex) override;
    QCoro::Task<> setMuted(bool muted) override;
    void setSpeakerphoneOn(bool on) override;
    QCoro::Task<> dispose() override;
    void setLevelCallback(LevelCallback onLevel) override { onLevel_ = std::move(onLevel); }

    std::optional<QString> localFingerprint() const override { return localFingerprint_; }
    std::optional<QString> remoteFingerprint() const override { return remoteFingerprint_; }

    bool lowData() const { return lowData_; }
    // The Opus encoder's bit rate now, in bits per second (0 before initialize).
    int sendBitrate() const;

signals:
    // The received audio's peak over the last interval, in dB below full scale.
    void receivedLevel(double peakDb);

private:
    struct Pipeline;
    struct PendingCandidate {
        QString line;
        int mline = 0;
    };
    class Relay;
    friend class Relay;

    void build(bool allowP2p, bool asCaller, const QList<IceServer> &iceServers, bool lowData);
    QCoro::Task<QString> createDescription(bool offer);
    QCoro::Task<> setRemoteDescription(QString sdp, bool offer);
    void addToConnection(const PendingCandidate &candidate);
    void ensureUsable(const char *operation) const;
    void onLocalCandidate(int mline, const QString &line);
    void onConnectionState(PeerConnectionState state);
    void onPipelineError(const QString &text);
    void applyBitrate(std::optional<int> remoteCap);
    // Completes on this thread once the pipeline has stopped.
    std::shared_ptr<sorvo::Completion<bool>> stopPipeline();

    CandidateCallback onIceCandidate_;
    StateCallback onState_;
    LevelCallback onLevel_;
    CallMediaSettings settings_;
    quint64 instance_;
    std::unique_ptr<Pipeline> pipeline_;
    bool lowData_ = false;
    bool disposed_ = false;
    bool remoteDescriptionSet_ = false;
    std::optional<QString> localFingerprint_;
    std::optional<QString> remoteFingerprint_;
    QStringList localMids_;
    QList<PendingCandidate> pendingRemote_;
    int localCandidateCount_ = 0;
    int remoteCandidateCount_ = 0;
    QMap<QString, int> localTypes_;
    QMap<QString, int> remoteTypes_;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel::calls
