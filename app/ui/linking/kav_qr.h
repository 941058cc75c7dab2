#pragma once
// QR codes both ways: the renderer that draws a link offer for the other device to scan, and the
// reader that finds codes in a picture (a camera frame, an image file, the clipboard).
//
// The renderer draws the whole symbol edge to edge (no quiet zone) at error-correction level L
// with the smallest version that holds the text, black square modules on the given background;
// module edges fall on whole pixels, so a code drawn at any size stays sharp. The text goes in
// as UTF-8 bytes and the reader hands the bytes back as UTF-8, so non-ASCII text survives the
// trip. Both are pure functions, safe on any thread.

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

namespace varnel::ui {

// A `size` × `size` picture of the code for `text`; a null image when the text is empty or too
// long for any QR version.
QImage renderQr(const QString &text, int size, const QColor &background);

// The texts of every QR code found in the picture, in the reader's order (a code that holds no
// text gives an empty entry); empty when there is none or the picture is null.
QStringList decodeQr(const QImage &image);

} // namespace varnel::ui
