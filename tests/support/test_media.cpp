/*
 * Generates audio and video files for media tests. The tone comes from a sox process, the encoded
 * files from GStreamer pipelines written as text and run to their end by one shared helper, and
 * the float WAV is assembled byte by byte in memory. The Opus and AAC encoders read a WAV that
 * must already exist. The endless WebM is first encoded normally and then has its duration
 * overwritten in place.
 */
#include "support/test_media.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gst/gst.h>

#include <cstring>

namespace varnel::test {

namespace {

// Returns false so that callers can report and leave in one statement; a null error just drops the
// text.
bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

bool runPipeline(const QString &description, QString *error)
{
    // GStreamer allows repeated initialisation, so each run can call this without tracking earlier
    // ones.
    gst_init(nullptr, nullptr);
    GError *parseError = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &parseError);
    // The parser can return a partly built pipeline together with an error, so both are checked
    // and both released.
    if (!pipeline || parseError) {
        const QString why = parseError ? QString::fromUtf8(parseError->message) : QStringLiteral("no pipeline");
        if (parseError)
            g_error_free(parseError);
        if (pipeline)
            gst_object_unref(pipeline);
        return fail(error, why);
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    // Waits with no time limit until the stream ends or fails. Stopping sooner would cut the
    // output short, as the MP4 muxer completes its index at end of stream.
    GstMessage *message =
        gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (!ok && message) {
        GError *runError = nullptr;
        gst_message_parse_error(message, &runError, nullptr);
        fail(error, runError ? QString::fromUtf8(runError->message) : QStringLiteral("pipeline failed"));
        if (runError)
            g_error_free(runError);
    }
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    // GStreamer requires an element to be in the NULL state before its last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

QString quoted(const QString &path)
{
    // Keeps a path containing spaces as one value in the pipeline text.
    return QLatin1Char('"') + path + QLatin1Char('"');
}

} // namespace

bool makeTriangleToneWav(const QString &path, int seconds, QString *error)
{
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    if (sox.isEmpty())
        return fail(error, QStringLiteral("sox is not installed"));
    // Divided as a floating-point number so odd lengths stay symmetric: 3 seconds gives a 1.5
    // second rise and a 1.5 second fall.
    const QString half = QString::number(seconds / 2.0);
    const QString whole = QString::number(seconds);
    QProcess process;
    // The fade arguments are a linear shape, the rise time, the end position and the fall time;
    // rise and fall together fill the whole tone.
    process.start(sox, {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                        QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("synth"),
                        whole, QStringLiteral("sine"), QStringLiteral("440"), QStringLiteral("fade"),
                        QStringLiteral("t"), half, whole, half});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return fail(error, QString::fromUtf8(process.readAllStandardError()));
    return true;
}

bool encodeOggOpus(const QString &wavPath, const QString &path, QString *error)
{
    return runPipeline(QStringLiteral("filesrc location=%1 ! wavparse ! audioconvert ! audioresample ! opusenc ! "
                                      "oggmux ! filesink location=%2")
                           .arg(quoted(wavPath), quoted(path)),
                       error);
}

bool encodeM4a(const QString &wavPath, const QString &path, QString *error)
{
    return runPipeline(QStringLiteral("filesrc location=%1 ! wavparse ! audioconvert ! audioresample ! avenc_aac ! "
                                      "mp4mux ! filesink location=%2")
                           .arg(quoted(wavPath), quoted(path)),
                       error);
}

bool makeSolidVideo(const QString &path, const QColor &colour, QString *error)
{
    // The mask drops the colour's own alpha and the padding keeps six digits, so red 0, green 128,
    // blue 255 becomes 0xff0080ff, fully opaque.
    const QString argb = QStringLiteral("0xff%1").arg(colour.rgb() & 0xffffff, 6, 16, QLatin1Char('0'));
    // 25 buffers at 25 frames a second make exactly one second.
    return runPipeline(QStringLiteral("videotestsrc pattern=solid-color foreground-color=%1 num-buffers=25 ! "
                                      "video/x-raw,width=320,height=240,framerate=25/1 ! videoconvert ! "
                                      "avenc_mpeg4 bitrate=800000 ! mp4mux ! filesink location=%2")
                           .arg(argb, quoted(path)),
                       error);
}

bool makeWebmClaimingEndlessDuration(const QString &path, QString *error)
{
    if (!runPipeline(QStringLiteral("videotestsrc num-buffers=25 ! video/x-raw,width=160,height=120,framerate=25/1 ! "
                                    "videoconvert ! vp8enc ! webmmux ! filesink location=%1")
                         .arg(quoted(path)),
                     error))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return fail(error, file.errorString());
    QByteArray bytes = file.readAll();
    // The Duration element (0x4489) with an 8-byte float, written big-endian.
    const qsizetype at = bytes.indexOf(QByteArray("\x44\x89\x88", 3));
    // The third byte searched for, 0x88, is the EBML size for 8 bytes, so a duration stored as a
    // 4-byte float is reported instead of overwritten.
    if (at < 0)
        return fail(error, QStringLiteral("no 8-byte Duration element in the WebM"));
    const double endless = 1e300;
    quint64 raw = 0;
    std::memcpy(&raw, &endless, sizeof raw);
    // Skips the three bytes of id and size, then writes the highest byte first: the shift runs
    // from 56 down to 0. The length stays the same, so nothing after it moves.
    for (int i = 0; i < 8; ++i)
        bytes[at + 3 + i] = char(raw >> (56 - 8 * i));
    // Reading left the position at the end, where writing would append a second copy.
    file.seek(0);
    if (file.write(bytes) != bytes.size())
        return fail(error, file.errorString());
    return true;
}

QByteArray floatWav(const QList<float> &samples)
{
    const quint32 rate = 48000;
    // Four bytes for each mono sample.
    const quint32 dataBytes = quint32(samples.size() * 4);
    QByteArray out;
    // WAV numbers are little-endian, so the lowest byte goes first.
    auto u32 = [&out](quint32 v) {
        for (int i = 0; i < 4; ++i)
            out.append(char(v >> (8 * i)));
    };
    auto u16 = [&out](quint16 v) {
        out.append(char(v & 0xff));
        out.append(char(v >> 8));
    };
    out.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes of the 44-byte header. Two samples give 8
    // data bytes, a size of 44 and 52 bytes in all; an empty list gives the header alone.
    u32(36 + dataBytes);
    out.append("WAVEfmt ");
    u32(16);
    u16(3); // IEEE float
    u16(1);
    u32(rate);
    // Bytes per second: 48000 frames of 4 bytes, 192000.
    u32(rate * 4);
    u16(4);
    u16(32);
    out.append("data");
    u32(dataBytes);
    for (const float sample : samples) {
        // Copies the bit pattern, so values outside -1 to 1 are kept unclipped.
        quint32 raw = 0;
        std::memcpy(&raw, &sample, sizeof raw);
        u32(raw);
    }
    return out;
}

} // namespace varnel::test
