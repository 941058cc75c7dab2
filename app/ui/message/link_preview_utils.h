#pragma once
// Web addresses in message text: the one address pattern, the first address of a text, the
// "nothing but one address" test, the site name of an address, and the only way the interface
// opens an address a peer or a remote page handed it.
//
// kUrlInTextRegex is `https?://[^\s<]+[^\s<.,;:!?)"']`, case-insensitive: an address runs up to
// white space or "<" and does not end in punctuation that usually closes the sentence around it.
//
// Opening: an address from a message or from a page's metadata is outside input. Only http and
// https addresses with a host open; everything else (file:, javascript:, custom schemes, an
// address without a valid host) is refused without asking the platform. The opener is a
// process-wide seam so tests see what would have opened.

#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace varnel::ui {

// Compiled once per process, on first use.
const QRegularExpression &kUrlInTextRegex();

// The text of the first address in `text`, or none.
std::optional<QString> firstUrlInText(const QString &text);

// True when the trimmed text is exactly one address, with nothing but white space around it.
// `url` is only checked for being non-empty; the address is taken from the text itself.
bool isLinkOnlyText(const QString &text, const QString &url);

// The host of a strictly parsed address, without one leading "www."; the input unchanged when
// it does not parse.
QString hostFromUrl(const QString &url);

// The address as one the platform may open: an http or https URL with a valid host; none
// otherwise.
std::optional<QUrl> openableWebUrl(const QString &url);

// What hands an address to the platform; returns whether it launched.
using KavUrlOpener = std::function<bool(const QUrl &)>;
// Installs the opener for the process (tests); an empty one goes back to QDesktopServices.
void setKavUrlOpener(KavUrlOpener opener);

// Opens `url` when openableWebUrl accepts it. False when it was refused or did not launch; a
// failure is not reported to the user.
bool openWebUrl(const QString &url);

} // namespace varnel::ui
