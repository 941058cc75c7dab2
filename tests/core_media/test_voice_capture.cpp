// The system's voice recorder on a real sound server: a private PulseAudio whose default
// microphone is a 440 Hz tone. A recording holds the tone for the time recorded, as one channel
// of AAC-LC at 44.1 kHz and about 64 kbit/s, and the capture stream is open only while it runs.

#include "varnel/core/media/voice_recorder.h"

#include "support/wait.h"
#include "test_pulse_server.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>
#include <vector>

using namespace varnel;
using namespace std::chrono_literals;

namespace {

// What libavformat and libavcodec read in a recording.
struct Recording {
    // Empty only when the whole read went through. A failure part way leaves the fields read so
    // far filled in, so the test checks this one first.
    QString error;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int profile = -1;
    int channels = 0;
    int sampleRate = 0;
    double seconds = 0;
    // Sum of the compressed packets of the chosen stream, without the container's own overhead, so
    // that the bit rate is the encoder's alone.
    qint64 audioBytes = 0;
    // The first channel, decoded.
    std::vector<float> samples;
};

// Opens the file, notes what the container declares about its audio stream, then decodes that
// stream to the end. Every early return names the step that failed.
Recording readRecording(const QString &path)
{
    Recording read;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) {
        read.error = QStringLiteral("libavformat cannot open it");
        return read;
    }
    // Made only after a successful open, since avformat_open_input frees the context itself when
    // it fails. The guard holds the address of the local pointer, as avformat_close_input expects,
    // and covers every return from here on.
    std::unique_ptr<AVFormatContext *, void (*)(AVFormatContext **)> closeFormat(&format, avformat_close_input);
    if (avformat_find_stream_info(format, nullptr) < 0) {
        read.error = QStringLiteral("no stream information");
        return read;
    }
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        read.error = QStringLiteral("no audio stream");
        return read;
    }
    const AVStream *stream = format->streams[index];
    read.codec = stream->codecpar->codec_id;
    read.profile = stream->codecpar->profile;
    read.channels = stream->codecpar->ch_layout.nb_channels;
    read.sampleRate = stream->codecpar->sample_rate;
    // A stream's duration counts ticks of its time base: 57330 ticks of 1/44100 s are 1.3 s. When
    // the stream declares none, the container's duration is used, which counts microseconds.
    read.seconds = stream->duration > 0 ? double(stream->duration) * av_q2d(stream->time_base)
                                        : double(format->duration) / AV_TIME_BASE;

    const AVCodec *decoder = avcodec_find_decoder(read.codec);
    AVCodecContext *context = avcodec_alloc_context3(decoder);
    // Set up before the decoder is checked, so that the failing return below also frees the
    // context. Being declared later than closeFormat, it runs first.
    std::unique_ptr<AVCodecContext *, void (*)(AVCodecContext **)> freeContext(&context, avcodec_free_context);
    if (!decoder || avcodec_parameters_to_context(context, stream->codecpar) < 0 ||
        avcodec_open2(context, decoder, nullptr) < 0) {
        read.error = QStringLiteral("no decoder");
        return read;
    }
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // One packet can give no frame or several, so this takes frames until the decoder has no more
    // ready. In planar formats the first channel lies alone in data[0]; in interleaved ones its
    // samples are a channel count apart, hence the stride. 16-bit values are scaled to the float
    // range, so 16384 becomes 0.5.
    auto drain = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            for (int i = 0; i < frame->nb_samples; ++i) {
                // Stays 0 for any sample format not handled below, which the level check then
                // rejects as silence.
                float value = 0;
                if (frame->format == AV_SAMPLE_FMT_FLTP || frame->format == AV_SAMPLE_FMT_FLT)
                    value = reinterpret_cast<const float *>(
                        frame->data[0])[i * (frame->format == AV_SAMPLE_FMT_FLT ? frame->ch_layout.nb_channels : 1)];
                else if (frame->format == AV_SAMPLE_FMT_S16P || frame->format == AV_SAMPLE_FMT_S16)
                    value = reinterpret_cast<const int16_t *>(
                                frame->data[0])[i * (frame->format == AV_SAMPLE_FMT_S16 ? frame->ch_layout.nb_channels
                                                                                        : 1)] /
                            32768.0f;
                read.samples.push_back(value);
            }
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) {
            read.audioBytes += packet->size;
            avcodec_send_packet(context, packet);
            drain();
        }
        av_packet_unref(packet);
    }
    // A null packet tells the decoder that the input has ended, and the last drain collects the
    // frames it was still holding back.
    avcodec_send_packet(context, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    return read;
}

