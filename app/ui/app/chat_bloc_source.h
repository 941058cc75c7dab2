#pragma once
// The account's chat state as the interface's state source: every state the bloc publishes is
// published again to the widgets that select from it.

#include "varnel/core/chat/chat_bloc.h"
#include "varnel/ui/kit/kav_selector.h"

namespace varnel::ui {

class ChatBlocSource final : public StateSource<ChatState> {
public:
    explicit ChatBlocSource(ChatBloc &bloc, QObject *parent = nullptr) : StateSource<ChatState>(bloc.state(), parent)
    {
        connect(&bloc, &ChatBloc::stateChanged, this, [this](const ChatState &state) { publish(state); });
    }
};

} // namespace varnel::ui
