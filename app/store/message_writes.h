#pragma once
// The steps of a message write that run inside a write transaction, shared by every writer of
// messages: finding the stored row an incoming record replaces, carrying its reactions over, and
// keeping the conversation's summary of its newest message current.

#include "varnel/store/arrival_counter.h"
#include "varnel/store/chat_message.h"
#include "varnel/store/chat_session.h"

#include <QList>
#include <optional>

namespace varnel {

class SqliteDb;

// The stored row that `incoming` replaces: a row of the same conversation that carries one of its
// two ids (the sender's local id or the wire stanza id), and for an incoming record one from the
// same sender. Rows of other conversations or senders never match, so nobody can overwrite a
// message by guessing its id.
std::optional<ChatMessage> resolveExistingMessage(SqliteDb &db, const ChatMessage &incoming);

// The incoming record overwrites the stored row: it takes its row id, its arrival sequence and,
// for an own message a peer has read, the "displayed" mark. `copyPlace`: the incoming record is
// another copy of the stored message (an archive result, a re-sent copy, an echo), and its stamp
// and number only offer a place: the row keeps its own unless the place rule of ChatMessage
// (chat_message.h) moves it, whichever copy is merged last. `putMessage` then moves the row.
void takeStoredRow(ChatMessage &incoming, const ChatMessage &stored, bool copyPlace = false);

// Writes the message (MessageTable::put), and moves a stored row whose place the message changed.
void putMessage(SqliteDb &db, ChatMessage &message, const std::optional<ChatMessage> &stored, ArrivalCounter &arrivals);

// The incoming record takes the stored reactions when it has none of its own.
void carryStoredReactions(ChatMessage &incoming, const ChatMessage &stored);

// Stores the prepared entries of an archive batch (chat JIDs bare, order times set, deleted
// markers already applied) and then updates each touched conversation once.
void ingestArchiveBatch(SqliteDb &db, QList<ArchiveUpsert> entries, ArrivalCounter &arrivals);

// Brings one conversation up to date after messages of it were written: the unread sum is
// added once (clamped to 0..9999), and the preview is refreshed only when `latestTs` may be the
// newest message. Creates the conversation when there is none and it would show something.
void touchArchiveSession(SqliteDb &db, const QString &chatJid, qint64 latestTs, qint64 unreadSum);

// Sets the preview fields and the activity time of the chat's conversation from its newest
// visible message, creating the conversation when there is none and the preview is not empty.
// The activity time only moves forward, except when `written` is the newest message, retracted:
// the time goes back to the newest message that remains, so the time beside the preview is the
// previewed message's (also when the server's stamp moved messages back after their arrival).
void touchSessionAfterMessage(SqliteDb &db, const ChatMessage &written);

// Brings one conversation's name and preview in line with its stored messages; true when the
// row changed (the caller writes it).
bool refreshSessionPreview(SqliteDb &db, ChatSession &session);

// Brings every conversation's name and preview in line with its messages, as a store written by
// an older version may have left them (a JID as name, a retracted photo still shown). Run once,
// when such a store is first opened: every write since keeps them current.
void refreshAllSessionPreviews(SqliteDb &db);

} // namespace varnel
