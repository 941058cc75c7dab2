#pragma once
// Typed access to the store's tables: each function maps records to rows and back and runs on
// whichever connection it is given (the reader on the main thread, or the writer inside a write
// transaction). All SQL of the collections lives behind these functions.

#include "varnel/store/arrival_counter.h"
#include "varnel/store/chat_message.h"
#include "varnel/store/chat_session.h"
#include "varnel/store/e2e_records.h"
#include "varnel/store/inbound_ciphertext.h"
#include "varnel/store/link_preview.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <functional>
#include <optional>

namespace varnel {

class SqliteDb;

// Lists of texts are stored as JSON arrays (reaction entries hold NUL characters).
QString encodeTextList(const QStringList &list);
QStringList decodeTextList(const QString &json);

namespace MessageTable {

// Inserts the record (id 0) and sets its id, or overwrites the row with its id. A new row takes
// the record's arrival sequence, or the next one when it has none; an overwritten row keeps its
// own (the caller copies it into the record when it needs it).
void put(SqliteDb &db, ChatMessage &message, ArrivalCounter &arrivals);
// The lowest and highest arrival sequence stored, messages and queued ciphertexts together.
struct ArrivalSeqRange {
    qint64 lowest = 0;
    qint64 highest = 0;
};
ArrivalSeqRange arrivalSeqRange(SqliteDb &db);
// Moves a stored row to another place among the rows of its time (an archive page's).
void setArrivalSeq(SqliteDb &db, qint64 id, qint64 arrivalSeq);
// Rows of one chat that carry either id as their localId or stanzaId, in row-id order. Empty ids
// match nothing.
QList<ChatMessage> byEitherIdInChat(SqliteDb &db, const QString &chatJid, const QString &localId,
                                    const std::optional<QString> &stanzaId);
// The ids among these that some row of any chat carries as its localId or stanzaId.
QSet<QString> idsCarried(SqliteDb &db, const QStringList &ids);
// First row over all chats, lowest row id first.
std::optional<ChatMessage> firstByLocalId(SqliteDb &db, const QString &localId);
std::optional<ChatMessage> firstByStanzaId(SqliteDb &db, const QString &stanzaId);
// The chat's newest message that is not retracted, in canonical order.
std::optional<ChatMessage> newestVisible(SqliteDb &db, const QString &chatJid);
// The same message with only what a conversation preview needs: timestamp, localId, body,
// attachment URL and type, direction, forward name and reactions.
std::optional<ChatMessage> newestVisiblePreview(SqliteDb &db, const QString &chatJid);
bool chatHasMessages(SqliteDb &db, const QString &chatJid);
// The chat's visible messages, newest first in canonical order, at most `limit`.
QList<ChatMessage> newestVisiblePage(SqliteDb &db, const QString &chatJid, int limit);
qint64 countUnreadIncoming(SqliteDb &db, const QString &chatJid);
void deleteChat(SqliteDb &db, const QString &chatJid);

// Text fields that the searches look into.
enum class TextField { Body, ForwardBody, AttachmentUrl };

// Visible (not retracted) messages of a chat; "Desc" lists are newest first in canonical order.
QList<ChatMessage> visibleBefore(SqliteDb &db, const QString &chatJid, qint64 beforeMs, int limit);
QList<ChatMessage> visibleBetween(SqliteDb &db, const QString &chatJid, qint64 afterMs, qint64 beforeMs);
QList<ChatMessage> visibleAfterAsc(SqliteDb &db, const QString &chatJid, qint64 afterMs, int limit);
// Pages next to a message, by its place in canonical order (time, then arrival sequence), so
// rows that share a time with the edge are neither skipped nor repeated. Both newest first.
QList<ChatMessage> visibleOlderThan(SqliteDb &db, const QString &chatJid, qint64 ts, qint64 arrivalSeq, int limit);
QList<ChatMessage> visibleNewerThan(SqliteDb &db, const QString &chatJid, qint64 ts, qint64 arrivalSeq, int limit);
// Rows at exactly that time, in row order.
QList<ChatMessage> visibleAt(SqliteDb &db, const QString &chatJid, qint64 atMs, int limit);
// How a search finds its rows: through the trigram index of the folded texts (a needle of fewer
// than three letters still reads every row) or by reading every row. Both give the same rows.
enum class TextLookup { Indexed, Scan };
// The chat's visible messages whose text or forwarded text holds `needle` (case-insensitive
// substring), newest first in canonical order, at most `limit`. Indexed, a needle that names few
// enough rows of the index reads only those; otherwise the chat is read newest first until
// `limit` are found.
QList<ChatMessage> visibleContaining(SqliteDb &db, const QString &chatJid, const QString &needle, int limit,
                                     TextLookup lookup = TextLookup::Indexed);
// The chats of visible rows holding `needle` in one of `fields`, each once: those of the first
// field's hits first, then of the next field's, each in row order.
QStringList chatsContaining(SqliteDb &db, const QString &needle, const QList<TextField> &fields,
                            TextLookup lookup = TextLookup::Indexed);
std::optional<qint64> oldestVisibleTimestamp(SqliteDb &db, const QString &chatJid);
qint64 countVisible(SqliteDb &db, const QString &chatJid, std::optional<qint64> untilMs = std::nullopt);
// Newest row of one chat (or of all when none), retracted rows included; with confirmedOnly
// push previews do not count.
std::optional<qint64> latestTimestamp(SqliteDb &db, const std::optional<QString> &chatJid, bool confirmedOnly);
bool hasAny(SqliteDb &db);

// Outgoing rows of all chats whose status lies in [minStatus, maxStatus], in row order.
QList<ChatMessage> outgoingWithStatus(SqliteDb &db, int minStatus, int maxStatus);
// Whether an own message to this peer is still sending or has failed.
bool hasOutboxPendingFor(SqliteDb &db, const QString &bareJid);
std::optional<ChatMessage> firstPendingOutgoing(SqliteDb &db, const QString &chatJid, const QString &body);
// Ids of the chat's outgoing rows below "displayed" at or before the time.
QList<qint64> outgoingReadable(SqliteDb &db, const QString &chatJid, qint64 throughMs);
// Raises one row to "displayed" unless it is there or failed already; true when it changed.
bool raiseToDisplayed(SqliteDb &db, qint64 id);
QSet<QString> outgoingIdsAtOrAbove(SqliteDb &db, int level);
// The delivery status of each of the chat's outgoing rows among these local ids. The main thread
// runs it and alteredAmong after every commit while a chat is open, so both read only the rows
// asked for, however long the chat (their statements are here for plan checks).
extern const char *const kOutgoingStatusesSql;
extern const char *const kAlteredAmongWhere;
QHash<QString, int> outgoingStatuses(SqliteDb &db, const QString &chatJid, const QStringList &localIds);
// The chat's rows among these local ids that were retracted or edited.
QList<ChatMessage> alteredAmong(SqliteDb &db, const QString &chatJid, const QStringList &localIds);
QList<ChatMessage> unreadIncoming(SqliteDb &db, const QString &chatJid, std::optional<qint64> throughMs);
void markRead(SqliteDb &db, qint64 id);
// Every message whose decryptState is "ok", in row order, one at a time: a whole history as a
// list would be hundreds of megabytes.
void forEachReadableById(SqliteDb &db, const std::function<void(const ChatMessage &)> &visit);
qint64 countReadable(SqliteDb &db);
// The newest `limit` readable messages, oldest of them first (equal times in row order).
QList<ChatMessage> newestReadable(SqliteDb &db, int limit);
// The chat's first row (lowest row id) that carries exactly the id and has the direction.
std::optional<ChatMessage> byChatAndLocalId(SqliteDb &db, const QString &chatJid, const QString &localId,
                                            MessageDirection direction = MessageDirection::Any);
std::optional<ChatMessage> byChatAndStanzaId(SqliteDb &db, const QString &chatJid, const QString &stanzaId,
                                             MessageDirection direction = MessageDirection::Any);

} // namespace MessageTable

namespace SessionTable {

void put(SqliteDb &db, ChatSession &session);
// Writes only the activity time and the four preview fields of a stored row.
void updatePreview(SqliteDb &db, const ChatSession &session);
std::optional<ChatSession> byJid(SqliteDb &db, const QString &remoteJid);
// Newest activity first; equal times in row-id order.
QList<ChatSession> allByActivity(SqliteDb &db);
QList<ChatSession> allById(SqliteDb &db);
QList<ChatSession> withChatState(SqliteDb &db, const QString &state);
QList<ChatSession> withResourcePart(SqliteDb &db);
void remove(SqliteDb &db, qint64 id);

} // namespace SessionTable

namespace LinkPreviewTable {

void put(SqliteDb &db, LinkPreviewCache &record);
std::optional<LinkPreviewCache> byUrl(SqliteDb &db, const QString &url);
QList<LinkPreviewCache> fetchedAfter(SqliteDb &db, qint64 cutoffMs);

} // namespace LinkPreviewTable

// ---- encryption records (store_tables_e2e.cpp) -------------------------------------------------

namespace DeviceIdentityTable {
// Writes the record over its id, or inserts it; a stored record of the same jid goes away.
void put(SqliteDb &db, DeviceIdentity &record);
std::optional<DeviceIdentity> byJid(SqliteDb &db, const QString &jid);
} // namespace DeviceIdentityTable

namespace AccountIdentityTable {
void put(SqliteDb &db, AccountIdentity &record);
std::optional<AccountIdentity> byJid(SqliteDb &db, const QString &bareJid);
} // namespace AccountIdentityTable

namespace PeerDeviceTable {
void put(SqliteDb &db, PeerDevice &record);
// In row order when byDevice is false, else by deviceId (then row id).
QList<PeerDevice> ofAccount(SqliteDb &db, const QString &bareJid, bool byDevice, bool activeOnly = false);
void remove(SqliteDb &db, qint64 id);
void removeAccount(SqliteDb &db, const QString &bareJid);
} // namespace PeerDeviceTable

namespace OlmSessionTable {
// A stored session of the same sessionId goes away (the index replaces).
void put(SqliteDb &db, OlmSession &record);
// Stores the record unless the stored row of its sessionId has a higher version; false when the
// stored row stays.
bool putUnlessOlder(SqliteDb &db, OlmSession &record);
std::optional<OlmSession> bySessionId(SqliteDb &db, const QString &sessionId);
QList<OlmSession> all(SqliteDb &db);
} // namespace OlmSessionTable

namespace InboundTable {
void insert(SqliteDb &db, InboundCiphertext &row);
void put(SqliteDb &db, const InboundCiphertext &row);
std::optional<InboundCiphertext> byId(SqliteDb &db, qint64 id);
// Where the row stands in the server's order, read without its ciphertext.
struct Place {
    qint64 serverOrder = 0;
    qint64 arrivalSeq = 0;
    bool settled = false;
};
std::optional<Place> placeOf(SqliteDb &db, qint64 id);
// Marks the row processed and drops its failure and its ciphertext, so that only its key stays
// to recognise a repeat; nothing when there is no such row.
void markProcessed(SqliteDb &db, qint64 id);
std::optional<InboundCiphertext> byDedupeKey(SqliteDb &db, const QString &key);
// Pending rows with serverOrder above -1: never attempted ones first, then those that failed
// before, each group in the server's order (its time, then the arrival sequence); at most
// `limit`. Rows named in `skipping` are passed over as if they were not there.
QList<InboundCiphertext> pending(SqliteDb &db, int limit, const QList<qint64> &skipping = {});
// The pending rows of one sender device count as never attempted again; returns how many.
int retryDevice(SqliteDb &db, const QString &fromJid, qint64 deviceId);
// Gives rows stored without a processed value an explicit false; returns how many.
int repairProcessed(SqliteDb &db);
// Deletes processed rows whose serverOrder is below the cutoff; returns how many.
int pruneProcessedBefore(SqliteDb &db, qint64 cutoffMs);
} // namespace InboundTable

} // namespace varnel
