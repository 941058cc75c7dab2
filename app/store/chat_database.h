#pragma once
// ChatDatabase: the per-account local store and the only gateway to an account's stored data.
//
// Threads: the object lives on the main thread. Writes run on the store's writer thread with its
// own SQLite connection (WAL), one job at a time; jobs that queue up during a commit share the
// next one, each in its own savepoint. A write's coroutine completes on the main thread after
// the commit, right after collectionsChanged() has told the live views what changed. Reads run
// synchronously on the main thread's own connection and see every completed write; the in-chat
// search, long on a long history, runs on a background reader of its own. The side file
// is read and changed on the main thread and written to disk in the background.
//
// After close() has begun every database write completes at once without effect; reads work
// until close() has finished and then throw StoreException (Kind::Closed). close() finishes once
// the side file's writes in flight are on disk. Side-file operations keep working after close.
//
// Tear-down: the destructor runs the writes already requested and hands their results to their
// callers, without close(). From its first line on no coroutine of the store comes back into
// the object: one resumed later (a side-file write in flight) finishes on its own copies or
// stops. Callers that hold the store by reference go first (the service before its store).
//
// GCC 12 destroys a capturing lambda twice when it appears inside a co_await expression
// ("co_await f([x] { ... })"). Bind such a task to a variable first and co_await the variable.

