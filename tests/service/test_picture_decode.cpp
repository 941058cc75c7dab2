// The one picture decoder: the four formats a picture may come in, told by their bytes; every
// other format refused however it is named (an SVG, a gzip bomb of one, a BMP, a TIFF); the
// declared size checked before a pixel is decoded (a GIF's logical screen, a PNG chunk's stated
// length); decoding at the asked width; a FIFO refused without waiting. Fixtures are made here at
// run time: Qt's writers for most formats, zlib for the compressed SVG and the PNG chunks.

#include "varnel/service/media/picture_decode.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <chrono>
#include <future>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using namespace varnel;

namespace {

QByteArray encoded(const char *format, QSize size = QSize(40, 30), QColor colour = Qt::red)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// One red pixel: Qt has no GIF writer.
QByteArray redPixelGif()
{
    return QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00"
                      "\x00\x02\x02\x44\x01\x00;",
                      35);
}

const QByteArray kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"30\">"
                        "<rect width=\"40\" height=\"30\" fill=\"red\"/></svg>";

// The SVG gzipped, with `padding` spaces inside it before the closing tag: a few hundred KiB that
// inflate to `padding` bytes.
QByteArray svgz(qint64 padding = 0)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out;
    QByteArray chunk(1 << 16, '\0');
    auto feed = [&](const QByteArray &in, int flush) {
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
        stream.avail_in = uInt(in.size());
        do {
            stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
            stream.avail_out = uInt(chunk.size());
            deflate(&stream, flush);
            out.append(chunk.constData(), chunk.size() - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0);
    };
    const qsizetype cut = kSvg.indexOf("</svg>");
    feed(kSvg.left(cut), Z_NO_FLUSH);
    const QByteArray spaces(1 << 20, ' ');
    for (qint64 left = padding; left > 0; left -= spaces.size())
        feed(spaces.left(qsizetype(std::min<qint64>(left, spaces.size()))), Z_NO_FLUSH);
    feed(kSvg.mid(cut), Z_FINISH);
    deflateEnd(&stream);
    return out;
}

// A real PNG whose header is made to state another size (its check sum made to match).
QByteArray pngStating(quint32 width, quint32 height)
{
    QByteArray png = encoded("PNG");
    // Signature (8), IHDR length (4) and type (4), then width and height.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = char(width >> (24 - 8 * i));
        png[20 + i] = char(height >> (24 - 8 * i));
    }
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(png.constData() + 12), 17);
    for (int i = 0; i < 4; ++i)
        png[29 + i] = char(crc >> (24 - 8 * i));
    return png;
}

QByteArray bigEndian32(quint32 value)
{
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

// One PNG chunk; `stated` in place of the data's length when given.
QByteArray pngChunk(const QByteArray &type, const QByteArray &data, std::optional<quint32> stated = {})
{
    const QByteArray body = type + data;
    return bigEndian32(stated.value_or(quint32(data.size()))) + body +
           bigEndian32(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))));
}

QByteArray deflated(const QByteArray &bytes)
{
    uLongf size = compressBound(uLong(bytes.size()));
    QByteArray out(qsizetype(size), '\0');
    compress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(bytes.constData()),
             uLong(bytes.size()));
    out.resize(qsizetype(size));
    return out;
}

// A 2 x 1 RGB PNG (red, green) with `before` between its header and its pixels and `after` behind them.
QByteArray twoPixelPng(const QByteArray &before = {}, const QByteArray &after = {})
{
    QByteArray header = bigEndian32(2) + bigEndian32(1);
    header += QByteArray("\x08\x02\x00\x00\x00", 5);
    const QByteArray pixels = deflated(QByteArray("\x00\xff\x00\x00\x00\xff\x00", 7));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + before + pngChunk("IDAT", pixels) + after +
           pngChunk("IEND", {});
}

// redPixelGif with another logical screen and frame size.
QByteArray gifOf(QSize screen, QSize frame)
{
    QByteArray gif = redPixelGif();
    qToLittleEndian(quint16(screen.width()), gif.data() + 6);
    qToLittleEndian(quint16(screen.height()), gif.data() + 8);
    qToLittleEndian(quint16(frame.width()), gif.data() + 24);
    qToLittleEndian(quint16(frame.height()), gif.data() + 26);
    return gif;
}

} // namespace

