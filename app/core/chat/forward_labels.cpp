/*
 * Chooses labels by case; the own-message test comes before the group test, so an own message in a
 * group is still "you".
 */
#include "varnel/core/chat/forward_labels.h"

#include "varnel/store/jid_helpers.h"

namespace varnel {

QString incomingSenderLabel(const QString &peerName, bool isGroupChat, const ChatMessage &message)
{
    if (message.isOutgoing)
        return QStringLiteral("you");
    if (isGroupChat)
        return displayLabel(std::nullopt, message.fromJid);
    return peerName;
}

std::optional<QString> forwardFromChatLabel(const QString &senderLabel, bool isGroupChat, const QString &chatLabel)
{
    // In a group, " Team " against "team" gives none; otherwise chatLabel is returned untrimmed.
    if (isGroupChat && senderLabel.trimmed().toLower() != chatLabel.trimmed().toLower())
        return chatLabel;
    return std::nullopt;
}

} // namespace varnel
