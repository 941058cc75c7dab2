/*
 * Builds a link preview from the raw bytes of a page and finds the link in a message text. The
 * bytes are decoded in the charset found by a first, short tokenizer pass; a second pass over the
 * decoded text collects the meta values and title, from which the preview is picked by preference.
 * The tokenizer keeps no position: its callers hold the cursor, pass it back for each tag and may
 * move it in between. Nothing is kept between calls.
 */
#include "varnel/core/media/link_preview_parser.h"

#include <QStringDecoder>

namespace varnel {

namespace {

// Narrower than QChar::isSpace, which also accepts characters such as the no-break space; those
// stay part of names and unquoted values here.
bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// Shared by tag and attribute names. Quotes and "<" end a name, so broken markup cannot draw a
// following value or tag into it.
bool isNameChar(QChar c)
{
    return !isSpace(c) && c != u'>' && c != u'/' && c != u'=' && c != u'<' && c != u'"' && c != u'\'';
}

// The charset parameter of a Content-Type value ("text/html; charset=windows-1251").
QString charsetParameter(QStringView value)
{
    // The media type is just the first part and drops out because it does not start with
    // "charset". For `text/html; charset="utf-8"` the second part shrinks to `="utf-8"`, then
    // `"utf-8"`, then `utf-8`.
    for (QStringView part : value.split(u';')) {
        part = part.trimmed();
        if (!part.startsWith(u"charset", Qt::CaseInsensitive))
            continue;
        part = part.mid(7).trimmed();
        if (!part.startsWith(u'='))
            continue;
        part = part.mid(1).trimmed();
        // Quotes come off only as a matching pair; the size check keeps a lone quote from pairing
        // with itself.
        if (part.size() >= 2 && (part.front() == u'"' || part.front() == u'\'') && part.back() == part.front())
            part = part.mid(1, part.size() - 2);
        // The first charset parameter decides. An empty one returns empty text, which callers
        // treat as nothing declared.
        return part.trimmed().toString();
    }
    return {};
}

// One pass over markup: calls `onTag` for every start tag (lower-cased name, attributes with
// lower-cased names and raw values) and hands it the position after the tag; the callback says
// where to go on, or -1 to stop. Comments, doctypes and end tags are stepped over.
struct Tag {
    // Callers reuse one Tag for a whole scan: next() overwrites the name and clears the
    // attributes, so copy whatever must outlast the next call.
    QString name;
    QList<std::pair<QString, QString>> attributes;

    // With a repeated attribute the first one wins, as the list keeps source order. A missing
    // attribute and one without a value both give empty text; hasAttribute tells them apart.
    QString attribute(QStringView key) const
    {
        for (const auto &[name, value] : attributes)
            if (name == key)
                return value;
        return {};
    }
    bool hasAttribute(QStringView key) const
    {
        for (const auto &attribute : attributes)
            if (attribute.first == key)
                return true;
        return false;
    }
};

// Each round of next() either moves the position forward or ends the scan, so a caller's loop
// finishes on any input as long as it never moves the position back.
class Tokenizer {
public:
    explicit Tokenizer(const QString &text) : text_(text) {}

    qsizetype size() const { return text_.size(); }

    // The next tag at or after `pos`; false at the end. `pos` moves past it.
    bool next(qsizetype &pos, Tag &tag, bool &isEnd)
    {
        while (true) {
            pos = text_.indexOf(u'<', pos);
            // After a false return the position is no longer usable; it may be -1.
            if (pos < 0)
                return false;
            QStringView rest = QStringView(text_).mid(pos);
            // Tested before the general "<!" case, because a comment may contain ">" and must run
            // to its "-->". An unclosed comment ends the scan.
            if (rest.startsWith(u"<!--")) {
                const qsizetype end = text_.indexOf(u"-->", pos + 4);
                if (end < 0)
                    return false;
                pos = end + 3;
                continue;
            }
            if (rest.startsWith(u"<!") || rest.startsWith(u"<?")) {
                const qsizetype end = text_.indexOf(u'>', pos);
                if (end < 0)
                    return false;
                pos = end + 1;
                continue;
            }
            isEnd = rest.startsWith(u"</");
            qsizetype at = pos + (isEnd ? 2 : 1);
            // A tag name has to start with a letter. In "5 < 6" a space follows, so the scan
            // resumes just behind the "<".
            if (at >= text_.size() || !text_.at(at).isLetter()) {
                pos = at; // a lone "<" in text
                continue;
            }
            const qsizetype nameStart = at;
            while (at < text_.size() && isNameChar(text_.at(at)))
                ++at;
            tag.name = text_.mid(nameStart, at - nameStart).toLower();
            tag.attributes.clear();
            // Done for end tags as well, since this is also what finds the closing ">".
            at = readAttributes(at, tag);
            pos = at;
            return true;
        }
    }

    // The position of the case-insensitive end tag "</name" at or after `pos`, or -1.
    qsizetype findEndTag(qsizetype pos, QStringView name) const
    {
        const QString needle = QStringLiteral("</") + name.toString();
        return text_.indexOf(needle, pos, Qt::CaseInsensitive);
    }

