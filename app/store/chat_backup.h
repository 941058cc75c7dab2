#pragma once
// The chat backup: a JSON text (version 3) with an account's readable messages and its
// conversation list, written by the store and merged back into a store on another device. The
// encryption layer seals and carries it; the store never encrypts or sends it.

#include "varnel/store/chat_message.h"
#include "varnel/store/chat_session.h"

#include <QByteArray>
#include <QList>
#include <QSet>

#include <functional>

namespace varnel {

class ArrivalCounter;
class SqliteDb;

inline constexpr int kBackupVersion = 3;

// The compact JSON text: {"v":3,"rows":[...],"sessions":[...]}, members in their fixed order.
QByteArray writeBackupJson(const QList<ChatMessage> &rows, const QList<ChatSession> &sessions);
// The same with the rows handed one at a time: `eachRow` calls its argument for every row in
// order, so a long history is never held as rows beside its text. `expectedRows` sizes the text.
using BackupRowSource = std::function<void(const std::function<void(const ChatMessage &)> &)>;
QByteArray writeBackupJson(const BackupRowSource &eachRow, qsizetype expectedRows, const QList<ChatSession> &sessions);

// A parsed backup: rows as new records (bare chat JIDs, imported defaults) and the carried fields
// of each conversation (bare remoteJid; unread count clamped to 0..9999).
struct ChatBackup {
    QList<ChatMessage> rows;
    QList<ChatSession> sessions;
};
// Throws StoreException (Kind::Format) for text that is not a backup or holds a member of the
// wrong type; nothing is half-read.
ChatBackup parseBackupJson(const QByteArray &text);

// Merges a parsed backup inside one write transaction and returns the number of message rows
// written. Stored readable rows are never overwritten; conversations in `deleted` take no session
// object; the rows written take their arrival numbers from `arrivals`.
int mergeBackup(SqliteDb &db, const ChatBackup &backup, const QSet<QString> &deleted, ArrivalCounter &arrivals);

} // namespace varnel
