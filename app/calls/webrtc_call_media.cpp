#include "varnel/calls/webrtc_call_media.h"

#include "varnel/calls/call_diagnostics.h"
#include "varnel/calls/call_engine.h"
#include "varnel/calls/call_media_gst.h"
#include "varnel/calls/call_sdp.h"
#include "varnel/calls/gst_tone_player.h"

#include "sorvo/async/completion.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <QUrl>

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace varnel::calls {

namespace {

// What webrtcbin answers through a GstPromise: its reply structure (none for an empty reply).
using Reply = std::shared_ptr<GstStructure>;
using ReplyCompletion = sorvo::Completion<Reply>;

constexpr int kOpusPayloadType = 111;
constexpr int kDefaultOpusBitrate = 64000;
constexpr int kMinimumOpusBitrate = 4000;
constexpr guint64 kLevelInterval = 100 * GST_MSECOND;
constexpr const char *kPlaybackIn = "playback_in";
constexpr const char *kLevelName = "received_level";

std::atomic<quint64> nextInstance{1};

GstElement *makeElement(const char *factory, const char *name = nullptr)
{
    GstElement *element = gst_element_factory_make(factory, name);
    if (!element)
        throw std::runtime_error(std::string("GStreamer element missing: ") + factory);
    return element;
}

void onPromiseChanged(GstPromise *promise, gpointer data)
{
    std::shared_ptr<ReplyCompletion> completion = *static_cast<std::shared_ptr<ReplyCompletion> *>(data);
    const GstPromiseResult result = gst_promise_wait(promise);
    Reply reply;
    if (result == GST_PROMISE_RESULT_REPLIED) {
        if (const GstStructure *structure = gst_promise_get_reply(promise))
            reply = Reply(gst_structure_copy(structure), &gst_structure_free);
    }
    toAppThread([completion, result, reply] {
        if (result == GST_PROMISE_RESULT_REPLIED)
            completion->complete(reply);
        else
            completion->fail(std::make_exception_ptr(std::runtime_error("webrtcbin gave no answer")));
    });
}

// A promise whose answer completes `completion` on the application's thread.
GstPromise *relayedPromise(const std::shared_ptr<ReplyCompletion> &completion)
{
    auto *data = new std::shared_ptr<ReplyCompletion>(completion);
    return gst_promise_new_with_change_func(
        &onPromiseChanged, data, [](gpointer p) { delete static_cast<std::shared_ptr<ReplyCompletion> *>(p); });
}

void throwIfError(const Reply &reply, const char *what)
{
    if (!reply)
        return;
    GError *error = nullptr;
    if (gst_structure_has_field(reply.get(), "error") &&
        gst_structure_get(reply.get(), "error", G_TYPE_ERROR, &error, nullptr) && error) {
        const std::string text = std::string(what) + ": " + error->message;
        g_clear_error(&error);
        throw std::runtime_error(text);
    }
}

QString descriptionText(const Reply &reply, bool offer)
{
    throwIfError(reply, offer ? "offer failed" : "answer failed");
    const char *field = offer ? "offer" : "answer";
    GstWebRTCSessionDescription *description = nullptr;
    if (!reply || !gst_structure_get(reply.get(), field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr) ||
        !description)
        throw std::runtime_error(std::string("webrtcbin made no ") + field);
    gchar *text = gst_sdp_message_as_text(description->sdp);
    const QString sdp = QString::fromUtf8(text);
    g_free(text);
    gst_webrtc_session_description_free(description);
    return sdp;
}

GstWebRTCSessionDescription *parseDescription(const QString &sdp, GstWebRTCSDPType type)
{
    GstSDPMessage *message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message) != GST_SDP_OK || !message)
        throw std::runtime_error("SDP does not parse");
    return gst_webrtc_session_description_new(type, message);
}

PeerConnectionState fromGst(GstWebRTCPeerConnectionState state)
{
    switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
        return PeerConnectionState::initial;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
        return PeerConnectionState::connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
        return PeerConnectionState::connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
        return PeerConnectionState::disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        return PeerConnectionState::failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
        return PeerConnectionState::closed;
    }
    return PeerConnectionState::failed;
}

QString iceStateName(GstWebRTCICEConnectionState state)
{
    switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
        return QStringLiteral("new");
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
        return QStringLiteral("checking");
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
        return QStringLiteral("connected");
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
        return QStringLiteral("completed");
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
        return QStringLiteral("failed");
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
        return QStringLiteral("disconnected");
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
        return QStringLiteral("closed");
    }
    return QStringLiteral("?");
}

