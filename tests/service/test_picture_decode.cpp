// The one picture decoder: the four formats a picture may come in, told by their bytes; every
// other format refused however it is named (an SVG, a gzip bomb of one, a BMP, a TIFF); the
// declared size checked before a pixel is decoded; decoding at the asked width. Fixtures are made
// here at run time: Qt's writers for most formats, zlib for the compressed SVG.

#include "varnel/service/media/picture_decode.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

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
