#pragma once
// The one road from bytes to pixels for every picture the program shows or measures: a message's
// picture, a link card's picture, a video's still, a staged attachment's thumbnail and the size
// an upload announces.
//
// Only the formats a picture message or a link card can carry are decoded: PNG, JPEG, GIF and
// WebP, told by the bytes' own signature (never by a name or a MIME type) and read by that
// format's reader alone. Qt would otherwise try every image plugin installed, among them readers
// whose work has no bound (the SVG reader inflates gzip without a limit: a 1 MiB .svgz grows to
// gigabytes). Before any pixel is decoded the input's length and the declared size are checked
// (for a GIF the logical screen its reader draws on, and every frame); the reader's allocation
// limit bounds what a lying header could still ask for, and the picture is decoded straight at
// the asked width. A PNG's text chunks are never read (they draw nothing), and a PNG chunk stating
// more bytes than the picture holds is refused before the reader allocates for it. A path that is
// not a regular file (a FIFO, a device) is refused without waiting on it. Anything else is no
// picture: the caller shows a file.
//
// Pure functions over bytes or a file, safe on any thread; failures come back as a null image and
// an error text, never an exception.

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

class QIODevice;

namespace varnel {

enum class PictureFormat { png, jpeg, gif, webp };

struct PictureLimits {
    // A longer input is not read (nor fetched for a picture).
    static constexpr qint64 kMaxBytes = 64 * 1024 * 1024;
    // Declared size: each side and the whole area.
    static constexpr int kMaxSide = 16384;
    static constexpr qint64 kMaxPixels = 50'000'000;
    // What one reader may allocate, in MiB (a 50-megapixel 32-bit frame is 191 MiB).
    static constexpr int kAllocationMiB = 200;
};

// The format the bytes open with, or none: only the four above.
std::optional<PictureFormat> pictureFormatOf(QByteArrayView head);
// image/png, image/jpeg (also image/jpg), image/gif or image/webp, in any case, parameters ignored.
bool isPictureMime(const QString &mime);

struct PictureRequest {
    // Decoded at most this wide (device pixels), keeping the aspect; none: full size.
    std::optional<int> maxWidth;
    // Decoded just large enough to cover a square of this side (a thumbnail cropped to cover).
    std::optional<int> coverSide;
    // Apply the EXIF orientation.
    bool autoTransform = true;
};

struct DecodedPicture {
    QImage image; // null on failure
    PictureFormat format = PictureFormat::png;
    QSize declaredSize; // the size the header states
    QString error;      // why there is no image
};

DecodedPicture decodePicture(QByteArrayView bytes, const PictureRequest &request = {});
DecodedPicture decodePictureFile(const QString &path, const PictureRequest &request = {});

} // namespace varnel
