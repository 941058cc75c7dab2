#include "varnel/core/devices/voice_capture_gst.h"

#include "sorvo/async/completion.h"
#include "sorvo/async/guard.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QFile>
#include <QMediaDevices>

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace varnel {

namespace {

// Built here, not inside the coroutines below (GCC 12 mishandles QStringLiteral in their bodies).
const QString kNoMicrophone = QStringLiteral("No microphone is available.");
const QString kNoEncoder = QStringLiteral("No AAC encoder is available.");
const QString kDidNotStart = QStringLiteral("The recorder did not start.");
const QString kDidNotStop = QStringLiteral("The recorder did not stop.");
const QString kRecorderFailed = QStringLiteral("The recorder failed.");
const QString kReleased = QStringLiteral("The recorder was released.");
const QString kBusy = QStringLiteral("The recorder is busy.");

// How long the platform may take to begin or end a recording before we give up on it.
constexpr std::chrono::seconds kPlatformLimit{10};
// Some sources hand over seconds of audio at once (PulseAudio's sine source two); a capture
// buffer shorter than that keeps only the end of each burst and the file is mostly silence.
constexpr const char *kCaptureBufferUs = "5000000";
// How far ahead of the clock a source may run before the capture waits for the gate.
constexpr const char *kAheadLimitNs = "30000000000";

[[noreturn]] void throwError(const QString &message)
{
    throw VoiceRecorderError(message.toStdString());
}

// Empty when GStreamer is ready, else why not.
QString gstreamerFailure()
{
    static std::once_flag once;
    static QString failure;
    std::call_once(once, [] {
        GError *error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            failure = QStringLiteral("GStreamer did not start: ") +
                      QString::fromUtf8(error ? error->message : "unknown error");
            g_clear_error(&error);
        }
    });
    return failure;
}

bool hasFactory(const char *name)
{
    GstElementFactory *factory = gst_element_factory_find(name);
    if (!factory)
        return false;
    gst_object_unref(factory);
    return true;
}

enum class CaptureEvent { flowing, ended, failed };

// What the recorder and the streaming thread share for one recording.
struct Capture {
    Capture(int rate, int channels) : rate(rate), bytesPerFrame(2 * channels) {}

    const int rate;
    const int bytesPerFrame;

    std::mutex lock;
    std::condition_variable wake;
    // Set on stop and tear-down: nothing more reaches the encoder.
    bool cut = false;
    bool flowing = false;
    std::chrono::steady_clock::time_point firstAt;
    quint64 frames = 0;
    // The pipeline's first error, for a start that fails at once.
    QString error;
    // Hands an event to the main thread; set before the pipeline runs, callable from any thread.
    std::function<void(CaptureEvent, const QString &)> report;
};

// The gate between capture and encoder (see the header).
GstPadProbeReturn gate(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *capture = static_cast<Capture *>(data);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const quint64 count = gst_buffer_get_size(buffer) / gsize(capture->bytesPerFrame);
    std::unique_lock<std::mutex> held(capture->lock);
    if (capture->cut)
        return GST_PAD_PROBE_DROP;
    if (!capture->flowing) {
        capture->flowing = true;
        capture->firstAt = std::chrono::steady_clock::now();
        capture->report(CaptureEvent::flowing, {});
    }
    const auto due =
        capture->firstAt + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(
                               gst_util_uint64_scale_int(capture->frames, GST_SECOND, capture->rate)));
    capture->wake.wait_until(held, due, [capture] { return capture->cut; });
    if (capture->cut)
        return GST_PAD_PROBE_DROP;
    const quint64 at = capture->frames;
    capture->frames += count;
    held.unlock();

    buffer = gst_buffer_make_writable(buffer);
    const GstClockTime start = gst_util_uint64_scale_int(at, GST_SECOND, capture->rate);
    GST_BUFFER_PTS(buffer) = start;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale_int(at + count, GST_SECOND, capture->rate) - start;
    GST_BUFFER_OFFSET(buffer) = at;
    GST_BUFFER_OFFSET_END(buffer) = at + count;
    // The stamps are continuous now; a discontinuity the source marked (it slaved its clock, it
    // lost a block) would make the encoder drain and restart, a click in the middle of the voice.
    if (at > 0)
        GST_BUFFER_FLAG_UNSET(buffer, GST_BUFFER_FLAG_DISCONT);
    GST_BUFFER_FLAG_UNSET(buffer, GST_BUFFER_FLAG_RESYNC);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

class GstAudioRecorder final : public AudioRecorder {
public:
    explicit GstAudioRecorder(sorvo::Clock &clock) : clock_(clock) {}

    ~GstAudioRecorder() override
    {
        lifetime_.end();
        if (pending_)
            pending_->complete(kReleased);
        teardown();
    }

    QCoro::Task<bool> hasPermission() override
    {
        // No permission request on this platform: a usable input device is the answer.
        co_return !QMediaDevices::audioInputs().isEmpty();
    }

    QCoro::Task<> start(QString path, VoiceRecordingSettings settings) override
    {
        if (QMediaDevices::defaultAudioInput().isNull())
            throwError(kNoMicrophone);
        if (pipeline_ || pending_)
            throwError(kBusy);
        failed_.clear();
        const QString notReady = gstreamerFailure();
        if (!notReady.isEmpty())
            throwError(notReady);
        const QString notBuilt = build(path, settings);
        if (!notBuilt.isEmpty()) {
            teardown();
            throwError(notBuilt);
        }

        std::shared_ptr<sorvo::Completion<QString>> started = waitFor(CaptureEvent::flowing, kDidNotStart);
        if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            QString why;
            {
                const std::lock_guard<std::mutex> held(capture_->lock);
                why = capture_->error;
            }
            pending_.reset();
            teardown();
            throwError(why.isEmpty() ? kDidNotStart : why);
        }
        const sorvo::OwnerGuard guard(lifetime_);
        sorvo::Completion<QString> &waiting = *started;
        const QString failure = co_await waiting;
        if (!guard)
            throwError(kReleased);
        pending_.reset();
        if (!failure.isEmpty()) {
            teardown();
            throwError(failure);
        }
        path_ = path;
    }

    QCoro::Task<QString> stop() override
    {
        if (!pipeline_) {
            // A recording the pipeline ended by itself (the device went away) ends in its error.
            const QString failure = std::exchange(failed_, QString());
            if (!failure.isEmpty())
                throwError(failure);
            co_return QString();
        }
        if (pending_)
            throwError(kBusy);
        std::shared_ptr<sorvo::Completion<QString>> stopped = waitFor(CaptureEvent::ended, kDidNotStop);
        cut();
        // The end of the stream goes in behind the gate: what the microphone still holds stays
        // out of the file, and the muxer writes its index once the encoder has drained.
        GstPad *encoderInput = gst_element_get_static_pad(encoderInput_, "sink");
        gst_pad_send_event(encoderInput, gst_event_new_eos());
        gst_object_unref(encoderInput);

        const sorvo::OwnerGuard guard(lifetime_);
        sorvo::Completion<QString> &waiting = *stopped;
        const QString failure = co_await waiting;
        if (!guard)
            throwError(kReleased);
        pending_.reset();
        teardown();
        if (!failure.isEmpty())
            throwError(failure);
        co_return std::exchange(path_, QString());
    }

    QCoro::Task<> cancel() override
    {
        if (pending_)
            std::exchange(pending_, nullptr)->complete(kReleased);
        teardown();
        failed_.clear();
        path_.clear();
        co_return;
    }

private:
    // Empty when the pipeline stands, else why not.
    QString build(const QString &path, const VoiceRecordingSettings &settings)
    {
        const bool pulse = hasFactory("pulsesrc");
        // VisualOn's encoder first: FFmpeg's put clicks into a steady tone at some of its phases.
        const char *encoderName = hasFactory("voaacenc") ? "voaacenc" : hasFactory("avenc_aac") ? "avenc_aac" : nullptr;
        if (!encoderName)
            return kNoEncoder;
        pipeline_ = gst_pipeline_new("voice-message");
        GstElement *source = gst_element_factory_make(pulse ? "pulsesrc" : "autoaudiosrc", nullptr);
        GstElement *convert = gst_element_factory_make("audioconvert", nullptr);
        GstElement *resample = gst_element_factory_make("audioresample", nullptr);
        GstElement *format = gst_element_factory_make("capsfilter", nullptr);
        // The gate holds back what runs ahead; the queue takes it in meanwhile, so the capture
        // side never waits on the gate (a capture that waits drops whole blocks of the device).
        GstElement *ahead = gst_element_factory_make("queue", nullptr);
        // Blocks of 20 ms, so that the gate can hold back the part of a burst that is ahead.
        GstElement *split =
            gst_element_factory_make(hasFactory("audiobuffersplit") ? "audiobuffersplit" : "identity", nullptr);
        encoderInput_ = gst_element_factory_make("audioconvert", nullptr);
        GstElement *encoder = gst_element_factory_make(encoderName, nullptr);
        GstElement *muxer = gst_element_factory_make("mp4mux", nullptr);
        GstElement *file = gst_element_factory_make("filesink", nullptr);
        GstElement *all[] = {source, convert, resample, format, ahead, split, encoderInput_, encoder, muxer, file};
        bool complete = true;
        for (GstElement *element : all)
            complete = complete && element;
        for (GstElement *element : all) {
            if (element && complete)
                gst_bin_add(GST_BIN(pipeline_), element);
            else if (element)
                gst_object_unref(gst_object_ref_sink(element));
        }
        if (!complete) {
            encoderInput_ = nullptr;
            return kDidNotStart;
        }
        if (pulse) {
            gst_util_set_object_arg(G_OBJECT(source), "buffer-time", kCaptureBufferUs);
            const QByteArray client = QCoreApplication::applicationName().toUtf8();
            if (!client.isEmpty())
                g_object_set(source, "client-name", client.constData(), nullptr);
        }
        g_object_set(ahead, "max-size-buffers", 0u, "max-size-bytes", 0u, nullptr);
        gst_util_set_object_arg(G_OBJECT(ahead), "max-size-time", kAheadLimitNs);
        GstCaps *caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING,
                                            "interleaved", "rate", G_TYPE_INT, settings.sampleRate, "channels",
                                            G_TYPE_INT, settings.channels, nullptr);
        g_object_set(format, "caps", caps, nullptr);
        gst_caps_unref(caps);
        gst_util_set_object_arg(G_OBJECT(encoder), "bitrate", QByteArray::number(settings.bitRate).constData());
        g_object_set(file, "location", QFile::encodeName(path).constData(), "async", FALSE, nullptr);
        if (!gst_element_link_many(source, convert, resample, format, ahead, split, encoderInput_, encoder, muxer, file,
                                   nullptr))
            return kDidNotStart;

        capture_ = std::make_shared<Capture>(settings.sampleRate, settings.channels);
        capture_->report = [weak = std::weak_ptr<Capture>(capture_), owner = this](CaptureEvent event,
                                                                                   const QString &text) {
            post(Relay{weak, owner}, event, text);
        };
        GstPad *gated = gst_element_get_static_pad(split, "src");
        gst_pad_add_probe(gated, GST_PAD_PROBE_TYPE_BUFFER, gate, capture_.get(), nullptr);
        gst_object_unref(gated);
        GstBus *bus = gst_element_get_bus(pipeline_);
        gst_bus_set_sync_handler(bus, onBusMessage, new Relay{capture_, this},
                                 [](gpointer relay) { delete static_cast<Relay *>(relay); });
        gst_object_unref(bus);
        return {};
    }

    // What the bus's handler needs: the recording it reports on and, on the main thread, whom.
    struct Relay {
        std::weak_ptr<Capture> capture;
        GstAudioRecorder *owner;
    };

    static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data)
    {
        const auto *relay = static_cast<const Relay *>(data);
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError *error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            const QString text = error && error->message ? QString::fromUtf8(error->message) : kRecorderFailed;
            g_clear_error(&error);
            if (const std::shared_ptr<Capture> capture = relay->capture.lock()) {
                const std::lock_guard<std::mutex> held(capture->lock);
                if (capture->error.isEmpty())
                    capture->error = text;
            }
            post(*relay, CaptureEvent::failed, text);
            break;
        }
        case GST_MESSAGE_EOS:
            post(*relay, CaptureEvent::ended, {});
            break;
        default:
            break;
        }
        return GST_BUS_DROP;
    }

    // Hands an event to the main thread; it reaches the recorder only while the same recording
    // still runs there (the recorder drops its Capture when the pipeline is gone).
    static void post(const Relay &relay, CaptureEvent event, const QString &text)
    {
        sorvo::postToEventLoop([weak = relay.capture, owner = relay.owner, event, text] {
            if (const std::shared_ptr<Capture> capture = weak.lock())
                owner->onEvent(event, text);
        });
    }

    void onEvent(CaptureEvent event, const QString &text)
    {
        if (event == CaptureEvent::failed) {
            qWarning("[voice] recording failed: %s", qPrintable(text));
            if (pending_) {
                std::exchange(pending_, nullptr)->complete(text.isEmpty() ? kRecorderFailed : text);
                return;
            }
            // Nobody waits: the microphone is let go now, and the stop that follows reports it.
            failed_ = text.isEmpty() ? kRecorderFailed : text;
            teardown();
            return;
        }
        if (pending_ && event == waitingFor_)
            std::exchange(pending_, nullptr)->complete(QString());
    }

    // A completion that gives "" on `event`, the error's text when the pipeline fails first, and
    // `timeout` when neither happens within the limit.
    std::shared_ptr<sorvo::Completion<QString>> waitFor(CaptureEvent event, const QString &timeout)
    {
        auto done = std::make_shared<sorvo::Completion<QString>>();
        pending_ = done;
        waitingFor_ = event;
        done->expireAfter(clock_, kPlatformLimit, timeout);
        return done;
    }

    void cut()
    {
        if (!capture_)
            return;
        {
            const std::lock_guard<std::mutex> held(capture_->lock);
            capture_->cut = true;
        }
        capture_->wake.notify_all();
    }

    // NULL closes the capture stream and the file; after it no thread of the pipeline runs.
    void teardown()
    {
        if (!pipeline_)
            return;
        cut();
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
        pipeline_ = nullptr;
        encoderInput_ = nullptr;
        capture_.reset();
    }

    sorvo::Clock &clock_;
    GstElement *pipeline_ = nullptr;
    // The element behind the gate; owned by the pipeline.
    GstElement *encoderInput_ = nullptr;
    std::shared_ptr<Capture> capture_;
    std::shared_ptr<sorvo::Completion<QString>> pending_;
    CaptureEvent waitingFor_ = CaptureEvent::flowing;
    QString path_;
    QString failed_;
    sorvo::LifetimeToken lifetime_;
};

} // namespace

std::unique_ptr<AudioRecorder> makeGstAudioRecorder(sorvo::Clock &clock)
{
    return std::make_unique<GstAudioRecorder>(clock);
}

} // namespace varnel