#include "varnel/store/arrival_counter.h"
#include "varnel/store/chat_message.h"
#include "varnel/store/chat_session.h"
#include "varnel/store/e2e_records.h"
#include "varnel/store/inbound_ciphertext.h"
#include "varnel/store/link_preview.h"
#include "varnel/store/live_query.h"
#include "varnel/store/mam_cursor.h"
#include "varnel/store/side_file.h"
#include "varnel/store/store_schema.h"

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace varnel {

class SqliteDb;
class StoreReader;
class StoreWriter;

// One presence update of a conversation, as the messaging service reads it off a stanza.
struct SessionPresence {
    bool online = false;
    bool clear = false; // the status extensions ask to clear the stored status
    std::optional<QString> show{};
    std::optional<QString> standardId{};
    std::optional<QString> statusText{};
    bool xstatusBirthday = false;
    std::optional<QString> xstatusDesc{};
    std::optional<QString> xstatusId{};
};

// The stretch of a chat around one point in time (a search hit): up to 36 newer, 16 at the
// time and 24 older visible messages, newest first by timestamp.
struct MessagesAround {
    QList<ChatMessage> messages;
    bool olderExhausted = false; // fewer than 24 older messages are stored locally

    bool operator==(const MessagesAround &) const = default;
};

struct ChatDatabaseOptions {
    // Where "now" comes from (read on the main thread; it outlives the store). Null: the system clock.
    sorvo::Clock *clock = nullptr;
    // How long close() waits for running writes before it abandons them.
    std::chrono::milliseconds closeWaitLimit{2000};
};

struct UpsertOptions {
    bool archiveIngest = false; // the message came from a server archive query
    // The message is another copy of a stored one (an archive result, a re-sent copy) and its
    // stamp and number (arrivalSeq) only offer a place: the stored row moves only as the place
    // rule of ChatMessage says (chat_message.h), never because this copy was merged last.
    bool archivePlace = false;
};

class ChatDatabase : public QObject {
    Q_OBJECT
public:
    using Options = ChatDatabaseOptions;

    // How long messages must rest before the texts written meanwhile join the search index.
    static constexpr std::chrono::milliseconds kTextFoldQuiet{1000};

    // The database file in `dir` is `name` + kFileExtension; the side file `name` + "_ui.json".
    static inline const QString kFileExtension = QStringLiteral(".db");

    static QCoro::Task<std::unique_ptr<ChatDatabase>> open(QString dir, QString name, Options options = {});
    ~ChatDatabase() override;

    const QString &dir() const { return dir_; }
    const QString &name() const { return name_; }
    QString databasePath() const;
    QString sideFilePath() const { return side_.path(); }
    bool isNew() const { return isNew_; }
    bool isClosed() const { return closed_; }
    int activeWriteTxns() const { return activeWriteTxns_; }
    // The last database write found no room (a full disk) and was rolled back; false again from
    // the next write that commits.
    bool storageFull() const { return storageFull_; }

    QCoro::Task<> close();
    // A write of nothing lasting that still needs room on the disk: it fails while the disk is
    // full and, once it goes through, clears storageFull().
    QCoro::Task<> probeRoom();

    // ---- link previews -------------------------------------------------------------------------
    QCoro::Task<> putLinkPreview(LinkPreviewData preview);
    QCoro::Task<std::optional<LinkPreviewData>> getLinkPreview(QString url);
    QCoro::Task<QList<LinkPreviewData>> getAllLinkPreviews();

    // ---- messages ------------------------------------------------------------------------------
    // The arrival sequence (arrival_counter.h): the service takes a message's number as its stanza
    // arrives and hands it on in ChatMessage::arrivalSeq; a row stored without one gets the next.
    ArrivalCounter &arrivals() { return *arrivals_; }
    // Stores the message, replacing the stored row of the same message, and keeps the
    // conversation's preview current. Returns the record as stored (bare chat JID, order time,
    // row id, carried-over reactions); a dropped message comes back with id 0.
    QCoro::Task<ChatMessage> upsertMessage(ChatMessage message, UpsertOptions options = {});
    // Stores a page of archived messages in one write and updates each touched conversation once;
    // archived rows may bring back a deleted conversation only with content newer than the
    // deletion.
    QCoro::Task<> upsertArchiveBatch(QList<ArchiveUpsert> batch);
    // The first row (lowest row id) over all conversations that carries the id. Only for ids
    // this account made itself: anything a received stanza names goes through the lookups below.
    QCoro::Task<std::optional<ChatMessage>> getByLocalId(QString localId);
    QCoro::Task<std::optional<ChatMessage>> getByStanzaId(QString stanzaId);
    // The same inside one conversation (reduced to its bare JID) and, when asked, one direction.
    // Ids are unique per sender only, so a peer's id may name another conversation's message;
    // these never see it. An empty id finds nothing.
    QCoro::Task<std::optional<ChatMessage>> getByLocalIdInChat(QString chatJid, QString localId,
                                                               MessageDirection direction = MessageDirection::Any);
    QCoro::Task<std::optional<ChatMessage>> getByStanzaIdInChat(QString chatJid, QString stanzaId,
                                                                MessageDirection direction = MessageDirection::Any);
    // Every row of one conversation that carries `localId` as its own id or `stanzaId` as the
    // server's, lowest row id first: the lookups above for both ids of a message in one read.
    QCoro::Task<QList<ChatMessage>> getByIdsInChat(QString chatJid, QString localId, QString stanzaId);
    // The ids among these that a message of any conversation carries, as its own id or the
    // server's. Read in the writer's order, after every write queued before it, on the writer's
    // connection: its cache outlives the commits, where a read on this thread after a commit
    // reads every page it needs afresh. None when the store is closed or the read failed.
    QCoro::Task<std::optional<QSet<QString>>> idsCarried(QStringList ids);
    QCoro::Task<> updateMessageReactions(ChatMessage message);
    // The reactor's set of reactions on the stored message, made at `stamp` (ms since the epoch),
    // unless a set of the reactor made later is stored (ChatMessage::applyReactorReactions). The
    // message as stored after, or none when nothing changed or it is not stored.
    QCoro::Task<std::optional<ChatMessage>> applyReactorReactions(ChatMessage message, QString reactor,
                                                                  QStringList emojis, qint64 stamp);
    // Visible messages of the chat, newest first in canonical order.
    QCoro::Task<QList<ChatMessage>> getMessages(QString chatJid, int limit);
    // The newest kWatchedMessages visible messages of the chat, live. `newest`: what
    // getMessages(chatJid, n) with n >= kWatchedMessages returned in this turn of the event loop,
    // which the watch starts from instead of reading the same rows again (the change signal of
    // any write committed since is still to come, and reaches the watch).
    static constexpr int kWatchedMessages = 40;
    std::unique_ptr<LiveQuery<QList<ChatMessage>>> watchMessages(QString chatJid,
                                                                 const QList<ChatMessage> *newest = nullptr);
    // The delivery status of each of the chat's own messages among `localIds`, live: the
    // server's acknowledgement, a failure, a receipt or a marker changes a mark wherever the row
    // stands in the chat, also far behind the newest rows that watchMessages follows.
    // `localIds` may change under it: a change is read at the next commit. It starts from
    // `current`, the marks as last read, without reading.
    std::unique_ptr<LiveQuery<QHash<QString, int>>>
    watchOwnDelivery(QString chatJid, std::shared_ptr<const QStringList> localIds, QHash<QString, int> current);
    // The rows among `localIds` of the chat that were retracted or edited, live: a retraction or
    // a correction reaches a row wherever it stands in the chat, also far behind the newest rows
    // that watchMessages follows (and a retraction takes a row out of those, where only its
    // absence would tell). `localIds` may change under it: a change is read at the next commit,
    // or at once with refreshSoon().
    // `current`: what the query answers now, as the caller just read it; none: it is read here.
    std::unique_ptr<LiveQuery<QList<ChatMessage>>>
    watchAltered(QString chatJid, std::shared_ptr<const QStringList> localIds,
                 std::optional<QList<ChatMessage>> current = std::nullopt);
    // Paging and the jump to a point in time; visible messages only, newest first. Both time
    // bounds of getMessagesBetween and the bound of getMessagesBefore are exclusive.
    QCoro::Task<QList<ChatMessage>> getMessagesBefore(QString chatJid, qint64 beforeMs, int limit);
    QCoro::Task<QList<ChatMessage>> getMessagesBetween(QString chatJid, qint64 afterMs, qint64 beforeMs);
    QCoro::Task<MessagesAround> messagesAround(QString chatJid, qint64 atMs);
    // The `limit` visible messages right before or right after a message in canonical order
    // (time, then arrival sequence), newest first: paging from a window's edge, where rows that share
    // the edge's time are neither skipped nor repeated.
    QCoro::Task<QList<ChatMessage>> getMessagesOlderThan(QString chatJid, qint64 ts, qint64 arrivalSeq, int limit);
    QCoro::Task<QList<ChatMessage>> getMessagesNewerThan(QString chatJid, qint64 ts, qint64 arrivalSeq, int limit);
    // In-chat search over text and forwarded text, case-insensitive; at most 40, newest first in
    // canonical order. It runs on the store's background reader, never on this thread: a long
    // history takes a moment to search, and the window stays free meanwhile. After close() has
    // finished it throws StoreException (Kind::Closed); a search the store's end cuts short
    // finds nothing.
    QCoro::Task<QList<ChatMessage>> searchChatMessages(QString chatJid, QString query);
    // Chats with a visible message whose text, forwarded text or attachment URL holds the query.
    QCoro::Task<QStringList> chatJidsMatchingQuery(QString query);
    QCoro::Task<std::optional<qint64>> oldestTimestamp(QString chatJid);
    // Visible messages; with `untilMs`, those at or before it (the part of a chat an older page
    // from the archive adds to, read through the index without counting the whole chat).
    QCoro::Task<qint64> messageCount(QString chatJid, std::optional<qint64> untilMs = std::nullopt);
    // Newest stored time over all chats, retracted rows included; confirmedOnly skips previews
    // that came with a push notification.
    QCoro::Task<std::optional<qint64>> globalLatestTimestamp(bool confirmedOnly = false);
    QCoro::Task<bool> hasAnyMessages();

    // ---- outgoing delivery and read state ------------------------------------------------------
    QCoro::Task<QList<ChatMessage>> getSendingMessages();
    // The chat's first outgoing row that never got a stanza id and carries exactly this text.
    QCoro::Task<std::optional<ChatMessage>> findPendingOutgoing(QString chatJid, QString body);
    QCoro::Task<QList<ChatMessage>> getFailedOutgoingForPeer(QString peerJid);
    QCoro::Task<bool> hasOutboundPendingForPeer(QString peerJid);
    // Raises the chat's outgoing rows at or before the time to "displayed" (failed rows stay
    // failed); returns how many changed.
    QCoro::Task<int> markOutgoingReadThrough(QString chatJid, qint64 throughMs);
    // Local and stanza ids of outgoing rows at or above the delivery level.
    QCoro::Task<QSet<QString>> outgoingReceiptIdsAtOrAbove(int level);
    QCoro::Task<> markIncomingRead(QString chatJid, std::optional<qint64> throughMs = std::nullopt);
    QCoro::Task<QList<ChatMessage>> unreadIncoming(QString chatJid, std::optional<qint64> throughMs = std::nullopt);
    QCoro::Task<std::optional<qint64>> latestTimestamp(QString chatJid, bool confirmedOnly = false);

    // ---- backup --------------------------------------------------------------------------------
    // The chat backup text of all conversations and readable messages (only the newest `limit`
    // messages when given).
    QCoro::Task<QString> exportBackupJson(std::optional<int> limit = std::nullopt);
    // The same text as UTF-8, as it is sealed: a long history's is tens of megabytes, twice that as
    // a QString.
    QCoro::Task<QByteArray> exportBackupUtf8(std::optional<int> limit = std::nullopt);
    // Merges a backup in one write; returns the number of message rows written. Throws
    // StoreException (Kind::Format) for a malformed document, writing nothing.
    QCoro::Task<int> importBackupJson(QString json);
    // The same for the text in UTF-8, read on the writer's thread: a long history's takes the
    // better part of a second to read.
    QCoro::Task<int> importBackupUtf8(QByteArray json);

    // ---- deletion and archive cursors ----------------------------------------------------------
    // Removes the chat's messages, its conversation row and its archive cursor; the deleted
    // marker stays.
    QCoro::Task<> deleteChat(QString jid);
    // Removes conversation rows that came back for chats marked deleted.
    QCoro::Task<> pruneTombstonedSessions();
    QCoro::Task<MamCursor> getMamCursor(QString jid);
    QCoro::Task<> setMamCursor(QString jid, MamCursor cursor);
    QCoro::Task<> clearMamCursor(QString jid);

    // ---- encryption records --------------------------------------------------------------------
    // The saves make the record's JID bare and keep the row of the record they replace.
    QCoro::Task<> saveDeviceIdentity(DeviceIdentity identity);
    QCoro::Task<std::optional<DeviceIdentity>> getDeviceIdentity(QString jid);
    QCoro::Task<> saveAccountIdentity(AccountIdentity identity);
    QCoro::Task<std::optional<AccountIdentity>> getAccountIdentity(QString jid);
    // Replaces the account's device list: listed devices are written with the caller's values,
    // stored ones that are not listed stay as inactive, duplicate rows of one device go. The
    // queued rows of a device that becomes active count as never attempted again.
    QCoro::Task<> savePeerDevices(QString jid, QList<PeerDevice> devices);
    QCoro::Task<QList<PeerDevice>> getPeerDevices(QString jid);
    // Served from memory after the first read of an account; any committed change of the
    // devices (a new list, a trust change, a removal) drops what memory holds.
    QCoro::Task<QList<PeerDevice>> getActivePeerDevices(QString jid);
    QCoro::Task<> clearPeerDevices(QString jid);
    // A stored row of the same session with a higher version stays (OlmSession::version); so do
    // the session writes of the commits below.
    QCoro::Task<> saveOlmSession(OlmSession session);
    // Least recently used first; sessions never used first of all.
    QCoro::Task<QList<OlmSession>> getAllOlmSessions();

    // ---- inbound ciphertext queue --------------------------------------------------------------
    // False when the key is already queued (pending or processed) or the store is closed.
    // `fromArchive`: the row is an archive result, whose stamp and place are the server's; a
    // copy of it still pending (taken live) moves to them, so the archive's order holds.
    QCoro::Task<bool> enqueueInboundCiphertext(InboundCiphertext row, bool fromArchive = false);
    // What enqueueUnlessStored did: the stored message found (and nothing queued), or whether
    // the row was queued as enqueueInboundCiphertext says.
    struct InboundEnqueued {
        std::optional<ChatMessage> stored;
        bool queued = false;
    };
    // In one write: the first message carrying `localId` as its own id (lowest row id) when
    // `isCopy` says it is the row's message, else the row queued as enqueueInboundCiphertext
    // queues it. `isCopy` runs on the writer's thread. An empty `localId` finds nothing.
    QCoro::Task<InboundEnqueued> enqueueUnlessStored(InboundCiphertext row, bool fromArchive, QString localId,
                                                     std::function<bool(const ChatMessage &)> isCopy);
    // At most 40 pending rows, by the number of failed attempts (none first), then in server
    // order. Rows named in `skipping` (the drain's own, whose commits are still on their way)
    // are passed over, and the page goes on past them.
    QCoro::Task<QList<InboundCiphertext>> getPendingInbound(QList<qint64> skipping = {});
    QCoro::Task<> markInboundFailed(qint64 id, QString reason);
    QCoro::Task<> markInboundProcessed(qint64 id);
    // Each commit is one write: the message, session, conversation and processed mark land
    // together or not at all.
    QCoro::Task<> commitPlaceholder(qint64 id, ChatMessage placeholder);
    QCoro::Task<> commitDecryptedInbound(qint64 id, ChatMessage message, OlmSession session);
    QCoro::Task<> commitSessionOnly(qint64 id, OlmSession session);
    QCoro::Task<> repairInboundProcessed();
    // Deletes processed rows older than 30 days; returns how many.
    QCoro::Task<int> pruneProcessedInbound();

    // ---- conversations -------------------------------------------------------------------------
    QCoro::Task<std::optional<ChatSession>> getSession(QString jid);
    QCoro::Task<> upsertSession(ChatSession session);
    QCoro::Task<> bumpSessionActivity(QString jid, qint64 timestamp, qint64 unreadDelta = 0);
    QCoro::Task<> refreshSessionUnread(QString jid);
    QCoro::Task<> setSessionRead(QString jid);
    QCoro::Task<qint64> unreadTotal(QString excludeJid);
    QCoro::Task<> setSessionPresence(QString jid, SessionPresence presence);
    QCoro::Task<> setSessionMood(QString jid, std::optional<QString> mood, std::optional<QString> moodText);
    QCoro::Task<> setSessionState(QString jid, std::optional<QString> chatState);
    QCoro::Task<> clearStaleComposing();
    QCoro::Task<QList<ChatSession>> getAllSessions();
    std::unique_ptr<LiveQuery<QList<ChatSession>>> watchSessions();
    QCoro::Task<> cleanupSessions(QString ownBareJid);
    QCoro::Task<> dedupeSessions();

    // ---- side file -----------------------------------------------------------------------------
    QCoro::Task<std::optional<QString>> lastActiveChat();
    // Kept in memory at once; the file follows after the current step, one write for a burst of
    // changes. close() and the destructor write a change still waiting. Completes at once.
    QCoro::Task<> setLastActiveChat(std::optional<QString> jid);
    QCoro::Task<std::optional<qint64>> lastFullMamSyncAt();
    QCoro::Task<> setLastFullMamSyncAt(qint64 ms);
    QCoro::Task<> markConversationDeleted(QString jid, qint64 at, std::optional<qint64> revision);
    QCoro::Task<> clearConversationDeleted(QString jid);
    QCoro::Task<std::optional<DeletedConversationMarker>> getConversationDeleted(QString jid);
    QCoro::Task<bool> isConversationDeleted(QString jid);
    QCoro::Task<QSet<QString>> deletedConversationPeers();
    QCoro::Task<> noteFreshConversationTraffic(QString jid, qint64 messageMs);
    QCoro::Task<bool> shouldDropDeletedConversationMessage(QString jid, qint64 messageMs);
    QCoro::Task<bool> shouldApplyServerDeletion(QString jid, qint64 at, qint64 rev);
    QCoro::Task<> clearLocalDeletionsExcept(QSet<QString> keep);

signals:
    // After a commit, with the collections it changed.
    void collectionsChanged(varnel::Collections changed);
    // Running writes have all finished.
    void writesIdle();
    // close() has finished; reads fail from here on.
    void closed();
    // storageFull() changed.
    void storageFullChanged(bool full);

private:
    ChatDatabase(QString dir, QString name, Options options);
    void openConnections();
    qint64 now() const;
    // The main thread's read connection; throws once the store is closed.
    SqliteDb &reader() const;
    void finishWrite();
    void noteWriteOutcome(const std::exception_ptr &error);
    // The queue repair and then, when it succeeded, the prune; started by open, awaited by nobody.
    QCoro::Task<> maintainInboundQueue();
    // Folds the message texts still waiting for the search index once no message was written
    // for kTextFoldQuiet: the writes themselves fold only many rows at a time.
    void foldTextsWhenQuiet();
    std::unique_ptr<sorvo::Timer> textFoldTimer_;

    // Runs body(SqliteDb &) as one write job on the writer thread and yields its result; after
    // close has begun it returns a default value without running. Defined in
    // chat_database_p.h.
    template <typename Body> auto writeTxn(Body body) -> QCoro::Task<std::invoke_result_t<Body &, SqliteDb &>>;
    // Runs body(SqliteDb &) on the background reader and yields its result; throws
    // StoreException (Kind::Closed) once close() has finished. A read the store's end cuts short
    // yields a default value. Defined in chat_database_p.h.
    template <typename Body> auto backgroundRead(Body body) -> QCoro::Task<std::invoke_result_t<Body &, SqliteDb &>>;

    QString dir_;
    QString name_;
    Options options_;
    SideFile side_;
    // The last active chat as last set, once set; `lastActiveUnsaved_` while the file lags it.
    std::optional<std::optional<QString>> lastActive_;
    bool lastActiveUnsaved_ = false;
    bool lastActiveFlushing_ = false;
    QCoro::Task<> flushLastActiveLater();
    void writeLastActiveNow();
    bool isNew_ = false;
    bool closed_ = false;
    bool finished_ = false;
    // This store holds its file's place among the open ones.
    bool registered_ = false;
    int activeWriteTxns_ = 0;
    bool storageFull_ = false;
    std::optional<QCoro::Task<>> inboundMaintenance_;
    // Active devices per account as last read; the drain asks for them for every row.
    QHash<QString, QList<PeerDevice>> activeDevices_;
    std::unique_ptr<SqliteDb> reader_;
    // The searches' reader, off this thread.
    std::unique_ptr<StoreReader> searcher_;
    std::shared_ptr<ArrivalCounter> arrivals_;
    std::unique_ptr<StoreWriter> writer_;
    // Ends first in the destructor, which still resumes the writes it delivers: a QPointer
    // would only turn false after the members are gone.
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel
