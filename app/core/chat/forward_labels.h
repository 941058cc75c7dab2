#pragma once
// Who a message came from and which chat it was forwarded out of, as the forward road names
// them and the message row reads them back. Pure functions; any thread.

#include "varnel/store/chat_message.h"

#include <QString>

#include <optional>

namespace varnel {

// "you" for an own message; in a group the sender's label from its JID; else the peer's name.
QString incomingSenderLabel(const QString &peerName, bool isGroupChat, const ChatMessage &message);
// The chat a forwarded copy names as its origin: only a group's, and only when it is not just
// the sender's own name again (compared trimmed and lower-cased).
std::optional<QString> forwardFromChatLabel(const QString &senderLabel, bool isGroupChat, const QString &chatLabel);

} // namespace varnel
