// The microphone between voice messages and calls, on a real sound server (a private PulseAudio
// whose microphone is a tone): a call after a voice message opens its own capture and its end
// leaves none open, and a call that ends while a voice message records leaves only the
// recording's, which its stop closes.
//
// Runs inside a network namespace with only loopback (tests/server/in-loopback-netns.sh), as the
// other calls' media tests do; the sound server's socket is a file, reachable from there.

#include "calls_media/call_media_ends.h"

#include "varnel/core/media/voice_recorder.h"

#include "test_pulse_server.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using namespace varnel::calls;
using namespace varnel::test::calls;
using varnel::test::await;
using varnel::test::waitUntil;

namespace {

// The user's microphone in, nothing out, ICE on 127.0.0.1 only.
CallMediaSettings microphoneSettings()
{
    CallMediaSettings settings = loopbackSettings();
    settings.testSource = false;
    return settings;
}

} // namespace

class TestCallCapture : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void callAfterVoiceMessage();
    void callEndsWhileRecording();

private:
    int captureStreams() const { return pulse_.sourceOutputsOf(QCoreApplication::applicationPid()); }

    varnel::test::TestPulseServer pulse_;
    QTemporaryDir voiceDir_;
};

void TestCallCapture::initTestCase()
{
    QString error;
    QVERIFY2(pulse_.start(&error), qPrintable(error));
    pulse_.useInThisProcess();
}

void TestCallCapture::callAfterVoiceMessage()
{
    VoiceRecorder recorder(makeSystemAudioRecorder(), voiceDir_.path());
    await(recorder.start());
    QCOMPARE(captureStreams(), 1);
    await(recorder.stop());
    QVERIFY2(waitUntil([&] { return captureStreams() == 0; }), "the voice message kept the microphone");

    QList<Heard> heard;
    End call(QStringLiteral("caller"), &heard, microphoneSettings());
    await(call.media->initialize(true, true, {}, false));
    QVERIFY(waitUntil([&] { return captureStreams() == 1; }));
    call.dispose();
    QVERIFY2(waitUntil([&] { return captureStreams() == 0; }), "the call's end kept the microphone");
}

void TestCallCapture::callEndsWhileRecording()
{
    VoiceRecorder recorder(makeSystemAudioRecorder(), voiceDir_.path());
    await(recorder.start());
    QList<Heard> heard;
    End call(QStringLiteral("caller"), &heard, microphoneSettings());
    await(call.media->initialize(true, true, {}, false));
    QVERIFY(waitUntil([&] { return captureStreams() == 2; }));
    call.dispose();
    QVERIFY(waitUntil([&] { return captureStreams() == 1; }));
    await(recorder.stop());
    QVERIFY2(waitUntil([&] { return captureStreams() == 0; }), "the microphone is still open");
}

QTEST_GUILESS_MAIN(TestCallCapture)
#include "test_call_capture.moc"