class TestPictureDecode : public QObject {
    Q_OBJECT

private slots:
    void theFourFormatsDecode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("format");
        QTest::addColumn<QSize>("size");
        QTest::newRow("PNG") << encoded("PNG") << int(PictureFormat::png) << QSize(40, 30);
        QTest::newRow("JPEG") << encoded("JPEG") << int(PictureFormat::jpeg) << QSize(40, 30);
        QTest::newRow("WebP") << encoded("WEBP") << int(PictureFormat::webp) << QSize(40, 30);
        QTest::newRow("GIF") << redPixelGif() << int(PictureFormat::gif) << QSize(1, 1);
    }
    void theFourFormatsDecode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, format);
        QFETCH(QSize, size);
        const DecodedPicture decoded = decodePicture(bytes);
        QVERIFY2(!decoded.image.isNull(), qPrintable(decoded.error));
        QCOMPARE(int(decoded.format), format);
        QCOMPARE(decoded.image.size(), size);
        QCOMPARE(QColor(decoded.image.pixel(0, 0)).red() > 200, true);
    }

    // Whatever a file or a message calls it, a format outside the four is no picture; nothing of
    // it is decoded.
    void otherFormatsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("SVG") << kSvg;
        QTest::newRow("gzipped SVG") << svgz();
        QTest::newRow("a gzipped SVG that inflates to 64 MiB") << svgz(qint64(64) << 20);
        QTest::newRow("BMP") << encoded("BMP");
        QTest::newRow("TIFF") << encoded("TIFF");
        QTest::newRow("ICO") << encoded("ICO", QSize(16, 16));
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("a PNG signature and nothing else") << QByteArray("\x89PNG\r\n\x1a\n", 8);
        QTest::newRow("text") << QByteArray("hello, this is no picture");
    }
    void otherFormatsAreRefused()
    {
        QFETCH(QByteArray, bytes);
        const DecodedPicture fromBytes = decodePicture(bytes);
        QVERIFY(fromBytes.image.isNull());
        QVERIFY(!fromBytes.error.isEmpty());
        // A name says nothing: the same bytes as "photo.png" on disk are refused alike.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("photo.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        QVERIFY(decodePictureFile(path).image.isNull());
    }

    // A header stating more than the limits is refused before its pixels are read.
    void declaredSizeIsCheckedFirst_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("a side past the limit") << pngStating(PictureLimits::kMaxSide + 1, 10) << false;
        QTest::newRow("an area past the limit") << pngStating(10000, 10000) << false;
        QTest::newRow("2^31 - 1 wide") << pngStating(0x7fffffff, 1) << false;
        QTest::newRow("zero wide") << pngStating(0, 30) << false;
        QTest::newRow("as it is") << pngStating(40, 30) << true;
    }
    void declaredSizeIsCheckedFirst()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, decodes);
        const DecodedPicture decoded = decodePicture(bytes);
        QCOMPARE(!decoded.image.isNull(), decodes);
    }

    // A chunk whose stated length runs past the picture's end is refused before the reader
    // allocates what it states: 113 bytes once cost 2 GiB.
    void pngChunkStatingMoreThanTheBytesIsRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray text = QByteArrayLiteral("Comment\0hello");
        QTest::newRow("a text chunk of 2^31 - 1 bytes before the pixels")
            << twoPixelPng(pngChunk("tEXt", text, 0x7fffffff));
        QTest::newRow("a text chunk of 2^31 - 1 bytes after the pixels")
            << twoPixelPng({}, pngChunk("tEXt", text, 0x7fffffff));
        QTest::newRow("a compressed text chunk of 1 GiB")
            << twoPixelPng(pngChunk("zTXt", QByteArrayLiteral("Comment\0\0") + deflated("hello"), 1u << 30));
        QTest::newRow("an unknown chunk of 1 GiB") << twoPixelPng(pngChunk("vpAg", text, 1u << 30));
    }
    void pngChunkStatingMoreThanTheBytesIsRefused()
    {
        QFETCH(QByteArray, bytes);
        const DecodedPicture decoded = decodePicture(bytes);
        QVERIFY(decoded.image.isNull());
        QVERIFY2(decoded.error.startsWith(QStringLiteral("a PNG chunk states")), qPrintable(decoded.error));
    }

    // Text draws nothing: the reader never sees it, however much a compressed chunk inflates to.
    void pngTextIsNotRead()
    {
        const QByteArray inflating = QByteArrayLiteral("Comment\0\0") + deflated(QByteArray(1 << 20, 'x'));
        const QByteArray bytes =
            twoPixelPng(pngChunk("tEXt", QByteArrayLiteral("Title\0a picture")) + pngChunk("zTXt", inflating),
                        pngChunk("iTXt", QByteArrayLiteral("Author\0\0\0\0\0me")));
        const DecodedPicture decoded = decodePicture(bytes);
        QVERIFY2(!decoded.image.isNull(), qPrintable(decoded.error));
        QCOMPARE(decoded.image.size(), QSize(2, 1));
        QCOMPARE(QColor(decoded.image.pixel(1, 0)), QColor(Qt::green));
        QCOMPARE(decoded.image.textKeys(), QStringList());
    }

    // A GIF's reader draws its frames on the logical screen, whatever size the first frame states:
    // the screen is what is held to the limits and scaled to the asked width.
    void gifIsMeasuredByItsScreen_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("declared");
        QTest::addColumn<QSize>("size"); // none: refused
        QTest::newRow("a one-pixel frame on a 7000 x 7000 screen")
            << gifOf(QSize(7000, 7000), QSize(1, 1)) << QSize(7000, 7000) << QSize(320, 320);
        QTest::newRow("a screen 16,650 wide") << gifOf(QSize(16650, 1), QSize(1, 1)) << QSize(16650, 1) << QSize();
        QTest::newRow("a frame 16,650 wide") << gifOf(QSize(1, 1), QSize(16650, 1)) << QSize() << QSize();
        QTest::newRow("a screen of 0 x 0 takes the frame's size")
            << gifOf(QSize(0, 0), QSize(1, 1)) << QSize(1, 1) << QSize(1, 1);
    }
    void gifIsMeasuredByItsScreen()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, declared);
        QFETCH(QSize, size);
        PictureRequest request;
        request.maxWidth = 320;
        const DecodedPicture decoded = decodePicture(bytes, request);
        if (declared.isValid())
            QCOMPARE(decoded.declaredSize, declared);
        QCOMPARE(decoded.image.isNull(), !size.isValid());
        if (size.isValid())
            QCOMPARE(decoded.image.size(), size);
        QCOMPARE(decoded.error.isEmpty(), size.isValid());
    }

    // A FIFO's open waits for a writer and its read for bytes: neither may hold the caller (the
    // attachment bar's thumbnail). If the decode waits, the watchdog opens and closes the writer
    // side so that it ends, and the test fails.
    void aFifoIsRefusedAtOnce_data()
    {
        QTest::addColumn<bool>("writerOpen");
        QTest::newRow("no writer") << false;
        QTest::newRow("a writer that never writes") << true;
    }
    void aFifoIsRefusedAtOnce()
    {
        QFETCH(bool, writerOpen);
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("pipe.png")));
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        int writer = writerOpen ? ::open(path.constData(), O_RDWR | O_CLOEXEC) : -1;
        QCOMPARE(writer >= 0, writerOpen);
        std::future<DecodedPicture> decoding =
            std::async(std::launch::async, [path] { return decodePictureFile(QFile::decodeName(path)); });
        const bool returned = decoding.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (!returned && writer < 0)
            writer = ::open(path.constData(), O_RDWR | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
        const DecodedPicture decoded = decoding.get();
        QVERIFY2(returned, "the decode waited on the FIFO");
        QVERIFY(decoded.image.isNull());
        QVERIFY(!decoded.error.isEmpty());
    }

    void decodedAtTheAskedSize_data()
    {
        QTest::addColumn<QSize>("full");
        QTest::addColumn<std::optional<int>>("maxWidth");
        QTest::addColumn<std::optional<int>>("coverSide");
        QTest::addColumn<QSize>("size");
        const std::optional<int> none;
        QTest::newRow("narrowed, aspect kept")
            << QSize(2000, 1000) << std::optional<int>(400) << none << QSize(400, 200);
        QTest::newRow("never widened") << QSize(200, 100) << std::optional<int>(400) << none << QSize(200, 100);
        QTest::newRow("full size") << QSize(300, 100) << none << none << QSize(300, 100);
        QTest::newRow("covering a square") << QSize(300, 100) << none << std::optional<int>(50) << QSize(150, 50);
    }
    void decodedAtTheAskedSize()
    {
        QFETCH(QSize, full);
        QFETCH(std::optional<int>, maxWidth);
        QFETCH(std::optional<int>, coverSide);
        QFETCH(QSize, size);
        PictureRequest request;
        request.maxWidth = maxWidth;
        request.coverSide = coverSide;
        const DecodedPicture decoded = decodePicture(encoded("PNG", full), request);
        QCOMPARE(decoded.declaredSize, full);
        QCOMPARE(decoded.image.size(), size);
    }

    void pictureMimeTypes_data()
    {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<bool>("picture");
        QTest::newRow("png") << "image/png" << true;
        QTest::newRow("jpeg") << "image/jpeg" << true;
        QTest::newRow("jpg") << "image/jpg" << true;
        QTest::newRow("gif") << "image/gif" << true;
        QTest::newRow("webp, upper case, a parameter") << "IMAGE/WEBP; q=1" << true;
        QTest::newRow("svg") << "image/svg+xml" << false;
        QTest::newRow("heic") << "image/heic" << false;
        QTest::newRow("bmp") << "image/bmp" << false;
        QTest::newRow("tiff") << "image/tiff" << false;
        QTest::newRow("png as a prefix") << "image/pngx" << false;
        QTest::newRow("empty") << "" << false;
    }
    void pictureMimeTypes()
    {
        QFETCH(QString, mime);
        QFETCH(bool, picture);
        QCOMPARE(isPictureMime(mime), picture);
    }
};

QTEST_MAIN(TestPictureDecode)
#include "test_picture_decode.moc"
