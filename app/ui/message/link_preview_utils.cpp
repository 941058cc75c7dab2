/*
 * Finds web addresses in text with one shared pattern and hands accepted ones to the platform.
 * Detection and opening are separate: a pattern match does not make an address openable, as
 * openWebUrl() passes its input through openableWebUrl() first. The installed opener is
 * process-wide state and sees only addresses that passed that test.
 */
#include "varnel/ui/message/link_preview_utils.h"

#include <QDesktopServices>

namespace varnel::ui {

namespace {

KavUrlOpener &installedOpener()
{
    static KavUrlOpener opener;
    return opener;
}

} // namespace

const QRegularExpression &kUrlInTextRegex()
{
    // The greedy run backs up to the last character outside the closing set, so a tail such as
    // ")." is dropped while dots further inside stay. At least two characters must follow the
    // slashes.
    static const QRegularExpression pattern(QStringLiteral(R"re(https?://[^\s<]+[^\s<.,;:!?)"'])re"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

std::optional<QString> firstUrlInText(const QString &text)
{
    const QRegularExpressionMatch match = kUrlInTextRegex().match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(0);
}

bool isLinkOnlyText(const QString &text, const QString &url)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || url.isEmpty())
        return false;
    QRegularExpressionMatchIterator it = kUrlInTextRegex().globalMatch(trimmed);
    QString first;
    int count = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (count++ == 0)
            first = match.captured(0);
    }
    if (count != 1)
        return false;
    QString rest = trimmed;
    // The match came from this same trimmed text, so indexOf finds it. An address followed by a
    // full stop leaves "." over and does not count as link-only.
    rest.remove(rest.indexOf(first), first.size());
    return rest.trimmed().isEmpty();
}

QString hostFromUrl(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return url;
    QString host = parsed.host();
    if (host.startsWith(u"www."))
        host.remove(0, 4);
    return host;
}

std::optional<QUrl> openableWebUrl(const QString &url)
{
    // Tolerant, so an address with a "|" or "{" in its path still opens (it gets encoded); what
    // decides is the scheme and a valid host.
    const QUrl parsed(url.trimmed(), QUrl::TolerantMode);
    // A relative path can be a valid QUrl, so the host is tested as well.
    if (!parsed.isValid() || parsed.host().isEmpty())
        return std::nullopt;
    const QString scheme = parsed.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return std::nullopt;
    return parsed;
}

void setKavUrlOpener(KavUrlOpener opener)
{
    installedOpener() = std::move(opener);
}

bool openWebUrl(const QString &url)
{
    const std::optional<QUrl> target = openableWebUrl(url);
    if (!target)
        return false;
    if (const KavUrlOpener &opener = installedOpener())
        return opener(*target);
    return QDesktopServices::openUrl(*target);
}

} // namespace varnel::ui