// Root mean square over the half-open range from..to, which must lie within the samples. An empty
// range gives 0 instead of dividing by zero.
double rms(const std::vector<float> &samples, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

} // namespace

// One sound server serves all the tests, while each data row gets its own directory.
class TestVoiceCapture : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void recordingHoldsWhatTheMicrophoneGave_data();
    void recordingHoldsWhatTheMicrophoneGave();
    void captureClosesWhenTheRecordingEnds_data();
    void captureClosesWhenTheRecordingEnds();

private:
    int captureStreams() const { return pulse_.sourceOutputsOf(QCoreApplication::applicationPid()); }
    // Waits for the count to fall to zero, whereas the checks for an open stream read it once.
    bool captureClosed() const
    {
        return test::waitUntil([this] { return captureStreams() == 0; });
    }

    test::TestPulseServer pulse_;
    std::unique_ptr<QTemporaryDir> root_;
};

void TestVoiceCapture::initTestCase()
{
    QString error;
    QVERIFY2(pulse_.start(&error), qPrintable(error));
    pulse_.useInThisProcess();
}

void TestVoiceCapture::cleanupTestCase()
{
    pulse_.stop();
}

// Qt Test runs this before every data row. Assigning the new directory destroys the previous one,
// which deletes its files.
void TestVoiceCapture::init()
{
    root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(root_->isValid());
}

void TestVoiceCapture::recordingHoldsWhatTheMicrophoneGave_data()
{
    QTest::addColumn<int>("milliseconds");
    // clang-format off
    QTest::newRow("within the source's first burst") << 1300;
    QTest::newRow("across three of its bursts") << 4600;
    // clang-format on
}

void TestVoiceCapture::recordingHoldsWhatTheMicrophoneGave()
{
    QFETCH(int, milliseconds);
    VoiceRecorder recorder(makeSystemAudioRecorder(), root_->filePath(QStringLiteral("data")));
    QVERIFY(test::await(recorder.hasPermission()));
    const QString path = test::await(recorder.start());
    // Waits on the recorder's own clock, so time spent starting up does not shorten the recording.
    QVERIFY(test::waitUntil([&] { return recorder.duration() >= std::chrono::milliseconds(milliseconds); },
                            std::chrono::milliseconds(milliseconds) + test::kWaitLimit));
    QCOMPARE(test::await(recorder.stop()), path);
    // The wait can overshoot the requested time, so the file is compared with what the recorder
    // says it recorded.
    const double recorded = double(recorder.duration().count()) / 1000.0;

    const Recording file = readRecording(path);
    QVERIFY2(file.error.isEmpty(), qPrintable(file.error));
    QCOMPARE(file.codec, AV_CODEC_ID_AAC);
    QCOMPARE(file.profile, int(FF_PROFILE_AAC_LOW));
    QCOMPARE(file.channels, 1);
    QCOMPARE(file.sampleRate, 44100);
    QVERIFY2(std::abs(file.seconds - recorded) <= 0.3,
             qPrintable(QStringLiteral("%1 s in the file, %2 s recorded").arg(file.seconds).arg(recorded)));
    // At 64 kbit/s, 1.3 s of audio is 10400 bytes; the accepted band is 51.2 to 76.8 kbit/s.
    const double bitRate = double(file.audioBytes) * 8 / file.seconds;
    QVERIFY2(bitRate > 64000 * 0.8 && bitRate < 64000 * 1.2, qPrintable(QString::number(bitRate)));

    // The tone all through, at the microphone's level: every tenth of a second (past the
    // encoder's first frames, and short of the last two, where the cut rings) holds it, none is
    // silence.
    const size_t window = 4410;
    // Keeps the unsigned subtraction below from wrapping, and guarantees that the window loop runs
    // at least once.
    QVERIFY(file.samples.size() > 4 * window);
    const double level = rms(file.samples, window, file.samples.size() - window);
    // The RMS of a sine is its amplitude over the square root of two: an amplitude of 0.5 would
    // give about 0.354.
    const double toneRms = test::TestPulseServer::kToneAmplitude / std::sqrt(2.0);
    QVERIFY2(std::abs(level - toneRms) < 0.15 * toneRms, qPrintable(QString::number(level)));
    // The overall level can hide a gap: one silent window in ten lowers it only to about 0.95 of
    // the tone, within the 15% allowed. Each window holds 44 whole cycles of 440 Hz, so its RMS
    // does not depend on phase. A 1.3 s file of 57330 samples gives ten windows.
    for (size_t at = window; at + 3 * window <= file.samples.size(); at += window) {
        const double part = rms(file.samples, at, at + window);
        QVERIFY2(part > 0.8 * toneRms && part < 1.2 * toneRms,
                 qPrintable(QStringLiteral("%1 at %2 s").arg(part).arg(double(at) / 44100)));
    }
    // Clipping or a brief spike barely moves an RMS, but shows in the highest sample.
    float peak = 0;
    for (size_t i = window; i + 2 * window < file.samples.size(); ++i)
        peak = std::max(peak, std::abs(file.samples[i]));
    QVERIFY2(std::abs(peak - test::TestPulseServer::kToneAmplitude) < 0.1, qPrintable(QString::number(peak)));
}

