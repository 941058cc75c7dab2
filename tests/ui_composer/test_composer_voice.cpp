// The composer's voice messages on the system's recorder and a real sound server (a private
// PulseAudio whose microphone is a tone): sending, cancelling and closing the composer each let
// the microphone go, and a sent message's file is the recording.

#include "composer_fakes.h"

#include "support/manual_clock.h"
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "test_pulse_server.h"

#include "varnel/ui/composer/kav_composer.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/composer/kav_recording_bar.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>

using namespace varnel;
using namespace varnel::ui;
using namespace std::chrono_literals;

// One data-driven test runs the same recording four times, ends it a different way each time, and
// counts this process's capture streams on the sound server as it goes. The count has to read 0,
// then 1, then 0 again, so a stream still open after one row would also fail the opening check of
// the next. The server is started once and shared by the rows, while each row builds its own
// model, composer and voice directory.
class TestComposerVoice : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The server has to be up before this process is pointed at it. A failure here makes Qt
        // Test skip the rows.
        QString error;
        QVERIFY2(pulse_.start(&error), qPrintable(error));
        pulse_.useInThisProcess();
        test::loadTestFont();
        KavFrameScheduler::instance().setManual(true);
    }

    void recordingEndsLetTheMicrophoneGo_data();
    void recordingEndsLetTheMicrophoneGo();

private:
    // Counts by process id, so another client's streams would not change the result.
    int captureStreams() const { return pulse_.sourceOutputsOf(QCoreApplication::applicationPid()); }

    test::TestPulseServer pulse_;
};

void TestComposerVoice::recordingEndsLetTheMicrophoneGo_data()
{
    QTest::addColumn<QString>("end");
    // clang-format off
    QTest::newRow("send button") << "send";
    QTest::newRow("cancel button") << "cancel";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("the composer goes (sign-out)") << "close";
    // clang-format on
}

void TestComposerVoice::recordingEndsLetTheMicrophoneGo()
{
    QFETCH(QString, end);
    test::ChatModelFake model;
    test::ManualClock clock;
    QTemporaryDir voiceDir;
    KavAttachController attach{model.attachHooks()};
    // Locals die in reverse order, so the window and its child composer go before the controller,
    // clock and directory the composer uses.
    QWidget window;
    auto *composer = new KavComposer(
        attach, model.hooks(),
        std::make_unique<VoiceRecorder>(makeSystemAudioRecorder(), voiceDir.path(), sorvo::Clock::system()), clock,
        &window);
    window.resize(640, 300);
    composer->setGeometry(0, 200, 640, 100);
    window.show();
    KavComposerInputs inputs;
    inputs.chatJid = QStringLiteral("mira@example.org");
    inputs.peerName = QStringLiteral("Mira");
    composer->setInputs(inputs);
    QCOMPARE(captureStreams(), 0);

    QCoro::Task<> starting = composer->startRecording();
    test::await(std::move(starting));
    QVERIFY(composer->isRecording());
    QCOMPARE(captureStreams(), 1);
    // A second of voice, as long as the person speaks.
    QElapsedTimer speaking;
    // Real time, because the audio arrives in real time and the size check after a send depends on
    // its length.
    speaking.start();
    QVERIFY(test::waitUntil([&] { return speaking.elapsed() >= 1000; }));

    if (end == QLatin1String("send")) {
        QTest::mouseClick(composer->recordingBar()->sendButton(), Qt::LeftButton);
        QVERIFY(test::waitUntil([&] { return !model.eventsOf<SendVoiceMessage>().isEmpty(); }));
        // At 64 kbit/s a second is about 8000 bytes, so the 4000 byte floor is half of that.
        const QFileInfo file(model.eventsOf<SendVoiceMessage>()[0].path);
        QVERIFY(file.exists());
        // About a second of AAC at 64 kbit/s, not a stub.
        QVERIFY2(file.size() > 4000, qPrintable(QString::number(file.size())));
    } else if (end == QLatin1String("cancel")) {
        QTest::mouseClick(composer->recordingBar()->cancelButton(), Qt::LeftButton);
        QVERIFY(test::waitUntil([&] { return !composer->isRecording(); }));
    } else if (end == QLatin1String("escape")) {
        QVERIFY(composer->dismissComposerOverlay());
        QVERIFY(test::waitUntil([&] { return !composer->isRecording(); }));
    } else {
        // Deleting the child also takes it off the window, which will not delete it again. The
        // checks below must not touch composer.
        delete composer;
    }
    // Polled, since the server may drop the stream a little later than the composer ends the
    // recording.
    QVERIFY2(test::waitUntil([&] { return captureStreams() == 0; }), "the microphone is still open");
    if (end != QLatin1String("send"))
        QVERIFY(model.eventsOf<SendVoiceMessage>().isEmpty());
    if (end != QLatin1String("send"))
        QCOMPARE(QDir(voiceDir.path()).entryList(QDir::Files), QStringList());
}

QTEST_MAIN(TestComposerVoice)
#include "test_composer_voice.moc"