// The first channel's peak of a "level" message, in dB. The field is a GValueArray, which GLib
// deprecates but level still posts.
std::optional<double> firstPeak(const GstStructure *structure)
{
    const GValue *peaks = gst_structure_get_value(structure, "peak");
    if (!peaks)
        return std::nullopt;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (G_VALUE_HOLDS(peaks, g_value_array_get_type())) {
        const auto *array = static_cast<const GValueArray *>(g_value_get_boxed(peaks));
        if (array && array->n_values > 0 && G_VALUE_HOLDS_DOUBLE(&array->values[0]))
            return g_value_get_double(&array->values[0]);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (GST_VALUE_HOLDS_ARRAY(peaks) && gst_value_array_get_size(peaks) > 0)
        return g_value_get_double(gst_value_array_get_value(peaks, 0));
    return std::nullopt;
}

// "turn:host:port?transport=udp" with credentials as webrtcbin takes them:
// "turn://user:password@host:port?transport=udp", both parts percent-escaped (a REST username
// is "expiry:user", a password is base64).
std::optional<QString> turnUri(const QString &url, const IceServer &server)
{
    const QString trimmed = url.trimmed();
    const qsizetype colon = trimmed.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    const QString scheme = trimmed.left(colon).toLower();
    if (scheme != u"turn" && scheme != u"turns")
        return std::nullopt;
    QString rest = trimmed.mid(colon + 1);
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    const QString user = QString::fromLatin1(QUrl::toPercentEncoding(server.username));
    const QString password = QString::fromLatin1(QUrl::toPercentEncoding(server.credential));
    return scheme + QStringLiteral("://") + user + QLatin1Char(':') + password + QLatin1Char('@') + rest;
}

std::optional<QString> stunUri(const QString &url)
{
    const QString trimmed = url.trimmed();
    if (!trimmed.startsWith(u"stun:", Qt::CaseInsensitive))
        return std::nullopt;
    QString rest = trimmed.mid(5);
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    return QStringLiteral("stun://") + rest;
}

} // namespace

// The pipeline of one call. The element pointers are borrowed from `pipeline`, which holds them.
struct WebrtcCallMedia::Pipeline {
    GstElement *pipeline = nullptr;
    GstElement *webrtc = nullptr;
    GstElement *valve = nullptr;
    GstElement *mute = nullptr;
    GstElement *encoder = nullptr;
    // Negotiation steps webrtcbin has not answered yet: failed on dispose, so no caller waits
    // on a pipeline that is gone.
    std::vector<std::weak_ptr<ReplyCompletion>> replies;

    std::shared_ptr<ReplyCompletion> newReply()
    {
        std::erase_if(replies, [](const auto &weak) { return weak.expired(); });
        auto completion = std::make_shared<ReplyCompletion>();
        replies.push_back(completion);
        return completion;
    }
};

// The C callbacks of GStreamer, on its threads. Each hands its news to the application's thread,
// tagged with the instance it came from; there it reaches the media only while that instance is
// live.
class WebrtcCallMedia::Relay {
public:
    // Application thread only.
    static QHash<quint64, WebrtcCallMedia *> &live()
    {
        static QHash<quint64, WebrtcCallMedia *> media;
        return media;
    }

    static void post(quint64 instance, std::function<void(WebrtcCallMedia &)> fn)
    {
        toAppThread([instance, fn = std::move(fn)] {
            if (WebrtcCallMedia *media = live().value(instance))
                fn(*media);
        });
    }

    static gpointer tag(quint64 instance) { return GSIZE_TO_POINTER(instance); }
    static quint64 instanceOf(gpointer data) { return GPOINTER_TO_SIZE(data); }

