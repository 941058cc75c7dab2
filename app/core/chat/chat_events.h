#pragma once
// Chat events: every user action the chat interface hands to ChatBloc, and what the bloc hands
// itself from the service's streams. Plain values; an event compares over its own fields, and
// an event without fields equals every other of its kind.

#include "varnel/core/chat/chat_state.h"
#include "varnel/service/xmpp_event.h"
#include "varnel/store/chat_message.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace varnel {

struct ConnectionChanged {
    ConnectionStatus status = ConnectionStatus::disconnected;
    bool operator==(const ConnectionChanged &) const = default;
};

struct XmppEventReceived {
    XmppEvent event;
    bool operator==(const XmppEventReceived &) const { return true; }
};

struct SetOwnPresence {
    std::optional<QString> standardId{};
    std::optional<QString> xStatus{};
    bool birthday = false;
    std::optional<QString> xstatusId{};
    std::optional<QString> xstatusDesc{};
    bool operator==(const SetOwnPresence &) const = default;
};

struct ForwardMessage {
    ChatMessage message;
    QString targetJid;
    QString comment;
    bool operator==(const ForwardMessage &) const = default;
};

struct RetryMessage {
    ChatMessage message;
    bool operator==(const RetryMessage &) const { return true; }
};

struct DeleteConversation {
    std::optional<QString> jid{}; // none: the open conversation
    bool operator==(const DeleteConversation &) const { return true; }
};

struct ToggleReaction {
    ChatMessage message;
    QString emoji;
    bool operator==(const ToggleReaction &) const = default;
};

struct DeleteMessage {
    ChatMessage message;
    // The older messages of the album whose row was deleted (newest first): they go with it.
    QList<ChatMessage> albumOlder{};
    bool operator==(const DeleteMessage &) const { return true; }
};

struct EditMessage {
    QString text;
    bool operator==(const EditMessage &) const { return true; }
};

struct CancelReply {
    bool operator==(const CancelReply &) const = default;
};

struct StartEdit {
    ChatMessage message;
    bool operator==(const StartEdit &) const { return true; }
};

struct ReplyMessage {
    ChatMessage message;
    bool operator==(const ReplyMessage &) const { return true; }
};

struct SendMedia {
    QByteArray bytes;
    QString fileName;
    std::optional<QString> mimeType{};
    std::optional<QString> localPath{};
    std::optional<QString> caption{};
    bool operator==(const SendMedia &) const { return true; }
};

struct SendVoiceMessage {
    QString path;
    bool operator==(const SendVoiceMessage &) const { return true; }
};

// One finished call as the call log records it; the bloc writes it into the peer's chat.
struct LoggedCall {
    QString id; // "call_" and the start time in microseconds
    QString peerJid;
    CallDirection direction = CallDirection::Outgoing;
    CallOutcome outcome = CallOutcome::Completed;
    qint64 durationSeconds = 0;
    qint64 startedAtMs = 0;
    bool operator==(const LoggedCall &) const = default;
};

struct LogCall {
    LoggedCall entry;
    bool operator==(const LogCall &) const { return true; }
};

struct SendMessage {
    QString text;
    std::optional<QString> jid{}; // none: the open conversation
    bool operator==(const SendMessage &) const = default;
};

struct LoadOlderMessages {
    bool operator==(const LoadOlderMessages &) const = default;
};

struct CloseChat {
    bool operator==(const CloseChat &) const = default;
};

struct ClearFeedbackLog {
    bool operator==(const ClearFeedbackLog &) const = default;
};

struct ClearComposerSeed {
    bool operator==(const ClearComposerSeed &) const = default;
};

struct CreateChat {
    QString jid;
    std::optional<QString> draft{};
    std::optional<QString> displayName{};
    std::optional<QString> logPath{};
    bool operator==(const CreateChat &) const = default;
};

struct SelectChat {
    QString jid;
    std::optional<QString> draft{};
    std::optional<QString> logPath{};
    bool operator==(const SelectChat &) const { return true; }
};

using ChatEvent = std::variant<ConnectionChanged, XmppEventReceived, SetOwnPresence, ForwardMessage, RetryMessage,
                               DeleteConversation, ToggleReaction, DeleteMessage, EditMessage, CancelReply, StartEdit,
                               ReplyMessage, SendMedia, SendVoiceMessage, LogCall, SendMessage, LoadOlderMessages,
                               CloseChat, ClearFeedbackLog, ClearComposerSeed, CreateChat, SelectChat>;

} // namespace varnel
