/*
 * Builds the next state from the current one and compares two states. copyWith() copies the
 * current value, then passes each field with its counterpart in the change through a take()
 * overload, where an empty optional or a null pointer means "not given". Since neither can also
 * mean "set to none", the clear flags are applied afterwards. Comparison sends the lists and
 * message targets through sameShared(), so a shared pointer settles it quickly and contents decide
 * otherwise.
 */
#include "varnel/core/chat/chat_state.h"

namespace varnel {

namespace {

// Null equals only null: a null list and an empty list object count as different.
template <typename T> bool sameShared(const std::shared_ptr<const T> &a, const std::shared_ptr<const T> &b)
{
    // This also settles the case of two nulls, so the next test meets at most one.
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    return *a == *b;
}

// For plain fields. With an optional field T would have to be both the optional and its content,
// so deduction fails here and the overload below is taken.
template <typename T> void take(T &field, const std::optional<T> &given)
{
    if (given)
        field = *given;
}

template <typename T> void take(std::optional<T> &field, const std::optional<T> &given)
{
    if (given)
        field = given;
}

// Null means unchanged, so emptying a list takes a non-null empty one, such as emptyMessageList().
template <typename T> void take(std::shared_ptr<const T> &field, const std::shared_ptr<const T> &given)
{
    if (given)
        field = given;
}

} // namespace

QString toString(ConnectionStatus status)
{
    switch (status) {
    case ConnectionStatus::connected:
        return QStringLiteral("ConnectionStatus.connected");
    case ConnectionStatus::connecting:
        return QStringLiteral("ConnectionStatus.connecting");
    case ConnectionStatus::disconnected:
        break;
    }
    return QStringLiteral("ConnectionStatus.disconnected");
}

// Built once, on first use. Default states therefore hold the same pointer, and comparing their
// lists ends at the pointer test.
const MessageList &emptyMessageList()
{
    static const MessageList empty = std::make_shared<const QList<ChatMessage>>();
    return empty;
}

const SessionList &emptySessionList()
{
    static const SessionList empty = std::make_shared<const QList<ChatSession>>();
    return empty;
}

ChatState ChatState::copyWith(const ChatStateChange &change) const
{
    // The copy shares the lists, so one the change does not name keeps its address for readers
    // that compare pointers.
    ChatState next = *this;
    take(next.connectionStatus, change.connectionStatus);
    take(next.sessions, change.sessions);
    take(next.activeChatJid, change.activeChatJid);
    take(next.activeMessages, change.activeMessages);
    take(next.peerHasNoDevice, change.peerHasNoDevice);
    take(next.replyingTo, change.replyingTo);
    take(next.editingMessage, change.editingMessage);
    take(next.ownPresence, change.ownPresence);
    take(next.ownJid, change.ownJid);
    take(next.rosterEpoch, change.rosterEpoch);
    take(next.messagesEpoch, change.messagesEpoch);
    take(next.contentEpoch, change.contentEpoch);
    take(next.unreadBannerCount, change.unreadBannerCount);
    take(next.nudgeSignalEpoch, change.nudgeSignalEpoch);
    take(next.nudgeSignalJid, change.nudgeSignalJid);
    // With 3 as the current value, a change without this epoch keeps 3, while a given 0 sets 0.
    next.nudgeViewportEpoch = change.nudgeViewportEpoch.value_or(safeNudgeViewportEpoch());
    take(next.composerSeed, change.composerSeed);
    take(next.feedbackLogPath, change.feedbackLogPath);
    take(next.scrollToLocalId, change.scrollToLocalId);
    take(next.scrollToEpoch, change.scrollToEpoch);
    take(next.pageEpoch, change.pageEpoch);
    take(next.newerBeyondWindow, change.newerBeyondWindow);
    take(next.storageFull, change.storageFull);
    // Must run after the takes, or a JID given in the same change would come back. The rows and
    // the reply and edit targets stay unless the change deals with them itself.
    if (change.clearActive) {
        next.activeChatJid.reset();
        next.unreadBannerCount = 0;
    }
    if (change.clearReplyingTo)
        next.replyingTo.reset();
    if (change.clearEditing)
        next.editingMessage.reset();
    if (change.clearComposerSeed)
        next.composerSeed.reset();
    if (change.clearFeedbackLog)
        next.feedbackLogPath.reset();
    return next;
}

bool ChatState::operator==(const ChatState &other) const
{
    // ownPresence is compared by pointer, so two records with equal contents still make the states
    // differ. The epochs count too: equal rows under a different contentEpoch are a different
    // state. A field left out here could change without the states comparing unequal.
    return connectionStatus == other.connectionStatus && sameShared(sessions, other.sessions) &&
           activeChatJid == other.activeChatJid && sameShared(activeMessages, other.activeMessages) &&
           peerHasNoDevice == other.peerHasNoDevice && sameShared(replyingTo, other.replyingTo) &&
           sameShared(editingMessage, other.editingMessage) && ownPresence == other.ownPresence &&
           ownJid == other.ownJid && rosterEpoch == other.rosterEpoch && messagesEpoch == other.messagesEpoch &&
           contentEpoch == other.contentEpoch && unreadBannerCount == other.unreadBannerCount &&
           nudgeSignalEpoch == other.nudgeSignalEpoch && nudgeSignalJid == other.nudgeSignalJid &&
           nudgeViewportEpoch == other.nudgeViewportEpoch && composerSeed == other.composerSeed &&
           feedbackLogPath == other.feedbackLogPath && scrollToLocalId == other.scrollToLocalId &&
           scrollToEpoch == other.scrollToEpoch && pageEpoch == other.pageEpoch &&
           newerBeyondWindow == other.newerBeyondWindow && storageFull == other.storageFull;
}

} // namespace varnel
