/*
 * Plain text functions on JIDs that keep no state; normalizeJid() uses domainOf() to complete a
 * bare name from the account's own JID.
 */
#include "varnel/service/connection/service_jid.h"

namespace varnel {

QString domainOf(const QString &bareJid)
{
    const qsizetype at = bareJid.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? bareJid : bareJid.mid(at + 1);
}

bool sameBareJid(const QString &a, const QString &b)
{
    // Checking one side is enough: a non-empty text cannot equal an empty one.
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

} // namespace varnel