void TestVoiceCapture::captureClosesWhenTheRecordingEnds_data()
{
    // The value picks the branch in the test; one that matches no comparison there ends up
    // destroying the recorder.
    QTest::addColumn<QString>("end");
    // clang-format off
    QTest::newRow("stop (the message is sent)") << "stop";
    QTest::newRow("cancel") << "cancel";
    QTest::newRow("dispose (the composer goes: sign-out, another account)") << "dispose";
    QTest::newRow("recorder destroyed") << "destroy";
    // clang-format on
}

void TestVoiceCapture::captureClosesWhenTheRecordingEnds()
{
    QFETCH(QString, end);
    // A stream left open by an earlier row fails here, before it can be mistaken for this row's
    // own.
    QCOMPARE(captureStreams(), 0);
    auto recorder = std::make_unique<VoiceRecorder>(makeSystemAudioRecorder(), root_->filePath(QStringLiteral("data")));
    // Asking whether there is a microphone opens nothing.
    QVERIFY(test::await(recorder->hasPermission()));
    QCOMPARE(captureStreams(), 0);

    // Stop and cancel must leave the recorder usable, so they go round twice on the same object.
    // The other two endings leave after one round.
    for (int round = 0; round < 2; ++round) {
        const QString path = test::await(recorder->start());
        // Checked without waiting: the stream must already be open when start() completes.
        QCOMPARE(captureStreams(), 1);
        if (end == QLatin1String("stop")) {
            QCOMPARE(test::await(recorder->stop()), path);
            // Stopping is the one ending that keeps the file; the others must remove it.
            QVERIFY(QFileInfo(path).size() > 0);
        } else if (end == QLatin1String("cancel")) {
            test::await(recorder->cancel());
            QVERIFY(!QFileInfo::exists(path));
        } else if (end == QLatin1String("dispose")) {
            // Called in mid-recording and not awaited, so the file must be gone by the time the
            // call returns. Destroying the recorder is held to the same rule.
            recorder->dispose();
            QVERIFY(!QFileInfo::exists(path));
        } else {
            recorder.reset();
            QVERIFY(!QFileInfo::exists(path));
        }
        QVERIFY2(captureClosed(), "the microphone is still open");
        if (end != QLatin1String("stop") && end != QLatin1String("cancel"))
            break;
        // The next recording opens it again, and closes it the same way.
    }
}

// Provides a QCoreApplication without any GUI. The moc output is included below because the
// Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestVoiceCapture)
#include "test_voice_capture.moc"
