#pragma once
// ChatState: everything the chat interface shows of the signed-in account, as one immutable
// value. ChatBloc replaces it; nobody changes one.
//
// The lists and the reply/edit targets are shared and immutable: a reader keeps the pointer it
// drew from and compares pointers to learn whether to rebuild. A new list object is published
// only when what it holds changed. Equality still compares contents, so a list rebuilt with the
// same rows counts as the same state, and the epochs are what tell a row sequence change
// (messagesEpoch) from a change of what rows show (contentEpoch).

#include "varnel/store/chat_message.h"
#include "varnel/store/chat_session.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <memory>
#include <optional>

namespace varnel {

// The account's own standard and extended status, as the presence store keeps it. The state
// carries it as an opaque shared record, compared by identity.
struct StoredPresence;

enum class ConnectionStatus { connected, connecting, disconnected };
// "ConnectionStatus." followed by the value's name.
QString toString(ConnectionStatus status);

using MessageList = std::shared_ptr<const QList<ChatMessage>>;
using SessionList = std::shared_ptr<const QList<ChatSession>>;
using SharedMessage = std::shared_ptr<const ChatMessage>;

// The empty lists every default state shares.
const MessageList &emptyMessageList();
const SessionList &emptySessionList();

struct ChatStateChange;

struct ChatState {
    ConnectionStatus connectionStatus = ConnectionStatus::disconnected;
    // The own conversation first, then the rest newest activity first; none marked deleted.
    SessionList sessions = emptySessionList();
    std::optional<QString> activeChatJid{};
    // The open conversation's window, newest first.
    MessageList activeMessages = emptyMessageList();
    bool peerHasNoDevice = false;
    SharedMessage replyingTo{};
    SharedMessage editingMessage{};
    std::shared_ptr<const StoredPresence> ownPresence{};
    std::optional<QString> ownJid{};
    qint64 rosterEpoch = 0;
    qint64 messagesEpoch = 0;
    qint64 contentEpoch = 0;
    qint64 unreadBannerCount = 0;
    qint64 nudgeSignalEpoch = 0;
    std::optional<QString> nudgeSignalJid{};
    qint64 nudgeViewportEpoch = 0;
    std::optional<QString> composerSeed{};
    std::optional<QString> feedbackLogPath{};
    std::optional<QString> scrollToLocalId{};
    qint64 scrollToEpoch = 0;
    // Raised with messagesEpoch when the row sequence changed because the window moved: a page
    // joined at one end (and rows may have left the other), or the window jumped to a search hit
    // or back to the newest rows. Rows that came or went that way neither arrived nor were
    // deleted.
    qint64 pageEpoch = 0;
    // While the window stops short of the newest messages: how many messages (of the newest 40)
    // arrived after it left them. 0 otherwise.
    qint64 newerBeyondWindow = 0;
    // The account's store found no room on the disk for its last write; false again once a
    // write goes through. Received messages wait meanwhile (the server keeps them).
    bool storageFull = false;

    qint64 safeNudgeViewportEpoch() const { return nudgeViewportEpoch; }

    // Field by field: what the change names replaces the current value, the rest stays; a field
    // goes back to none only through its clear flag, and a clear flag wins over a value given
    // beside it.
    ChatState copyWith(const ChatStateChange &change) const;

    bool operator==(const ChatState &other) const;
};

struct ChatStateChange {
    std::optional<ConnectionStatus> connectionStatus{};
    SessionList sessions{};
    std::optional<QString> activeChatJid{};
    MessageList activeMessages{};
    std::optional<bool> peerHasNoDevice{};
    SharedMessage replyingTo{};
    SharedMessage editingMessage{};
    std::shared_ptr<const StoredPresence> ownPresence{};
    std::optional<QString> ownJid{};
    std::optional<qint64> rosterEpoch{};
    std::optional<qint64> messagesEpoch{};
    std::optional<qint64> contentEpoch{};
    std::optional<qint64> unreadBannerCount{};
    std::optional<qint64> nudgeSignalEpoch{};
    std::optional<QString> nudgeSignalJid{};
    std::optional<qint64> nudgeViewportEpoch{};
    std::optional<QString> composerSeed{};
    std::optional<QString> feedbackLogPath{};
    std::optional<QString> scrollToLocalId{};
    std::optional<qint64> scrollToEpoch{};
    std::optional<qint64> pageEpoch{};
    std::optional<qint64> newerBeyondWindow{};
    std::optional<bool> storageFull{};
    // activeChatJid none and unreadBannerCount 0, whatever is given for them.
    bool clearActive = false;
    bool clearReplyingTo = false;
    bool clearEditing = false;
    bool clearComposerSeed = false;
    bool clearFeedbackLog = false;
};

} // namespace varnel

Q_DECLARE_METATYPE(varnel::ChatState)
