/*
 * Gathers what each sheet needs before it opens: chat state is read once, at the call, while
 * forwarding events go back to the live bloc.
 */
#include "varnel/ui/sheets/sheets_start.h"

#include "varnel/core/chat/chat_bloc.h"

namespace varnel::ui {

KavForwardInputs kavForwardInputsFor(ChatBloc *bloc, ChatMessage message, UiLanguage language)
{
    KavForwardInputs inputs;
    inputs.message = std::move(message);
    // Without a bloc the state keeps its default, and the dispatch below drops its events.
    if (bloc)
        inputs.state = bloc->state();
    inputs.language = language;
    // QPointer turns null when the bloc is deleted, so a late event is discarded.
    const QPointer<ChatBloc> weakBloc(bloc);
    inputs.dispatch = [weakBloc](ChatEvent event) {
        if (weakBloc)
            weakBloc->dispatch(std::move(event));
    };
    return inputs;
}

KavGroupMembersInputs kavGroupMembersInputsFor(const ChatState &state, QString title)
{
    KavGroupMembersInputs inputs;
    inputs.messages = *state.activeMessages;
    inputs.ownJid = state.ownJid;
    inputs.title = std::move(title);
    return inputs;
}

std::shared_ptr<SafetyNumberSource> kavSafetyNumbersFor(XmppService *service)
{
    return std::make_shared<XmppSafetyNumbers>(service);
}

} // namespace varnel::ui
