/*
 * Builds the dialog's start values from an account, wrapping its service and chat holder in
 * callbacks that check a weak pointer before each use.
 */
#include "varnel/ui/newchat/new_chat_start.h"

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/service/xmpp_service.h"

namespace varnel::ui {

namespace {

// Takes its own copies, so the coroutine does not depend on the lambda that called it.
QCoro::Task<QList<SearchResult>> searchDirectory(QPointer<XmppService> service, QString query)
{
    if (!service)
        co_return QList<SearchResult>();
    QCoro::Task<QList<SearchResult>> searching = service->searchUsers(query);
    QList<SearchResult> found = co_await searching;
    co_return found;
}

} // namespace

KavNewChatStart kavNewChatStartFor(XmppService *service, ChatBloc *bloc, UiLanguage language)
{
    KavNewChatStart start;
    const QPointer<XmppService> weakService(service);
    start.search = [weakService](QString query) { return searchDirectory(weakService, std::move(query)); };
    // Read once, here; without a service the domain is empty.
    start.ownDomain = service ? service->ownDomain() : QString();
    start.language = language;
    const QPointer<ChatBloc> weakBloc(bloc);
    start.dispatch = [weakBloc](ChatEvent event) {
        if (weakBloc)
            weakBloc->dispatch(std::move(event));
    };
    return start;
}

} // namespace varnel::ui
