#pragma once
// ArchiveSync: history from the server archive. After each session start it catches up on what
// arrived while this device was away, once a day it walks the whole archive, and on request it
// pages one conversation (opening a chat, scrolling back, a call whose offer is not here yet).
//
// A query only asks; the archived messages come back as ordinary message stanzas wrapped in
// archive results, which the inbound parser believes only while their query id is outstanding
// (the IQ id of the page, registered here until its reply). Each query is bracketed on
// archiveSyncing: true when the first of possibly overlapping queries begins, false when the last
// one has ended and the archive write queues have been written.
//
// Where a catch-up starts. The account-wide catch-up cursor (a MamCursor in the side file under
// kCatchUpCursorKey) records what the archive walks have fetched without a hole: its tail is the
// newest server time up to which every archived message has been fetched. A catch-up asks for
// everything since that tail, never since the newest stored message: a live message that arrives
// after the session start but before the catch-up would otherwise move the starting point past
// the stretch the device missed, and that stretch would never be fetched. Once the catch-up of a
// session has completed, live messages are contiguous with it and move the tail on (so the next
// catch-up does not fetch them again); before that they do not. A walk that stops half-way
// (timeout, page limit) still moves the tail to the newest message of its last page, since pages
// are fetched oldest first. A catch-up that failed runs again within the session: what it
// missed would otherwise wait for the next session start.
//
// One catch-up walks at a time. A resumed stream carries on the walk of the session before it
// (its pages come over the new connection), while the resumption starts a catch-up of its own: run
// side by side, the later walk would move each message again, a page behind the other, and a walk
// cut short after the other had finished would leave the messages of one second split between
// them, the older ones after the newer. A catch-up therefore waits for the one before it and then
// starts from where that one got to.
//
// XmppService owns one and feeds it: noteEvent for every parsed inbound event (before the
// dispatcher), sessionEnded when a session is lost or closed, syncHistory once per session start.

#include "sorvo/async/clock.h"
#include "sorvo/async/completion.h"
#include "sorvo/async/turns.h"
#include "varnel/service/archive/archive_queries.h"
#include "varnel/service/xmpp_event.h"

#include "varnel/store/mam_cursor.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace sorvo {
class IQ;
class MAMFin;
class XmlElement;
} // namespace sorvo

namespace varnel {

class ChatDatabase;
class InboundDispatcher;
struct InboundContext;

// What one archive query asks for.
struct ArchiveHistoryRequest {
    std::optional<QString> chatJid{}; // one conversation; none: all
    std::optional<int> maxPages{};    // none: no limit
    std::optional<QString> since{};   // ISO-8601 bounds
    std::optional<QString> until{};
    // The session's catch-up: as its forward walk over every conversation goes, each page handed
    // on is reported (Queues::catchUpReached).
    bool catchUp = false;
};

class ArchiveSync : public QObject {
    Q_OBJECT

public:
    static constexpr int kPageSize = 50;
    static constexpr std::chrono::milliseconds kPageTimeout{8000};
    static constexpr std::chrono::milliseconds kDeferredGlobalDelay{30000};
    static constexpr std::chrono::milliseconds kReconcileDelay{45000};
    static constexpr qint64 kReconcileAgeMs = 86400000;
    static constexpr int kDrainRounds = 30;
    // Saving the live tail waits for a quiet moment; a lost save only means a longer catch-up.
    static constexpr std::chrono::milliseconds kLiveTailSaveDelay{5000};
    // A catch-up that failed (a page timed out, the send failed) runs again in the same session,
    // after 15 s, then twice as long after each further failure, at most 2 min.
    static constexpr std::chrono::milliseconds kCatchUpRetryDelay{15000};
    static constexpr std::chrono::milliseconds kCatchUpRetryMaxDelay{120000};
    // A message the server delivers live but late (with a delay stamp: held while a session
    // died, or stored offline) takes its place when it comes, which can be after newer ones.
    // This long after such messages stop coming, their conversations are read again from the
    // archive from the earliest stamp, and the archive's order puts every copy in place. A read
    // that fails (the stream ended, a page timed out) is kept for the next session's catch-up.
    static constexpr std::chrono::milliseconds kDelayedPlaceDelay{2000};
    // Not a JID (no JID starts with "@"), so no conversation's cursor can take its place.
    static inline const QString kCatchUpCursorKey = QStringLiteral("@catch-up");

    // What the sync needs of the connection.
    struct Link {
        // The library client exists and its session is ready.
        std::function<bool()> sessionReady;
        // Sends the IQ request and gives its "result" or "error" reply; throws on timeout or a
        // lost connection.
        std::function<QCoro::Task<std::shared_ptr<sorvo::IQ>>(std::shared_ptr<sorvo::IQ> request,
                                                              std::chrono::milliseconds timeout)>
            sendIq;
    };

