// The devices library (system_devices.h): Qt Multimedia's recorder, player and camera, and ZBar.

#include "varnel/core/system_devices.h"

#include "sorvo/async/completion.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QAudioOutput>
#include <QCamera>
#include <QCoreApplication>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QMediaRecorder>
#include <QVideoFrame>
#include <QVideoSink>

#include <zbar.h>

namespace varnel {

namespace {

// ---- recorder -----------------------------------------------------------------------------------

// Built here, not inside the coroutines below (GCC 12 mishandles QStringLiteral in their bodies).
const QString kNoMicrophone = QStringLiteral("No microphone is available.");
const QString kDidNotStart = QStringLiteral("The recorder did not start.");
const QString kDidNotStop = QStringLiteral("The recorder did not stop.");
const QString kRecorderFailed = QStringLiteral("The recorder failed.");
const QString kReleased = QStringLiteral("The recorder was released.");
const QString kBusy = QStringLiteral("The recorder is busy.");

// How long the platform may take to begin or end a recording before we give up on it.
constexpr std::chrono::seconds kPlatformLimit{10};

[[noreturn]] void throwError(const QString &message)
{
    throw VoiceRecorderError(message.toStdString());
}

// Qt Multimedia's recorder. The session, input and recorder live as long as this object; each
// wait for the platform ends in a Completion that the destructor fails, so nobody waits on a
// recorder that is gone.
class SystemAudioRecorder final : public AudioRecorder {
public:
    explicit SystemAudioRecorder(sorvo::Clock &clock) : clock_(clock) {}

    ~SystemAudioRecorder() override
    {
        lifetime_.end();
        if (pending_)
            pending_->complete(kReleased);
        waitContext_.reset();
        if (recorder_ && recorder_->recorderState() != QMediaRecorder::StoppedState)
            recorder_->stop();
    }

    QCoro::Task<bool> hasPermission() override
    {
        // Qt 6.4 has no permission request on this platform: a usable input device is the answer.
        co_return !QMediaDevices::audioInputs().isEmpty();
    }

    QCoro::Task<> start(QString path, VoiceRecordingSettings settings) override
    {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull())
            throwError(kNoMicrophone);
        if (pending_ || (recorder_ && recorder_->recorderState() != QMediaRecorder::StoppedState))
            throwError(kBusy);
        // Built on first use, once a device is there: the capture pipeline complains without one.
        if (!recorder_) {
            session_ = std::make_unique<QMediaCaptureSession>();
            recorder_ = std::make_unique<QMediaRecorder>();
            session_->setRecorder(recorder_.get());
        }
        input_ = std::make_unique<QAudioInput>(device);
        session_->setAudioInput(input_.get());
        configure(path, settings);

        std::shared_ptr<sorvo::Completion<QString>> started = waitFor(QMediaRecorder::RecordingState, kDidNotStart);
        recorder_->record();
        const sorvo::OwnerGuard guard(lifetime_);
        sorvo::Completion<QString> &waiting = *started;
        const QString failure = co_await waiting;
        if (!guard)
            throwError(kReleased);
        pending_.reset();
        if (!failure.isEmpty()) {
            recorder_->stop();
            throwError(failure);
        }
    }

    QCoro::Task<QString> stop() override
    {
        if (!recorder_ || recorder_->recorderState() == QMediaRecorder::StoppedState)
            co_return QString();
        std::shared_ptr<sorvo::Completion<QString>> stopped = waitFor(QMediaRecorder::StoppedState, kDidNotStop);
        recorder_->stop();
        const sorvo::OwnerGuard guard(lifetime_);
        sorvo::Completion<QString> &waiting = *stopped;
        const QString failure = co_await waiting;
        if (!guard)
            throwError(kReleased);
        pending_.reset();
        if (!failure.isEmpty())
            throwError(failure);
        co_return recorder_->actualLocation().toLocalFile();
    }

    QCoro::Task<> cancel() override
    {
        QCoro::Task<QString> stopping = stop();
        co_await std::move(stopping);
    }

private:
    void configure(const QString &path, const VoiceRecordingSettings &settings)
    {
        QMediaFormat format(QMediaFormat::Mpeg4Audio);
        format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
        recorder_->setMediaFormat(format);
        recorder_->setEncodingMode(QMediaRecorder::ConstantBitRateEncoding);
        recorder_->setAudioBitRate(settings.bitRate);
        recorder_->setAudioSampleRate(settings.sampleRate);
        recorder_->setAudioChannelCount(settings.channels);
        recorder_->setOutputLocation(QUrl::fromLocalFile(path));
        // Gain control, echo cancellation and noise suppression: Qt's capture applies none of them.
        // Interruptions: no desktop backend reports one; the recording goes on.
    }

    // A completion that gives "" when the recorder reaches the state, the error's text when it
    // fails first, and `timeout` when neither happens within the limit.
    std::shared_ptr<sorvo::Completion<QString>> waitFor(QMediaRecorder::RecorderState target, const QString &timeout)
    {
        // A fresh context drops the connections of the previous wait.
        waitContext_ = std::make_unique<QObject>();
        auto done = std::make_shared<sorvo::Completion<QString>>();
        pending_ = done;
        QObject::connect(recorder_.get(), &QMediaRecorder::recorderStateChanged, waitContext_.get(),
                         [done, target](QMediaRecorder::RecorderState state) {
                             if (state == target)
                                 done->complete(QString());
                         });
        QObject::connect(recorder_.get(), &QMediaRecorder::errorOccurred, waitContext_.get(),
                         [done](QMediaRecorder::Error, const QString &text) {
                             done->complete(text.isEmpty() ? kRecorderFailed : text);
                         });
        done->expireAfter(clock_, kPlatformLimit, timeout);
        return done;
    }

    sorvo::Clock &clock_;
    // Destroyed in reverse: the input and recorder leave the session before it goes.
    std::unique_ptr<QMediaCaptureSession> session_;
    std::unique_ptr<QMediaRecorder> recorder_;
    std::unique_ptr<QAudioInput> input_;
    std::unique_ptr<QObject> waitContext_;
    std::shared_ptr<sorvo::Completion<QString>> pending_;
    sorvo::LifetimeToken lifetime_;
};

std::unique_ptr<AudioRecorder> makeAudioRecorder(sorvo::Clock &clock)
{
    return std::make_unique<SystemAudioRecorder>(clock);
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
