#include "varnel/service/service_jid.h"

#include "sorvo/jid/jabber_id.h"

namespace varnel {

QString bareOf(const QString &text)
{
    if (text.isEmpty())
        return text;
    if (const auto jid = sorvo::JabberID::tryParse(text))
        return jid->bare();
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    return slash < 0 ? text : text.left(slash);
}

QString domainOf(const QString &bareJid)
{
    const qsizetype at = bareJid.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? bareJid : bareJid.mid(at + 1);
}

bool sameBareJid(const QString &a, const QString &b)
{
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

QString normalizeJid(const QString &text, const QString &ownBareJid)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return trimmed;
    const QString bare = bareOf(trimmed);
    if (bare.contains(QLatin1Char('@')))
        return bare;
    return bare + QLatin1Char('@') + domainOf(ownBareJid);
}

}  // namespace varnel
