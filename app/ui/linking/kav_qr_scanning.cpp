#include "varnel/ui/linking/kav_qr_scanning.h"

#include "varnel/ui/linking/kav_linking_metrics.h"
#include "varnel/ui/linking/kav_qr.h"

#include <QCamera>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtConcurrent>

namespace varnel::ui {

// ---- camera -------------------------------------------------------------------------------------

KavCameraFrameSource::KavCameraFrameSource(QObject *parent)
    : KavQrFrameSource(parent), session_(std::make_unique<QMediaCaptureSession>())
{
    camera_ = new QCamera(QMediaDevices::defaultVideoInput(), this);
    sink_ = new QVideoSink(this);
    session_->setCamera(camera_);
    session_->setVideoSink(sink_);
    connect(sink_, &QVideoSink::videoFrameChanged, this, &KavCameraFrameSource::onFrame);
    connect(camera_, &QCamera::errorOccurred, this, [this](QCamera::Error error, const QString &text) {
        if (error != QCamera::NoError)
            emit failed(text);
    });
}

KavCameraFrameSource::~KavCameraFrameSource()
{
    camera_->stop();
}

bool KavCameraFrameSource::available()
{
    return !QMediaDevices::videoInputs().isEmpty();
}

void KavCameraFrameSource::start()
{
    camera_->start();
}

void KavCameraFrameSource::stop()
{
    camera_->stop();
}

void KavCameraFrameSource::onFrame(const QVideoFrame &frame)
{
    const QImage image = frame.toImage();
    if (!image.isNull())
        emit frameArrived(image);
}

// ---- reader -------------------------------------------------------------------------------------

KavQrReader::KavQrReader(QObject *parent) : QObject(parent)
{
    connect(&watcher_, &QFutureWatcher<QStringList>::finished, this, &KavQrReader::onRead);
}

KavQrReader::~KavQrReader()
{
    // The read in flight runs to its end on the pool; nothing waits for it or receives it.
    watcher_.disconnect(this);
}

QImage KavQrReader::reduced(const QImage &frame, int maxSide)
{
    if (std::max(frame.width(), frame.height()) <= maxSide)
        return frame;
    return frame.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void KavQrReader::read(const QImage &frame)
{
    if (frame.isNull())
        return;
    if (isBusy()) {
        waiting_ = frame;
        return;
    }
    startRead(frame);
}

void KavQrReader::startRead(const QImage &frame)
{
    // The copy travels to the pool by value; the camera's buffer is not touched there.
    const QImage picture = frame;
    watcher_.setFuture(QtConcurrent::run(
        [picture] { return decodeQr(KavQrReader::reduced(picture, KavScannerMetrics::kDecodeMaxSide)); }));
}

void KavQrReader::onRead()
{
    ++reads_;
    const QStringList codes = watcher_.result();
    if (waiting_) {
        const QImage next = *waiting_;
        waiting_.reset();
        startRead(next);
    }
    if (!codes.isEmpty())
        emit detected(codes);
}

} // namespace varnel::ui
