/*
 * Extracts an invite token from free text or a parsed link, and relays links from the host to one
 * installed handler. The text functions clean the input, look for a preauth value, then pass the
 * text as a URL to the link function, and accept it as a bare token last. Link tokens all go
 * through cleanInviteToken, so the length and alphabet rule is the same for path and query. The
 * bus shares none of this: it carries links as plain text without looking for a token.
 */
#include "varnel/core/invite/invite_link_bus.h"

#include "varnel/store/jid_helpers.h"

#include <QRegularExpression>
#include <QUrlQuery>
#include <QVariant>

namespace varnel {

namespace {

const QRegularExpression &wholeToken()
{
    // In this pattern $ also matches before a final newline, so callers trim the text first.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{8,128}$"));
    return pattern;
}

// Not anchored at its end: a longer run of token characters gives its first 128.
const QRegularExpression &preauthToken()
{
    static const QRegularExpression pattern(QStringLiteral("preauth=([A-Za-z0-9_-]{8,128})"));
    return pattern;
}

std::optional<QString> queryToken(const QUrl &uri)
{
    const QStringList values = QUrlQuery(uri).allQueryItemValues(QStringLiteral("token"), QUrl::FullyDecoded);
    // A repeated parameter: the last one counts, as in a query read into a map.
    if (values.isEmpty())
        return std::nullopt;
    // An empty "token=" comes back as an empty string, which cleanInviteToken then rejects for its
    // length.
    return values.last();
}

} // namespace

std::optional<QString> cleanInviteToken(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    const QString trimmed = value->trimmed();
    if (!wholeToken().match(trimmed).hasMatch())
        return std::nullopt;
    return trimmed;
}

std::optional<QString> inviteTokenFromUri(const QUrl &uri, const QString &webHost)
{
    const QString scheme = uri.scheme().toLower();
    const QString host = uri.host().toLower();
    if (scheme == QLatin1String("varnel") && host == QLatin1String("join"))
        return cleanInviteToken(queryToken(uri));
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return std::nullopt;
    const QString web = webHost.toLower();
    // Without the empty check, a link that has no host would equal an unset web host and be
    // accepted.
    if (web.isEmpty() || (host != web && host != QLatin1String("www.") + web))
        return std::nullopt;
    // Empty parts are skipped, so "/join//abcdefgh/" still gives "join" and "abcdefgh".
    const QStringList segments = uri.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Segments after the token are ignored. A malformed token here ends the search: the query is
    // not tried as well.
    if (segments.size() >= 2 && segments.first() == QLatin1String("join"))
        return cleanInviteToken(segments.at(1));
    if (segments.size() == 1 && segments.first() == QLatin1String("join"))
        return cleanInviteToken(queryToken(uri));
    return std::nullopt;
}

std::optional<QString> inviteTokenFromText(const QString &text, bool allowBare)
{
    return inviteTokenFromText(text, allowBare, defaultServiceDomain());
}

std::optional<QString> inviteTokenFromText(const QString &text, bool allowBare, const QString &webHost)
{
    QString value = text.trimmed();
    // The size check keeps a lone quote, which both starts and ends the text, from being cut as a
    // pair.
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        value = value.mid(1, value.size() - 2).trimmed();
    if (value.isEmpty())
        return std::nullopt;

    // This runs before any URL parsing, so a preauth value wins whatever the link's scheme or
    // host.
    const QRegularExpressionMatch preauth = preauthToken().match(value);
    if (preauth.hasMatch())
        return preauth.captured(1);

    const QUrl uri(value, QUrl::TolerantMode);
    if (uri.isValid()) {
        if (std::optional<QString> token = inviteTokenFromUri(uri, webHost))
            return token;
    }

    if (allowBare && wholeToken().match(value).hasMatch())
        return value;
    return std::nullopt;
}

InviteLinkBus::InviteLinkBus(QObject *parent) : QObject(parent) {}

QCoro::Task<std::optional<QString>> InviteLinkBus::initial()
{
    // The host answers at once here; the future shape stays for hosts that ask elsewhere.
    co_return initialLink_;
}

void InviteLinkBus::listen(std::function<void(const QString &link)> callback)
{
    handler_ = std::move(callback);
}

QVariant InviteLinkBus::deliver(const QString &method, const QVariant &argument)
{
    // Calling an empty std::function throws, so a link that arrives before listen() is dropped,
    // not queued.
    if (method == QLatin1String("onLink") && argument.typeId() == QMetaType::QString && handler_) {
        // A copy: the handler may install another one while it runs.
        const auto handler = handler_;
        handler(argument.toString());
    }
    return {};
}

} // namespace varnel
