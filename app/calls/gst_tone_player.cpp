/*
 * Plays a looping WAVE asset through a GStreamer pipeline. Opening a tone reads the whole file
 * into memory, checks it, and builds a pipeline whose appsrc asks for data; LoopFeed answers on
 * the streaming thread with the samples over and over. The feed belongs to the signal connection
 * and not to the player, so the two threads share no player fields. Stopping hands the pipeline to
 * a pool thread, and errors on the bus come back to the application's thread as log lines.
 */
#include "varnel/calls/gst_tone_player.h"

#include "varnel/calls/call_diagnostics.h"
#include "varnel/calls/call_media_gst.h"

#include <QFile>
#include <QThreadPool>
#include <QtEndian>

#include <gst/gst.h>

#include <stdexcept>

namespace varnel::calls {

namespace {

// 16-bit PCM samples and their shape, from a RIFF WAVE file.
struct Pcm {
    int rate = 0;
    int channels = 0;
    // Interleaved and little-endian; readWave() returns it cut to whole frames and never empty.
    QByteArray samples;
};

Pcm readWave(const QByteArray &bytes)
{
    // Neither reader checks the range, so each call must follow a size check.
    auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
    auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        throw std::runtime_error("not a WAVE file");
    Pcm pcm;
    bool haveFormat = false;
    // Runs while a chunk's 8-byte header still fits; a shorter tail is ignored.
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        const qsizetype size = u32(at + 4);
        const qsizetype body = at + 8;
        // Compared by subtraction, since body never exceeds the file's size here and the
        // difference cannot go negative.
        if (size > bytes.size() - body)
            throw std::runtime_error("WAVE chunk runs past the end");
        if (id == "fmt " && size >= 16) {
            if (u16(body) != 1 || u16(body + 14) != 16)
                throw std::runtime_error("WAVE is not 16-bit PCM");
            pcm.channels = u16(body + 2);
            pcm.rate = int(u32(body + 4));
            haveFormat = true;
        } else if (id == "data") {
            pcm.samples = bytes.mid(body, size);
        }
        // Chunks are padded to an even length: one at 12 with size 5 has its body at 20, and the
        // next starts at 26.
        at = body + size + (size & 1);
    }
    const int frame = 2 * pcm.channels;
    // At least one full frame is required; with no samples the feed's copy loop would never
    // advance and its modulo would divide by zero.
    if (!haveFormat || pcm.rate <= 0 || pcm.channels <= 0 || pcm.samples.size() < frame)
        throw std::runtime_error("WAVE without format or samples");
    // A stereo frame is 4 bytes, so 4098 bytes become 4096. A partial frame would shift the
    // channels each time the loop wraps.
    pcm.samples.truncate(pcm.samples.size() - pcm.samples.size() % frame);
    return pcm;
}

// What the appsrc feeds from, on its streaming thread: the samples over and over.
struct LoopFeed {
    Pcm pcm;
    // Byte position in samples of the next copy, always below their size; it carries over between
    // calls.
    qsizetype offset = 0;
    guint64 frames = 0;

    static void onNeedData(GstElement *source, guint, gpointer data)
    {
        auto *feed = static_cast<LoopFeed *>(data);
        const int frame = 2 * feed->pcm.channels;
        // At 44100 Hz stereo this is 4410 frames of 4 bytes, 17640 bytes.
        const qsizetype chunk = qsizetype(feed->pcm.rate / 10) * frame; // 100 ms
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, gsize(chunk), nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        // One buffer may span the end of the samples: with 10000 bytes from offset 0, a chunk of
        // 17640 takes 10000, then 7640, and leaves the offset at 7640.
        for (qsizetype written = 0; written < chunk;) {
            const qsizetype take = qMin(chunk - written, feed->pcm.samples.size() - feed->offset);
            memcpy(map.data + written, feed->pcm.samples.constData() + feed->offset, size_t(take));
            written += take;
            feed->offset = (feed->offset + take) % feed->pcm.samples.size();
        }
        gst_buffer_unmap(buffer, &map);
        const guint64 frames = guint64(chunk / frame);
        // Computed from the running frame total rather than by adding durations, so rounding does
        // not build up.
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(feed->frames, GST_SECOND, guint64(feed->pcm.rate));
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(frames, GST_SECOND, guint64(feed->pcm.rate));
        feed->frames += frames;
        GstFlowReturn flow = GST_FLOW_OK;
        g_signal_emit_by_name(source, "push-buffer", buffer, &flow);
        // The push-buffer signal does not take over the caller's reference, unlike
        // gst_app_src_push_buffer().
        gst_buffer_unref(buffer);
    }
};

GstBusSyncReply onToneBus(GstBus *, GstMessage *message, gpointer)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const QString text = QString::fromUtf8(error ? error->message : "?");
        g_clear_error(&error);
        // The sync handler runs on whichever thread posted the message, so the text is copied and
        // logged on the application's thread.
        toAppThread([text] { callDiagnostic(QStringLiteral("tone error: ") + text); });
    }
    return GST_BUS_DROP;
}

