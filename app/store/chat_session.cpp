#include "varnel/store/chat_session.h"

#include <QHash>
#include <algorithm>

namespace varnel {

QString rosterPreviewForMessage(const ChatMessage &message)
{
    const QString text = message.body.trimmed();
    if (!text.isEmpty())
        return text;
    if (!message.attachment.url || message.attachment.url->isEmpty())
        return QString(QLatin1String(""));
    const QString mime = message.attachment.mime.value_or(QString());
    if (mime.startsWith(QLatin1String("audio/")))
        return QStringLiteral("Voice message");
    if (mime.startsWith(QLatin1String("image/")))
        return QStringLiteral("Photo");
    if (mime.startsWith(QLatin1String("video/")))
        return QStringLiteral("Video");
    return QStringLiteral("Attachment");
}

bool applyPreviewFields(ChatSession &session, const ChatMessage *newest)
{
    const QString preview = newest ? rosterPreviewForMessage(*newest) : QString(QLatin1String(""));
    const bool fromMe = newest && newest->isOutgoing;
    const bool forwarded = newest && newest->forwardFromName.has_value();
    const QStringList reactions = newest ? reactionSummaryForMessage(*newest) : QStringList();
    bool changed = false;
    if (session.lastMessage != preview) {
        session.lastMessage = preview;
        changed = true;
    }
    if (session.lastMessageFromMe != fromMe) {
        session.lastMessageFromMe = fromMe;
        changed = true;
    }
    if (session.lastMessageForwarded != forwarded) {
        session.lastMessageForwarded = forwarded;
        changed = true;
    }
    if (session.lastMessageReactions != reactions) {
        session.lastMessageReactions = reactions;
        changed = true;
    }
    return changed;
}

int compareRosterSessions(const ChatSession &a, const ChatSession &b)
{
    if (a.isOnline != b.isOnline)
        return a.isOnline ? -1 : 1;
    if (a.lastActivityAt != b.lastActivityAt)
        return a.lastActivityAt > b.lastActivityAt ? -1 : 1;
    return 0;
}

namespace {

// The own conversation at most once and only first, the rest in roster order: a list the sort
// would give back unchanged, so it is shared instead of copied (the bloc hands the own chat
// first, and the store gives the others newest first).
bool inRosterOrder(const QList<ChatSession> &sessions, const std::optional<QString> &ownJid)
{
    const qsizetype first = ownJid && sessions.first().remoteJid == *ownJid ? 1 : 0;
    for (qsizetype i = first; i < sessions.size(); ++i) {
        if (ownJid && sessions.at(i).remoteJid == *ownJid)
            return false;
        if (i > first && compareRosterSessions(sessions.at(i - 1), sessions.at(i)) > 0)
            return false;
    }
    return true;
}

} // namespace

QList<ChatSession> sortRosterSessions(const QList<ChatSession> &sessions, const std::optional<QString> &ownJid)
{
    if (sessions.isEmpty() || inRosterOrder(sessions, ownJid))
        return sessions;
    std::optional<ChatSession> own;
    QList<ChatSession> others;
    others.reserve(sessions.size());
    for (const ChatSession &s : sessions) {
        if (ownJid && s.remoteJid == *ownJid) {
            if (!own)
                own = s;
            continue;
        }
        others.append(s);
    }
    if (others.size() <= 1 && !own)
        return sessions;
    std::stable_sort(others.begin(), others.end(),
                     [](const ChatSession &a, const ChatSession &b) { return compareRosterSessions(a, b) < 0; });
    if (!own)
        return others;
    others.prepend(*own);
    return others;
}

SessionMergePlan planSessionDedupe(const QList<ChatSession> &rowsInIdOrder)
{
    SessionMergePlan plan;
    QHash<QString, QList<ChatSession>> groups;
    QStringList order;
    for (const ChatSession &row : rowsInIdOrder) {
        const QString &jid = row.remoteJid;
        if (!jid.contains(QLatin1Char('@')) || jid.contains(QLatin1Char('/'))) {
            plan.deleteIds.append(row.id);
            if (!plan.purgeMessagesOf.contains(jid))
                plan.purgeMessagesOf.append(jid);
            continue;
        }
        auto it = groups.find(jid);
        if (it == groups.end()) {
            order.append(jid);
            groups.insert(jid, {row});
        } else {
            it->append(row);
        }
    }
    for (const QString &jid : order) {
        QList<ChatSession> group = groups.value(jid);
        if (group.size() < 2)
            continue;
        std::stable_sort(group.begin(), group.end(), [](const ChatSession &a, const ChatSession &b) {
            return a.lastActivityAt > b.lastActivityAt;
        });
        ChatSession kept = group.first();
        qint64 unread = kept.unreadCount;
        for (qsizetype i = 1; i < group.size(); ++i) {
            const ChatSession &other = group[i];
            unread = clampUnread(unread + other.unreadCount);
            if (!kept.displayName && other.displayName)
                kept.displayName = other.displayName;
            if (other.isOnline)
                kept.isOnline = true;
            plan.deleteIds.append(other.id);
        }
        kept.unreadCount = unread;
        plan.rewrite.append(kept);
    }
    return plan;
}

} // namespace varnel
