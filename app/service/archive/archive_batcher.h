#pragma once
// Batched writes of archive traffic. An archive query can bring thousands of messages, reactions,
// receipts and markers within seconds; storing them one by one would mean one store commit and one
// list refresh each. Archived messages and reactions are collected and written together, one
// store transaction per round (40 entries, or whatever arrives within 16 ms of the first), with
// the reactions of a round collapsed to the newest set of each reactor on each message. Archived
// receipts and markers wait for a quiet period of 120 ms and are then applied once per message
// id and kind.
//
// The batcher knows nothing of how a message is prepared or a receipt applied: the inbound
// dispatcher hands it those steps. Everything runs on the main thread.

#include "sorvo/async/completion.h"
#include "varnel/service/xmpp_event.h"

#include "varnel/store/chat_message.h"

#include "sorvo/async/guard.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class ChatDatabase;

class ArchiveBatcher {
public:
    static constexpr int kBatchSize = 40;
    static constexpr std::chrono::milliseconds kPersistDelay{16};
    static constexpr std::chrono::milliseconds kReceiptQuiet{120};

    struct Steps {
        // The stored form of an archived message, or none when it changes nothing.
        std::function<QCoro::Task<std::optional<ArchiveUpsert>>(XmppEvent event, bool incrementUnread,
                                                                bool inBackgroundSync)>
            prepare;
        // True when the set was taken (a later one of the reactor may be stored already).
        std::function<QCoro::Task<bool>(XmppEvent event)> applyReactions;
        // A delivered receipt or displayed marker; true when a stored message changed.
        std::function<QCoro::Task<bool>(XmppEvent event)> applyReceipt;
        // After a round is stored, for each message event it took (link-preview prefetch).
        std::function<void(const XmppEvent &event)> afterStored;
        // The collapsed reaction events that were taken, once applied.
        std::function<void(const XmppEvent &event)> broadcast;
        // The service's flags at the moment an entry is queued.
        std::function<bool()> countUnread;
        std::function<bool()> inBackgroundSync;
    };

    ArchiveBatcher(ChatDatabase &db, sorvo::Clock &clock, Steps steps);
    ~ArchiveBatcher();
    ArchiveBatcher(const ArchiveBatcher &) = delete;
    ArchiveBatcher &operator=(const ArchiveBatcher &) = delete;

    void queuePersist(XmppEvent event);
    void queueReaction(XmppEvent event);
    void queueReceipt(XmppEvent event);

    // Joins the running batch write, or starts one; ends when that write has ended and passes
    // its error on.
    QCoro::Task<> flushPersist();
    // Applies the queued receipts and markers; ends once every receipt flush that was running
    // (the timer's, or another caller's) has ended too.
    QCoro::Task<> flushReceipts();

    // No queued message or reaction and no batch write running.
    bool persistIdle() const;
    int queuedMessages() const { return int(persistQueue_.size()); }
    int queuedReactions() const { return int(reactionQueue_.size()); }
    int queuedReceipts() const { return int(receiptQueue_.size()); }
    bool persistTimerPending() const;
    // Batch writes that failed so far (their entries are gone; the archive still has them).
    quint64 failedFlushes() const { return failedFlushes_; }
    bool receiptTimerPending() const;

    // Receipt skip caches, alive only during the catch-up runs that warm them.
    QCoro::Task<> warmReceiptSkipCaches();
    void clearReceiptSkipCaches();
    bool shouldSkipReceipt(const XmppEvent &event) const;
    void rememberReceiptId(const QString &id, XmppEventType kind);

    // One event per message and reactor: the newest by server time, the later one on a tie or
    // when either lacks a time; in the order the keys first appeared.
    static QList<XmppEvent> collapseReactions(const QList<XmppEvent> &events);

private:
    struct Queued {
        XmppEvent event;
        bool incrementUnread = false;
        bool inBackgroundSync = false;
    };

    void afterQueued(qsizetype queueSize);
    QCoro::Task<> runFlush();
    QCoro::Task<> flushBody();
    void finishFlush(std::exception_ptr error);
    QCoro::Task<> applyReceipts(QList<XmppEvent> taken);

    ChatDatabase &db_;
    Steps steps_;
    QList<Queued> persistQueue_;
    QList<XmppEvent> reactionQueue_;
    QList<XmppEvent> receiptQueue_;
    std::unique_ptr<sorvo::Timer> persistTimer_;
    std::unique_ptr<sorvo::Timer> receiptTimer_;
    bool flushing_ = false;
    quint64 failedFlushes_ = 0;
    QList<std::shared_ptr<sorvo::Completion<std::exception_ptr>>> flushWaiters_;
    int receiptFlushes_ = 0;
    QList<std::shared_ptr<sorvo::Completion<bool>>> receiptWaiters_;
    std::optional<QSet<QString>> skipDelivered_;
    std::optional<QSet<QString>> skipDisplayed_;
    sorvo::LifetimeToken lifetime_;
};

// Lets the event loop run before the caller goes on.
QCoro::Task<> yieldToEventLoop();

} // namespace varnel
