#pragma once
// CallSession: one-to-one voice calls of the signed-in account. It turns the user's actions
// (call, answer, decline, end) into call signals, received signals and the peer connection's
// states into CallCubit transitions, makes and disposes each call's media with fresh TURN
// credentials, and publishes and checks the call key.
//
// One call at a time: the controller's state says whether a call is up; the session holds the
// call's own data (peer, session id, media, the received offer, early candidates) and forgets
// it in teardown(). The peer of the last call and the signals buffered from the archive stay.
//
// Who may say what:
// - a copy of a signal another own device sent counts only for the steps that end a ringing
//   call here (proceed, reject, retract, terminate) and for the fingerprint;
// - a live signal counts during a call only from the call's peer; with no call up only
//   proposals and early candidates count;
// - a signal from the archive counts only from the peer, or from this account to the peer, also
//   when it was buffered before its proposal arrived (it keeps its real sender).
//
// Lifetimes: every step that goes on after a wait (TURN, the media, the offer waiter) checks
// that the session lives and that the call it began for is still the current one; teardown()
// starts a new call generation, so nothing of a finished call, its media's late callbacks
// included, reaches the next. A disposed session ends a call that is up: it tells the peer
// ("terminate", reason "success") while the account's stream is still up and ends the call on
// the controller, which outlives the account, so the next account's proposals do not meet a
// stale call and answer "busy".
//
// Failure: the actions never throw. An error while placing or answering sends "terminate" with
// reason "failed", tears down and ends the call; an error while handling a received signal stops
// that signal only.
//
// Timers: the 20 s wait for the caller's offer and the 8 s reconnect allowance run on the clock
// given in the options. Threads: main thread only.

#include "varnel/calls/call_cubit.h"
#include "varnel/calls/call_media.h"
#include "varnel/calls/call_signal.h"
#include "varnel/calls/turn_credentials.h"
#include "varnel/service/xmpp_event.h"
#include "varnel/store/app_settings.h"

#include "sorvo/async/clock.h"
#include "sorvo/async/completion.h"
#include "sorvo/async/guard.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace varnel {
class XmppService;
}

namespace varnel::calls {

// What the session uses of the account: its JID, the ways out for signals and the fingerprint,
// one archive page of a chat, TURN credentials, and the received call signals.
class CallSignalLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~CallSignalLink() override = default;

    virtual QString ownBareJid() const = 0;
    // A complete message stanza, sent as it is; fire and forget.
    virtual void sendSignal(const QString &stanza) = 0;
    // The local DTLS fingerprint, end-to-end encrypted only; not awaited.
    virtual void sendCallFingerprint(const QString &peer, const QString &sessionId, const QString &fingerprint) = 0;
    // One archive page of the chat; its call signals come back on callSignals. Never throws.
    virtual QCoro::Task<> refreshCallHistory(QString jid) = 0;
    // None when the server gives none. Never throws.
    virtual QCoro::Task<std::optional<TurnCredentials>> fetchTurnCredentials() = 0;

signals:
    void callSignals(const varnel::IncomingCallSignal &signal);
};

// The link over the account's messaging service and TURN credentials from its server. The
// service outlives the session (the account's tear-down disposes the session first).
class XmppCallLink final : public CallSignalLink {
    Q_OBJECT
public:
    explicit XmppCallLink(XmppService &service, QObject *parent = nullptr);

    QString ownBareJid() const override { return ownBareJid_; }
    void sendSignal(const QString &stanza) override;
    void sendCallFingerprint(const QString &peer, const QString &sessionId, const QString &fingerprint) override;
    QCoro::Task<> refreshCallHistory(QString jid) override;
    QCoro::Task<std::optional<TurnCredentials>> fetchTurnCredentials() override;

private:
    QPointer<XmppService> service_;
    QString ownBareJid_;
    TurnCredentialsService turn_;
};

struct CallSessionOptions {
    // Null: the system clock.
    sorvo::Clock *clock = nullptr;
    // Makes a call's media over the two callbacks; null: the call engine's WebrtcCallMedia
    // (call_engine.h) with the settings of the environment.
    std::function<std::unique_ptr<CallMediaController>(CallMediaController::CandidateCallback,
                                                       CallMediaController::StateCallback)>
        makeMedia;
    // A fresh UUID version 4 (signal and session ids); null: QUuid.
    std::function<QString()> newUuid;
    // Whether something here can answer or decline a call that rings (the window's call view).
    // When it says no, a proposal is turned away as busy and logged as such instead of ringing
    // where nobody can take it. Null: it can.
    std::function<bool()> canRing;
    // Whether a bare JID is in the account's roster, for "who can call me: contacts"; null:
    // nobody is.
    std::function<bool(const QString &bareJid)> isContact;
    // Who may ring this device and the preferences the next call's media is made with, as in
    // force when a proposal arrives or a call starts; null: the entries' defaults (everyone may
    // call).
    QPointer<AppSettings> settings;
};

