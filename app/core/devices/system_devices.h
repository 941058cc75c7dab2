#pragma once
// The machine's microphone (GStreamer), speaker and camera (Qt Multimedia) and the QR reader
// (ZBar) live in a library of their own, libvarnel_core_devices, opened by the first recording,
// sound, camera or QR read. Linked into the program, Qt Multimedia, ZBar and what they bring were
// mapped and relocated at every start, while most starts record, ring and scan nothing.
//
// The library is found as the native libraries are (sorvo/native/library_search.h): next to the
// program or in its ../lib, then the system's directories; it stays open for the process's life.
// Threads: any; the first caller opens it, a failure is not remembered, so a later call tries
// again. Errors: SystemDevicesError when it cannot be opened.

#include "varnel/core/media/voice_recorder.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <stdexcept>

namespace varnel {

class SystemDevicesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A started camera hands its frames to the callback given when it was made, on the main thread.
class CameraFrames {
public:
    virtual ~CameraFrames();
    virtual void start() = 0;
    virtual void stop() = 0;
};

// What the library offers, as plain functions.
struct SystemDevices {
    // The voice recorder on the default audio input (voice_capture_gst.h).
    std::unique_ptr<AudioRecorder> (*makeAudioRecorder)(sorvo::Clock &clock);
    // Plays the file on one player for the process, restarting it when it still plays.
    void (*playSound)(const QUrl &source);
    bool (*hasCamera)();
    // The default camera; onFailed gets a text for the user when it cannot deliver.
    std::unique_ptr<CameraFrames> (*openCamera)(std::function<void(const QImage &)> onFrame,
                                                std::function<void(const QString &)> onFailed);
    // The texts of every QR code in the picture, as UTF-8 (see varnel/ui/linking/kav_qr.h).
    QStringList (*readQrCodes)(const QImage &image);
};

const SystemDevices &systemDevices();

} // namespace varnel

// The library's one entry point.
extern "C" const varnel::SystemDevices *varnel_system_devices();
