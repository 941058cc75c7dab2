#pragma once
// What a call session meets, made small: a link that records what the session sends and lets the
// test hand it received signals, and a media that answers at once (or when the test opens its
// gate), records what it was told and keeps its callbacks, so a test can play the peer
// connection's reports, late ones included.

#include "varnel/calls/call_sdp.h"
#include "varnel/calls/call_session.h"
#include "varnel/service/inbound/call_signal_parser.h"

#include "sorvo/xml/xml_parser.h"

#include <QList>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

namespace varnel::test::calls {

using namespace varnel::calls;

inline const QString kMe = QStringLiteral("me@example.org");
inline const QString kBob = QStringLiteral("bob@example.org");
inline const QString kCarol = QStringLiteral("carol@example.org");

// SDP with a DTLS fingerprint line, as the media reads it. Plain line feeds: XML reads a CR LF in
// text as one line feed.
inline QString sdpWithFingerprint(const QString &pairs)
{
    return QStringLiteral("v=0\na=fingerprint:sha-256 ") + pairs +
           QStringLiteral("\nm=audio 9 UDP/TLS/RTP/SAVPF 111\n");
}

inline const QString kMyFingerprintPairs = QStringLiteral("AA:11");
inline const QString kBobFingerprintPairs = QStringLiteral("BB:22");
inline const QString kMyFingerprint = QStringLiteral("aa11");
inline const QString kBobFingerprint = QStringLiteral("bb22");

// A signal as it would come from the service: the payload of the stanza the sender wrote.
struct Arrival {
    QString from = kBob; // the other party, as the road names it
    QString sender;      // who really sent it; empty: `from`
    QString to = kMe;
    bool carbon = false;
    bool archive = false;
};

inline IncomingCallSignal incoming(const CallSignal &signal, const Arrival &how = {})
{
    const QString sender = how.sender.isEmpty() ? how.from : how.sender;
    const sorvo::XmlElement message = sorvo::parseXmlDocument(CallSignaling::encode(signal, sender, how.to));
    IncomingCallSignal in;
    in.peerJid = how.from;
    in.senderJid = sender;
    in.signal = CallSignalParser::standalone(*CallSignalParser::firstPayload(message));
    in.sentCarbon = how.carbon;
    in.fromArchive = how.archive;
    return in;
}

inline CallSignal signalOf(CallSignalKind kind, const QString &session)
{
    static int next = 0;
    CallSignal signal;
    signal.kind = kind;
    signal.id = QStringLiteral("peer-%1").arg(++next);
    signal.session = session;
    switch (kind) {
    case CallSignalKind::offer:
    case CallSignalKind::answer:
        signal.sdp = sdpWithFingerprint(kBobFingerprintPairs);
        break;
    case CallSignalKind::candidate:
        signal.candidate = QStringLiteral("candidate:1 1 UDP 2122 10.0.0.%1 5000 typ host").arg(next % 250);
        signal.mid = QStringLiteral("0");
        signal.mline = 0;
        break;
    case CallSignalKind::fingerprint:
        signal.value = kBobFingerprint;
        break;
    case CallSignalKind::reject:
        signal.reason = QStringLiteral("busy");
        break;
    case CallSignalKind::terminate:
        signal.reason = QStringLiteral("success");
        break;
    default:
        break;
    }
    return signal;
}

class FakeLink final : public CallSignalLink {
public:
    struct Sent {
        QString to;
        CallSignal signal;
    };
    struct Fingerprint {
        QString peer;
        QString session;
        QString value;
    };

    QString ownBareJid() const override { return kMe; }

    void sendSignal(const QString &stanza) override
    {
        const sorvo::XmlElement message = sorvo::parseXmlDocument(stanza);
        sent.append({message.attributeValue(u"to"), *CallSignaling::parse(message)});
    }

    void sendCallFingerprint(const QString &peer, const QString &session, const QString &value) override
    {
        fingerprints.append({peer, session, value});
    }

    QCoro::Task<> refreshCallHistory(QString jid) override
    {
        historyAsked.append(jid);
        // What the archive page holds comes back before the page's request ends.
        for (const IncomingCallSignal &signal : std::exchange(archivePage, {}))
            emit callSignals(signal);
        co_return;
    }

    QCoro::Task<std::optional<TurnCredentials>> fetchTurnCredentials() override
    {
        ++turnFetches;
        co_return turn;
    }