    QString mid(qsizetype from, qsizetype length) const { return text_.mid(from, length); }

private:
    // Reads attributes up to and past the closing ">"; returns the position after it.
    qsizetype readAttributes(qsizetype at, Tag &tag)
    {
        const qsizetype n = text_.size();
        while (at < n) {
            // A slash between attributes counts as space, so "<meta ... />" closes like "<meta
            // ...>".
            while (at < n && (isSpace(text_.at(at)) || text_.at(at) == u'/'))
                ++at;
            if (at >= n)
                return n;
            if (text_.at(at) == u'>')
                return at + 1;
            const qsizetype nameStart = at;
            while (at < n && isNameChar(text_.at(at)))
                ++at;
            if (at == nameStart) { // a stray quote or "<": step over it
                ++at;
                continue;
            }
            QString name = text_.mid(nameStart, at - nameStart).toLower();
            while (at < n && isSpace(text_.at(at)))
                ++at;
            QString value;
            // An attribute without "=" is still recorded, with an empty value.
            if (at < n && text_.at(at) == u'=') {
                ++at;
                while (at < n && isSpace(text_.at(at)))
                    ++at;
                if (at < n && (text_.at(at) == u'"' || text_.at(at) == u'\'')) {
                    const QChar quote = text_.at(at);
                    // Only the same quote character closes the value, so it may hold ">" or the
                    // other kind of quote. Without a closing quote the value takes the rest of the
                    // text.
                    const qsizetype end = text_.indexOf(quote, at + 1);
                    const qsizetype stop = end < 0 ? n : end;
                    value = text_.mid(at + 1, stop - at - 1);
                    at = end < 0 ? n : end + 1;
                } else {
                    const qsizetype valueStart = at;
                    while (at < n && !isSpace(text_.at(at)) && text_.at(at) != u'>')
                        ++at;
                    value = text_.mid(valueStart, at - valueStart);
                }
            }
            tag.attributes.append({std::move(name), std::move(value)});
        }
        // A tag cut off by the end of the text is still reported, with the attributes read up to
        // there.
        return n;
    }

    // A reference, not a copy: the text must outlive the tokenizer, so never pass a temporary to
    // the constructor.
    const QString &text_;
};

// The charset a meta tag declares, or the empty text.
QString metaCharset(const Tag &tag)
{
    // A charset attribute settles the matter even when it is empty; http-equiv is then not looked
    // at.
    if (tag.hasAttribute(u"charset"))
        return tag.attribute(u"charset").trimmed();
    if (tag.attribute(u"http-equiv").compare(u"content-type", Qt::CaseInsensitive) == 0)
        return charsetParameter(tag.attribute(u"content"));
    return {};
}

// Keys are tried in the order given and must be lower-case, as scanHead stores them that way.
// Entities are decoded here, so the map itself holds raw values.
std::optional<QString> firstOf(const PageHead &head, std::initializer_list<const char16_t *> keys)
{
    for (const char16_t *key : keys) {
        const auto found = head.meta.constFind(QString::fromUtf16(key));
        if (found != head.meta.constEnd())
            return decodeEntities(*found);
    }
    return std::nullopt;
}

bool isWebScheme(const QString &scheme)
{
    return scheme == u"http" || scheme == u"https";
}

// The image value against the page: absolute web addresses stay as written, anything else
// resolves as a reference. Only web addresses come out: a "javascript:", "data:" or "file:"
// image would be handed to the image loader.
std::optional<QString> resolveImage(const QString &page, const QString &image)
{
    if (image.startsWith(u"http://", Qt::CaseInsensitive) || image.startsWith(u"https://", Qt::CaseInsensitive))
        return image;
    const QUrl reference(image);
    const QUrl resolved = reference.isValid() ? QUrl(page).resolved(reference) : QUrl();
    if (!resolved.isValid() || !isWebScheme(resolved.scheme().toLower()))
        return std::nullopt;
    return resolved.toString();
}

} // namespace

QString declaredCharset(const QByteArray &body, const QString &contentType)
{
    // A charset in the header ends the search; the body is then not scanned at all.
    const QString fromHeader = charsetParameter(contentType);
    if (!fromHeader.isEmpty())
        return fromHeader;
    // The prescan reads the first bytes as Latin-1: every ASCII-compatible charset agrees there.
    const QString start = QString::fromLatin1(body.left(kCharsetScanBytes));
    Tokenizer tokens(start);
    qsizetype pos = 0;
    Tag tag;
    bool isEnd = false;
    while (tokens.next(pos, tag, isEnd)) {
        // The tag must be a meta start tag; one that declares no charset does not end the search
        // either, and later ones are tried.
        if (isEnd || tag.name != u"meta")
            continue;
        const QString charset = metaCharset(tag);
        if (!charset.isEmpty())
            return charset;
    }
    return {};
}

QString decodePage(const QByteArray &body, const QString &contentType)
{
    const QString charset = declaredCharset(body, contentType);
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.toLatin1().constData());
        // An unknown charset name gives an invalid decoder, and control falls through to UTF-8
        // below.
        if (decoder.isValid())
            return decoder.decode(body);
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    return utf8.decode(body);
}

