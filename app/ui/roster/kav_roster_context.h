#pragma once
// What the roster's views are handed instead of account state: the ChatState source they select
// from, the way to send chat events, the interface language and the clock of their short timers.
// The shell bridges ChatBloc into these; tests hand in a plain source and a recording callback.

#include "varnel/core/chat/chat_events.h"
#include "varnel/core/chat/chat_state.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_selector.h"

#include "sorvo/async/clock.h"

#include <functional>

namespace varnel::ui {

using ChatStateSource = StateSource<ChatState>;

struct KavRosterContext {
    // Not owned; outlives every view made with this context.
    ChatStateSource *source = nullptr;
    std::function<void(ChatEvent)> dispatch;
    UiLanguage language = UiLanguage::English;
    // The delete confirmation's three seconds and the hint delays.
    sorvo::Clock *clock = &sorvo::Clock::system();
    // Plays the nudge sound when a row shakes; none plays nothing.
    std::function<void()> playNudgeSound;
};

} // namespace varnel::ui
