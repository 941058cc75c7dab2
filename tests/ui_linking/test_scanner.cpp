// The device-link scanner: camera frames come through the frame-source seam and are read off the
// GUI thread; a code held in front of the camera is reported once however often it is read; a
// frame without a code reports nothing; still pictures (a file, the clipboard) are read the same
// way, and a picture without a code or a file that is no picture says so and reports nothing.

#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/ui/gallery/scenes/linking/linking_scenes.h"
#include "varnel/ui/linking/kav_device_link_scanner.h"
#include "varnel/ui/linking/kav_qr.h"
#include "varnel/ui/linking/kav_qr_scanning.h"
#include "varnel/ui/linking/linking_texts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel::ui;
using varnel::test::waitUntil;

namespace {

// The camera seam as a test drives it: frames go in by hand; start and stop are counted.
class HandFedCamera final : public KavQrFrameSource {
public:
    void start() override { running = true; }
    void stop() override { running = false; }
    void feed(const QImage &frame) { emit frameArrived(frame); }
    void fail(const QString &reason) { emit failed(reason); }
    bool running = false;
};

// A camera picture: a grey desk, a little noise and the code held at an angle-free offset.
QImage cameraFrame(const QString &payload)
{
    QImage frame(640, 480, QImage::Format_RGB32);
    frame.fill(QColor(0x8a8f87));
    QPainter painter(&frame);
    painter.fillRect(QRect(190, 110, 260, 260), Qt::white);
    if (!payload.isEmpty())
        painter.drawImage(QPoint(210, 130), renderQr(payload, 220, Qt::white));
    painter.fillRect(QRect(20, 20, 90, 30), QColor(0x333333));
    return frame;
}

struct Reports {
    QStringList codes;
    int cancels = 0;
};

} // namespace

class TestScanner : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { varnel::test::loadTestFont(); }
    void codeHeldToCameraReportsOnce();
    void frameWithoutCodeReportsNothing();
    void detections_data();
    void detections();
    void imageFile_data();
    void imageFile();
    void clipboardPicture();
    void withoutCameraOffersPictures();
    void cameraFailureFallsBackToPictures();
    void closeButtonCancels();

private:
    static KavDeviceLinkScanner *makeScanner(Reports &reports, KavQrFrameSource *source)
    {
        return new KavDeviceLinkScanner([&reports](const QString &code) { reports.codes.append(code); },
                                        [&reports] { ++reports.cancels; }, source, UiLanguage::English);
    }
};

void TestScanner::codeHeldToCameraReportsOnce()
{
    Reports reports;
    auto *camera = new HandFedCamera;
    std::unique_ptr<KavDeviceLinkScanner> scanner(makeScanner(reports, camera));
    scanner->show();
    QVERIFY(camera->running);
    QSignalSpy detections(scanner->reader(), &KavQrReader::detected);

    // Five frames of the same code before the loop turns: the reader takes the first and keeps
    // the newest waiting, so it reads at least two and detects the code in each.
    const QImage frame = cameraFrame(sampleLinkOfferPayload());
    for (int i = 0; i < 5; ++i)
        camera->feed(frame);
    QVERIFY(waitUntil([&] { return detections.count() >= 2 && !scanner->reader()->isBusy(); }));
    // Frames after the report are not read at all.
    camera->feed(frame);
    QVERIFY(varnel::test::settle([&] { return !scanner->reader()->isBusy(); }));

    QCOMPARE(reports.codes, QStringList{sampleLinkOfferPayload()});
    QVERIFY(scanner->handled());
    QVERIFY(!camera->running);
}

void TestScanner::frameWithoutCodeReportsNothing()
{
    Reports reports;
    auto *camera = new HandFedCamera;
    std::unique_ptr<KavDeviceLinkScanner> scanner(makeScanner(reports, camera));
    scanner->show();
    QSignalSpy detections(scanner->reader(), &KavQrReader::detected);
    camera->feed(cameraFrame({}));
    QVERIFY(waitUntil([&] { return scanner->reader()->reads() == 1 && !scanner->reader()->isBusy(); }));
    QVERIFY(varnel::test::settle());
    QCOMPARE(detections.count(), 0);
    QVERIFY(reports.codes.isEmpty());
    QVERIFY(!scanner->handled());
    QVERIFY(camera->running);
    // The camera keeps going: a code shown next is reported.
    camera->feed(cameraFrame(QStringLiteral("next")));
    QVERIFY(waitUntil([&] { return !reports.codes.isEmpty(); }));
    QCOMPARE(reports.codes, QStringList{QStringLiteral("next")});
}

