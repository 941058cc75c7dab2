#pragma once
// The chat model of the interface tests: it publishes the states the test scripts, answers the
// paging questions as told and records every event and call the views made. With
// answersComposerEvents it also moves the reply, edit, seed and log targets as the chat holder
// would, for a composer inside a pane.

#include "varnel/ui/chat/kav_chat_model.h"
#include "varnel/ui/row/kav_message_row.h"

#include <QList>

#include <functional>
#include <variant>

namespace varnel::test {

class FakeChatModel final : public ui::KavChatModel {
public:
    ui::StateSource<ChatState> states;
    QList<ChatEvent> events;
    bool local = false;
    bool server = false;
    bool detached = false;
    bool canLoadNewer = false;
    int olderRequests = 0;
    int newerRequests = 0;
    bool scrolling = false;
    int scrollingChanges = 0;
    int returns = 0;
    bool answersComposerEvents = false;

    ui::StateSource<ChatState> &source() override { return states; }
    void dispatch(ChatEvent event) override
    {
        events.append(event);
        if (answersComposerEvents)
            answerComposerEvent(event);
    }
    bool canLoadOlderHistory() const override { return local; }
    bool canFetchOlderFromServer() const override { return server; }
    void loadOlderMessages() override { ++olderRequests; }
    bool canLoadNewerHistory() const override { return canLoadNewer; }
    void loadNewerMessages() override { ++newerRequests; }
    void setListScrolling(bool value) override
    {
        scrollingChanges += value != scrolling ? 1 : 0;
        scrolling = value;
    }
    bool isDetached() const override { return detached; }
    QCoro::Task<> returnToLatest() override
    {
        ++returns;
        detached = false;
        co_return;
    }
    QCoro::Task<> revealSearchHit(QString) override { co_return; }

    template <typename E> QList<E> eventsOf() const
    {
        QList<E> found;
        for (const ChatEvent &event : events)
            if (const E *e = std::get_if<E>(&event))
                found.append(*e);
        return found;
    }

    // The open chat with this window (newest first); each publish raises the epochs.
    void show(const QString &jid, const QList<ChatMessage> &window, qint64 unreadBanner = 0)
    {
        publishWindow(jid, window, unreadBanner, false);
    }
    // The window moved by a page: the same, and the page epoch rises with the row sequence.
    void showPage(const QString &jid, const QList<ChatMessage> &window, qint64 unreadBanner = 0)
    {
        publishWindow(jid, window, unreadBanner, true);
    }
    void publishWindow(const QString &jid, const QList<ChatMessage> &window, qint64 unreadBanner, bool page)
    {
        ChatState next = states.state();
        const bool sameIds = ids(*next.activeMessages) == ids(window) && next.activeChatJid == jid;
        next.activeChatJid = jid;
        next.ownJid = QStringLiteral("me@example.org");
        next.activeMessages = std::make_shared<const QList<ChatMessage>>(window);
        next.contentEpoch += 1;
        if (!sameIds)
            next.messagesEpoch += 1;
        if (!sameIds && page)
            next.pageEpoch += 1;
        next.unreadBannerCount = unreadBanner;
        states.publish(next);
    }
    void change(const std::function<void(ChatState &)> &edit)
    {
        ChatState next = states.state();
        edit(next);
        states.publish(next);
    }
    void scrollTo(const QString &localId)
    {
        ChatState next = states.state();
        next.scrollToLocalId = localId;
        next.scrollToEpoch += 1;
        states.publish(next);
    }

    void answerComposerEvent(const ChatEvent &event)
    {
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

    static QStringList ids(const QList<ChatMessage> &list)
    {
        QStringList out;
        for (const ChatMessage &m : list)
            out << m.localId;
        return out;
    }
};

// The row the program shows in the message list (not the list's plain fallback), quoting from the
// model's window; a test that calls this links varnel_ui_row.
inline ui::KavMessageRowFactory programRows(FakeChatModel &model, sorvo::Clock &clock)
{
    ui::KavMessageRowEnv rows;
    rows.clock = &clock;
    rows.window = [&model] { return model.states.state().activeMessages; };
    return ui::KavMessageRow::factory(rows);
}

// A text message of `chat`: ids starting with "o" are outgoing, the rest incoming; one minute
// apart by their number.
inline ChatMessage message(const QString &id, const QString &chat = QStringLiteral("bob@example.org"),
                           qint64 baseMs = 1717236000000)
{
    ChatMessage m;
    m.localId = id;
    m.chatJid = chat;
    m.isOutgoing = id.startsWith(QLatin1Char('o'));
    m.fromJid = m.isOutgoing ? QStringLiteral("me@example.org") : chat;
    m.body = QStringLiteral("message ") + id;
    m.timestamp = baseMs + id.mid(1).toLongLong() * 60000;
    m.deliveryStatus = 1;
    return m;
}

} // namespace varnel::test
