#pragma once
// What the conversation's views need of the account's chat holder: its published state (through
// a selector source), its events, and the paging and jump calls of the message list. The
// program hands in ChatBlocModel over the account's ChatBloc; tests hand in a small model that
// publishes scripted states and records what was asked.

#include "varnel/core/chat/chat_events.h"
#include "varnel/core/chat/chat_state.h"
#include "varnel/ui/kit/kav_selector.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

namespace varnel {
class ChatBloc;
}

namespace varnel::ui {

class KavChatModel {
public:
    virtual ~KavChatModel() = default;

    virtual StateSource<ChatState> &source() = 0;
    const ChatState &state() { return source().state(); }
    virtual void dispatch(ChatEvent event) = 0;

    // Paging: a local page can be widened in, or the server asked for an older one.
    virtual bool canLoadOlderHistory() const = 0;
    virtual bool canFetchOlderFromServer() const = 0;
    bool canRequestOlderHistory() const { return canLoadOlderHistory() || canFetchOlderFromServer(); }
    // Starts loading the next older page and returns at once; a second call while one loads
    // does nothing.
    virtual void loadOlderMessages() = 0;
    // A detached window widens towards the newest messages a page at a time.
    virtual bool canLoadNewerHistory() const { return false; }
    virtual void loadNewerMessages() {}
    // While true, row sequence changes wait (a fling is not interrupted by rebuilds).
    virtual void setListScrolling(bool scrolling) = 0;
    // The window stops short of the newest messages: a slice around a search hit, or paged far
    // back.
    virtual bool isDetached() const = 0;
    virtual QCoro::Task<> returnToLatest() = 0;
    virtual QCoro::Task<> revealSearchHit(QString localId) = 0;
    // The in-chat search: at most 40 messages of the chat holding the query, newest first. A
    // model without a store finds nothing.
    virtual QCoro::Task<QList<ChatMessage>> searchChatMessages(QString chatJid, QString query);
};

// Over the account's ChatBloc, which outlives it.
class ChatBlocModel final : public QObject, public KavChatModel {
    Q_OBJECT
public:
    explicit ChatBlocModel(ChatBloc &bloc, QObject *parent = nullptr);

    StateSource<ChatState> &source() override { return source_; }
    void dispatch(ChatEvent event) override;
    bool canLoadOlderHistory() const override;
    bool canFetchOlderFromServer() const override;
    void loadOlderMessages() override;
    bool canLoadNewerHistory() const override;
    void loadNewerMessages() override;
    void setListScrolling(bool scrolling) override;
    bool isDetached() const override;
    QCoro::Task<> returnToLatest() override;
    QCoro::Task<> revealSearchHit(QString localId) override;
    QCoro::Task<QList<ChatMessage>> searchChatMessages(QString chatJid, QString query) override;

private:
    QPointer<ChatBloc> bloc_;
    StateSource<ChatState> source_;
};

} // namespace varnel::ui
