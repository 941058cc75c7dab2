// The call session between the user, the controller, the signals and the media, on the manual
// clock: placing and answering (the offer waited for, fetched from the archive, or missing),
// who may say what (carbons, strangers, the archive and its buffer), busy and glare, the
// peer connection's reports and the reconnect allowance, the failures that end a call, and the
// session's end with a call up.

#include "calls_session/call_session_fakes.h"
#include "support/manual_clock.h"
#include "support/wait.h"

#include "varnel/calls/call_key.h"

#include <QSignalSpy>
#include <QTest>

using namespace varnel::calls;
using namespace varnel::test::calls;
using varnel::IncomingCallSignal;
using varnel::test::await;
using varnel::test::ManualClock;
using varnel::test::settle;

// QTest keeps data-table cells by metatype, so the types passed to addColumn and QFETCH below are
// declared here. The macro specialises a Qt template and has to stand at global scope, which is
// why these lines come before the anonymous namespace.
Q_DECLARE_METATYPE(varnel::calls::CallSignalKind)
Q_DECLARE_METATYPE(varnel::test::calls::MediaFault)
Q_DECLARE_METATYPE(varnel::calls::PeerConnectionState)
Q_DECLARE_METATYPE(varnel::calls::CallOutcome)
Q_DECLARE_METATYPE(std::optional<varnel::calls::TurnCredentials>)

namespace {

using Kind = CallSignalKind;

// A session over a recording link and scripted media, on a manual clock.
struct Rig {
    // Declaration order matters: the controller is built from the clock, so the clock must come
    // first, and members are destroyed in reverse, so the clock also goes last.
    ManualClock clock;
    CallCubit cubit{clock};
    // Not owned: the session holds the link. It points to the link of the newest makeSession()
    // call and dangles once that session is destroyed.
    FakeLink *link = nullptr;
    // One record for each media a session asked for, in order of creation. A record is shared with
    // its FakeMedia, so it can still be inspected, and its callbacks still called, after the media
    // is gone. An empty list proves that no media was made.
    QList<std::shared_ptr<MediaRecord>> medias;
    // Read at the moment a media is created; a test has to set it before placing or answering the
    // call that should fail.
    MediaFault fault = MediaFault::none;
    // Never reset, so ids stay unique across all sessions of one rig; the first outgoing call is
    // "uuid-1".
    int uuids = 0;
    // Whether the window could show a ringing call.
    bool ringsHere = true;
    // Its callbacks capture this Rig by address, so a Rig must stay where it was built. The
    // declared destructor and this unique_ptr already rule out moving and copying it.
    std::unique_ptr<CallSession> session;

    Rig() { session = makeSession(); }
    // The session goes first and settle() runs inside the body, so anything the teardown leaves
    // pending still finds the clock, the controller and the records alive.
    ~Rig()
    {
        session.reset();
        settle();
    }

    // Builds a session on the rig's own clock and controller. Called a second time it gives a new
    // session with a new link, while the controller keeps its state and log; the test of the next
    // account's session depends on this.
    std::unique_ptr<CallSession> makeSession()
    {
        auto owned = std::make_unique<FakeLink>();
        // The raw pointer has to be taken here, since the link's ownership moves to the session in
        // the return statement.
        link = owned.get();
        CallSessionOptions options;
        options.clock = &clock;
        // The session's callbacks end up in the record, so a test can play the peer connection by
        // calling onState or onCandidate itself, at any time and without a real connection.
        options.makeMedia = [this](CallMediaController::CandidateCallback onCandidate,
                                   CallMediaController::StateCallback onState) {
            auto record = std::make_shared<MediaRecord>();
            record->onCandidate = std::move(onCandidate);
            record->onState = std::move(onState);
            medias.append(record);
            return std::unique_ptr<CallMediaController>(std::make_unique<FakeMedia>(record, fault));
        };
        options.newUuid = [this] { return QStringLiteral("uuid-%1").arg(++uuids); };
        // Asks the rig at each call instead of copying the flag, so a test can change ringsHere
        // while the session lives.
        options.canRing = [this] { return ringsHere; };
        return std::make_unique<CallSession>(std::move(owned), cubit, options);
    }

    const CallState &state() const { return cubit.state(); }
    // The newest media; the list must not be empty, because last() on an empty QList is an error.
    // Tests where no media may exist check medias.isEmpty() first.
    MediaRecord &media() const { return *medias.last(); }

    // Hands a signal to the session as if it had come over the network, then lets the work it
    // started finish, so that checks can follow directly. The default arrival is a live signal
    // from Bob, which ringFromBob() and activeCallWithBob() rely on.
    void deliver(const CallSignal &signal, const Arrival &how = {})
    {
        link->deliver(signal, how);
        settle();
    }

    // Bob's call rings here under `session`.
    void ringFromBob(const QString &sessionId = QStringLiteral("bob-call"))
    {
        deliver(signalOf(Kind::propose, sessionId));
    }

    // A call to Bob, placed and sent.
    void callBob()
    {
        // Awaiting the call covers the placing itself; the settle() after it covers work that was
        // only queued.
        await(session->call(CallPeer::of(kBob, QStringLiteral("Bob"))));
        settle();
    }

    // A call to Bob that Bob has answered.
    void activeCallWithBob()
    {
        callBob();
        // Valid only while a call is up: the id is optional and empty again once the call has
        // ended. The copy keeps it usable for both signals.
        const QString id = *session->sessionId();
        // Bob's proceed moves the call to connecting and his answer to active, in the order a real
        // callee sends them. No peer connection report is needed on the caller's side.
        deliver(signalOf(Kind::proceed, id));
        deliver(signalOf(Kind::answer, id));
    }

    void answer()
    {
        session->answer();
        settle();
    }

