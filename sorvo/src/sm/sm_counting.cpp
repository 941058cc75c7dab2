/*
 * Decides from a text's first element whether it is a counted stanza and, if so, which sequence it
 * gets: accountedSequence() asks isCountableStanzaXml(), which compares what rootLocalName()
 * finds.
 */
#include "sorvo/sm/sm_counting.h"

namespace sorvo {

std::optional<QString> SMCounting::rootLocalName(QStringView text)
{
    qsizetype position = 0;
    for (;;) {
        const qsizetype open = text.indexOf(u'<', position);
        // A '<' at the very end has no character after it to classify, so it yields nothing.
        if (open < 0 || open + 1 >= text.size())
            return std::nullopt;
        const QChar after = text.at(open + 1);
        if (after == u'?') {
            const qsizetype end = text.indexOf(u"?>", open + 2);
            if (end < 0)
                return std::nullopt;
            position = end + 2;
            continue;
        }
        if (after == u'!') {
            // A comment may hold '>' before its end; a DOCTYPE or CDATA ends at the first '>'.
            const bool comment = text.mid(open).startsWith(u"<!--");
            // Starting at open + 4 keeps the opening dashes from doubling as the closing ones, as
            // in "<!-->".
            const qsizetype end = comment ? text.indexOf(u"-->", open + 4) : text.indexOf(u'>', open + 2);
            if (end < 0)
                return std::nullopt;
            position = end + (comment ? 3 : 1);
            continue;
        }
        if (after == u'/')
            return std::nullopt;
        qsizetype end = open + 1;
        while (end < text.size()) {
            const QChar c = text.at(end);
            // "<a:iq/>" stops at the slash, leaving "a:iq", which the prefix step cuts to "iq".
            if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'/' || c == u'>')
                break;
            ++end;
        }
        QStringView name = text.mid(open + 1, end - open - 1);
        if (name.isEmpty())
            return std::nullopt;
        const qsizetype colon = name.indexOf(u':');
        if (colon >= 0)
            name = name.mid(colon + 1);
        // "<a:>" has a prefix but no local name.
        if (name.isEmpty())
            return std::nullopt;
        return name.toString();
    }
}

bool SMCounting::isCountableStanzaXml(QStringView text)
{
    const std::optional<QString> name = rootLocalName(text);
    return name && (*name == u"message" || *name == u"iq" || *name == u"presence");
}

std::optional<quint32> SMCounting::accountedSequence(QStringView text, quint32 previous)
{
    if (!isCountableStanzaXml(text))
        return std::nullopt;
    // No counter is kept here: the caller must store the result and pass it as previous next time.
    return next(previous);
}

} // namespace sorvo