    static void onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer data)
    {
        const QString line = QString::fromUtf8(candidate ? candidate : "");
        post(instanceOf(data), [mline, line](WebrtcCallMedia &media) { media.onLocalCandidate(int(mline), line); });
    }

    static void onConnectionState(GObject *webrtc, GParamSpec *, gpointer data)
    {
        GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
        g_object_get(webrtc, "connection-state", &state, nullptr);
        post(instanceOf(data), [state](WebrtcCallMedia &media) { media.onConnectionState(fromGst(state)); });
    }

    static void onIceConnectionState(GObject *webrtc, GParamSpec *, gpointer data)
    {
        GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
        g_object_get(webrtc, "ice-connection-state", &state, nullptr);
        post(instanceOf(data), [state](WebrtcCallMedia &) { callDiagnostic("ice conn=" + iceStateName(state)); });
    }

    // The far side's audio: decoded and joined to the playback path, here on the streaming
    // thread, since a source pad left unlinked would stop the stream.
    static void onPadAdded(GstElement *webrtc, GstPad *pad, gpointer)
    {
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        GstObject *parent = gst_element_get_parent(webrtc);
        if (!parent)
            return;
        GstBin *bin = GST_BIN(parent);
        GstElement *head = gst_bin_get_by_name(bin, kPlaybackIn);
        GstPad *headSink = head ? gst_element_get_static_pad(head, "sink") : nullptr;
        GstElement *depay = gst_element_factory_make("rtpopusdepay", nullptr);
        GstElement *decoder = gst_element_factory_make("opusdec", nullptr);
        if (depay && decoder && headSink && !gst_pad_is_linked(headSink)) {
            gst_bin_add_many(bin, depay, decoder, nullptr);
            GstPad *decoderSrc = gst_element_get_static_pad(decoder, "src");
            GstPad *depaySink = gst_element_get_static_pad(depay, "sink");
            gst_element_link(depay, decoder);
            gst_pad_link(decoderSrc, headSink);
            gst_element_sync_state_with_parent(decoder);
            gst_element_sync_state_with_parent(depay);
            gst_pad_link(pad, depaySink);
            gst_object_unref(decoderSrc);
            gst_object_unref(depaySink);
        } else {
            // A second stream, or a missing decoder: swallowed rather than left to stall.
            g_clear_pointer(&depay, gst_object_unref);
            g_clear_pointer(&decoder, gst_object_unref);
            GstElement *sink = gst_element_factory_make("fakesink", nullptr);
            if (sink) {
                gst_bin_add(bin, sink);
                gst_element_sync_state_with_parent(sink);
                GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
                gst_pad_link(pad, sinkPad);
                gst_object_unref(sinkPad);
            }
        }
        if (headSink)
            gst_object_unref(headSink);
        if (head)
            gst_object_unref(head);
        gst_object_unref(parent);
    }

    static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data)
    {
        const quint64 instance = instanceOf(data);
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError *error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            const QString text = QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) + QStringLiteral(": ") +
                                 QString::fromUtf8(error ? error->message : "?");
            g_clear_error(&error);
            post(instance, [text](WebrtcCallMedia &media) { media.onPipelineError(text); });
            break;
        }
        case GST_MESSAGE_WARNING: {
            GError *warning = nullptr;
            gst_message_parse_warning(message, &warning, nullptr);
            const QString text = QString::fromUtf8(warning ? warning->message : "?");
            g_clear_error(&warning);
            post(instance, [text](WebrtcCallMedia &) { callDiagnostic("media warning: " + text); });
            break;
        }
        case GST_MESSAGE_ELEMENT: {
            const GstStructure *structure = gst_message_get_structure(message);
            if (!structure || !gst_structure_has_name(structure, "level"))
                break;
            if (const std::optional<double> peak = firstPeak(structure))
                post(instance, [peak = *peak](WebrtcCallMedia &media) {
                    emit media.receivedLevel(peak);
                    if (media.onLevel_)
                        media.onLevel_(peak);
                });
            break;
        }
        default:
            break;
        }
        return GST_BUS_DROP;
    }
};

WebrtcCallMedia::WebrtcCallMedia(CandidateCallback onIceCandidate, StateCallback onState, CallMediaSettings settings,
                                 QObject *parent)
    : QObject(parent), onIceCandidate_(std::move(onIceCandidate)), onState_(std::move(onState)),
      settings_(std::move(settings)), instance_(nextInstance++)
{
    Relay::live().insert(instance_, this);
}

WebrtcCallMedia::~WebrtcCallMedia()
{
    lifetime_.end();
    Relay::live().remove(instance_);
    if (!disposed_) {
        disposed_ = true;
        stopPipeline();
    }
}

void WebrtcCallMedia::ensureUsable(const char *operation) const
{
    if (disposed_)
        throw std::runtime_error(std::string("call media disposed before ") + operation);
    if (!pipeline_)
        throw std::runtime_error(std::string("call media not initialized before ") + operation);
}

