#pragma once
// The shell's search over the conversation list: what the roster panel is handed.

#include "varnel/store/chat_session.h"

#include <QList>
#include <QString>

namespace varnel::ui {

// Keeps the sessions whose display label, or else JID, contains the trimmed, lower-cased query,
// in input order; a blank query keeps the list itself, shared rather than copied.
QList<ChatSession> matchRosterSessions(const QList<ChatSession> &sessions, const QString &query);

} // namespace varnel::ui