    // The archive write queues of the inbound side.
    struct Queues {
        // Joins the running archive batch write, or starts one.
        std::function<QCoro::Task<>()> flushPersist;
        // No queued archived message or reaction and no batch write running.
        std::function<bool()> persistIdle;
        // No live persistence step queued or running, and the wait for that.
        std::function<bool()> chainsIdle;
        std::function<QCoro::Task<>()> waitChains;
        std::function<QCoro::Task<>()> flushReceipts;
        std::function<QCoro::Task<>()> warmReceiptSkipCaches;
        std::function<void()> clearReceiptSkipCaches;
        // The results that came since the last call go on to be stored. Results may be held
        // until then so that the next page's query leaves first, and the server works on it
        // while they are stored; called after each page's query has left and once a query ends.
        std::function<void()> handOnResults;
        // The catch-up's walk has handed on every result up to this place in the archive's
        // order: its time (ms), and among results of that time the arrival number.
        std::function<void(qint64 ms, qint64 arrivalSeq)> catchUpReached;
        // Batch writes of archived traffic that failed so far.
        std::function<quint64()> persistFailures;
    };
    // The queues of the dispatcher and its archive batcher.
    static Queues queuesOf(InboundDispatcher &dispatcher);

    using HistoryRequest = ArchiveHistoryRequest;

    ArchiveSync(ChatDatabase &db, sorvo::Clock &clock, QString ownBareJid, OutstandingArchiveQueries &queries,
                Link link, Queues queues, QObject *parent = nullptr);
    ~ArchiveSync() override;

    // True when the archive said it is complete for this query, when no query was made (no
    // session, a conversation marked deleted) or when the server answered with an error; false
    // when paging stopped for another reason (page limit, no cursor). A timeout or send failure
    // is passed on after the bracket is closed.
    QCoro::Task<bool> requestHistory(HistoryRequest request = {});
    // The catch-up after a session start, once the one under way has ended; logs its errors and never throws.
    QCoro::Task<> syncHistory();
    // One page of the conversation's history; errors are swallowed.
    QCoro::Task<> refreshCallHistory(QString jid);

    void setActiveConversation(std::optional<QString> jid);
    std::optional<QString> activeConversation() const { return activeConversation_; }
    // Whether a person can see the open conversation (the views say; without views, yes).
    void setConversationInSight(bool inSight) { conversationInSight_ = inSight; }
    // The open conversation while it can be seen: what arrives in it is read at once, marked
    // displayed to its sender and counts as no unread message. None otherwise.
    std::optional<QString> conversationInSight() const
    {
        return conversationInSight_ ? activeConversation_ : std::nullopt;
    }
    // A wiped conversation is no longer open.
    void clearActiveConversationIf(const QString &peer);

    // True while a query with a lower time bound runs (archived unread messages count).
    bool countUnread() const { return unreadCountingQueries_ > 0; }
    int depth() const { return depth_; }
    bool fullReconcileScheduled() const { return fullReconcileScheduled_; }
    // The lower bound of the waiting global catch-up; empty: the whole archive.
    std::optional<QString> deferredGlobalSince() const { return deferredGlobalSince_; }
    bool caughtUp() const { return caughtUp_; }
    // The delay of the pending retry of a failed catch-up.
    std::optional<std::chrono::milliseconds> catchUpRetryDelay() const;

    // The arrival sequence number of a received message stanza (arrival_counter.h), taken in the
    // order stanzas arrive. The archive result of a query of ours takes its place in archive
    // order: asked with flip-page, the server sends every page newest first, so a walk that pages
    // back puts each result before all stored so far, and a page of a forward walk fills a block
    // of its own, after the pages before it, from its end. Anything else comes after all.
    qint64 arrivalSeqFor(const sorvo::XmlElement &stanza, const InboundContext &context);

    // Every parsed inbound event: archived ones before they are dispatched, to tell the catch-up
    // how far its pages reached; live messages once stored, to move the cursor on once this
    // session is caught up.
    void noteEvent(const XmppEvent &event);
    // While held, live messages do not move the cursor: one of them waits for room to be stored.
    void holdLiveTail(bool held);
    // An archived stanza could not be stored (the encrypted road's queue write failed).
    void archiveWriteFailed() { ++writeFailures_; }
    // Writes of archived traffic that failed so far, the batcher's included.
    quint64 writeFailures() const;
    // The session was lost or closed: until the next catch-up completes, live messages may sit
    // after a hole.
    void sessionEnded();
    // A session started and its catch-up is on its way: late live messages (a server's offline
    // store delivers thousands at once) wait for it, since its forward pages put every copy they
    // cover in place; only those it did not cover are read again.
    void sessionStarted();
    // The session's catch-up step is over, whether or not it walked the archive.
    void catchUpStepEnded() { catchUpWalked(false, std::nullopt, std::nullopt); }