PageHead scanHead(const QString &html)
{
    PageHead head;
    Tokenizer tokens(html);
    qsizetype pos = 0;
    Tag tag;
    bool isEnd = false;
    while (tokens.next(pos, tag, isEnd)) {
        if (isEnd) {
            if (tag.name == u"head")
                break;
            continue;
        }
        // The end tag of the head may be left out, so the start of the body has to stop the scan
        // as well.
        if (tag.name == u"body")
            break;
        if (tag.name == u"meta") {
            // Open Graph tags usually carry their key in "property", others such as "description"
            // in "name"; "name" counts only when "property" is missing or blank.
            QString key = tag.attribute(u"property").trimmed().toLower();
            if (key.isEmpty())
                key = tag.attribute(u"name").trimmed().toLower();
            const QString content = tag.attribute(u"content");
            // A tag with empty content does not take the key, so a later one with content can
            // still fill it.
            if (!key.isEmpty() && !content.isEmpty() && !head.meta.contains(key))
                head.meta.insert(key, content);
            continue;
        }
        // Raw text: nothing inside is markup.
        if (tag.name == u"title" || tag.name == u"script" || tag.name == u"style" || tag.name == u"textarea" ||
            tag.name == u"noscript") {
            // Script text such as "<meta ...>" inside a string would otherwise be read as a real
            // tag.
            const qsizetype end = tokens.findEndTag(pos, tag.name);
            const qsizetype stop = end < 0 ? tokens.size() : end;
            // A title needs its end tag to count, and an empty one leaves the field unset for a
            // later title.
            if (tag.name == u"title" && !head.title && end >= 0) {
                const QString title = tokens.mid(pos, stop - pos);
                if (!title.isEmpty())
                    head.title = decodeEntities(title.trimmed());
            }
            // An unclosed raw-text element swallows the rest of the page; what was collected
            // before it is still returned.
            if (end < 0)
                break;
            // The position lands on the end tag itself, which the next round reads and ignores.
            pos = end;
        }
    }
    return head;
}

QString hostFromUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return url.toString();
    QString host = url.host();
    if (host.startsWith(u"www."))
        host = host.mid(4);
    return host;
}

// The order matters: because "&amp;" goes first, "&amp;lt;" becomes "&lt;" and then "<".
QString decodeEntities(QString text)
{
    return text.replace(QStringLiteral("&amp;"), QStringLiteral("&"))
        .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&#39;"), QStringLiteral("'"))
        .replace(QStringLiteral("&apos;"), QStringLiteral("'"));
}

LinkPreviewData previewFromPage(const QString &url, const QByteArray &body, const QString &contentType)
{
    const PageHead head = scanHead(decodePage(body, contentType));
    LinkPreviewData preview;
    preview.url = url;
    // The inner fallback is the title element, then the URL. The title was already decoded in
    // scanHead and must not be decoded a second time here.
    preview.title = firstOf(head, {u"og:title", u"twitter:title"}).value_or(head.title.value_or(url)).trimmed();
    preview.description =
        firstOf(head, {u"og:description", u"twitter:description", u"description"}).value_or(QString()).trimmed();
    const QString image =
        firstOf(head, {u"og:image", u"twitter:image", u"twitter:image:src"}).value_or(QString()).trimmed();
    // The image stays unset when the page names none or when its address does not resolve to http
    // or https.
    if (!image.isEmpty())
        preview.imageUrl = resolveImage(url, image);
    preview.site = firstOf(head, {u"og:site_name"}).value_or(hostFromUrl(QUrl(url)));
    return preview;
}

LinkPreviewData fallbackPreview(const QString &url)
{
    // Filled by position, so the values must follow the order in which LinkPreviewData declares
    // its fields; swapping two texts would still compile.
    return LinkPreviewData{url, hostFromUrl(QUrl(url)), url, QString(), std::nullopt};
}

QString firstUrlInText(const QString &text)
{
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype http = text.indexOf(u"http://", from, Qt::CaseInsensitive);
        const qsizetype https = text.indexOf(u"https://", from, Qt::CaseInsensitive);
        // The nearer of the two hits, where -1 means not found. If both are missing, the result is
        // -1 as well.
        qsizetype start = http < 0 ? https : https < 0 ? http : std::min(http, https);
        if (start < 0)
            return {};
        qsizetype end = start;
        while (end < text.size() && !text.at(end).isSpace() && text.at(end) != u'<')
            ++end;
        QString url = text.mid(start, end - start);
        static const QString kTrailing = QStringLiteral(".,;:!?)]}'\"");
        while (!url.isEmpty() && kTrailing.contains(url.back()))
            url.chop(1);
        const qsizetype schemeLength = url.startsWith(u"https", Qt::CaseInsensitive) ? 8 : 7;
        if (url.size() > schemeLength)
            return url;
        // Always beyond `start`, since the scheme's own first letter was stepped over, so the loop
        // moves forward.
        from = end;
    }
    return {};
}

} // namespace varnel
