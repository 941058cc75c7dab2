#pragma once
// Voice messages from the composer's voice button: AAC-LC at 64 kbit/s, 44.1 kHz, mono, in an
// ".m4a" file "voice_<epoch ms>.m4a" in the profile's private cache folder "voice". The sending
// road deletes the file after its upload; a cancelled recording is deleted at once.
//
// VoiceRecorder keeps the composer's view of a recording (its state, file and length); the
// platform's recorder sits behind AudioRecorder: a GStreamer pipeline from the default
// microphone here (voice_capture_gst.h, in the devices library that the first question or
// recording opens: system_devices.h), a fake in tests. Without a microphone the platform recorder
// grants no permission and refuses to start. The microphone is open only while a recording runs.
//
// Errors: VoiceRecorderError. stop() without a recording fails with "No active recording to
// stop."; the platform recorder's failures reach the caller. Threads: the main thread. Lifetime:
// a wait that outlives dispose() or the object ends with VoiceRecorderError.

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace varnel {

class VoiceRecorderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a voice message is recorded with. The processing the platform may offer (gain, echo,
// noise) stays off: the message is the voice as it was.
struct VoiceRecordingSettings {
    int bitRate = 64000;
    int sampleRate = 44100;
    int channels = 1;
    bool automaticGainControl = false;
    bool echoCancellation = false;
    bool noiseSuppression = false;
    // An audio interruption (a call, another app taking the device) pauses the recording.
    bool pauseOnInterruption = true;

    bool operator==(const VoiceRecordingSettings &) const = default;
};

// The platform's audio recorder.
class AudioRecorder {
public:
    virtual ~AudioRecorder();
    // Whether recording is allowed and possible (a microphone is there).
    virtual QCoro::Task<bool> hasPermission() = 0;
    // Starts recording AAC-LC into the ".m4a" file; fails when it cannot.
    virtual QCoro::Task<> start(QString path, VoiceRecordingSettings settings) = 0;
    // Stops and gives the file written, or empty when nothing was recording.
    virtual QCoro::Task<QString> stop() = 0;
    // Stops without keeping what was recorded.
    virtual QCoro::Task<> cancel() = 0;
};

// The system's recorder on the default audio input, made in the devices library on first use;
// without that library it grants no permission and refuses to start.
std::unique_ptr<AudioRecorder> makeSystemAudioRecorder(sorvo::Clock &clock = sorvo::Clock::system());

class VoiceRecorder : public QObject {
    Q_OBJECT

public:
    enum class State { idle, starting, recording, stopping };
    Q_ENUM(State)

    static inline const VoiceRecordingSettings kSettings{};
    static inline const QString kNoActiveRecording = QStringLiteral("No active recording to stop.");

    // An empty directory means defaultVoiceDirectory().
    explicit VoiceRecorder(std::unique_ptr<AudioRecorder> recorder = makeSystemAudioRecorder(), QString directory = {},
                           sorvo::Clock &clock = sorvo::Clock::system(), QObject *parent = nullptr);
    ~VoiceRecorder() override;

    QCoro::Task<bool> hasPermission();
    // Starts a recording and gives its file.
    QCoro::Task<QString> start();
    // Ends the recording and gives the file the recorder wrote.
    QCoro::Task<QString> stop();
    // Ends the recording and deletes its file.
    QCoro::Task<> cancel();
    // Releases the platform recorder; a running recording is dropped with its file.
    void dispose();

    State state() const { return state_; }
    // The file of the running or last recording.
    QString path() const { return path_; }
    // How long the running recording has gone on, or how long the last one was.
    std::chrono::milliseconds duration() const;

signals:
    void stateChanged(varnel::VoiceRecorder::State state);

private:
    void setState(State state);
    QString nextPath(const QString &directory) const;
    // The "voice" folder of the profile's private cache directory (data_dir.h); empty when it
    // cannot be made private.
    static QString defaultVoiceDirectory();
    void dropFile();

    std::unique_ptr<AudioRecorder> recorder_;
    QString directory_;
    sorvo::Clock &clock_;
    State state_ = State::idle;
    QString path_;
    std::chrono::milliseconds startedAt_{0};
    std::chrono::milliseconds length_{0};
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel
