// The devices library (system_devices.h): the voice recorder, Qt Multimedia's player and camera,
// and ZBar.

#include "varnel/core/devices/system_devices.h"
#include "varnel/core/devices/voice_capture_gst.h"

#include <QAudioOutput>
#include <QCamera>
#include <QCoreApplication>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QVideoFrame>
#include <QVideoSink>

#include <zbar.h>

namespace varnel {

namespace {

// ---- recorder -----------------------------------------------------------------------------------

// Qt Multimedia's recorder is not used: on this platform (Qt 6.4 over GStreamer) it wrote two
// channels at 128 kbit/s whatever it was asked, kept a few fragments of a bursty source and left
// the capture stream open after stop. voice_capture_gst.h has the pipeline that replaces it.
std::unique_ptr<AudioRecorder> makeAudioRecorder(sorvo::Clock &clock)
{
    return makeGstAudioRecorder(clock);
}

// ---- sounds -------------------------------------------------------------------------------------

void playSound(const QUrl &source)
{
    // One player for the process, made on the first sound and owned by the application.
    static QMediaPlayer *player = [] {
        auto *made = new QMediaPlayer(QCoreApplication::instance());
        made->setAudioOutput(new QAudioOutput(made));
        return made;
    }();
    player->stop();
    player->setSource(source);
    player->play();
}

// ---- camera -------------------------------------------------------------------------------------

class SystemCamera final : public CameraFrames {
public:
    SystemCamera(std::function<void(const QImage &)> onFrame, std::function<void(const QString &)> onFailed)
        : camera_(QMediaDevices::defaultVideoInput())
    {
        session_.setCamera(&camera_);
        session_.setVideoSink(&sink_);
        QObject::connect(&sink_, &QVideoSink::videoFrameChanged, &sink_,
                         [onFrame = std::move(onFrame)](const QVideoFrame &frame) {
                             const QImage image = frame.toImage();
                             if (!image.isNull())
                                 onFrame(image);
                         });
        QObject::connect(&camera_, &QCamera::errorOccurred, &camera_,
                         [onFailed = std::move(onFailed)](QCamera::Error error, const QString &text) {
                             if (error != QCamera::NoError)
                                 onFailed(text);
                         });
    }

    ~SystemCamera() override { camera_.stop(); }

    void start() override { camera_.start(); }
    void stop() override { camera_.stop(); }

private:
    QCamera camera_;
    QVideoSink sink_;
    // Declared last, so it lets go of the camera and sink before they go.
    QMediaCaptureSession session_;
};

bool hasCamera()
{
    return !QMediaDevices::videoInputs().isEmpty();
}

std::unique_ptr<CameraFrames> openCamera(std::function<void(const QImage &)> onFrame,
                                         std::function<void(const QString &)> onFailed)
{
    return std::make_unique<SystemCamera>(std::move(onFrame), std::move(onFailed));
}

// ---- QR reader ----------------------------------------------------------------------------------

struct ZbarScannerFree {
    void operator()(zbar::zbar_image_scanner_t *scanner) const { zbar::zbar_image_scanner_destroy(scanner); }
};
struct ZbarImageFree {
    void operator()(zbar::zbar_image_t *image) const { zbar::zbar_image_destroy(image); }
};

// "Y800": one byte of grey per pixel, rows packed.
constexpr unsigned long kGreyFourcc = 'Y' | ('8' << 8) | ('0' << 16) | (unsigned long)('0') << 24;

QStringList readQrCodes(const QImage &image)
{
    using namespace ::zbar;
    if (image.isNull())
        return {};
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    const int width = grey.width();
    const int height = grey.height();
    // ZBar wants packed rows; QImage pads each row to four bytes.
    QByteArray pixels(qsizetype(width) * height, Qt::Uninitialized);
    for (int y = 0; y < height; ++y)
        memcpy(pixels.data() + qsizetype(y) * width, grey.constScanLine(y), size_t(width));

    std::unique_ptr<zbar_image_scanner_t, ZbarScannerFree> scanner(zbar_image_scanner_create());
    zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    // The raw bytes, not ZBar's guess at their character set: the renderer wrote UTF-8.
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);

    std::unique_ptr<zbar_image_t, ZbarImageFree> frame(zbar_image_create());
    zbar_image_set_format(frame.get(), kGreyFourcc);
    zbar_image_set_size(frame.get(), unsigned(width), unsigned(height));
    zbar_image_set_data(frame.get(), pixels.constData(), size_t(pixels.size()), nullptr);

    QStringList texts;
    if (zbar_scan_image(scanner.get(), frame.get()) <= 0)
        return texts;
    for (const zbar_symbol_t *symbol = zbar_image_first_symbol(frame.get()); symbol;
         symbol = zbar_symbol_next(symbol)) {
        texts.append(QString::fromUtf8(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol)));
    }
    return texts;
}

const SystemDevices kDevices{makeAudioRecorder, playSound, hasCamera, openCamera, readQrCodes};

} // namespace

} // namespace varnel

extern "C" const varnel::SystemDevices *varnel_system_devices()
{
    return &varnel::kDevices;
}
