#include "varnel/ui/header/chat_search.h"

#include "varnel/ui/header/header_metrics.h"
#include "varnel/ui/message/text_cut.h"

#include <QDateTime>

namespace varnel::ui {

namespace {

const QChar kEllipsis(0x2026);

bool holds(const std::optional<QString> &text, const QString &needle)
{
    return text && text->contains(needle, Qt::CaseInsensitive);
}

} // namespace

QString chatSearchHaystack(const ChatMessage &message, const QString &query)
{
    const QString q = query.trimmed();
    if (q.isEmpty() || message.body.contains(q, Qt::CaseInsensitive))
        return message.body;
    if (holds(message.forwardBody, q))
        return *message.forwardBody;
    return message.body;
}

std::optional<ChatSearchSnippet> chatSearchSnippet(const QString &haystack, const QString &query)
{
    const QString q = query.trimmed();
    const qsizetype n = q.size();
    if (n == 0)
        return std::nullopt;
    const qsizetype i = haystack.indexOf(q, 0, Qt::CaseInsensitive);
    if (i < 0)
        return std::nullopt;
    const qsizetype length = haystack.size();
    const qsizetype context = KavChatSearchMetrics::kSnippetContext;
    qsizetype from = qMax<qsizetype>(0, i - context);
    // A window that would start on the second half of a pair starts after the pair instead.
    if (from > 0 && haystack.at(from).isLowSurrogate() && haystack.at(from - 1).isHighSurrogate())
        ++from;
    const qsizetype to = qMin(length, i + n + context);
    // One that would end on the first half of a pair ends before it.
    QString middle = cutAtCodePoint(haystack.mid(from), to - from);
    const qsizetype end = from + middle.size();

    ChatSearchSnippet snippet;
    if (from >= 1)
        snippet.text += kEllipsis;
    const qsizetype lead = snippet.text.size();
    // Same length in and out, so the match's bounds stay where they are.
    middle.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    snippet.text += middle;
    if (end < length)
        snippet.text += kEllipsis;
    snippet.hitStart = i + lead - from;
    snippet.hitEnd = snippet.hitStart + n;
    return snippet;
}

QString chatSearchYouLabel(const QString &text)
{
    QString label = text.trimmed();
    if (label.endsWith(QLatin1Char(':')))
        label = label.chopped(1).trimmed();
    return label;
}

QString chatSearchClock(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("HH:mm"));
}

} // namespace varnel::ui
