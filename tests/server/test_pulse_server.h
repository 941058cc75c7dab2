#pragma once
// A private PulseAudio for the tests that record: its own runtime directory under a temporary
// folder, a null sink, a 440 Hz sine source as the default microphone, and the native protocol on
// a socket in that folder open to any local client. It is tied to the test's life (as the XMPP
// servers are, server_process.h) and stopped by its process id when the object goes.
//
// useInThisProcess() points this process's PulseAudio clients (libpulse: GStreamer's pulsesrc, Qt
// Multimedia) at it; call it before anything in the process opens audio. pactl() runs the
// command-line client against it.
//
// The sine source hands over its tone two seconds at a time, ahead of the clock: a recorder that
// keeps less than that, or writes what it is handed as it comes, shows it.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace varnel::test {

class TestPulseServer {
public:
    // The tone's frequency and amplitude (of full scale).
    static constexpr int kToneHz = 440;
    static constexpr double kToneAmplitude = 0.5;

    TestPulseServer() = default;
    ~TestPulseServer();
    TestPulseServer(const TestPulseServer &) = delete;
    TestPulseServer &operator=(const TestPulseServer &) = delete;

    // Starts the server and waits until it answers; false with the reason when it cannot.
    bool start(QString *error = nullptr);
    void stop();

    // "unix:" and the socket's path.
    QString address() const;
    void useInThisProcess() const;

    // pactl's output, or an empty string with `ok` false when it fails.
    QString pactl(const QStringList &arguments, bool *ok = nullptr) const;
    // The capture streams (source outputs) the process with this id has open.
    int sourceOutputsOf(qint64 processId) const;

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> process_;
};

} // namespace varnel::test
