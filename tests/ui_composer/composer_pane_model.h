#pragma once
// A chat model for the composer inside a chat pane: it publishes the states the test scripts and
// answers the reply, edit and seed events as the chat holder would (they only move targets in
// the state), recording every event it was handed.

#include "varnel/ui/chat/kav_chat_model.h"

#include <QList>

namespace varnel::test {

class ComposerPaneModel final : public ui::KavChatModel {
public:
    ui::StateSource<ChatState> states;
    QList<ChatEvent> events;

    ui::StateSource<ChatState> &source() override { return states; }
    void dispatch(ChatEvent event) override
    {
        events.append(event);
        ChatState next = states.state();
        if (const auto *reply = std::get_if<ReplyMessage>(&event)) {
            next.replyingTo = std::make_shared<const ChatMessage>(reply->message);
        } else if (const auto *edit = std::get_if<StartEdit>(&event)) {
            next.editingMessage = std::make_shared<const ChatMessage>(edit->message);
        } else if (std::holds_alternative<CancelReply>(event)) {
            next.replyingTo = nullptr;
            next.editingMessage = nullptr;
        } else if (std::holds_alternative<ClearComposerSeed>(event)) {
            next.composerSeed.reset();
        } else if (std::holds_alternative<ClearFeedbackLog>(event)) {
            next.feedbackLogPath.reset();
        } else {
            return;
        }
        states.publish(next);
    }
    bool canLoadOlderHistory() const override { return false; }
    bool canFetchOlderFromServer() const override { return false; }
    void loadOlderMessages() override {}
    void setListScrolling(bool) override {}
    bool isDetached() const override { return false; }
    QCoro::Task<> returnToLatest() override { co_return; }
    QCoro::Task<> revealSearchHit(QString) override { co_return; }

    template <typename E> QList<E> eventsOf() const
    {
        QList<E> found;
        for (const ChatEvent &event : events)
            if (const E *e = std::get_if<E>(&event))
                found.append(*e);
        return found;
    }

    // Opens `jid` with this window (newest first); a new row sequence raises messagesEpoch.
    void show(const QString &jid, const QList<ChatMessage> &window, const QString &ownJid = QString())
    {
        ChatState next = states.state();
        next.activeChatJid = jid;
        next.ownJid = ownJid.isEmpty() ? QStringLiteral("me@example.org") : ownJid;
        next.activeMessages = std::make_shared<const QList<ChatMessage>>(window);
        next.contentEpoch += 1;
        next.messagesEpoch += 1;
        states.publish(next);
    }
    void change(const std::function<void(ChatState &)> &edit)
    {
        ChatState next = states.state();
        edit(next);
        states.publish(next);
    }
};

} // namespace varnel::test
