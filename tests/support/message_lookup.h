#pragma once
// Finding a message in what a store returned, by its text: the tests that send through the
// program know what they typed, not the ids the program gave it.

#include "varnel/store/chat_message.h"

#include <QList>
#include <QString>

#include <optional>

namespace varnel::test {

inline std::optional<ChatMessage> withBody(const QList<ChatMessage> &messages, const QString &body)
{
    for (const ChatMessage &m : messages) {
        if (m.body == body)
            return m;
    }
    return std::nullopt;
}

} // namespace varnel::test
