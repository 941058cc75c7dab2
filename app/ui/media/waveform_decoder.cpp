// The waveform decoder of voice_waveform.h over libavformat, libavcodec and libswresample: the
// first audio stream decoded and down-mixed to mono float, its RMS taken over 10 ms blocks, the
// blocks gathered into `count` bars, each bar the RMS of its blocks, scaled so the loudest is 1.
// Samples that are not finite numbers are skipped.

#include "varnel/ui/media/media_codecs.h"

#include "varnel/ui/media/voice_waveform.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace varnel::ui {

namespace {

// A voice message is minutes long; this bounds what a hostile file can make us hold.
constexpr size_t kMaxBlocks = 6 * 60 * 60 * 100;
constexpr int kIoBuffer = 64 * 1024;

// Returns the exception instead of throwing it, so that each call site keeps a visible throw.
std::runtime_error avError(const char *what, int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return std::runtime_error(std::string(what) + ": " + text);
}

// Lets libavformat read a byte array as if it were a file. It borrows the array, so both the array
// and this reader must outlive the AVIOContext that points at them. The offset stays between 0 and
// the array's size.
struct MemoryReader {
    const QByteArray *bytes;
    qint64 at = 0;

    static int read(void *self, uint8_t *buffer, int size)
    {
        auto *r = static_cast<MemoryReader *>(self);
        const qint64 left = r->bytes->size() - r->at;
        if (left <= 0)
            return AVERROR_EOF;
        // Hands out at most what is left: 100000 bytes asked for in pieces of 65536 come as 65536,
        // then 34464, then AVERROR_EOF.
        const int n = int(std::min<qint64>(left, size));
        std::memcpy(buffer, r->bytes->constData() + r->at, size_t(n));
        r->at += n;
        return n;
    }
    static int64_t seek(void *self, int64_t offset, int whence)
    {
        auto *r = static_cast<MemoryReader *>(self);
        const qint64 size = r->bytes->size();
        // AVSEEK_FORCE is a flag that may be added to the mode, so it is masked off before the
        // comparison. AVSEEK_SIZE only asks for the length and must not move the offset.
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return size;
        case SEEK_SET:
            r->at = offset;
            break;
        case SEEK_CUR:
            r->at += offset;
            break;
        case SEEK_END:
            r->at = size + offset;
            break;
        default:
            return -1;
        }
        // A seek past either end stops at that end, so read never computes an address outside the
        // array.
        r->at = std::clamp<qint64>(r->at, 0, size);
        return r->at;
    }
};

// Gives libavformat's own name for the container: m4a is read by "mov" and webm by "matroska". An
// unknown hint gives null, and libavWaveformBytes then goes straight to probing.
const char *demuxerFor(const QString &hint)
{
    if (hint == QLatin1String("mp3"))
        return "mp3";
    if (hint == QLatin1String("m4a"))
        return "mov";
    if (hint == QLatin1String("aac"))
        return "aac";
    if (hint == QLatin1String("ogg"))
        return "ogg";
    if (hint == QLatin1String("wav"))
        return "wav";
    if (hint == QLatin1String("webm"))
        return "matroska";
    if (hint == QLatin1String("flac"))
        return "flac";
    return nullptr;
}

// Owns the libav objects of one decoding, so a throw at any stage still releases them. Members not
// yet set are null, which the free functions accept.
struct Decoding {
    AVFormatContext *format = nullptr;
    AVIOContext *io = nullptr;
    AVCodecContext *codec = nullptr;
    SwrContext *resampler = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    bool customIo = false;

