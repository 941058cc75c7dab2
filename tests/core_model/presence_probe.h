#pragma once
// What the own-presence tests share: a recorder of the presences the keeper sends, compared as
// one line of text per send.

#include "varnel/core/account/own_presence.h"

#include <QStringList>

namespace varnel::test {

inline QString optionalText(const std::optional<QString> &value)
{
    return value ? QStringLiteral("\"%1\"").arg(*value) : QStringLiteral("none");
}

// "show standardId statusText birthday xstatusDesc xstatusId", none for an absent value.
struct SentPresences {
    QStringList lines;

    PresenceBroadcast sender()
    {
        return [this](std::optional<QString> show, std::optional<QString> standardId, std::optional<QString> statusText,
                      bool birthday, std::optional<QString> xstatusDesc, std::optional<QString> xstatusId) {
            lines.append(QStringList{optionalText(show), optionalText(standardId), optionalText(statusText),
                                     birthday ? QStringLiteral("birthday") : QStringLiteral("-"),
                                     optionalText(xstatusDesc), optionalText(xstatusId)}
                             .join(QLatin1Char(' ')));
        };
    }
};

} // namespace varnel::test
