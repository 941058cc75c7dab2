#pragma once
// A party of a call in a server-backed test: a signed-in device of the test server, its own call
// controller on a manual clock (no timer of the call fires by itself) and its call session over
// real media that sends a 440 Hz tone and listens on loopback.

#include "calls_media/call_media_ends.h"
#include "service_device.h"
#include "support/manual_clock.h"

#include "sorvo/async/guard.h"
#include "varnel/calls/call_session.h"
#include "varnel/calls/webrtc_call_media.h"

#include <QPointer>

namespace varnel::test::calls {

// Which received offers the link keeps from its session.
enum class OfferDrop {
    none,
    live, // an offer that did not reach the callee in time: the archive still has it
    all,  // an offer that never reaches the callee
};

// The account's link, with what it passed on kept (signals and TURN credentials), and offers
// dropped on request.
class WatchedLink final : public CallSignalLink {
public:
    explicit WatchedLink(XmppService &service) : inner_(service)
    {
        connect(&inner_, &CallSignalLink::callSignals, this, [this](const IncomingCallSignal &incoming) {
            const std::optional<CallSignal> signal = CallSignaling::decode(incoming);
            if (!signal)
                return;
            if (signal->kind == CallSignalKind::offer &&
                (dropOffers == OfferDrop::all || (dropOffers == OfferDrop::live && !incoming.fromArchive))) {
                ++droppedOffers;
                return;
            }
            heard.append({*signal, incoming.fromArchive});
            emit callSignals(incoming);
        });
    }

    QString ownBareJid() const override { return inner_.ownBareJid(); }
    void sendSignal(const QString &stanza) override { inner_.sendSignal(stanza); }
    void sendCallFingerprint(const QString &peer, const QString &session, const QString &value) override
    {
        inner_.sendCallFingerprint(peer, session, value);
    }
    QCoro::Task<> refreshCallHistory(QString jid) override
    {
        ++historyAsked;
        return inner_.refreshCallHistory(std::move(jid));
    }
    QCoro::Task<std::optional<TurnCredentials>> fetchTurnCredentials() override
    {
        const sorvo::OwnerGuard guard(this);
        QCoro::Task<std::optional<TurnCredentials>> fetching = inner_.fetchTurnCredentials();
        std::optional<TurnCredentials> credentials = co_await fetching;
        if (guard)
            fetchedTurn.append(credentials);
        co_return credentials;
    }

    struct Heard {
        CallSignal signal;
        bool fromArchive = false;
    };
    QList<CallSignalKind> kinds() const
    {
        QList<CallSignalKind> out;
        for (const Heard &h : heard) {
            if (h.signal.kind != CallSignalKind::candidate)
                out.append(h.signal.kind);
        }
        return out;
    }

    // The candidate lines the peer sent: its local candidates.
    QStringList candidateLines() const
    {
        QStringList out;
        for (const Heard &h : heard) {
            if (h.signal.kind == CallSignalKind::candidate && h.signal.candidate)
                out.append(*h.signal.candidate);
        }
        return out;
    }

    OfferDrop dropOffers = OfferDrop::none;
    int droppedOffers = 0;
    int historyAsked = 0;
    QList<Heard> heard;
    // What each fetch gave, in order.
    QList<std::optional<TurnCredentials>> fetchedTurn;

private:
    XmppCallLink inner_;
};

// One party: a signed-in device, its controller on a clock of its own (no timer of the call
// fires by itself here) and its call session over real media.
class Party {
public:
    Party(const TestServer &server, const QString &user) : device(server, user, QStringLiteral("desk"))
    {
        device.start();
        device.connect();
        auto owned = std::make_unique<WatchedLink>(*device.service);
        link = owned.get();
        CallSessionOptions options;
        options.clock = &clock;
        options.settings = &settings;
        options.makeMedia = [this](CallMediaController::CandidateCallback onCandidate,
                                   CallMediaController::StateCallback onState) {
            auto media =
                std::make_unique<WebrtcCallMedia>(std::move(onCandidate), std::move(onState), loopbackSettings());
            QObject::connect(media.get(), &WebrtcCallMedia::receivedLevel, media.get(),
                             [this](double peakDb) { heardDb = peakDb; });
            return std::unique_ptr<CallMediaController>(std::move(media));
        };
        session = std::make_unique<CallSession>(std::move(owned), cubit, options);
    }
    ~Party()
    {
        // The session first, while the stream is up; then the service and the store.
        if (session)
            await(session->dispose());
        session.reset();
        device.stop();
    }

    QString bare() const { return device.bare(); }
    bool ready() const { return device.bootstrapEnded() && device.service->catchUps >= 1; }
    const CallState &state() const { return cubit.state(); }
    CallPeer peer() const { return CallPeer::of(bare(), device.user); }
    std::optional<varnel::calls::CallOutcome> lastOutcome() const
    {
        return cubit.log().isEmpty() ? std::nullopt : std::optional(cubit.log().first().outcome);
    }
    // The newest log entry as "outcome direction peer seconds", or "none".
    QString lastEntry() const
    {
        if (cubit.log().isEmpty())
            return QStringLiteral("none");
        const CallLogEntry &entry = cubit.log().first();
        return QStringLiteral("%1 %2 %3 %4")
            .arg(toString(entry.outcome), toString(entry.direction), entry.peer.jid())
            .arg(entry.durationSeconds);
    }

    ServiceDevice<CountingService> device;
    ManualClock clock;
    CallCubit cubit{clock};
    WatchedLink *link = nullptr;
    // This device's settings, in memory: who may ring it and its call preferences.
    AppSettings settings;
    std::unique_ptr<CallSession> session;
    double heardDb = -1000.0;
};

} // namespace varnel::test::calls