    ~Decoding()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&resampler);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        // Closing the format leaves a custom AVIOContext alone, so it is freed here, after the
        // format that reads through it. The buffer is taken from io because libavformat may have
        // replaced the one first passed in.
        if (customIo && io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

// Sums of squares per 10 ms block of mono samples.
class Blocks {
public:
    // At 44100 Hz a block is 441 samples. The lower bound of 1 keeps a rate under 100 from giving
    // a block of zero samples, which would never fill.
    explicit Blocks(int rate) : perBlock_(std::max(1, rate / 100)) {}
    // A block may span calls: at 44100 Hz a frame of 1024 samples fills two blocks and leaves 142
    // samples for the next call.
    void add(const float *samples, int n)
    {
        for (int i = 0; i < n; ++i) {
            // Float audio can carry NaN or infinite samples; one would make its bar, and through
            // the scaling every bar, NaN. Such a sample is no sound: it is left out.
            if (!std::isfinite(samples[i]))
                continue;
            sum_ += double(samples[i]) * samples[i];
            if (++filled_ == perBlock_)
                flush();
        }
    }
    // Closes the last, partly filled block; flush divides by the samples it really holds.
    void finish()
    {
        if (filled_ > 0)
            flush();
    }
    // These are still mean squares; decode takes the root after averaging them into a bar.
    const std::vector<double> &rms() const { return rms_; }

private:
    // Callers make sure filled_ is above zero before the division. The limit is 2160000 blocks,
    // six hours at 10 ms each.
    void flush()
    {
        if (rms_.size() >= kMaxBlocks)
            throw std::runtime_error("audio too long");
        rms_.push_back(sum_ / filled_);
        sum_ = 0;
        filled_ = 0;
    }
    int perBlock_;
    int filled_ = 0;
    double sum_ = 0;
    std::vector<double> rms_;
};

// Takes out every frame the decoder has ready, so that it can accept the next packet. The mono
// buffer belongs to the caller and is reused between frames.
void drain(Decoding &d, Blocks &blocks, std::vector<float> &mono)
{
    for (;;) {
        const int got = avcodec_receive_frame(d.codec, d.frame);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return;
        if (got < 0)
            throw avError("decode", got);
        // This is an upper bound for the buffer; swr_convert returns the number of samples really
        // written, and only those are added.
        const int out = swr_get_out_samples(d.resampler, d.frame->nb_samples);
        mono.resize(size_t(std::max(out, 1)));
        uint8_t *target = reinterpret_cast<uint8_t *>(mono.data());
        const int n = swr_convert(d.resampler, &target, out, const_cast<const uint8_t **>(d.frame->extended_data),
                                  d.frame->nb_samples);
        if (n < 0)
            throw avError("resample", n);
        blocks.add(mono.data(), n);
        av_frame_unref(d.frame);
    }
}

// Expects d.format to be open already and count to be at least 1, since the loudest bar is looked
// up without a check for an empty list. Returns an empty list when there is no audio stream, no
// decoder for it, or no usable sample.
QList<double> decode(Decoding &d, int count)
{
    if (const int found = avformat_find_stream_info(d.format, nullptr); found < 0)
        throw avError("stream info", found);
    const AVCodec *decoder = nullptr;
    const int stream = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder)
        return {};
    d.codec = avcodec_alloc_context3(decoder);
    if (!d.codec)
        throw std::runtime_error("no codec context");
    avcodec_parameters_to_context(d.codec, d.format->streams[stream]->codecpar);
    if (const int opened = avcodec_open2(d.codec, decoder, nullptr); opened < 0)
        throw avError("open codec", opened);
    // The same rate goes in and out of the resampler, so it changes only sample format and
    // channels. The 48000 fallback therefore just sets the block length.
    const int rate = d.codec->sample_rate > 0 ? d.codec->sample_rate : 48000;
    AVChannelLayout monoLayout = AV_CHANNEL_LAYOUT_MONO;
    AVChannelLayout inLayout{};
    if (d.codec->ch_layout.nb_channels > 0)
        av_channel_layout_copy(&inLayout, &d.codec->ch_layout);
    else
        av_channel_layout_default(&inLayout, 1);
    const int made = swr_alloc_set_opts2(&d.resampler, &monoLayout, AV_SAMPLE_FMT_FLT, rate, &inLayout,
                                         d.codec->sample_fmt, rate, 0, nullptr);
    // Released before the check, so the throw below leaves nothing behind.
    av_channel_layout_uninit(&inLayout);
    if (made < 0 || swr_init(d.resampler) < 0)
        throw std::runtime_error("resampler");
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    Blocks blocks(rate);
    std::vector<float> mono;
    // The loop ends on a read error as it does at the end of the file, so a truncated recording
    // gives bars for the part that was read.
    while (av_read_frame(d.format, d.packet) >= 0) {
        if (d.packet->stream_index == stream) {
            const int sent = avcodec_send_packet(d.codec, d.packet);
            if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
                av_packet_unref(d.packet);
                throw avError("decode", sent);
            }
            drain(d, blocks, mono);
        }
        av_packet_unref(d.packet);
    }
    // A null packet tells the decoder that the input is over, which releases frames it was holding
    // back. finish must wait for them, as it closes the last block.
    avcodec_send_packet(d.codec, nullptr);
    drain(d, blocks, mono);
    blocks.finish();

    const std::vector<double> &rms = blocks.rms();
    if (rms.empty())
        return {};
    QList<double> bars;
    bars.reserve(count);
    const size_t total = rms.size();
    for (int i = 0; i < count; ++i) {
        // Fewer blocks than bars: a bar repeats the block it falls in.
        const size_t from = total * size_t(i) / size_t(count);
        // With 100 blocks and 32 bars, bar 0 covers blocks 0 to 2 and bar 31 covers 96 to 99. With
        // 10 blocks, bars 0 to 3 all use block 0.
        const size_t to = std::max(from + 1, total * size_t(i + 1) / size_t(count));
        double sum = 0;
        for (size_t b = from; b < to && b < total; ++b)
            sum += rms[b];
        bars.append(std::sqrt(sum / double(to - from)));
    }
    const double loudest = *std::max_element(bars.cbegin(), bars.cend());
    // Silence has a loudest bar of 0 and stays at 0 here instead of being divided by it.
    for (double &bar : bars)
        bar = loudest > 0 ? bar / loudest : 0;
    return bars;
}

} // namespace

