// QR codes drawn by the renderer and read back by the reader: what the widget shows decodes to
// the exact payload (long offers and non-ASCII text included), the symbol fills its square edge
// to edge, and texts no code can hold draw nothing.

#include "support/ui_test_font.h"
#include "varnel/ui/gallery/scenes/linking/linking_scenes.h"
#include "varnel/ui/linking/kav_linking_metrics.h"
#include "varnel/ui/linking/kav_qr.h"
#include "varnel/ui/linking/kav_qr_box.h"

#include <QApplication>
#include <QPainter>
#include <QTest>

using namespace varnel::ui;

class TestQr : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { varnel::test::loadTestFont(); }
    void shownCodeDecodesToPayload_data();
    void shownCodeDecodesToPayload();
    void symbolFillsItsSquare();
    void nothingToDraw_data();
    void nothingToDraw();
    void pictureWithoutCodeReadsNothing();
};

void TestQr::shownCodeDecodesToPayload_data()
{
    QTest::addColumn<QString>("payload");
    QTest::newRow("short ascii") << QStringLiteral("hello");
    QTest::newRow("link offer") << sampleLinkOfferPayload();
    QTest::newRow("cyrillic and emoji") << QStringLiteral("Привязать устройство ✓ 🔑 Прив'язати");
    QTest::newRow("digits only") << QStringLiteral("0123456789012345678901234567890123456789");
    QTest::newRow("long offer") << QString(sampleLinkOfferPayload()).repeated(3);
}

void TestQr::shownCodeDecodesToPayload()
{
    QFETCH(QString, payload);
    KavQrBox box;
    box.setPayload(payload);
    box.resize(box.sizeHint());
    QVERIFY(box.showsCode());
    // The box as the screen shows it: its 8 px of white padding is all the quiet zone there is.
    const QImage shown = box.grab().toImage();
    const QStringList codes = decodeQr(shown);
    QCOMPARE(codes, QStringList{payload});
}

void TestQr::symbolFillsItsSquare()
{
    const QImage image = renderQr(sampleLinkOfferPayload(), KavQrMetrics::kCodeSize, Qt::white);
    QCOMPARE(image.size(), QSize(KavQrMetrics::kCodeSize, KavQrMetrics::kCodeSize));
    // No quiet zone: the three finder patterns' dark outer rings touch the picture's corners.
    const int last = KavQrMetrics::kCodeSize - 1;
    for (const QPoint corner : {QPoint(0, 0), QPoint(last, 0), QPoint(0, last)})
        QCOMPARE(image.pixelColor(corner), QColor(Qt::black));
    // The light modules are the background asked for: "a" fits the smallest symbol (21 modules),
    // whose eighth column is the light separator beside the top-left finder.
    const QImage tinted = renderQr(QStringLiteral("a"), 210, QColor(0x336699));
    QCOMPARE(tinted.pixelColor(75, 5), QColor(0x336699));
    QCOMPARE(tinted.pixelColor(65, 5), QColor(Qt::black));
    // A code read straight off the renderer's own picture, on a margin.
    QImage framed(300, 300, QImage::Format_RGB32);
    framed.fill(Qt::white);
    QPainter(&framed).drawImage(40, 40, image);
    QCOMPARE(decodeQr(framed), QStringList{sampleLinkOfferPayload()});
}

void TestQr::nothingToDraw_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("size");
    QTest::newRow("empty text") << QString() << 220;
    QTest::newRow("longer than the largest symbol") << QString(3000, QLatin1Char('x')) << 220;
    QTest::newRow("no size") << QStringLiteral("x") << 0;
}

void TestQr::nothingToDraw()
{
    QFETCH(QString, text);
    QFETCH(int, size);
    QVERIFY(renderQr(text, size, Qt::white).isNull());
}

void TestQr::pictureWithoutCodeReadsNothing()
{
    QImage blank(320, 240, QImage::Format_RGB32);
    blank.fill(Qt::white);
    QPainter painter(&blank);
    painter.fillRect(QRect(40, 40, 120, 80), Qt::black);
    painter.end();
    QVERIFY(decodeQr(blank).isEmpty());
    QVERIFY(decodeQr(QImage()).isEmpty());
}

QTEST_MAIN(TestQr)
#include "test_qr.moc"
