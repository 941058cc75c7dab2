/*
 * Turns the plain note text of administration replies into typed rows, and splits JIDs into their
 * parts. Both list readers take their lines from the same helper and skip a line they can't use
 * instead of failing, so a result may hold fewer rows than the text has lines. Nothing here keeps
 * state between calls.
 */
#include "varnel/service/admin/admin_records.h"

#include <QStringList>

#include <algorithm>

namespace varnel {

namespace {

// The trimmed, non-empty lines of a note text.
QStringList noteLines(const QString &text)
{
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    return lines;
}

// A whole decimal integer with an optional sign, nothing else.
std::optional<qint64> parseInteger(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    qsizetype start = (text.front() == QLatin1Char('-') || text.front() == QLatin1Char('+')) ? 1 : 0;
    // A lone "+" or "-" has no digits and is not a number.
    if (start == text.size())
        return std::nullopt;
    // Checking each character first rejects the surrounding spaces that toLongLong would accept,
    // and leaves it only overflow to report, as for 9223372036854775808.
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

QString AdminOnlineSession::fullJid() const
{
    if (resource && !resource->isEmpty())
        return bareJid + QLatin1Char('/') + *resource;
    return bareJid;
}

AdminOnlineSession AdminOnlineSession::fromJid(const QString &value)
{
    AdminOnlineSession session;
    const qsizetype slash = value.indexOf(QLatin1Char('/'));
    session.bareJid = slash < 0 ? value : value.left(slash);
    if (slash >= 0)
        session.resource = value.mid(slash + 1);
    // Without "@" the whole bare JID serves as the user.
    const qsizetype at = session.bareJid.indexOf(QLatin1Char('@'));
    session.user = at < 0 ? session.bareJid : session.bareJid.left(at);
    return session;
}

QList<AdminUserRow> parseAdminUserList(const QString &text, const QSet<QString> &onlineJids)
{
    // Lower case only, because the flag is lower-cased before the lookup.
    static const QSet<QString> disabledFlags{QStringLiteral("1"), QStringLiteral("disabled"), QStringLiteral("true"),
                                             QStringLiteral("yes")};
    QList<AdminUserRow> rows;
    for (const QString &line : noteLines(text)) {
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        const QString jid = tab < 0 ? line : line.left(tab);
        if (!jid.contains(QLatin1Char('@')))
            continue;
        const QString flag = tab < 0 ? QString() : line.mid(tab + 1).trimmed().toLower();
        AdminUserRow row;
        row.jid = jid;
        row.username = jid.left(jid.indexOf(QLatin1Char('@')));
        row.disabled = disabledFlags.contains(flag);
        row.online = !row.disabled && onlineJids.contains(jid);
        rows.append(row);
    }
    // Stable, so equal usernames on different domains keep the order of the text.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const AdminUserRow &a, const AdminUserRow &b) { return a.username < b.username; });
    return rows;
}

QList<AdminInviteRequest> parseInviteRequests(const QString &text)
{
    QList<AdminInviteRequest> requests;
    for (const QString &line : noteLines(text)) {
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        const QString email = (tab < 0 ? line : line.left(tab)).trimmed();
        if (email.isEmpty() || !email.contains(QLatin1Char('@')))
            continue;
        AdminInviteRequest request;
        request.email = email;
        if (tab >= 0) {
            const std::optional<qint64> seconds = parseInteger(line.mid(tab + 1).trimmed());
            if (seconds && *seconds > 0) {
                const QDateTime at = QDateTime::fromSecsSinceEpoch(*seconds);
                if (at.isValid())
                    request.requestedAt = at;
            }
        }
        requests.append(request);
    }
    return requests;
}

} // namespace varnel
