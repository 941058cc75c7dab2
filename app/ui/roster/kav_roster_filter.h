#pragma once
// The shell's search over the conversation list: what the roster panel is handed.

#include "varnel/store/chat_session.h"

#include <QList>
#include <QString>

#include <optional>

namespace varnel::ui {

// Keeps the sessions whose display label, or else JID, contains the trimmed, lower-cased query
// (all of them for a blank query), in input order, then sorts them own chat first, online
// first, newest first.
QList<ChatSession> filterRosterSessions(const QList<ChatSession> &sessions, const QString &query,
                                        const std::optional<QString> &pinnedJid);

} // namespace varnel::ui