class CallSession final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kOfferWait{20000};
    static constexpr std::chrono::milliseconds kReconnectWait{8000};
    // Archive signals are buffered for at most this many sessions, the oldest dropped first.
    static constexpr int kArchivedSessions = 8;

    // Listens to the link's signals and the controller's state at once.
    CallSession(std::unique_ptr<CallSignalLink> link, CallCubit &cubit, CallSessionOptions options = {},
                QObject *parent = nullptr);
    // Over the account's service and its server's TURN credentials.
    static std::unique_ptr<CallSession> forXmpp(XmppService &service, CallCubit &cubit,
                                                CallSessionOptions options = {});
    ~CallSession() override;

    // Places a call when none is up.
    QCoro::Task<> call(CallPeer peer);
    // Answers the incoming call that rings; a second press while the first runs does nothing.
    QCoro::Task<> answer();
    QCoro::Task<> answerFromUi() { return answer(); }
    // Declines the incoming call (reject "decline"), or hangs up (terminate "success"); a call
    // that is no call of this session (the rail's demo) ends on the controller only.
    void decline();
    void end();
    // Stops listening, ends a call that is up (telling the peer), and completes once the call's
    // media has let go of the audio devices.
    QCoro::Task<> dispose();
    // A signal the account received before this session listened, handled as if it came over
    // the link now: the program makes a session when its account's first call signal arrives.
    void takeSignal(const IncomingCallSignal &incoming) { onIncoming(incoming); }

    CallSignalLink &link() const { return *link_; }
    CallCubit &cubit() const { return cubit_; }
    const CallPeer &peer() const { return peer_; }
    const std::optional<QString> &sessionId() const { return sessionId_; }
    bool hasMedia() const { return media_ != nullptr; }
    // How loud the far side's audio is now, 0..1 (callLevelFromPeakDb); 0 while no media runs.
    double audioLevel() const { return audioLevel_; }
    // The session ids whose archive signals wait for their proposal, oldest first.
    QStringList archivedSessionIds() const;

signals:
    // Every measured change of audioLevel(), and its drop to 0 when the call's media goes.
    void audioLevelChanged(double level);

private:
    struct Received {
        CallSignal signal;
        QString from;   // the other party as the road names it (the addressee of an own copy)
        QString sender; // who really sent it
        bool carbon = false;
        bool fromArchive = false;
    };
    struct PendingIce {
        QString candidate;
        std::optional<QString> mid;
        std::optional<int> mline;
        QString sender;
    };
    struct SendExtras {
        std::optional<QString> sdp;
        std::optional<QString> candidate;
        std::optional<QString> mid;
        std::optional<int> mline;
        std::optional<QString> reason;
        std::optional<QString> session; // none: the current call's
    };

    void onIncoming(const IncomingCallSignal &incoming);
    void receive(Received received);
    QCoro::Task<> handle(Received received);
    QCoro::Task<> handleAnswer(CallSignal signal, quint64 generation);
    QCoro::Task<> handleCandidate(CallSignal signal, QString from, quint64 generation);
    void onPropose(const Received &received);
    bool archiveSenderAccepted(const Received &received) const;
    void buffer(const Received &received);
    void replay(const QString &sessionId);

    QCoro::Task<> runCall(quint64 generation);
    QCoro::Task<> runAnswer(quint64 generation);
    QCoro::Task<bool> ensureMedia(bool asCaller, quint64 generation);
    QCoro::Task<bool> flushPendingIce(quint64 generation);
    // The local description, the early candidates, then propose and offer (as caller) or proceed
    // and answer (as callee) to the peer, and the call key. Errors reach the caller.
    QCoro::Task<> describeAndSend(bool asCaller, quint64 generation);
    void failCall(quint64 generation, const QString &what);
    void onMediaState(PeerConnectionState state, quint64 generation);
    void onLocalCandidate(const QString &line, const QString &mid, int mline, quint64 generation);
    void onCubitState(const CallState &state);
    void publishCallKey();
    void setAudioLevel(double level);

    void send(CallSignalKind kind, const QString &to);
    void send(CallSignalKind kind, const QString &to, const SendExtras &extras);
    void queueIce(const CallSignal &signal, const QString &sender);
    void shutDown();
    void teardown();
    bool callUp() const;
    bool isCurrent(const sorvo::OwnerGuard &guard, quint64 generation) const;

    std::unique_ptr<CallSignalLink> link_;
    CallCubit &cubit_;
    sorvo::Clock &clock_;
    CallSessionOptions options_;
    QMetaObject::Connection signalConnection_;
    QMetaObject::Connection cubitConnection_;
    bool disposed_ = false;

    // One per call: everything that waits checks it is still its call's.
    quint64 generation_ = 1;
    std::unique_ptr<CallMediaController> media_;
    CallPeer peer_;
    std::optional<QString> sessionId_;
    std::optional<QString> remoteOffer_;
    bool mutedMirror_ = false;
    bool speakerMirror_ = false;
    bool answering_ = false;
    std::optional<QString> remoteSignalledFingerprint_;
    bool fingerprintSent_ = false;
    double audioLevel_ = 0;
    std::unique_ptr<sorvo::Timer> reconnect_;
    std::vector<PendingIce> pendingIce_;
    std::shared_ptr<sorvo::Completion<std::optional<QString>>> offerWaiter_;
    // Oldest first; at most kArchivedSessions.
    std::vector<std::pair<QString, QList<Received>>> archived_;
    // The media being let go, so dispose() can wait for it.
    std::shared_ptr<sorvo::Completion<bool>> mediaGone_;

    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel::calls
