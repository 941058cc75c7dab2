#pragma once
// Where the scanner's pictures come from, and the reader that looks for codes in them.
//
// KavQrFrameSource is the seam between the scanner and a camera: it hands over frames as
// images while started. KavCameraFrameSource is the real one (the default camera, from the devices
// library opened on the first scan: varnel/core/devices/system_devices.h); tests hand frames through a
// source of their own.
//
// KavQrReader reads the frames for QR codes off the GUI thread, one frame at a time: a frame
// that arrives while one is being read replaces any frame still waiting, so a fast camera never
// piles up work and the newest picture is always the next one read. Each frame that holds at
// least one code is reported as a detection: the list of the codes' texts. A reader that is
// destroyed mid-read drops that read's result.

#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

namespace varnel {
class CameraFrames;
}

namespace varnel::ui {

class KavQrFrameSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void start() = 0;
    virtual void stop() = 0;

signals:
    void frameArrived(const QImage &frame);
    // The source cannot deliver (the camera went away or refused): a text for the user.
    void failed(const QString &reason);
};

class KavCameraFrameSource final : public KavQrFrameSource {
    Q_OBJECT
public:
    explicit KavCameraFrameSource(QObject *parent = nullptr);
    ~KavCameraFrameSource() override;

    // Whether the system offers any camera at all (false without the devices library).
    static bool available();

    void start() override;
    void stop() override;

private:
    std::unique_ptr<CameraFrames> camera_;
    QString reason_;
};

class KavQrReader final : public QObject {
    Q_OBJECT
public:
    explicit KavQrReader(QObject *parent = nullptr);
    ~KavQrReader() override;

    // Queues the frame for reading (see above).
    void read(const QImage &frame);
    bool isBusy() const { return watcher_.isRunning(); }
    int reads() const { return reads_; }

    // A frame reduced so its longest side is at most `maxSide`, for a quick read.
    static QImage reduced(const QImage &frame, int maxSide);

signals:
    void detected(const QStringList &codes);

private:
    void startRead(const QImage &frame);
    void onRead();

    QFutureWatcher<QStringList> watcher_;
    std::optional<QImage> waiting_;
    int reads_ = 0;
};

} // namespace varnel::ui