void TestScanner::detections_data()
{
    QTest::addColumn<QList<QStringList>>("detections");
    QTest::addColumn<QStringList>("reported");
    using L = QList<QStringList>;
    QTest::newRow("first code of a detection") << L{{"one", "two"}} << QStringList{"one"};
    QTest::newRow("the same code again") << L{{"one"}, {"one"}, {"one"}} << QStringList{"one"};
    QTest::newRow("a later, different code") << L{{"one"}, {"two"}} << QStringList{"one"};
    QTest::newRow("empty detection skipped") << L{{}, {"one"}} << QStringList{"one"};
    QTest::newRow("first code without text skips the detection") << L{{"", "two"}} << QStringList{};
    QTest::newRow("then a code with text") << L{{"", "two"}, {"three"}} << QStringList{"three"};
}

void TestScanner::detections()
{
    QFETCH(QList<QStringList>, detections);
    QFETCH(QStringList, reported);
    Reports reports;
    std::unique_ptr<KavDeviceLinkScanner> scanner(makeScanner(reports, new HandFedCamera));
    for (const QStringList &codes : detections)
        scanner->handleDetection(codes);
    QCOMPARE(reports.codes, reported);
    QCOMPARE(scanner->handled(), !reported.isEmpty());
}

void TestScanner::imageFile_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("notice");
    QTest::newRow("png with the offer") << QByteArray("PNG") << sampleLinkOfferPayload() << QString();
    QTest::newRow("jpeg with non-ascii") << QByteArray("JPG") << QStringLiteral("ключ · ключ") << QString();
    QTest::newRow("picture without a code")
        << QByteArray("PNG") << QString() << QString::fromUtf8(linking_text::kNoCodeFound.en);
    QTest::newRow("not a picture") << QByteArray() << QString() << QString::fromUtf8(linking_text::kUnreadableImage.en);
}

void TestScanner::imageFile()
{
    QFETCH(QByteArray, format);
    QFETCH(QString, payload);
    QFETCH(QString, notice);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("code.img"));
    if (format.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<b>not an image</b>");
    } else {
        QVERIFY(cameraFrame(payload).save(path, format.constData(), 95));
    }
    Reports reports;
    std::unique_ptr<KavDeviceLinkScanner> scanner(makeScanner(reports, nullptr));
    scanner->scanImageFile(path);
    // The picture is read off the GUI thread; the outcome comes back to it.
    const QString noCamera = QString::fromUtf8(linking_text::kNoCamera.en);
    QVERIFY(waitUntil([&] { return !reports.codes.isEmpty() || scanner->notice() != noCamera; }));
    QCOMPARE(reports.codes, payload.isEmpty() ? QStringList{} : QStringList{payload});
    QCOMPARE(scanner->notice(), notice.isEmpty() ? QString::fromUtf8(linking_text::kNoCamera.en) : notice);
}

void TestScanner::clipboardPicture()
{
    Reports reports;
    std::unique_ptr<KavDeviceLinkScanner> scanner(makeScanner(reports, nullptr));
    QGuiApplication::clipboard()->setText(QStringLiteral("no picture here"));
    scanner->pasteButton()->click();
    QCOMPARE(scanner->notice(), QString::fromUtf8(linking_text::kClipboardEmpty.en));
    QGuiApplication::clipboard()->setImage(cameraFrame(QStringLiteral("from the clipboard")));
    scanner->pasteButton()->click();
    QCOMPARE(reports.codes, QStringList{QStringLiteral("from the clipboard")});
}

void TestScanner::withoutCameraOffersPictures()
{
    Reports reports;
    std::unique_ptr<KavDeviceLinkScanner> scanner(makeScanner(reports, nullptr));
    scanner->show();
    QVERIFY(!scanner->usesCamera());
    QVERIFY(scanner->openImageButton()->isVisible());
    QVERIFY(scanner->pasteButton()->isVisible());
    QVERIFY(!scanner->hintLabel()->isVisible());
    QCOMPARE(scanner->notice(), QString::fromUtf8(linking_text::kNoCamera.en));
}

void TestScanner::cameraFailureFallsBackToPictures()
{
    Reports reports;
    auto *camera = new HandFedCamera;
    std::unique_ptr<KavDeviceLinkScanner> scanner(makeScanner(reports, camera));
    scanner->show();
    QVERIFY(scanner->usesCamera());
    QVERIFY(scanner->hintLabel()->isVisible());
    QVERIFY(!scanner->openImageButton()->isVisible());
    camera->fail(QStringLiteral("Camera is in use"));
    QVERIFY(!scanner->usesCamera());
    QVERIFY(!camera->running);
    QVERIFY(scanner->openImageButton()->isVisible());
    QCOMPARE(scanner->notice(), QStringLiteral("Camera is in use"));
}

void TestScanner::closeButtonCancels()
{
    Reports reports;
    std::unique_ptr<KavDeviceLinkScanner> scanner(makeScanner(reports, new HandFedCamera));
    scanner->show();
    QTest::mouseClick(scanner->closeButton(), Qt::LeftButton);
    QCOMPARE(reports.cancels, 1);
    QVERIFY(reports.codes.isEmpty());
}

QTEST_MAIN(TestScanner)
#include "test_scanner.moc"
