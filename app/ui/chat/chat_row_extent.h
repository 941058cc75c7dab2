#pragma once
// A first guess at a message row's height for rows that have not been laid out: the jump to a
// message far up the list adds these to find where to go before the row exists. The next frame
// replaces the guess with real layout offsets.

#include "varnel/store/chat_message.h"

#include <QStringList>

namespace varnel::ui {

// Logical pixels, rounded up; `width` is the list's width.
qreal estimateChatRowExtent(bool groupStart, bool grouped, const QStringList &albumUrls, const ChatMessage &message,
                            bool showDayDivider, qreal width);

} // namespace varnel::ui
