#include "varnel/ui/chat/kav_chat_helpers.h"

#include "varnel/store/jid_helpers.h"
#include "varnel/ui/chat/chat_texts.h"
#include "varnel/ui/kit/kav_local_time.h"

#include <QLocale>

namespace varnel::ui {

namespace {

using namespace chat_text;

QLocale localeOf(UiLanguage language)
{
    switch (language) {
    case UiLanguage::Russian:
        return QLocale(QLocale::Russian);
    case UiLanguage::Ukrainian:
        return QLocale(QLocale::Ukrainian);
    case UiLanguage::English:
        break;
    }
    return QLocale(QLocale::English);
}

} // namespace

QString dayKey(qint64 ms)
{
    const QDate d = kavLocalDate(ms);
    return QStringLiteral("%1-%2-%3").arg(d.year()).arg(d.month()).arg(d.day());
}

QString dayLabel(qint64 ms, UiLanguage language, qint64 nowMs)
{
    const QDate day = kavLocalDate(ms);
    const QDate today = kavLocalDate(nowMs);
    const qint64 days = day.daysTo(today);
    if (days == 0)
        return kToday.in(language);
    if (days == 1)
        return kYesterday.in(language);
    const QString pattern = day.year() == today.year() ? QStringLiteral("d MMMM") : QStringLiteral("d MMMM yyyy");
    return localeOf(language).toString(day, pattern);
}

QString displayNameFor(const ChatState &state, const std::optional<QString> &jid)
{
    if (!jid)
        return QString();
    if (state.ownJid && *jid == *state.ownJid)
        return QStringLiteral("Saved messages");
    for (const ChatSession &session : *state.sessions) {
        if (session.remoteJid == *jid)
            return displayLabel(session.displayName, session.remoteJid);
    }
    return localpart(*jid);
}

} // namespace varnel::ui
