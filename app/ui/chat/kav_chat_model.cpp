/*
 * Passes the views' calls on to the account's ChatBloc and republishes its state through a
 * selector source. State flows one way, from the bloc's signal into source_, while events, paging
 * and jumps go the other way. Once the bloc is gone, queries answer false or an empty list and
 * commands do nothing.
 */
#include "varnel/ui/chat/kav_chat_model.h"

#include "varnel/core/chat/chat_bloc.h"

namespace varnel::ui {

QCoro::Task<QList<ChatMessage>> KavChatModel::searchChatMessages(QString, QString)
{
    co_return QList<ChatMessage>();
}

// source_ starts with the bloc's current state, so state() is valid before the first stateChanged.
ChatBlocModel::ChatBlocModel(ChatBloc &bloc, QObject *parent)
    : QObject(parent), bloc_(&bloc), source_(bloc.state(), this)
{
    // With this as context, the connection ends when either object is destroyed.
    connect(&bloc, &ChatBloc::stateChanged, this, [this](const ChatState &state) { source_.publish(state); });
}

void ChatBlocModel::dispatch(ChatEvent event)
{
    if (bloc_)
        bloc_->dispatch(std::move(event));
}

bool ChatBlocModel::canLoadOlderHistory() const
{
    return bloc_ && bloc_->canLoadOlderHistory();
}

bool ChatBlocModel::canFetchOlderFromServer() const
{
    return bloc_ && bloc_->canFetchOlderFromServer();
}

void ChatBlocModel::loadOlderMessages()
{
    if (bloc_)
        bloc_->loadOlderMessages();
}

bool ChatBlocModel::canLoadNewerHistory() const
{
    return bloc_ && bloc_->canLoadNewerHistory();
}

void ChatBlocModel::loadNewerMessages()
{
    if (bloc_)
        bloc_->loadNewerMessages();
}

void ChatBlocModel::setListScrolling(bool scrolling)
{
    if (bloc_)
        bloc_->setListScrolling(scrolling);
}

bool ChatBlocModel::isDetached() const
{
    return bloc_ && bloc_->isDetached();
}

QCoro::Task<> ChatBlocModel::returnToLatest()
{
    // Checked before the first suspension; a finished task is the answer without a bloc.
    if (!bloc_)
        co_return;
    QCoro::Task<> returning = bloc_->returnToLatest();
    co_await std::move(returning);
}

QCoro::Task<> ChatBlocModel::revealSearchHit(QString localId)
{
    if (!bloc_)
        co_return;
    QCoro::Task<> revealing = bloc_->revealSearchHit(std::move(localId));
    co_await std::move(revealing);
}

QCoro::Task<QList<ChatMessage>> ChatBlocModel::searchChatMessages(QString chatJid, QString query)
{
    if (!bloc_)
        co_return QList<ChatMessage>();
    QCoro::Task<QList<ChatMessage>> searching =
        bloc_->database().searchChatMessages(std::move(chatJid), std::move(query));
    // After this await no member is touched, only the local result.
    const QList<ChatMessage> found = co_await std::move(searching);
    co_return found;
}

} // namespace varnel::ui