    // Holds propose, offer, candidate and the other call signals in sending order. My own
    // fingerprint is not among them: the fake link records it in its separate fingerprints list.
    QList<Kind> sentKinds() const { return link->sentKinds(); }
    // Needs at least one sent signal. The reference is into the link's list, so it should be used
    // at once and not kept across further sending.
    const FakeLink::Sent &lastSent() const { return link->sent.last(); }
};

// The controller's enumerations print as their names (their own toString gives a QString, which
// QCOMPARE cannot print).
template <class E> QString name(E value)
{
    // The unqualified call lets the compiler pick the toString that belongs to the enumeration's
    // own namespace.
    return toString(value);
}
// An optional reason selects this overload, because a non-template wins over an equally good
// template. The word "none" makes a missing reason show up as a readable mismatch instead of a
// dereferenced empty optional.
QString name(const std::optional<CallEndReason> &reason)
{
    return reason ? toString(*reason) : QStringLiteral("none");
}

// value(0) gives a default entry when the log is empty, where at(0) would abort the run. Tests
// that care how many entries were written check the log's size as well.
CallLogEntry lastLog(const CallCubit &cubit)
{
    return cubit.log().value(0);
}

} // namespace

// QTest runs each private slot as a test and pairs it with the slot of the same name plus "_data",
// running it once per row. Each run builds its own Rig, so no call, log entry or clock time
// carries over from one row to the next.
class TestCallSession : public QObject {
    Q_OBJECT

private slots:
    // ---- placing ---------------------------------------------------------------------------------

    void placingSendsProposeThenOffer_data()
    {
        // The column name has to equal the variable name in the matching QFETCH, and the type has
        // to match too; a mismatch is only found when the test runs.
        QTest::addColumn<std::optional<TurnCredentials>>("turn");
        QTest::addColumn<int>("iceServers");
        TurnCredentials relay{QStringLiteral("1700:me"), QStringLiteral("pw"), 600,
                              QStringList{QStringLiteral("turn:127.0.0.1:3478")}};
        // Credentials that are present but name no server: they must be treated like missing ones,
        // so the media gets an empty server list and not an entry without URLs.
        TurnCredentials noUris = relay;
        noUris.urls.clear();
        QTest::newRow("TURN credentials give one ICE server") << std::optional(relay) << 1;
        QTest::newRow("credentials without URIs give none") << std::optional(noUris) << 0;
        QTest::newRow("no credentials give none") << std::optional<TurnCredentials>() << 0;
    }

    // Follows one outgoing call from placing to a verified key: the signals sent, the media's
    // setup, a local candidate, Bob's ringing, proceed and answer, and last his fingerprint.
    void placingSendsProposeThenOffer()
    {
        QFETCH(std::optional<TurnCredentials>, turn);
        QFETCH(int, iceServers);
        Rig rig;
        // Set before the call is placed, because the media has already been given its ICE servers
        // by the time callBob() returns.
        rig.link->turn = turn;
        rig.callBob();

        QCOMPARE(name(rig.state().direction), name(CallDirection::outgoing));
        QCOMPARE(name(rig.state().status), name(CallStatus::ringing));
        QCOMPARE(rig.sentKinds(), (QList<Kind>{Kind::propose, Kind::offer}));
        // The rig's counter starts at zero, so the first id asked for is "uuid-1". Every signal of
        // the call has to carry it.
        const QString id = QStringLiteral("uuid-1");
        QCOMPARE(rig.session->sessionId(), id);
        for (const FakeLink::Sent &sent : rig.link->sent) {
            QCOMPARE(sent.to, kBob);
            QCOMPARE(sent.signal.session, id);
            QCOMPARE(sent.signal.media, QStringLiteral("audio"));
        }
        QCOMPARE(rig.lastSent().signal.sdp, sdpWithFingerprint(kMyFingerprintPairs));
        // The media has to know its role, since the caller creates the offer and the callee
        // answers one; the answering test checks the opposite value.
        QVERIFY(rig.media().asCaller);
        QCOMPARE(rig.media().iceServers.size(), iceServers);
        if (iceServers)
            QCOMPARE(rig.media().iceServers.first().urls, turn->urls);

        // Local candidates go to Bob as they appear.
        rig.media().onCandidate(QStringLiteral("candidate:9 1 UDP 1 127.0.0.1 6000 typ host"), QStringLiteral("0"), 0);
        // Checked without a settle(): a local candidate is passed to the link within the callback
        // itself.
        QCOMPARE(rig.lastSent().signal.kind, Kind::candidate);
        QCOMPARE(rig.lastSent().signal.mline, 0);

        // Bob accepts and answers: active at once, the key shown, my fingerprint sent to him.
        rig.deliver(signalOf(Kind::ringing, id));
        rig.deliver(signalOf(Kind::proceed, id));
        QCOMPARE(name(rig.state().status), name(CallStatus::connecting));
        rig.deliver(signalOf(Kind::answer, id));
        // The caller is active on Bob's answer alone; no connected report has been given here. The
        // callee differs and stays connecting until its media reports connected, as
        // answerWaitsForTheOffer() checks.
        QCOMPARE(name(rig.state().status), name(CallStatus::active));
        QCOMPARE(rig.media().remoteAnswer, sdpWithFingerprint(kBobFingerprintPairs));
        // The key comes from the two fingerprints in the SDPs, mine from my offer and Bob's from
        // his answer, so it exists as soon as the answer is applied. Verification is a separate
        // step and needs Bob's fingerprint signal.
        QCOMPARE(rig.state().safetyKey, callSafetyKey(kMyFingerprint, kBobFingerprint));
        QVERIFY(!rig.state().safetyVerified);
        QCOMPARE(rig.link->fingerprints.size(), 1);
        QCOMPARE(rig.link->fingerprints.first().peer, kBob);
        QCOMPARE(rig.link->fingerprints.first().session, id);
        QCOMPARE(rig.link->fingerprints.first().value, kMyFingerprint);

        // Bob's own fingerprint, end-to-end, matches his SDP: verified.
        IncomingCallSignal fingerprint = incoming(signalOf(Kind::fingerprint, id));
        // Marked as having come end-to-end encrypted. That makes it a second road for the same
        // fingerprint, independent of the SDP it is compared with.
        fingerprint.encrypted = true;
        rig.link->deliver(fingerprint);
        settle();
        QVERIFY(rig.state().safetyVerified);
        // Still one: receiving Bob's fingerprint does not make the session send mine again.
        QCOMPARE(rig.link->fingerprints.size(), 1);
    }

