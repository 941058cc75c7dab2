#include "support/test_media.h"

#include <QProcess>
#include <QStandardPaths>

#include <gst/gst.h>

namespace varnel::test {

namespace {

bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

bool runPipeline(const QString &description, QString *error)
{
    gst_init(nullptr, nullptr);
    GError *parseError = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &parseError);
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
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

QString quoted(const QString &path)
{
    return QLatin1Char('"') + path + QLatin1Char('"');
}

} // namespace

bool makeTriangleToneWav(const QString &path, int seconds, QString *error)
{
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    if (sox.isEmpty())
        return fail(error, QStringLiteral("sox is not installed"));
    const QString half = QString::number(seconds / 2.0);
    const QString whole = QString::number(seconds);
    QProcess process;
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
    const QString argb = QStringLiteral("0xff%1").arg(colour.rgb() & 0xffffff, 6, 16, QLatin1Char('0'));
    return runPipeline(QStringLiteral("videotestsrc pattern=solid-color foreground-color=%1 num-buffers=25 ! "
                                      "video/x-raw,width=320,height=240,framerate=25/1 ! videoconvert ! "
                                      "avenc_mpeg4 bitrate=800000 ! mp4mux ! filesink location=%2")
                           .arg(argb, quoted(path)),
                       error);
}

} // namespace varnel::test
