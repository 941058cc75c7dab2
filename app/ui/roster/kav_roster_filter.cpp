/*
 * Narrows the conversation list to case-insensitive substring matches on label or JID, in input
 * order; the blank test follows the trim, so a query of spaces returns the whole list.
 */
#include "varnel/ui/roster/kav_roster_filter.h"

#include "varnel/store/jid_helpers.h"

namespace varnel::ui {

QList<ChatSession> matchRosterSessions(const QList<ChatSession> &sessions, const QString &query)
{
    const QString q = query.trimmed().toLower();
    if (q.isEmpty())
        return sessions;
    QList<ChatSession> kept;
    for (const ChatSession &session : sessions) {
        if (displayLabel(session.displayName, session.remoteJid).toLower().contains(q) ||
            session.remoteJid.toLower().contains(q))
            kept.append(session);
    }
    return kept;
}

} // namespace varnel::ui