    // A fingerprint that differs from the SDP's leaves the key shown but not verified.
    void foreignFingerprintDoesNotVerify()
    {
        Rig rig;
        rig.activeCallWithBob();
        CallSignal other = signalOf(Kind::fingerprint, *rig.session->sessionId());
        other.value = QStringLiteral("bb23");
        rig.deliver(other);
        QVERIFY(!rig.state().safetyKey.isEmpty());
        QVERIFY(!rig.state().safetyVerified);
    }

    // ---- answering -------------------------------------------------------------------------------

    void answerWaitsForTheOffer_data()
    {
        // Says when and by which road Bob's offer arrives; the test body branches on these words,
        // so a new row needs a branch of its own.
        QTest::addColumn<QString>("offerBy");
        QTest::addColumn<bool>("asksHistory");
        QTest::addColumn<bool>("connects");
        QTest::newRow("offer before the press") << "live-before" << false << true;
        QTest::newRow("offer live 19.9 s after the press") << "live-after" << true << true;
        QTest::newRow("offer in the archive page") << "archive" << true << true;
        QTest::newRow("no offer within 20 s") << "never" << true << false;
    }

    // Rings, presses answer and lets the offer come by the row's road. Three roads end in the same
    // connected call, which the shared checks at the end cover; the row without an offer returns
    // early.
    void answerWaitsForTheOffer()
    {
        QFETCH(QString, offerBy);
        QFETCH(bool, asksHistory);
        QFETCH(bool, connects);
        Rig rig;
        const QString id = QStringLiteral("bob-call");
        // Early candidates: Bob's before his proposal, and a stranger's.
        rig.deliver(signalOf(Kind::candidate, id));
        // Same session id as Bob's candidate but another sender, so only a buffer that remembers
        // who sent what can leave it out later.
        rig.deliver(signalOf(Kind::candidate, id), Arrival{kCarol});
        rig.ringFromBob(id);
        QCOMPARE(rig.sentKinds(), QList<Kind>{Kind::ringing});
        QCOMPARE(rig.lastSent().to, kBob);
        QCOMPARE(rig.lastSent().signal.session, id);
        QVERIFY(rig.state().isIncomingRinging());
        QCOMPARE(rig.state().peer.jid(), kBob);
        QCOMPARE(rig.state().peer.name(), QStringLiteral("bob"));

        const CallSignal offer = signalOf(Kind::offer, id);
        if (offerBy == u"live-before")
            rig.deliver(offer);
        // The page must be filled before the press, because answer() is what makes the session ask
        // the archive.
        if (offerBy == u"archive")
            rig.link->archivePage.append(incoming(offer, Arrival{kBob, kBob, kMe, false, true}));
        rig.answer();
        QCOMPARE(name(rig.state().status), name(CallStatus::connecting));
        // The archive is asked only if no offer is at hand at the press, and then for the
        // conversation with Bob. With the offer already there the list stays empty.
        QCOMPARE(rig.link->historyAsked, asksHistory ? QStringList{kBob} : QStringList{});
        if (offerBy == u"live-after") {
            // The wait is 20 s, so this stops at 19.9 s, just inside it. Only ringing has been
            // sent so far: proceed is held back until the offer is here, so that Bob is not told
            // to go on with a call that cannot be answered.
            rig.clock.advance(CallSession::kOfferWait - std::chrono::milliseconds(100));
            settle();
            QCOMPARE(rig.sentKinds(), QList<Kind>{Kind::ringing});
            rig.deliver(offer);
        }
        if (offerBy == u"never") {
            // Reaching exactly 20 s is enough for the timeout. Bob gets terminate with "failed",
            // and no media was ever created, since it is made only once there is an offer to
            // answer.
            rig.clock.advance(CallSession::kOfferWait);
            settle();
            QCOMPARE(rig.sentKinds(), (QList<Kind>{Kind::ringing, Kind::terminate}));
            QCOMPARE(rig.lastSent().signal.reason, QStringLiteral("failed"));
            QCOMPARE(name(rig.state().status), name(CallStatus::ended));
            QVERIFY(rig.medias.isEmpty());
            return;
        }
        // Reached only by the rows that bring an offer; it catches a row whose expectation
        // disagrees with its road.
        QVERIFY(connects);
        QCOMPARE(rig.sentKinds(), (QList<Kind>{Kind::ringing, Kind::proceed, Kind::answer}));
        QCOMPARE(rig.lastSent().signal.sdp, sdpWithFingerprint(kMyFingerprintPairs));
        QVERIFY(!rig.media().asCaller);
        QCOMPARE(rig.media().remoteOffer, offer.sdp);
        // Only the caller's early candidate reached the media.
        QCOMPARE(rig.media().candidates.size(), 1);
        QCOMPARE(rig.link->fingerprints.size(), 1);
        QVERIFY(!rig.state().safetyKey.isEmpty());
        // The answer is out, but the callee counts as connecting until the media reports a
        // connection.
        QCOMPARE(name(rig.state().status), name(CallStatus::connecting));

        rig.media().onState(PeerConnectionState::connected);
        QCOMPARE(name(rig.state().status), name(CallStatus::active));
        // Nothing was left armed: no offer timeout fires later.
        rig.clock.advance(CallSession::kOfferWait);
        settle();
        QCOMPARE(name(rig.state().status), name(CallStatus::active));
    }