class GstTonePlayer final : public TonePlayer {
public:
    ~GstTonePlayer() override { stopPipeline(); }

    void setLooping(bool looping) override { looping_ = looping; }

    QCoro::Task<> open(QString assetUri) override
    {
        // What start() throws is held by the task and reaches the caller when it is awaited.
        start(assetUri);
        co_return;
    }

    QCoro::Task<> stop() override
    {
        stopPipeline();
        co_return;
    }

private:
    void start(const QString &assetUri)
    {
        const QString path = assetResourcePath(assetUri);
        QFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
            throw std::runtime_error("no such asset");
        Pcm pcm = readWave(file.readAll());
        // setLooping(true) must come before open(), as the flag starts out false.
        if (!looping_)
            throw std::runtime_error("the tones only loop");
        ensureGstreamer();
        // Comes after the asset is read and checked, so a bad one leaves the current tone playing.
        stopPipeline();

        GstElement *pipeline = gst_pipeline_new("call_tones");
        GstElement *source = gst_element_factory_make("appsrc", nullptr);
        GstElement *convert = gst_element_factory_make("audioconvert", nullptr);
        GstElement *resample = gst_element_factory_make("audioresample", nullptr);
        const bool silent = !hasAudioDevice("Audio/Sink");
        // Without an output device the tone runs into a fakesink, so opening still succeeds.
        GstElement *sink = gst_element_factory_make(silent ? "fakesink" : "autoaudiosink", nullptr);
        if (!source || !convert || !resample || !sink) {
            // The elements are not in the bin yet, so unreferencing the pipeline would not free
            // them.
            for (GstElement *element : {source, convert, resample, sink})
                if (element)
                    gst_object_unref(element);
            gst_object_unref(pipeline);
            throw std::runtime_error("GStreamer elements missing for the tones");
        }
        gst_bin_add_many(GST_BIN(pipeline), source, convert, resample, sink, nullptr);
        // A fakesink does not wait for the clock by default and would drain the endless feed at
        // full speed.
        if (silent)
            g_object_set(sink, "sync", TRUE, nullptr);
        GstCaps *caps =
            gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, pcm.rate,
                                "channels", G_TYPE_INT, pcm.channels, "layout", G_TYPE_STRING, "interleaved", nullptr);
        // The time format matches the timestamps that the feed puts on its buffers.
        g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
        gst_caps_unref(caps);
        // The samples move out of pcm here, so the caps above had to read its rate and channels
        // first. The closure's destroy function below frees the feed when the connection goes away
        // with the source.
        auto *feed = new LoopFeed{std::move(pcm)};
        g_signal_connect_data(
            source, "need-data", G_CALLBACK(&LoopFeed::onNeedData), feed,
            [](gpointer data, GClosure *) { delete static_cast<LoopFeed *>(data); }, GConnectFlags(0));
        GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
        gst_bus_set_sync_handler(bus, &onToneBus, nullptr, nullptr);
        gst_object_unref(bus);
        // Stored before starting, so that the failure branch can take it down through
        // stopPipeline().
        pipeline_ = pipeline;
        if (!gst_element_link_many(source, convert, resample, sink, nullptr) ||
            gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            stopPipeline();
            throw std::runtime_error("the speaker did not start");
        }
    }

    // Stopping an audio device can block: off this thread.
    void stopPipeline()
    {
        // Cleared first, so a second stop does nothing. The pool task captures only the pointer
        // and may outlive the player.
        GstElement *pipeline = std::exchange(pipeline_, nullptr);
        if (!pipeline)
            return;
        QThreadPool::globalInstance()->start([pipeline] {
            // GStreamer requires the NULL state before the last reference is dropped.
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        });
    }

    bool looping_ = false;
    GstElement *pipeline_ = nullptr;
};

} // namespace

std::unique_ptr<TonePlayer> makeGstTonePlayer()
{
    return std::make_unique<GstTonePlayer>();
}

} // namespace varnel::calls
