#pragma once
// ChatSession: one conversation row as the roster shows it, and the pure functions around it:
// the preview text of a message, the roster order, and the merge of duplicate rows.

#include "varnel/store/chat_message.h"
#include "varnel/store/optional_text.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <optional>

namespace varnel {

inline constexpr int kMaxUnread = 9999;
inline qint64 clampUnread(qint64 n)
{
    return std::clamp<qint64>(n, 0, kMaxUnread);
}

// The texts a conversation may lack are OptionalText: std::optional's interface, a QString's size.
struct ChatSession {
    qint64 id = 0; // 0 until the store assigns one
    QString remoteJid{};
    OptionalText displayName{};
    OptionalText groupSubject{};
    OptionalText avatarUrl{};
    qint64 lastActivityAt = 0;
    bool isOnline = false;
    OptionalText chatState{};
    OptionalText mood{};
    OptionalText moodText{};
    OptionalText standardId{};
    OptionalText show{};
    OptionalText statusText{};
    OptionalText xstatusId{};
    bool xstatusBirthday = false;
    OptionalText xstatusDesc{};
    qint64 unreadCount = 0;
    bool isMuted = false;
    bool isPinned = false;
    OptionalText lastMessage{};
    bool lastMessageFromMe = false;
    bool lastMessageForwarded = false;
    QStringList lastMessageReactions{};

    bool operator==(const ChatSession &) const = default;
    QString toString() const { return QStringLiteral("ChatSession(") + remoteJid + QLatin1Char(')'); }
};

// The chat-state word stored while the peer types.
inline const QString kComposing = QStringLiteral("composing");

// What the roster shows for a message: its trimmed text, else the kind of its attachment
// ("Voice message", "Photo", "Video", "Attachment"), else "".
QString rosterPreviewForMessage(const ChatMessage &message);

// The four preview fields of a conversation taken from its newest visible message (or cleared
// when there is none). Returns true when any of them changed.
bool applyPreviewFields(ChatSession &session, const ChatMessage *newest);

// Online first, then the more recent activity first; 0 for equal keys.
int compareRosterSessions(const ChatSession &a, const ChatSession &b);
// The own conversation first (when `ownJid` names one), then the others in roster order.
QList<ChatSession> sortRosterSessions(const QList<ChatSession> &sessions, const std::optional<QString> &ownJid);

// The merge of rows that share one remote JID. Rows are given in id order; the result names the
// rows to delete and the rows to rewrite.
struct SessionMergePlan {
    QList<qint64> deleteIds;
    QList<ChatSession> rewrite;
    QStringList purgeMessagesOf; // chats whose rows were malformed: their messages go too
    bool isEmpty() const { return deleteIds.isEmpty() && rewrite.isEmpty(); }
};
SessionMergePlan planSessionDedupe(const QList<ChatSession> &rowsInIdOrder);

} // namespace varnel