    // The second press comes while the first still waits for an offer. When the offer arrives, one
    // proceed, one answer and one media must result, not a pair of each.
    void answerPressedTwiceAnswersOnce()
    {
        Rig rig;
        rig.ringFromBob();
        rig.session->answer();
        rig.session->answer();
        settle();
        rig.deliver(signalOf(Kind::offer, QStringLiteral("bob-call")));
        QCOMPARE(rig.sentKinds(), (QList<Kind>{Kind::ringing, Kind::proceed, Kind::answer}));
        QCOMPARE(rig.medias.size(), 1);
    }

    // Decline and hang up: what goes to the peer and what the log keeps.
    void userEndsTheCall_data()
    {
        // The outcome follows from who ended the call and when: declining an incoming call logs
        // declined, hanging up before Bob has answered logs canceled. The signal differs too,
        // reject for the first and terminate for the second.
        QTest::addColumn<bool>("incoming");
        QTest::addColumn<bool>("decline");
        QTest::addColumn<Kind>("sent");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<CallOutcome>("outcome");
        QTest::newRow("decline a ringing call") << true << true << Kind::reject << "decline" << CallOutcome::declined;
        QTest::newRow("hang up a ringing outgoing call")
            << false << false << Kind::terminate << "success" << CallOutcome::canceled;
    }

    void userEndsTheCall()
    {
        QFETCH(bool, incoming);
        QFETCH(bool, decline);
        QFETCH(Kind, sent);
        QFETCH(QString, reason);
        QFETCH(CallOutcome, outcome);
        Rig rig;
        if (incoming)
            rig.ringFromBob();
        else
            rig.callBob();
        // Taken before the call ends, because the session drops its id then, which is checked
        // further down.
        const QString id = *rig.session->sessionId();
        if (decline)
            rig.session->decline();
        else
            rig.session->end();
        settle();
        QCOMPARE(rig.lastSent().signal.kind, sent);
        QCOMPARE(rig.lastSent().signal.reason, reason);
        QCOMPARE(rig.lastSent().signal.session, id);
        QCOMPARE(rig.lastSent().to, kBob);
        QCOMPARE(name(lastLog(rig.cubit).outcome), name(outcome));
        QVERIFY(!rig.session->sessionId());
        // A declined call was never answered and so has no media; the outgoing one has, and it
        // must be disposed. The isEmpty() test also keeps media() from reading an empty list.
        QVERIFY(rig.medias.isEmpty() || rig.media().disposed);
    }

    // The rail's demo call is no call of the session: ending it sends nothing.
    void demoCallEndsLocally()
    {
        Rig rig;
        // Goes straight to the controller, so the session never sees a proposal and has no id for
        // this call. That is why answer() leaves it ringing, while decline() still reaches the
        // controller and ends it.
        rig.cubit.simulateIncoming(CallPeer::of(QStringLiteral("demo@example.org"), QStringLiteral("Demo")));
        rig.answer();
        QCOMPARE(name(rig.state().status), name(CallStatus::ringing));
        rig.session->decline();
        QVERIFY(rig.link->sent.isEmpty());
        QCOMPARE(name(rig.state().endReason), name(CallEndReason::declined));
    }

    // ---- who may say what ----------------------------------------------------------------------

    // During a call only the peer is heard; a proposal from anyone else gets "busy".
    void strangersChangeNothing_data()
    {
        // Every row uses the id of the running call, so the sender is the only thing that tells a
        // signal that counts from one that does not. The two rows from Bob show that the same
        // signals do work when the peer sends them.
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("ends");
        QTest::newRow("terminate from a stranger") << Kind::terminate << kCarol << false;
        QTest::newRow("reject from a stranger") << Kind::reject << kCarol << false;
        QTest::newRow("candidate from a stranger") << Kind::candidate << kCarol << false;
        QTest::newRow("answer from a stranger") << Kind::answer << kCarol << false;
        QTest::newRow("terminate from the peer") << Kind::terminate << kBob << true;
        QTest::newRow("reject from the peer") << Kind::reject << kBob << true;
    }

