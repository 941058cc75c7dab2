#include "varnel/service/media/picture_decode.h"

#include "sorvo/database/private_file.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QtEndian>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool withinLimits(QSize size)
{
    return size.width() <= PictureLimits::kMaxSide && size.height() <= PictureLimits::kMaxSide &&
           qint64(size.width()) * size.height() <= PictureLimits::kMaxPixels;
}

// A PNG as its reader is to see it: without its text chunks, which nothing here draws and whose
// inflated text the reader would keep without a bound of its own. A chunk stating more bytes than
// the picture holds ends the stream before the reader reads its header: it would allocate what
// the header states (2 GiB for 113 bytes) before finding the bytes missing.
class PngReadStream final : public QIODevice {
public:
    PngReadStream(QIODevice &source, qint64 length) : source_(source), end_(source.pos() + length)
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    // Why the stream ended early, or empty.
    const QString &problem() const { return problem_; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        qint64 done = 0;
        while (done < maxSize) {
            if (!pending_.isEmpty()) {
                const qint64 n = qMin(maxSize - done, qint64(pending_.size()));
                memcpy(data + done, pending_.constData(), size_t(n));
                pending_.remove(0, qsizetype(n));
                done += n;
            } else if (passing_ > 0) {
                const qint64 n = source_.read(data + done, qMin(maxSize - done, passing_));
                if (n <= 0)
                    break;
                passing_ -= n;
                done += n;
            } else if (ended_ || !nextChunk()) {
                break;
            }
        }
        return done > 0 || problem_.isEmpty() ? done : -1;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    // Queues the next chunk's header to pass on, skipping text chunks; false at the end.
    bool nextChunk()
    {
        const QByteArray header = source_.read(8);
        if (header.size() < 8) {
            // Cut short: the reader says so.
            ended_ = true;
            pending_ = header;
            return !header.isEmpty();
        }
        const quint32 length = qFromBigEndian<quint32>(header.constData());
        const qint64 left = end_ - source_.pos();
        if (length > 0x7fffffffu || qint64(length) > left) {
            ended_ = true;
            problem_ = QStringLiteral("a PNG chunk states %1 bytes, %2 follow").arg(length).arg(qMax<qint64>(left, 0));
            return false;
        }
        const QByteArrayView type = QByteArrayView(header).sliced(4);
        if (type == "tEXt" || type == "zTXt" || type == "iTXt") {
            // Its data and check sum, if they are there.
            if (!source_.seek(qMin(source_.pos() + qint64(length) + 4, end_)))
                ended_ = true;
            return !ended_;
        }
        pending_ = header;
        passing_ = qint64(length) + 4;
        if (type == "IEND" && length == 0) {
            // Its check sum is always the same; some writers leave it out.
            pending_.append("\xae\x42\x60\x82", 4);
            passing_ = 0;
            ended_ = true;
        }
        return true;
    }

    QIODevice &source_;
    const qint64 end_;
    QByteArray pending_;
    qint64 passing_ = 8; // the signature first
    bool ended_ = false;
    QString problem_;
};

struct GifLayout {
    QSize canvas; // what the reader draws the frames onto
    QString problem;
};

quint16 littleEndian16(const char *at)
{
    return qFromLittleEndian<quint16>(at);
}

// Walks a GIF's blocks (never its pixels) for the canvas its reader allocates, which is the
// logical screen and not the first frame's size that the reader states: a 35-byte GIF of one
// pixel may ask for a 7000 x 7000 screen. Every frame is held to the limits as well. A GIF cut
// short or with an unknown block is left to its reader. The device is put back where it was.
GifLayout gifLayout(QIODevice &device)
{
    const qint64 start = device.pos();
    GifLayout out;
    const QByteArray head = device.read(13);
    auto skipColourTable = [&device](char flags) {
        if (flags & 0x80)
            device.skip(qint64(3) << ((flags & 7) + 1));
    };
    auto skipSubBlocks = [&device] {
        char size = 0;
        while (device.getChar(&size) && size != 0)
            device.skip(quint8(size));
    };
    const QSize screen =
        head.size() == 13 ? QSize(littleEndian16(head.constData() + 6), littleEndian16(head.constData() + 8)) : QSize();
    if (head.size() == 13)
        skipColourTable(head[10]);
    bool first = true;
    char block = 0;
    while (screen.isValid() && out.problem.isEmpty() && device.getChar(&block) && block != 0x3b) {
        if (block == 0x21) {
            char label = 0;
            device.getChar(&label);
            skipSubBlocks();
        } else if (block == 0x2c) {
            const QByteArray frame = device.read(9);
            if (frame.size() < 9)
                break;
            const int left = littleEndian16(frame.constData());
            const int top = littleEndian16(frame.constData() + 2);
            const QSize size(littleEndian16(frame.constData() + 4), littleEndian16(frame.constData() + 6));
            if (first) {
                // A screen side of 0 takes the first frame's reach.
                out.canvas = QSize(screen.width() > 0 ? screen.width() : left + size.width(),
                                   screen.height() > 0 ? screen.height() : top + size.height());
                first = false;
            }
            if (!withinLimits(size))
                out.problem = QStringLiteral("GIF frame of %1 x %2 is too large").arg(size.width()).arg(size.height());
            skipColourTable(frame[8]);
            char codeSize = 0;
            device.getChar(&codeSize);
            skipSubBlocks();
        } else {
            break;
        }
    }
    if (first && screen.isValid())
        out.canvas = screen;
    device.seek(start);
    return out;
}

// The device is positioned at the picture's first byte and holds `length` bytes from there.
DecodedPicture decodeFrom(QIODevice &source, qint64 length, const PictureRequest &request)
{
    if (length <= 0)
        return failed(QStringLiteral("empty picture"));
    if (length > PictureLimits::kMaxBytes)
        return failed(QStringLiteral("picture larger than %1 bytes").arg(PictureLimits::kMaxBytes));
    const std::optional<PictureFormat> format = pictureFormatOf(source.peek(16));
    if (!format)
        return failed(QStringLiteral("not a PNG, JPEG, GIF or WebP picture"));
    std::optional<PngReadStream> png;
    if (*format == PictureFormat::png)
        png.emplace(source, length);
    QIODevice &device = png ? static_cast<QIODevice &>(*png) : source;
    QImageReader reader(&device, readerFormat(*format));
    // Only this format's reader: no other plugin is asked, whatever the bytes say.
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setAllocationLimit(PictureLimits::kAllocationMiB);
    reader.setAutoTransform(request.autoTransform);
    DecodedPicture out;
    out.format = *format;
    if (*format == PictureFormat::gif) {
        const GifLayout gif = gifLayout(source);
        if (!gif.problem.isEmpty()) {
            out.error = gif.problem;
            return out;
        }
        out.declaredSize = gif.canvas;
    } else {
        out.declaredSize = reader.size();
    }
    const QSize full = out.declaredSize;
    if (!full.isValid() || full.isEmpty()) {
        out.error = png && !png->problem().isEmpty() ? png->problem() : QStringLiteral("the picture states no size");
        return out;
    }
    if (!withinLimits(full)) {
        out.error = QStringLiteral("picture of %1 x %2 is too large").arg(full.width()).arg(full.height());
        return out;
    }
    if (const QSize scaled = scaledSize(full, request); scaled.isValid())
        reader.setScaledSize(scaled);
    out.image = reader.read();
    if (out.image.isNull())
        out.error = png && !png->problem().isEmpty() ? png->problem() : reader.errorString();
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
    // Without blocking: a FIFO or a device would wait for a writer that may never come.
    const sorvo::RegularFile opened = sorvo::openRegularFile(path);
    if (opened.notRegular)
        return failed(QStringLiteral("%1 is not a regular file").arg(path));
    if (opened.fd < 0)
        return failed(QStringLiteral("cannot read %1: %2").arg(path, opened.error));
    QFile file;
    if (!file.open(opened.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(opened.fd);
        return failed(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    }
    return decodeFrom(file, file.size(), request);
}

} // namespace varnel
