#pragma once
// Reading a preview out of the start of a fetched page: a small tokenizer walks the markup once
// (tags, attributes, comments, raw-text elements) and keeps the meta tags and the first title
// element of the head; it stops at the end of the head or the start of the body. No regular
// expressions over the document, no document tree.
//
// The bytes are decoded in the charset the page declares (the HTTP Content-Type first, then a
// meta charset or http-equiv in the first bytes), UTF-8 when none is declared or the declared
// one is unknown; malformed sequences become replacement characters.
//
// Preference: Open Graph, then Twitter card tags, then the title element (title, description
// and image); og:site_name, else the host. Attribute values and the title decode only the five
// common entities (&amp; first, then &lt; &gt; &quot; &#39; &apos;, one after the other).

#include "varnel/store/link_preview.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>

#include <optional>

namespace varnel {

// What the tokenizer keeps of a page's head. Meta keys are lower-cased; the first non-empty
// content of a key wins.
struct PageHead {
    QHash<QString, QString> meta;
    std::optional<QString> title;
};

// The charset name the page declares, or the empty text: the Content-Type header's parameter,
// else a meta charset / http-equiv Content-Type found in the first kCharsetScanBytes.
QString declaredCharset(const QByteArray &body, const QString &contentType);
inline constexpr qsizetype kCharsetScanBytes = 4096;

// The text of the body in its declared charset (UTF-8 by default).
QString decodePage(const QByteArray &body, const QString &contentType);

PageHead scanHead(const QString &html);

// The page's host without a leading "www.".
QString hostFromUrl(const QUrl &url);

// The fixed entity replacements, in order.
QString decodeEntities(QString text);

// The preview of a page: `url` is the URL as requested; images resolve against it.
LinkPreviewData previewFromPage(const QString &url, const QByteArray &body, const QString &contentType);

// The preview of a page that could not be read: the URL as title, the host as site.
LinkPreviewData fallbackPreview(const QString &url);

// The first http(s) link of a message text, or the empty text.
QString firstUrlInText(const QString &text);

} // namespace varnel
