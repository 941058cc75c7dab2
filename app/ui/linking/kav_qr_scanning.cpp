/*
 * Turns camera frames into lists of QR texts. The source passes the camera's callbacks on as
 * signals; the reader takes frames through read(), shrinks and decodes them on the thread pool,
 * and gets the result back in onRead(), which starts the waiting frame and then reports. The
 * waiting frame and the counter have no lock, so read() belongs on the reader's own thread.
 */
#include "varnel/ui/linking/kav_qr_scanning.h"

#include "varnel/core/devices/system_devices.h"
#include "varnel/ui/linking/kav_linking_metrics.h"
#include "varnel/ui/linking/kav_qr.h"

#include <QtConcurrent>

namespace varnel::ui {

// ---- camera -------------------------------------------------------------------------------------

KavCameraFrameSource::KavCameraFrameSource(QObject *parent) : KavQrFrameSource(parent)
{
    try {
        camera_ = systemDevices().openCamera([this](const QImage &frame) { emit frameArrived(frame); },
                                             [this](const QString &reason) { emit failed(reason); });
    } catch (const SystemDevicesError &error) {
        // Told when started, once somebody listens.
        reason_ = QString::fromStdString(error.what());
    }
}

KavCameraFrameSource::~KavCameraFrameSource()
{
    // The camera's callbacks hold this object, so delivery is stopped before the members go.
    if (camera_)
        camera_->stop();
}

bool KavCameraFrameSource::available()
{
    try {
        return systemDevices().hasCamera();
    } catch (const SystemDevicesError &) {
        return false;
    }
}

void KavCameraFrameSource::start()
{
    if (camera_)
        camera_->start();
    else
        emit failed(reason_);
}

void KavCameraFrameSource::stop()
{
    if (camera_)
        camera_->stop();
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
    // Frames are never enlarged: with a limit of 960, 1920 × 1080 becomes 960 × 540 and 640 × 480
    // stays as it is.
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
    // The task holds only the picture and calls static code, so it can outlive the reader.
    watcher_.setFuture(QtConcurrent::run(
        [picture] { return decodeQr(KavQrReader::reduced(picture, KavScannerMetrics::kDecodeMaxSide)); }));
}

void KavQrReader::onRead()
{
    ++reads_;
    // Taken before startRead(), which replaces the watcher's future and this result with it.
    const QStringList codes = watcher_.result();
    if (waiting_) {
        const QImage next = *waiting_;
        waiting_.reset();
        startRead(next);
    }
    // Reported last, when the next read is already under way, so a slot that calls read() finds
    // the state settled.
    if (!codes.isEmpty())
        emit detected(codes);
}

} // namespace varnel::ui
