// The media libraries stay out of start-up. The program's own start-up (VarnelProgram, linked as
// the program is), run to its sign-in card in private folders, maps neither libmpv nor libav nor
// GStreamer's WebRTC (GStreamer itself comes with this test's media helpers), nor Qt Multimedia,
// PulseAudio or ZBar; the first decode or play opens the codecs library, the first call or tone
// the call engine, the first QR read, sound or recording the devices library, and that first use
// finds it and works.

#include "support/program_home.h"
#include "support/test_media.h"
#include "support/wait.h"

#include "varnel/calls/call_engine.h"
#include "varnel/calls/call_tones.h"
#include "varnel/ui/app/varnel_program.h"
#include "varnel/ui/chat/kav_nudge_shake.h"
#include "varnel/ui/linking/kav_qr.h"
#include "varnel/ui/media/media_player.h"
#include "varnel/ui/media/voice_waveform.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace varnel;
using namespace varnel::ui;

namespace {

// The mapped files of this process whose names contain any of the parts.
QStringList mapped(const QStringList &parts)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no /proc/self/maps)")};
    QStringList found;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QString file = QString::fromLocal8Bit(line.mid(line.indexOf('/')));
        for (const QString &part : parts) {
            if (line.contains('/') && file.contains(part) && !found.contains(file))
                found << file;
        }
    }
    return found;
}

const QStringList kMediaLibraries{QStringLiteral("libmpv.so"),           QStringLiteral("libavcodec.so"),
                                  QStringLiteral("libavformat.so"),      QStringLiteral("libvarnel_ui_media_codecs"),
                                  QStringLiteral("libgstwebrtc-1.0.so"), QStringLiteral("libvarnel_calls_media"),
                                  QStringLiteral("libQt6Multimedia.so"), QStringLiteral("libpulse.so"),
                                  QStringLiteral("libzbar.so"),          QStringLiteral("libvarnel_core_devices")};

} // namespace

class TestMediaCodecs : public QObject {
    Q_OBJECT

private slots:
    void startUpMapsNoMediaLibrary()
    {
        VarnelProgramOptions options;
        options.arguments = {QStringLiteral("--instance=codecs")};
        VarnelProgram program(options);
        bool started = false;
        [](VarnelProgram *p, bool *done) -> QCoro::Task<> {
            QCoro::Task<bool> starting = p->start();
            co_await starting;
            *done = true;
        }(&program, &started);
        QVERIFY(varnel::test::waitUntil([&] { return started; }));
        QVERIFY(varnel::test::settle());
        const QStringList found = mapped(kMediaLibraries);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    void theFirstDecodeOpensThem()
    {
        QTemporaryDir dir;
        const QString wav = dir.filePath(QStringLiteral("tone.wav"));
        QString error;
        QVERIFY2(varnel::test::makeTriangleToneWav(wav, 2, &error), qPrintable(error));
        const QList<double> bars = decodeWaveformFile(wav);
        QCOMPARE(bars.size(), kVoiceBarCount);
        QVERIFY(*std::max_element(bars.cbegin(), bars.cend()) > 0);
        QCOMPARE(mapped({QStringLiteral("libvarnel_ui_media_codecs"), QStringLiteral("libavcodec.so")}).size(), 2);
        // Players come from the same library.
        QVERIFY(makeMediaPlayer(MediaPlayerOptions{}) != nullptr);
    }

    void theFirstQrReadOpensTheDevices()
    {
        const QString text = QStringLiteral("varnel-link:offer/å");
        const QImage code = renderQr(text, 240, Qt::white);
        QCOMPARE(decodeQr(code), QStringList{text});
        QCOMPARE(mapped({QStringLiteral("libvarnel_core_devices"), QStringLiteral("libzbar.so"),
                         QStringLiteral("libQt6Multimedia.so")})
                     .size(),
                 3);
    }

    void theNudgeSoundPlaysFromTheDevices()
    {
        // As the shell plays it (the recorder's road through the devices is in media_capture):
        // the shared player is made there and plays without a sound device to hear it.
        KavNudgeSound::play();
        QVERIFY(varnel::test::settle());
        KavNudgeSound::play();
        QVERIFY(varnel::test::settle());
    }

    void theFirstCallOpensTheCallEngine()
    {
        calls::CallMediaSettings settings;
        settings.testSource = true;
        settings.silentOutput = true;
        std::unique_ptr<calls::CallMediaController> media = calls::callEngine().makeMedia({}, {}, settings);
        QVERIFY(media != nullptr);
        QCOMPARE(mapped({QStringLiteral("libvarnel_calls_media"), QStringLiteral("libgstwebrtc-1.0.so")}).size(), 2);

        // The program's tones play through the same engine: a tone that could not open is
        // current no more.
        calls::CallTones &tones = calls::CallTones::shared();
        bool played = false;
        [](calls::CallTones *t, bool *done) -> QCoro::Task<> {
            QCoro::Task<> ringing = t->ringtone();
            co_await std::move(ringing);
            *done = true;
        }(&tones, &played);
        QVERIFY(varnel::test::waitUntil([&] { return played; }));
        QCOMPARE(tones.currentTone(), std::optional<QString>(calls::CallTones::kRingtone));
        bool stopped = false;
        [](calls::CallTones *t, bool *done) -> QCoro::Task<> {
            QCoro::Task<> stopping = t->stop();
            co_await std::move(stopping);
            *done = true;
        }(&tones, &stopped);
        QVERIFY(varnel::test::waitUntil([&] { return stopped; }));
    }
};

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Start-up reads and writes only these folders.
    QTemporaryDir home;
    if (!home.isValid() || !varnel::test::usePrivateProgramHome(home.path())) {
        qCritical("cannot make a private home under %s", qPrintable(home.path()));
        return 1;
    }
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QApplication app(argc, argv);
    TestMediaCodecs test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_media_codecs.moc"