int WebrtcCallMedia::sendBitrate() const
{
    if (!pipeline_ || !pipeline_->encoder)
        return 0;
    gint bitrate = 0;
    g_object_get(pipeline_->encoder, "bitrate", &bitrate, nullptr);
    return bitrate;
}

QCoro::Task<> WebrtcCallMedia::initialize(bool allowP2p, bool asCaller, QList<IceServer> iceServers, bool lowData)
{
    build(allowP2p, asCaller, iceServers, lowData);
    co_return;
}

void WebrtcCallMedia::build(bool allowP2p, bool asCaller, const QList<IceServer> &iceServers, bool lowData)
{
    if (disposed_)
        throw std::runtime_error("call media disposed before initialize");
    if (pipeline_)
        throw std::runtime_error("call media initialized twice");
    ensureGstreamer();
    lowData_ = lowData;

    auto pipeline = std::make_unique<Pipeline>();
    pipeline->pipeline = gst_pipeline_new(nullptr);
    GstBin *bin = GST_BIN(pipeline->pipeline);
    // From here on the pipeline owns whatever is added to it.
    pipeline_ = std::move(pipeline);
    Pipeline &p = *pipeline_;

    // The playback path first: webrtcdsp finds its echo probe by name when it starts.
    const QByteArray probeName = QByteArrayLiteral("varnel_echo_probe_") + QByteArray::number(instance_);
    GstElement *playbackIn = makeElement("queue", kPlaybackIn);
    gst_bin_add(bin, playbackIn);
    GstElement *playConvert = makeElement("audioconvert");
    gst_bin_add(bin, playConvert);
    GstElement *playResample = makeElement("audioresample");
    gst_bin_add(bin, playResample);
    GstElement *level = makeElement("level", kLevelName);
    gst_bin_add(bin, level);
    g_object_set(level, "post-messages", gboolean(settings_.reportLevels || onLevel_), "interval", kLevelInterval,
                 nullptr);
    GstElement *probe = makeElement("webrtcechoprobe", probeName.constData());
    gst_bin_add(bin, probe);
    GstElement *outConvert = makeElement("audioconvert");
    gst_bin_add(bin, outConvert);
    const bool silent = settings_.silentOutput || !hasAudioDevice("Audio/Sink");
    GstElement *speaker = makeElement(silent ? "fakesink" : "autoaudiosink");
    gst_bin_add(bin, speaker);
    if (silent)
        g_object_set(speaker, "sync", TRUE, "async", FALSE, nullptr);
    GstCaps *playCaps = gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,layout=interleaved");
    const bool playbackLinked = gst_element_link_many(playbackIn, playConvert, playResample, nullptr) &&
                                gst_element_link_filtered(playResample, level, playCaps) &&
                                gst_element_link_many(level, probe, outConvert, speaker, nullptr);
    gst_caps_unref(playCaps);
    if (!playbackLinked)
        throw std::runtime_error("call playback path does not link");

    // The sending path.
    const bool testTone = settings_.testSource;
    const bool microphone = !testTone && hasAudioDevice("Audio/Source");
    GstElement *source = makeElement(microphone ? "autoaudiosrc" : "audiotestsrc");
    gst_bin_add(bin, source);
    if (!microphone) {
        g_object_set(source, "is-live", TRUE, nullptr);
        if (testTone)
            gst_util_set_object_arg(G_OBJECT(source), "wave", "sine");
        else
            gst_util_set_object_arg(G_OBJECT(source), "wave", "silence");
        g_object_set(source, "freq", double(settings_.testFrequency), "volume", 0.5, nullptr);
    }
    GstElement *convert = makeElement("audioconvert");
    gst_bin_add(bin, convert);
    GstElement *resample = makeElement("audioresample");
    gst_bin_add(bin, resample);
    GstElement *dsp = makeElement("webrtcdsp");
    gst_bin_add(bin, dsp);
    g_object_set(dsp, "probe", probeName.constData(), "echo-cancel", TRUE, "noise-suppression", TRUE, "gain-control",
                 TRUE, "delay-agnostic", TRUE, nullptr);
    p.mute = makeElement("volume");
    gst_bin_add(bin, p.mute);
    GstElement *encodeConvert = makeElement("audioconvert");
    gst_bin_add(bin, encodeConvert);
    p.encoder = makeElement("opusenc");
    gst_bin_add(bin, p.encoder);
    GstElement *payloader = makeElement("rtpopuspay");
    gst_bin_add(bin, payloader);
    g_object_set(payloader, "pt", guint(kOpusPayloadType), nullptr);
    p.valve = makeElement("valve");
    gst_bin_add(bin, p.valve);
    gst_util_set_object_arg(G_OBJECT(p.valve), "drop-mode", "forward-sticky-events");
    g_object_set(p.valve, "drop", TRUE, nullptr);
    p.webrtc = makeElement("webrtcbin");
    gst_bin_add(bin, p.webrtc);

    GstCaps *captureCaps = gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved");
    const bool sendLinked = gst_element_link_many(source, convert, resample, nullptr) &&
                            gst_element_link_filtered(resample, dsp, captureCaps) &&
                            gst_element_link_many(dsp, p.mute, encodeConvert, p.encoder, payloader, p.valve, nullptr);
    gst_caps_unref(captureCaps);
    if (!sendLinked)
        throw std::runtime_error("call sending path does not link");

    // The peer connection.
    const QString policy = allowP2p ? QStringLiteral("all") : QStringLiteral("relay");
    gst_util_set_object_arg(G_OBJECT(p.webrtc), "bundle-policy", "max-bundle");
    gst_util_set_object_arg(G_OBJECT(p.webrtc), "ice-transport-policy", policy.toLatin1().constData());
    for (const IceServer &server : iceServers) {
        for (const QString &url : server.urls) {
            if (const std::optional<QString> turn = turnUri(url, server)) {
                gboolean added = FALSE;
                g_signal_emit_by_name(p.webrtc, "add-turn-server", turn->toUtf8().constData(), &added);
                if (!added)
                    callDiagnostic("media: TURN server refused: " + url.trimmed());
            } else if (const std::optional<QString> stun = stunUri(url)) {
                g_object_set(p.webrtc, "stun-server", stun->toUtf8().constData(), nullptr);
            }
        }
    }
    GstObject *ice = nullptr;
    g_object_get(p.webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        // UPnP discovery would announce the call to the local network for nothing.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
            GObject *agent = nullptr;
            g_object_get(ice, "agent", &agent, nullptr);
            if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
                g_object_set(agent, "upnp", FALSE, nullptr);
            g_clear_object(&agent);
        }
        for (const QString &address : settings_.localAddresses) {
            gboolean added = FALSE;
            g_signal_emit_by_name(ice, "add-local-ip-address", address.toUtf8().constData(), &added);
        }
        gst_object_unref(ice);
    }

    GstPad *sendPad = gst_element_request_pad_simple(p.webrtc, "sink_%u");
    GstPad *valveSrc = gst_element_get_static_pad(p.valve, "src");
    const bool padLinked = sendPad && valveSrc && gst_pad_link(valveSrc, sendPad) == GST_PAD_LINK_OK;
    if (sendPad) {
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        g_object_get(sendPad, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            // The offer is often made before the payloader's caps reach webrtcbin: these are
            // those caps, so the SDP (and its Opus fmtp line, which low data caps) does not
            // depend on which comes first.
            GstCaps *codec = gst_caps_from_string(
                "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,"
                "encoding-params=(string)2,sprop-stereo=(string)0,sprop-maxcapturerate=(string)48000");
            g_object_set(transceiver, "codec-preferences", codec, "direction",
                         GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
            gst_caps_unref(codec);
            gst_object_unref(transceiver);
        }
        gst_object_unref(sendPad);
    }
    if (valveSrc)
        gst_object_unref(valveSrc);
    if (!padLinked)
        throw std::runtime_error("call media does not reach the peer connection");

    const gpointer tag = Relay::tag(instance_);
    g_signal_connect(p.webrtc, "on-ice-candidate", G_CALLBACK(&Relay::onIceCandidate), tag);
    g_signal_connect(p.webrtc, "notify::connection-state", G_CALLBACK(&Relay::onConnectionState), tag);
    g_signal_connect(p.webrtc, "notify::ice-connection-state", G_CALLBACK(&Relay::onIceConnectionState), tag);
    g_signal_connect(p.webrtc, "pad-added", G_CALLBACK(&Relay::onPadAdded), nullptr);
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(p.pipeline));
    gst_bus_set_sync_handler(bus, &Relay::onBusMessage, tag, nullptr);
    gst_object_unref(bus);

    applyBitrate(std::nullopt);
    if (gst_element_set_state(p.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        throw std::runtime_error("call media did not start (microphone or speaker)");

    callDiagnostic(QLatin1String("media init asCaller=") + QLatin1String(asCaller ? "true" : "false") +
                   QLatin1String(" iceServers=") + QString::number(iceServers.size()) + QLatin1String(" policy=") +
                   policy);
}

void WebrtcCallMedia::applyBitrate(std::optional<int> remoteCap)
{
    if (!pipeline_ || !pipeline_->encoder)
        return;
    int bitrate = lowData_ ? kLowDataOpusBitrate : kDefaultOpusBitrate;
    if (remoteCap)
        bitrate = qMin(bitrate, qMax(kMinimumOpusBitrate, *remoteCap));
    g_object_set(pipeline_->encoder, "bitrate", gint(bitrate), nullptr);
}

QCoro::Task<QString> WebrtcCallMedia::createOffer()
{
    return createDescription(true);
}

QCoro::Task<QString> WebrtcCallMedia::createAnswer()
{
    return createDescription(false);
}

QCoro::Task<QString> WebrtcCallMedia::createDescription(bool offer)
{
    ensureUsable(offer ? "offer" : "answer");
    const sorvo::OwnerGuard guard(lifetime_);

    std::shared_ptr<ReplyCompletion> created = pipeline_->newReply();
    g_signal_emit_by_name(pipeline_->webrtc, offer ? "create-offer" : "create-answer", nullptr,
                          relayedPromise(created));
    auto createdWait = co_await *created;
    const Reply createdReply = std::move(createdWait);
    if (!guard)
        throw std::runtime_error("call media gone");
    ensureUsable(offer ? "offer" : "answer");

    QString sdp = descriptionText(createdReply, offer);
    if (lowData_)
        sdp = withLowDataBitrate(sdp);
    GstWebRTCSessionDescription *local =
        parseDescription(sdp, offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER);
    // Known before any candidate of this description can arrive.
    localMids_ = sdpMids(sdp);
    std::shared_ptr<ReplyCompletion> set = pipeline_->newReply();
    g_signal_emit_by_name(pipeline_->webrtc, "set-local-description", local, relayedPromise(set));
    gst_webrtc_session_description_free(local);
    auto setWait = co_await *set;
    const Reply setReply = std::move(setWait);
    if (!guard)
        throw std::runtime_error("call media gone");
    ensureUsable("local description");
    throwIfError(setReply, "local description refused");

    localFingerprint_ = fingerprintFromSdp(sdp);
    callDiagnostic(QLatin1String(offer ? "offer sdp=" : "answer sdp=") + QString::number(sdp.size()));
    co_return sdp;
}

QCoro::Task<> WebrtcCallMedia::setRemoteOffer(QString sdp)
{
    return setRemoteDescription(std::move(sdp), true);
}

QCoro::Task<> WebrtcCallMedia::setRemoteAnswer(QString sdp)
{
    return setRemoteDescription(std::move(sdp), false);
}

QCoro::Task<> WebrtcCallMedia::setRemoteDescription(QString sdp, bool offer)
{
    ensureUsable("remote description");
    const sorvo::OwnerGuard guard(lifetime_);
    GstWebRTCSessionDescription *remote =
        parseDescription(sdp, offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER);
    std::shared_ptr<ReplyCompletion> set = pipeline_->newReply();
    g_signal_emit_by_name(pipeline_->webrtc, "set-remote-description", remote, relayedPromise(set));
    gst_webrtc_session_description_free(remote);
    auto setWait = co_await *set;
    const Reply setReply = std::move(setWait);
    if (!guard)
        throw std::runtime_error("call media gone");
    ensureUsable("remote description");
    throwIfError(setReply, "remote description refused");

    remoteFingerprint_ = fingerprintFromSdp(sdp);
    remoteDescriptionSet_ = true;
    applyBitrate(opusMaxAverageBitrate(sdp));
    QList<PendingCandidate> pending;
    pending.swap(pendingRemote_);
    for (const PendingCandidate &candidate : pending)
        addToConnection(candidate);
}

QCoro::Task<> WebrtcCallMedia::addIceCandidate(QString candidate, std::optional<QString> sdpMid,
                                               std::optional<int> sdpMLineIndex)
{
    ensureUsable("candidate");
    ++remoteCandidateCount_;
    ++remoteTypes_[candidateType(candidate)];
    int mline = sdpMLineIndex.value_or(0);
    if (!sdpMLineIndex && sdpMid && localMids_.contains(*sdpMid))
        mline = int(localMids_.indexOf(*sdpMid));
    PendingCandidate pending;
    pending.line = candidate;
    pending.mline = mline;
    if (remoteDescriptionSet_)
        addToConnection(pending);
    else
        pendingRemote_.append(pending);
    co_return;
}

void WebrtcCallMedia::addToConnection(const PendingCandidate &candidate)
{
    if (candidate.line.trimmed().isEmpty() || !pipeline_)
        return;
    g_signal_emit_by_name(pipeline_->webrtc, "add-ice-candidate", guint(qMax(0, candidate.mline)),
                          candidate.line.toUtf8().constData());
}

QCoro::Task<> WebrtcCallMedia::setMuted(bool muted)
{
    ensureUsable("mute");
    g_object_set(pipeline_->mute, "mute", gboolean(muted), nullptr);
    co_return;
}

void WebrtcCallMedia::setSpeakerphoneOn(bool) {}

void WebrtcCallMedia::onLocalCandidate(int mline, const QString &line)
{
    if (line.isEmpty())
        return;
    ++localCandidateCount_;
    ++localTypes_[candidateType(line)];
    if (onIceCandidate_)
        onIceCandidate_(line, localMids_.value(mline), mline);
}

void WebrtcCallMedia::onConnectionState(PeerConnectionState state)
{
    if (state == PeerConnectionState::connected && pipeline_)
        g_object_set(pipeline_->valve, "drop", FALSE, nullptr);
    callDiagnostic(QLatin1String("pc conn=") + toString(state) + QLatin1String(" local=") +
                   QString::number(localCandidateCount_) + describeCandidateCounts(localTypes_) +
                   QLatin1String(" remote=") + QString::number(remoteCandidateCount_) +
                   describeCandidateCounts(remoteTypes_));
    if (onState_)
        onState_(state);
}

void WebrtcCallMedia::onPipelineError(const QString &text)
{
    callDiagnostic("media error " + text);
    // A pipeline that stopped carries no more audio: the call has failed.
    if (onState_)
        onState_(PeerConnectionState::failed);
}

std::shared_ptr<sorvo::Completion<bool>> WebrtcCallMedia::stopPipeline()
{
    auto stopped = std::make_shared<sorvo::Completion<bool>>();
    if (!pipeline_) {
        stopped->complete(true);
        return stopped;
    }
    std::unique_ptr<Pipeline> pipeline = std::move(pipeline_);
    for (const auto &weak : pipeline->replies) {
        if (auto completion = weak.lock())
            completion->fail(std::make_exception_ptr(std::runtime_error("call media disposed")));
    }
    GstElement *element = pipeline->pipeline;
    g_signal_handlers_disconnect_by_data(pipeline->webrtc, Relay::tag(instance_));
    // Stopping devices and ICE can block for a while: off this thread.
    QThreadPool::globalInstance()->start([element, stopped] {
        gst_element_set_state(element, GST_STATE_NULL);
        gst_object_unref(element);
        toAppThread([stopped] { stopped->complete(true); });
    });
    return stopped;
}

QCoro::Task<> WebrtcCallMedia::dispose()
{
    if (disposed_)
        co_return;
    disposed_ = true;
    // From here on nothing of this pipeline reaches the callbacks.
    Relay::live().remove(instance_);
    pendingRemote_.clear();
    std::shared_ptr<sorvo::Completion<bool>> stopped = stopPipeline();
    co_await *stopped;
}

} // namespace varnel::calls

namespace {

std::unique_ptr<varnel::calls::CallMediaController>
makeWebrtcMedia(varnel::calls::CallMediaController::CandidateCallback onIceCandidate,
                varnel::calls::CallMediaController::StateCallback onState, varnel::calls::CallMediaSettings settings)
{
    return std::make_unique<varnel::calls::WebrtcCallMedia>(std::move(onIceCandidate), std::move(onState),
                                                            std::move(settings));
}

} // namespace

const varnel::calls::CallEngine *varnel_call_engine()
{
    static const varnel::calls::CallEngine engine{&makeWebrtcMedia, &varnel::calls::makeGstTonePlayer};
    return &engine;
}