    // Received messages may still move to their places: a query runs, a catch-up is under way or
    // due, or late live messages are about to be read again from the archive.
    bool placing() const;

    // The catch-up cursor as stored, with the live tail not yet saved folded in.
    QCoro::Task<MamCursor> catchUpCursor();

    // UTC, milliseconds, trailing "Z".
    static QString isoUtc(qint64 ms);

signals:
    void archiveSyncing(bool syncing);

private:
    struct Walk;

    void beginSync();
    QCoro::Task<> endSync();
    // Hands the results on once the query just sent has left (the transport writes in a later
    // turn), or at once.
    void handOnResultsSoon();
    void handOnResults();
    QCoro::Task<> drainPersistQueue();
    void notePage(Walk &walk, const sorvo::MAMFin &fin);
    QCoro::Task<> recordWalk(const Walk &walk, bool complete);
    void markCaughtUp(quint64 generation);
    void scheduleCatchUpRetry(quint64 generation);
    void scheduleDeferredGlobal(QString since);
    QCoro::Task<> runDeferredGlobal();
    QCoro::Task<> deferredGlobalWalk();
    // The body of syncHistory, once it has the walk turn.
    QCoro::Task<> catchUp();
    QCoro::Task<bool> flushReceiptsAndPrune();
    QCoro::Task<> runFullReconcile();
    QCoro::Task<> saveLiveTail();

    ChatDatabase &db_;
    sorvo::Clock &clock_;
    QString ownBareJid_;
    OutstandingArchiveQueries &queries_;
    Link link_;
    Queues queues_;

    int depth_ = 0;
    int unreadCountingQueries_ = 0;
    std::optional<QString> activeConversation_;
    bool conversationInSight_ = true;
    std::optional<QString> deferredGlobalSince_;
    std::unique_ptr<sorvo::Timer> deferredGlobalTimer_;
    bool fullReconcileScheduled_ = false;
    std::unique_ptr<sorvo::Timer> reconcileTimer_;

    // The pages in flight, by query id: which way their walk goes, and for a forward page the
    // block of arrival numbers it fills and how many results took one.
    struct PageOrder {
        bool newestFirst = false;
        qint64 base = 0;
        int taken = 0;
    };
    QHash<QString, PageOrder> pageOrder_;

    // Server times of archived items seen while queries run, by archive id.
    QHash<QString, qint64> archivedTimes_;
    std::unique_ptr<sorvo::Timer> handOnTimer_;
    // How far the running catch-up's pages reach (time, arrival number), to report with their
    // results.
    std::optional<std::pair<qint64, qint64>> catchUpReach_;
    bool caughtUp_ = false;
    // A live message waits for room to be stored: the live tail stays where it is.
    bool liveTailHeld_ = false;
    quint64 writeFailures_ = 0;
    quint64 sessionGeneration_ = 0;
    std::optional<qint64> liveTail_;
    std::unique_ptr<sorvo::Timer> liveTailTimer_;
    // Conversations with late live messages, by the earliest stamp seen; one leaves only once
    // read again from there (or walked over by a catch-up).
    QHash<QString, qint64> delayedSince_;
    // The read again on its way per conversation, where it started, and whether a late message
    // came while it ran.
    struct DelayedRead {
        quint64 id = 0;
        qint64 since = 0;
        bool lateMeanwhile = false;
    };
    QHash<QString, DelayedRead> delayedReading_;
    quint64 delayedReads_ = 0;
    std::unique_ptr<sorvo::Timer> delayedPlaceTimer_;
    bool catchUpPending_ = false;
    void noteDelayedLive(const sorvo::XmlElement &stanza);
    void noteArchivedTime(const sorvo::XmlElement &stanza);
    void placeDelayed();
    QCoro::Task<> readDelayedAgain(QString chat, qint64 sinceMs, quint64 id);
    // The catch-up's walk from sinceMs (none: the archive's start) over chat (none: all) ended
    // or failed: what it covered is in place, the rest is read again.
    void catchUpWalked(bool covered, std::optional<qint64> sinceMs, std::optional<QString> chat);
    std::unique_ptr<sorvo::Timer> catchUpRetryTimer_;
    int catchUpFailures_ = 0; // in this session
    // Runs the walk once it has the turn, and hands the turn on however the walk ends.
    QCoro::Task<> walkInTurn(QCoro::Task<> (ArchiveSync::*walk)());
    // The turn of the catch-up walks (syncHistory, the deferred global one), one at a time.
    sorvo::TurnQueue walkTurns_;
    std::optional<std::chrono::milliseconds> catchUpRetryDelay_;
};

} // namespace varnel
