#include "varnel/service/media/picture_decode.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <cmath>

namespace varnel {

namespace {

QByteArray readerFormat(PictureFormat format)
{
    switch (format) {
    case PictureFormat::png:
        return QByteArrayLiteral("png");
    case PictureFormat::jpeg:
        return QByteArrayLiteral("jpeg");
    case PictureFormat::gif:
        return QByteArrayLiteral("gif");
    case PictureFormat::webp:
        return QByteArrayLiteral("webp");
    }
    return {};
}

DecodedPicture failed(QString error)
{
    DecodedPicture out;
    out.error = std::move(error);
    return out;
}

QSize scaledSize(QSize full, const PictureRequest &request)
{
    if (request.coverSide && *request.coverSide > 0) {
        const int side = *request.coverSide;
        if (full.width() > side && full.height() > side)
            return full.scaled(side, side, Qt::KeepAspectRatioByExpanding);
        return {};
    }
    if (request.maxWidth && *request.maxWidth > 0 && full.width() > *request.maxWidth) {
        const int w = *request.maxWidth;
        const int h = qMax(1, int(std::lround(qreal(full.height()) * w / full.width())));
        return {w, h};
    }
    return {};
}

// The device is positioned at the picture's first byte and holds `length` bytes from there.
DecodedPicture decodeFrom(QIODevice &device, qint64 length, const PictureRequest &request)
{
    if (length <= 0)
        return failed(QStringLiteral("empty picture"));
    if (length > PictureLimits::kMaxBytes)
        return failed(QStringLiteral("picture larger than %1 bytes").arg(PictureLimits::kMaxBytes));
    const std::optional<PictureFormat> format = pictureFormatOf(device.peek(16));
    if (!format)
        return failed(QStringLiteral("not a PNG, JPEG, GIF or WebP picture"));
    QImageReader reader(&device, readerFormat(*format));
    // Only this format's reader: no other plugin is asked, whatever the bytes say.
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setAllocationLimit(PictureLimits::kAllocationMiB);
    reader.setAutoTransform(request.autoTransform);
    DecodedPicture out;
    out.format = *format;
    out.declaredSize = reader.size();
    const QSize full = out.declaredSize;
    if (!full.isValid() || full.isEmpty()) {
        out.error = QStringLiteral("the picture states no size");
        return out;
    }
    if (full.width() > PictureLimits::kMaxSide || full.height() > PictureLimits::kMaxSide ||
        qint64(full.width()) * full.height() > PictureLimits::kMaxPixels) {
        out.error = QStringLiteral("picture of %1 x %2 is too large").arg(full.width()).arg(full.height());
        return out;
    }
    if (const QSize scaled = scaledSize(full, request); scaled.isValid())
        reader.setScaledSize(scaled);
    out.image = reader.read();
    if (out.image.isNull())
        out.error = reader.errorString();
    return out;
}

} // namespace

std::optional<PictureFormat> pictureFormatOf(QByteArrayView head)
{
    if (head.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n", 8)))
        return PictureFormat::png;
    if (head.startsWith(QByteArrayView("\xff\xd8\xff", 3)))
        return PictureFormat::jpeg;
    if (head.startsWith(QByteArrayView("GIF87a")) || head.startsWith(QByteArrayView("GIF89a")))
        return PictureFormat::gif;
    if (head.size() >= 12 && head.startsWith(QByteArrayView("RIFF")) && head.sliced(8, 4) == QByteArrayView("WEBP"))
        return PictureFormat::webp;
    return std::nullopt;
}

bool isPictureMime(const QString &mime)
{
    const QString type = mime.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return type == QLatin1String("image/png") || type == QLatin1String("image/jpeg") ||
           type == QLatin1String("image/jpg") || type == QLatin1String("image/gif") ||
           type == QLatin1String("image/webp");
}

DecodedPicture decodePicture(QByteArrayView bytes, const PictureRequest &request)
{
    // A view over the caller's bytes: nothing is copied.
    QByteArray data = QByteArray::fromRawData(bytes.data(), bytes.size());
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("cannot read the picture"));
    return decodeFrom(buffer, bytes.size(), request);
}

DecodedPicture decodePictureFile(const QString &path, const PictureRequest &request)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    return decodeFrom(file, file.size(), request);
}

} // namespace varnel