QList<double> libavWaveformFile(const QString &path, int count)
{
    Decoding d;
    // "file:" keeps libavformat from reading the path as another protocol's address.
    const QByteArray target = "file:" + path.toUtf8();
    if (const int opened = avformat_open_input(&d.format, target.constData(), nullptr, nullptr); opened < 0)
        throw avError("open", opened);
    return decode(d, count);
}

QList<double> libavWaveformBytes(const QByteArray &bytes, const QString &hint, int count)
{
    if (bytes.isEmpty())
        throw std::runtime_error("no bytes");
    // The first pass trusts the hint and names a demuxer; the second lets libavformat probe the
    // bytes. Only a failure to open leads to the second pass: once the input is open, an error
    // from decode goes to the caller.
    for (const bool forced : {true, false}) {
        const char *name = forced ? demuxerFor(hint) : nullptr;
        if (forced && !name)
            continue;
        // Each pass starts reading at 0 with fresh objects. The reader is declared before d so
        // that it is destroyed after it.
        MemoryReader reader{&bytes};
        Decoding d;
        d.format = avformat_alloc_context();
        auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBuffer));
        d.io = avio_alloc_context(buffer, kIoBuffer, 0, &reader, &MemoryReader::read, nullptr, &MemoryReader::seek);
        d.customIo = true;
        d.format->pb = d.io;
        d.format->flags |= AVFMT_FLAG_CUSTOM_IO;
        const AVInputFormat *format = name ? av_find_input_format(name) : nullptr;
        if (avformat_open_input(&d.format, nullptr, format, nullptr) < 0)
            continue; // avformat_open_input freed the context on failure
        return decode(d, count);
    }
    throw std::runtime_error("unreadable audio");
}

} // namespace varnel::ui