    void deliver(const IncomingCallSignal &signal) { emit callSignals(signal); }
    void deliver(const CallSignal &signal, const Arrival &how = {}) { deliver(incoming(signal, how)); }

    QList<CallSignalKind> sentKinds() const
    {
        QList<CallSignalKind> kinds;
        for (const Sent &s : sent)
            kinds.append(s.signal.kind);
        return kinds;
    }

    QList<Sent> sent;
    QList<Fingerprint> fingerprints;
    QStringList historyAsked;
    QList<IncomingCallSignal> archivePage;
    std::optional<TurnCredentials> turn;
    int turnFetches = 0;
};

// What a media was told and what it reported; outlives the media, so a test can still play its
// callbacks after the session let it go.
struct MediaRecord {
    CallMediaController::CandidateCallback onCandidate;
    CallMediaController::StateCallback onState;
    CallMediaController::LevelCallback onLevel;
    bool initialized = false;
    bool asCaller = false;
    bool allowP2p = false;
    bool lowData = false;
    QList<IceServer> iceServers;
    std::optional<QString> remoteOffer;
    std::optional<QString> remoteAnswer;
    QStringList candidates; // added remote candidates, in order
    QList<bool> muted;
    QList<bool> speaker;
    bool disposed = false;
    bool destroyed = false;
};

// Which step fails, for the failure paths.
enum class MediaFault { none, initialize, offer, answer, remoteOffer, remoteAnswer, candidate };

class FakeMedia final : public CallMediaController {
public:
    FakeMedia(std::shared_ptr<MediaRecord> record, MediaFault fault) : record_(std::move(record)), fault_(fault) {}
    ~FakeMedia() override { record_->destroyed = true; }

    QCoro::Task<> initialize(bool allowP2p, bool asCaller, QList<IceServer> iceServers, bool lowData) override
    {
        if (fault_ == MediaFault::initialize)
            throw std::runtime_error("no microphone");
        record_->initialized = true;
        record_->allowP2p = allowP2p;
        record_->asCaller = asCaller;
        record_->iceServers = iceServers;
        record_->lowData = lowData;
        co_return;
    }
    QCoro::Task<QString> createOffer() override
    {
        if (fault_ == MediaFault::offer)
            throw std::runtime_error("no offer");
        const QString sdp = sdpWithFingerprint(kMyFingerprintPairs);
        local_ = fingerprintFromSdp(sdp);
        co_return sdp;
    }
    QCoro::Task<QString> createAnswer() override
    {
        if (fault_ == MediaFault::answer)
            throw std::runtime_error("no answer");
        const QString sdp = sdpWithFingerprint(kMyFingerprintPairs);
        local_ = fingerprintFromSdp(sdp);
        co_return sdp;
    }
    QCoro::Task<> setRemoteOffer(QString sdp) override
    {
        if (fault_ == MediaFault::remoteOffer)
            throw std::runtime_error("bad offer");
        record_->remoteOffer = sdp;
        remote_ = fingerprintFromSdp(sdp);
        co_return;
    }
    QCoro::Task<> setRemoteAnswer(QString sdp) override
    {
        if (fault_ == MediaFault::remoteAnswer)
            throw std::runtime_error("bad answer");
        record_->remoteAnswer = sdp;
        remote_ = fingerprintFromSdp(sdp);
        co_return;
    }
    QCoro::Task<> addIceCandidate(QString candidate, std::optional<QString>, std::optional<int>) override
    {
        if (fault_ == MediaFault::candidate)
            throw std::runtime_error("bad candidate");
        record_->candidates.append(candidate);
        co_return;
    }
    QCoro::Task<> setMuted(bool muted) override
    {
        record_->muted.append(muted);
        co_return;
    }
    void setSpeakerphoneOn(bool on) override { record_->speaker.append(on); }
    void setLevelCallback(LevelCallback onLevel) override { record_->onLevel = std::move(onLevel); }
    QCoro::Task<> dispose() override
    {
        record_->disposed = true;
        co_return;
    }
    std::optional<QString> localFingerprint() const override { return local_; }
    std::optional<QString> remoteFingerprint() const override { return remote_; }

private:
    std::shared_ptr<MediaRecord> record_;
    MediaFault fault_;
    std::optional<QString> local_;
    std::optional<QString> remote_;
};

} // namespace varnel::test::calls