    void strangersChangeNothing()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, from);
        QFETCH(bool, ends);
        Rig rig;
        rig.activeCallWithBob();
        // Copies, not references: comparing the live state with itself would prove nothing.
        const CallState before = rig.state();
        const QStringList candidates = rig.media().candidates;
        const qsizetype sent = rig.link->sent.size();
        rig.deliver(signalOf(kind, *rig.session->sessionId()), Arrival{from});
        // Holds for both kinds of row: a stranger gets no reply, and Bob's terminate or reject is
        // not answered with one of ours.
        QCOMPARE(rig.link->sent.size(), sent);
        if (!ends) {
            QCOMPARE(rig.state(), before);
            QCOMPARE(rig.media().candidates, candidates);
            QVERIFY(!rig.media().disposed);
        } else {
            QCOMPARE(name(rig.state().status), name(CallStatus::ended));
            QVERIFY(rig.media().disposed);
        }
    }

    void proposalDuringACallGetsBusy()
    {
        Rig rig;
        rig.activeCallWithBob();
        const QString id = *rig.session->sessionId();
        const CallState before = rig.state();
        rig.deliver(signalOf(Kind::propose, QStringLiteral("carol-call")), Arrival{kCarol});
        QCOMPARE(rig.lastSent().signal.kind, Kind::reject);
        QCOMPARE(rig.lastSent().signal.reason, QStringLiteral("busy"));
        QCOMPARE(rig.lastSent().to, kCarol);
        // The reject names the call that is up here, not the one Carol proposed.
        QCOMPARE(rig.lastSent().signal.session, id);
        QCOMPARE(rig.state(), before);
        QCOMPARE(rig.session->sessionId(), id);
    }

    // Both call each other at once: each says busy to the other's proposal and ends on the
    // other's reject.
    void glareEndsBothAsDeclined()
    {
        Rig rig;
        rig.callBob();
        // Bob's proposal has a session of its own, so two ids are in play: "uuid-1" for my call
        // and "bob-call" for his.
        rig.deliver(signalOf(Kind::propose, QStringLiteral("bob-call")));
        QCOMPARE(rig.lastSent().signal.kind, Kind::reject);
        QCOMPARE(rig.lastSent().to, kBob);
        QCOMPARE(name(rig.state().direction), name(CallDirection::outgoing));
        // Bob's reject names his own session, just as ours names the call that is up on our side.
        // It ends my call all the same because it comes from the peer.
        rig.deliver(signalOf(Kind::reject, QStringLiteral("bob-call")));
        QCOMPARE(name(rig.state().endReason), name(CallEndReason::declined));
        QCOMPARE(name(lastLog(rig.cubit).outcome), name(CallOutcome::declined));
        // Only my outgoing call is logged; the proposal turned away during it adds no entry.
        QCOMPARE(rig.cubit.log().size(), 1);
    }

    // With nothing to answer it, a proposal is turned away as busy under its own session and
    // logged as such; nothing rings, and its early candidates are not kept for a later call.
    void proposalNothingCanAnswerIsBusy()
    {
        // The candidate comes first so that something is buffered when the proposal is turned
        // away. The first half checks the refusal, the second that nothing of it leaks into a
        // later call.
        Rig rig;
        rig.ringsHere = false;
        CallSignal early = signalOf(Kind::candidate, QStringLiteral("bob-call"));
        early.candidate = QStringLiteral("candidate:1 1 udp 1 127.0.0.1 4000 typ host");
        rig.deliver(early);
        rig.ringFromBob();
        // The reject stands alone: no ringing goes out before it, so Bob never hears that his call
        // rings here.
        QCOMPARE(rig.sentKinds(), (QList<Kind>{Kind::reject}));
        QCOMPARE(rig.lastSent().signal.reason, QStringLiteral("busy"));
        QCOMPARE(rig.lastSent().signal.session, QStringLiteral("bob-call"));
        QCOMPARE(rig.lastSent().to, kBob);
        QCOMPARE(rig.state(), CallState::idle());
        QCOMPARE(rig.cubit.log().size(), 1);
        QCOMPARE(lastLog(rig.cubit).peer.jid(), kBob);
        QCOMPARE(name(lastLog(rig.cubit).direction), name(CallDirection::incoming));
        QCOMPARE(name(lastLog(rig.cubit).outcome), name(CallOutcome::busy));
        QCOMPARE(lastLog(rig.cubit).durationSeconds, 0);

        // Once something can answer, the next proposal rings and the old candidate stays out.
        rig.ringsHere = true;
        // Same caller but a new session id, so a candidate buffered by sender alone would turn up
        // in this call's media.
        rig.ringFromBob(QStringLiteral("bob-again"));
        QVERIFY(rig.state().isIncomingRinging());
        rig.answer();
        rig.deliver(signalOf(Kind::offer, QStringLiteral("bob-again")));
        QVERIFY(rig.media().candidates.isEmpty());
    }

    // Copies of what another own device said: it is the one in the call, except where it ended
    // the ringing here.
    void copiesFromAnotherOwnDevice_data()
    {
        // Proceed and reject settle the call for the whole account, so the ringing here stops. The
        // other kinds concern the other device's own connection and leave this one ringing.
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("ringsOn");
        QTest::newRow("its proceed: it took the call") << Kind::proceed << false;
        QTest::newRow("its reject: it declined") << Kind::reject << false;
        QTest::newRow("its ringing is no news") << Kind::ringing << true;
        QTest::newRow("its answer is not ours") << Kind::answer << true;
        QTest::newRow("its candidate is not ours") << Kind::candidate << true;
    }

    void copiesFromAnotherOwnDevice()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, ringsOn);
        Rig rig;
        rig.ringFromBob();
        // The arrival of a carbon: the conversation is with Bob, the real sender is this account,
        // the recipient is Bob, and the copy flag is set while the archive flag is not.
        rig.deliver(signalOf(kind, QStringLiteral("bob-call")), Arrival{kBob, kMe, kBob, true, false});
        QCOMPARE(rig.state().isIncomingRinging(), ringsOn);
        if (!ringsOn)
            QCOMPARE(name(rig.state().endReason), name(CallEndReason::declined));
        // Ending on a copy sends nothing; the other device has already told Bob, and a reject from
        // here could end the call it just took.
        QCOMPARE(rig.sentKinds(), QList<Kind>{Kind::ringing});
    }

    // The proposal was sent to Bob by another device of this account. Treating it as an incoming
    // call would ring for a call the user is placing elsewhere, and a "busy" would go to Bob.
    void copiedProposalDoesNotRing()
    {
        Rig rig;
        rig.deliver(signalOf(Kind::propose, QStringLiteral("mine")), Arrival{kBob, kMe, kBob, true, false});
        QVERIFY(!rig.state().active);
        QVERIFY(rig.link->sent.isEmpty());
    }

    // ---- the archive -----------------------------------------------------------------------------

    // Archive signals of a call that has not rung yet wait for its proposal, with their real
    // sender: on replay they count only from the peer or from this account to the peer.
    void archivedSignalsCountOnlyFromThePeer_data()
    {
        QTest::addColumn<bool>("buffered");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("ends");
        // Runs the same four senders over both roads, giving eight rows: the terminate either
        // arrives before the proposal and is buffered, or arrives while the call is already
        // ringing. The rule about who counts must not depend on the road.
        for (const bool buffered : {true, false}) {
            const char *road = buffered ? "buffered, " : "current call, ";
            QTest::addRow("%sfrom the peer", road) << buffered << kBob << kBob << true;
            QTest::addRow("%sfrom this account to the peer", road) << buffered << kBob << kMe << true;
            QTest::addRow("%sfrom a stranger", road) << buffered << kCarol << kCarol << false;
            QTest::addRow("%sfrom this account to a stranger", road) << buffered << kCarol << kMe << false;
        }
    }

    void archivedSignalsCountOnlyFromThePeer()
    {
        QFETCH(bool, buffered);
        QFETCH(QString, from);
        QFETCH(QString, sender);
        QFETCH(bool, ends);
        Rig rig;
        const QString id = QStringLiteral("bob-call");
        // The first field names the conversation's other party and the second the real sender.
        // They differ when this account wrote the message: from is then Bob or Carol and the
        // sender is kMe.
        const Arrival fromArchive{from, sender, kMe, false, true};
        if (buffered) {
            rig.deliver(signalOf(Kind::terminate, id), fromArchive);
            QCOMPARE(rig.session->archivedSessionIds(), QStringList{id});
            rig.ringFromBob(id);
            // The proposal takes its session out of the buffer, whether or not the stored signals
            // turned out to count.
            QVERIFY(rig.session->archivedSessionIds().isEmpty());
        } else {
            rig.ringFromBob(id);
            rig.deliver(signalOf(Kind::terminate, id), fromArchive);
        }
        // The two checks together rule out a third state: the call has either ended or is still
        // ringing. An ended one is logged as missed, because nobody here had answered it.
        QCOMPARE(rig.state().isEnded(), ends);
        QCOMPARE(rig.state().isIncomingRinging(), !ends);
        if (ends)
            QCOMPARE(name(lastLog(rig.cubit).outcome), name(CallOutcome::missed));
    }

    // An offer kept from the archive is there when the proposal rings: answering needs no wait.
    void bufferedOfferServesTheAnswer()
    {
        Rig rig;
        const QString id = QStringLiteral("bob-call");
        rig.deliver(signalOf(Kind::offer, id), Arrival{kBob, kBob, kMe, false, true});
        // An old proposal from the archive must not ring, but it must not use up the buffered
        // offer either: the live proposal that follows still needs it.
        rig.deliver(signalOf(Kind::propose, id), Arrival{kBob, kBob, kMe, false, true});
        QVERIFY2(!rig.state().active, "an archived proposal does not ring");
        rig.ringFromBob(id);
        rig.answer();
        // The clock is never advanced here, so both the empty history list and the finished answer
        // show that the offer came from the buffer.
        QVERIFY(rig.link->historyAsked.isEmpty());
        QCOMPARE(rig.sentKinds(), (QList<Kind>{Kind::ringing, Kind::proceed, Kind::answer}));
    }

    void bufferKeepsTheNewestEightSessions()
    {
        Rig rig;
        QStringList ids;
        // Nine sessions for a buffer of eight, so exactly one has to go. The extra candidate for
        // past-1 arrives after past-2; if the last signal decided the age, past-2 would be dropped
        // instead.
        for (int i = 1; i <= 9; ++i) {
            ids.append(QStringLiteral("past-%1").arg(i));
            rig.deliver(signalOf(Kind::offer, ids.last()), Arrival{kBob, kBob, kMe, false, true});
            // A later signal of a stored session does not make it newer.
            if (i == 2)
                rig.deliver(signalOf(Kind::candidate, ids.first()), Arrival{kBob, kBob, kMe, false, true});
        }
        // What remains is past-2 to past-9, oldest first: age is set by a session's first signal.
        QCOMPARE(rig.session->archivedSessionIds(), ids.mid(1));

        // The dropped one's offer is gone: answering its proposal asks the archive again.
        rig.ringFromBob(ids.first());
        rig.answer();
        QCOMPARE(rig.link->historyAsked, QStringList{kBob});
    }

    // ---- the peer connection ---------------------------------------------------------------------

    void connectionLossAndRecovery_data()
    {
        // Milliseconds until the connection is back; -1 means it does not come back, and the test
        // then skips the recovery.
        QTest::addColumn<int>("recoverAfterMs");
        QTest::addColumn<bool>("ends");
        QTest::newRow("back after 5 s") << 5000 << false;
        QTest::newRow("8 s without it") << -1 << true;
    }

    void connectionLossAndRecovery()
    {
        QFETCH(int, recoverAfterMs);
        QFETCH(bool, ends);
        Rig rig;
        rig.activeCallWithBob();
        rig.media().onState(PeerConnectionState::connected);
        rig.media().onState(PeerConnectionState::disconnected);
        QVERIFY(rig.state().reconnecting);
        // The lowered quality shows at once with the loss, before the allowance has run out.
        QCOMPARE(rig.state().quality, 1);
        if (recoverAfterMs >= 0) {
            rig.clock.advance(recoverAfterMs);
            rig.media().onState(PeerConnectionState::connected);
            QVERIFY(!rig.state().reconnecting);
        }
        // In the first row this ends 13 s after the loss, 5 s plus the full 8 s, so a timer left
        // armed by the loss would have fired and ended the call. In the second row it is exactly
        // the 8 s allowed.
        rig.clock.advance(CallSession::kReconnectWait);
        settle();
        QCOMPARE(rig.state().isEnded(), ends);
        if (ends) {
            QCOMPARE(name(rig.state().endReason), name(CallEndReason::ended));
            QVERIFY(rig.media().disposed);
            // With the connection gone, the call ends here without a signal to Bob.
            QVERIFY(!rig.sentKinds().contains(Kind::terminate));
        }
    }

    void mediaFailureEndsWithoutSignal_data()
    {
        QTest::addColumn<PeerConnectionState>("state");
        QTest::newRow("failed") << PeerConnectionState::failed;
        QTest::newRow("closed") << PeerConnectionState::closed;
    }

    void mediaFailureEndsWithoutSignal()
    {
        QFETCH(PeerConnectionState, state);
        Rig rig;
        rig.activeCallWithBob();
        const qsizetype sent = rig.link->sent.size();
        // Unlike disconnected, these two states get no reconnect allowance: the call ends on the
        // report itself, with no clock time passing.
        rig.media().onState(state);
        QCOMPARE(name(rig.state().status), name(CallStatus::ended));
        QCOMPARE(rig.link->sent.size(), sent);
    }

    // Reports of a finished call's media, however late, never reach the next call.
    void lateReportsOfAnOldCallChangeNothing_data()
    {
        QTest::addColumn<QString>("report");
        QTest::newRow("closed") << "closed";
        QTest::newRow("failed") << "failed";
        QTest::newRow("disconnected") << "disconnected";
        QTest::newRow("connected") << "connected";
        QTest::newRow("candidate") << "candidate";
    }

    void lateReportsOfAnOldCallChangeNothing()
    {
        QFETCH(QString, report);
        Rig rig;
        rig.activeCallWithBob();
        // Holding the record keeps its callbacks callable after the session has let go of the
        // media, which is what a late report needs.
        const std::shared_ptr<MediaRecord> old = rig.medias.last();
        rig.session->end();
        // Lets the controller's idle delay after an ended call run out, so the second call starts
        // from idle.
        rig.clock.advance(CallCubit::kIdleDelay);
        settle();
        QVERIFY(old->destroyed);

        rig.callBob();
        QCOMPARE(rig.medias.size(), 2);
        const CallState before = rig.state();
        const qsizetype sent = rig.link->sent.size();
        if (report == u"candidate") {
            old->onCandidate(QStringLiteral("candidate:1 1 UDP 1 127.0.0.1 7000 typ host"), QStringLiteral("0"), 0);
        } else {
            const QMap<QString, PeerConnectionState> states{{"closed", PeerConnectionState::closed},
                                                            {"failed", PeerConnectionState::failed},
                                                            {"disconnected", PeerConnectionState::disconnected},
                                                            {"connected", PeerConnectionState::connected}};
            old->onState(states.value(report));
        }
        settle();
        // A disconnected report of the old call does its harm later, if it arms the reconnect
        // timer against the new call. Advancing by the whole allowance would bring that out.
        rig.clock.advance(CallSession::kReconnectWait);
        settle();
        QCOMPARE(rig.state(), before);
        QCOMPARE(rig.link->sent.size(), sent);
        QVERIFY(!rig.media().disposed);
    }

    void muteAndSpeakerReachTheMedia()
    {
        Rig rig;
        rig.activeCallWithBob();
        // Toggled on the controller, not on the session, which has to notice the change and pass
        // it on. Mute goes on and off again and the speaker goes on, so the media sees true, false
        // for mute and a single true for the speaker. An unrelated change must not repeat a value.
        rig.cubit.toggleMute();
        rig.cubit.toggleSpeaker();
        rig.cubit.toggleMute();
        settle();
        QCOMPARE(rig.media().muted, (QList<bool>{true, false}));
        QCOMPARE(rig.media().speaker, QList<bool>{true});
    }

    // The far side's measured level reaches the session while its call lasts, and drops to 0
    // with the media; a late measure of the old media changes nothing.
    void receivedLevelFollowsTheCallsMedia()
    {
        Rig rig;
        // Set up before the call, so that a level change during placing would be counted too.
        QSignalSpy levels(rig.session.get(), &CallSession::audioLevelChanged);
        rig.activeCallWithBob();
        const std::shared_ptr<MediaRecord> media = rig.medias.last();
        // The session has hooked itself to the media's level reports by the time the call is
        // active.
        QVERIFY(media->onLevel);
        QCOMPARE(rig.session->audioLevel(), 0.0);
        media->onLevel(-10);
        // Levels come in as decibels, where 0 is the loudest, and go out as 0.0 to 1.0: -10 gives
        // 0.8, -120 lies below the range and gives 0.0, and 0 gives 1.0.
        QCOMPARE(rig.session->audioLevel(), 0.8);
        media->onLevel(-120);
        QCOMPARE(rig.session->audioLevel(), 0.0);
        media->onLevel(0);
        QCOMPARE(rig.session->audioLevel(), 1.0);
        rig.session->end();
        QCOMPARE(rig.session->audioLevel(), 0.0);
        media->onLevel(-3);
        QCOMPARE(rig.session->audioLevel(), 0.0);
        // Four changes: 0 to 0.8, to 0, to 1, and to 0 as the call ends. The -3 reported
        // afterwards neither changes the value nor emits.
        QCOMPARE(levels.count(), 4);
    }

    // ---- failures --------------------------------------------------------------------------------

    void failureWhilePlacingOrAnswering_data()
    {
        // Each fault breaks one step of the media's work. The microphone step comes up for both
        // directions; the others belong to the caller or the callee alone.
        QTest::addColumn<MediaFault>("fault");
        QTest::addColumn<bool>("incoming");
        QTest::newRow("microphone, placing") << MediaFault::initialize << false;
        QTest::newRow("offer") << MediaFault::offer << false;
        QTest::newRow("microphone, answering") << MediaFault::initialize << true;
        QTest::newRow("caller's offer refused") << MediaFault::remoteOffer << true;
        QTest::newRow("answer") << MediaFault::answer << true;
    }

    void failureWhilePlacingOrAnswering()
    {
        QFETCH(MediaFault, fault);
        QFETCH(bool, incoming);
        Rig rig;
        rig.fault = fault;
        if (incoming) {
            rig.ringFromBob();
            // Delivered before the press, so answering goes straight on to the media step that is
            // to fail, without the wait for an offer.
            rig.deliver(signalOf(Kind::offer, QStringLiteral("bob-call")));
            rig.answer();
        } else {
            rig.callBob();
        }
        QCOMPARE(rig.lastSent().signal.kind, Kind::terminate);
        QCOMPARE(rig.lastSent().signal.reason, QStringLiteral("failed"));
        QCOMPARE(rig.lastSent().to, kBob);
        // A call whose media or offer fails is never announced: the offer has to be ready before
        // propose goes out. Bob still gets the terminate.
        QVERIFY(!rig.sentKinds().contains(Kind::propose));
        QVERIFY(!rig.sentKinds().contains(Kind::answer));
        QCOMPARE(name(rig.state().status), name(CallStatus::ended));
        settle();
        QVERIFY(rig.media().disposed);
    }

    // A refused answer or candidate stops that signal only.
    void refusedSignalLeavesTheCall()
    {
        Rig rig;
        // Placing works with this fault; it strikes only when Bob's answer is handed to the media.
        // The call then stays connecting where a good answer would have made it active.
        rig.fault = MediaFault::remoteAnswer;
        rig.callBob();
        const QString id = *rig.session->sessionId();
        rig.deliver(signalOf(Kind::proceed, id));
        rig.deliver(signalOf(Kind::answer, id));
        QCOMPARE(name(rig.state().status), name(CallStatus::connecting));
        QVERIFY(!rig.media().disposed);
    }

    // ---- the session's end -----------------------------------------------------------------------

    void disposeEndsACallThatIsUp_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<CallOutcome>("outcome");
        // The outcome depends on how far the call had come, although dispose() sends the same
        // signal in all three rows: terminate with "success", even for an incoming call that was
        // only ringing.
        QTest::newRow("outgoing, ringing") << "outgoing" << CallOutcome::canceled;
        QTest::newRow("incoming, ringing") << "incoming" << CallOutcome::missed;
        QTest::newRow("active") << "active" << CallOutcome::completed;
    }

    void disposeEndsACallThatIsUp()
    {
        QFETCH(QString, call);
        QFETCH(CallOutcome, outcome);
        Rig rig;
        if (call == u"outgoing")
            rig.callBob();
        else if (call == u"incoming")
            rig.ringFromBob();
        else
            rig.activeCallWithBob();
        // Read before dispose(), because ending the call clears it.
        const QString id = *rig.session->sessionId();
        await(rig.session->dispose());
        QCOMPARE(rig.lastSent().signal.kind, Kind::terminate);
        QCOMPARE(rig.lastSent().signal.reason, QStringLiteral("success"));
        QCOMPARE(rig.lastSent().signal.session, id);
        QCOMPARE(name(rig.state().status), name(CallStatus::ended));
        QCOMPARE(name(lastLog(rig.cubit).outcome), name(outcome));
        QVERIFY(rig.medias.isEmpty() || rig.medias.last()->destroyed);

        // The disposed session hears nothing more.
        FakeLink *oldLink = rig.link;
        // The old link is reached through its own pointer, since makeSession() below points
        // rig.link to the new one. It stays valid as long as the old session is kept.
        const qsizetype sent = oldLink->sent.size();
        oldLink->deliver(signalOf(Kind::propose, QStringLiteral("late")), Arrival{kCarol});
        settle();
        QCOMPARE(oldLink->sent.size(), sent);

        // The next account's session, on the same controller, rings for Carol: no "busy".
        std::unique_ptr<CallSession> old = std::exchange(rig.session, rig.makeSession());
        // The clock has not moved, so the controller still holds the ended call. A proposal has to
        // ring over it without waiting for the idle delay.
        rig.deliver(signalOf(Kind::propose, QStringLiteral("carol-call")), Arrival{kCarol});
        QCOMPARE(rig.sentKinds(), QList<Kind>{Kind::ringing});
        QVERIFY(rig.state().isIncomingRinging());
        QCOMPARE(rig.state().peer.jid(), kCarol);

        // The disposed session's media reports late, before and after the session is gone:
        // Carol's call hears none of it.
        if (!rig.medias.isEmpty()) {
            // Still the old session's media: Carol's call only rings, and media is made when a
            // call is answered. The incoming row never had one and skips this part.
            const std::shared_ptr<MediaRecord> oldMedia = rig.medias.last();
            const CallState ringing = rig.state();
            // In the first round the old session is disposed but still exists; in the second it
            // has been destroyed, so a callback that reached into it without checking would touch
            // freed memory.
            for (int round = 0; round < 2; ++round) {
                oldMedia->onState(PeerConnectionState::failed);
                oldMedia->onCandidate(QStringLiteral("candidate:1 1 UDP 1 127.0.0.1 7000 typ host"),
                                      QStringLiteral("0"), 0);
                settle();
                QCOMPARE(rig.state(), ringing);
                QCOMPARE(rig.sentKinds(), QList<Kind>{Kind::ringing});
                // The old session owns oldLink, so the pointer may be read only in the first
                // round.
                if (old)
                    QCOMPARE(oldLink->sent.size(), sent);
                old.reset(); // its link with it
            }
        }
    }

    void disposeWithoutACallSendsNothing()
    {
        Rig rig;
        rig.activeCallWithBob();
        rig.session->end();
        // Counted after end(), so the hang-up's own signal is included. The call is already over,
        // and dispose() must add neither a second terminate nor a second log entry.
        const qsizetype sent = rig.link->sent.size();
        await(rig.session->dispose());
        QCOMPARE(rig.link->sent.size(), sent);
        QCOMPARE(rig.cubit.log().size(), 1);
    }
};

// Runs with a QCoreApplication, so there is an event loop for queued work but no need for a
// display. The .moc include below is required because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestCallSession)
#include "test_call_session.moc"
