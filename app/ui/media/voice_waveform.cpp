/*
 * Turns an audio URL into the bars of its pill. loadVoiceWaveform asks the cache and, on a miss,
 * runs extract, which fetches remote bytes or checks a local path and hands the decoding to the
 * thread pool. The worker returns a Decoded value, extract turns an error in it back into an
 * exception, and loadVoiceWaveform answers that with bars hashed from the URL. Either result
 * enters the cache shared through cache(), so a failed URL is not tried again until it is evicted.
 */
#include "varnel/ui/media/voice_waveform.h"

#include "varnel/core/media/e2e_media_resolver.h"
#include "varnel/core/media/url_file_cache.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace varnel::ui {

namespace {

struct Cache {
    // Holds each key of bars once, oldest first. The two containers must change together, or
    // eviction would miss entries.
    QStringList order;
    QHash<QString, QList<double>> bars;
};

Cache &cache()
{
    static Cache held;
    return held;
}

void remember(const QString &url, const QList<double> &bars)
{
    Cache &c = cache();
    if (c.order.size() >= kVoiceWaveformCacheSize)
        c.bars.remove(c.order.takeFirst());
    // Two loads of one URL can overlap, since both may miss the cache before either finishes. The
    // later one replaces the bars without a second entry in order.
    if (!c.bars.contains(url))
        c.order.append(url);
    c.bars.insert(url, bars);
}

QList<double> normalize(const QList<double> &values)
{
    if (values.isEmpty())
        return fallbackVoiceBars(QString());
    QList<double> bars;
    bars.reserve(values.size());
    // The finite check comes before the clamp because std::clamp passes NaN through. A NaN becomes
    // 0 and is then raised to 0.1.
    for (const double v : values)
        bars.append(std::clamp(std::isfinite(v) ? v : 0.0, 0.1, 1.0));
    return bars;
}

std::optional<QString> hintFromMime(const std::optional<QString> &mime)
{
    if (!mime)
        return std::nullopt;
    const QString m = mime->toLower();
    static const std::pair<QLatin1String, QLatin1String> kTable[] = {
        {QLatin1String("mpeg"), QLatin1String("mp3")},  {QLatin1String("mp4"), QLatin1String("m4a")},
        {QLatin1String("m4a"), QLatin1String("m4a")},   {QLatin1String("aac"), QLatin1String("aac")},
        {QLatin1String("ogg"), QLatin1String("ogg")},   {QLatin1String("opus"), QLatin1String("ogg")},
        {QLatin1String("wav"), QLatin1String("wav")},   {QLatin1String("webm"), QLatin1String("webm")},
        {QLatin1String("flac"), QLatin1String("flac")},
    };
    // The first row whose needle occurs anywhere in the lowercased type wins, so the order of rows
    // matters: "audio/mpeg" gives "mp3".
    for (const auto &[needle, hint] : kTable) {
        if (m.contains(needle))
            return QString(hint);
    }
    return std::nullopt;
}

// What the thread pool hands back: the values, or why there are none.
struct Decoded {
    QList<double> values;
    QString error;
};

// Runs the decoder inside the worker and turns whatever it throws into text, so extract sees a
// failure as a plain value.
template <class Fn> Decoded guarded(Fn fn)
{
    try {
        return {fn(), {}};
    } catch (const std::exception &e) {
        return {{}, QString::fromUtf8(e.what())};
    } catch (...) {
        return {{}, QStringLiteral("decoder failed")};
    }
}

QCoro::Task<QList<double>> extract(QString url, std::optional<QString> mime, std::optional<QString> key,
                                   std::optional<QString> nonce)
{
    Decoded decoded;
    if (UrlFileCache::isHttpUrl(url)) {
        QCoro::Task<QByteArray> fetching = E2eMediaResolver::bytes(url, key, nonce);
        const QByteArray bytes = co_await std::move(fetching);
        const QString hint = voiceFormatHint(url, mime);
        // The outer lambda copies bytes and hint because it runs on another thread; the inner one
        // may use references, as guarded calls it before returning.
        QFuture<Decoded> work =
            QtConcurrent::run([bytes, hint] { return guarded([&] { return decodeWaveformBytes(bytes, hint); }); });
        decoded = co_await work;
    } else {
        const QString path = url.startsWith(QLatin1String("file://")) ? QUrl(url).toLocalFile() : url;
        if (!QFileInfo::exists(path))
            throw std::runtime_error("missing file");
        QFuture<Decoded> work = QtConcurrent::run([path] { return guarded([&] { return decodeWaveformFile(path); }); });
        decoded = co_await work;
    }
    if (!decoded.error.isEmpty())
        throw std::runtime_error(decoded.error.toStdString());
    co_return normalize(decoded.values);
}

} // namespace

QCoro::Task<QList<double>> loadVoiceWaveform(QString url, std::optional<QString> mime, std::optional<QString> key,
                                             std::optional<QString> nonce)
{
    // The URL alone is the key: a later call with another mime, key or nonce gets the bars already
    // held.
    if (cache().bars.contains(url))
        co_return cache().bars.value(url);
    QList<double> bars;
    bool failed = false;
    try {
        QCoro::Task<QList<double>> extracting = extract(url, mime, key, nonce);
        bars = co_await std::move(extracting);
    } catch (...) {
        failed = true;
    }
    if (failed)
        bars = fallbackVoiceBars(url);
    remember(url, bars);
    co_return bars;
}

QList<double> fallbackVoiceBars(const QString &seed)
{
    constexpr quint64 kMod = quint64(1) << 31;
    quint64 h = 0;
    for (const QChar unit : seed)
        h = (h * 31 + unit.unicode()) % kMod;
    QList<double> bars;
    bars.reserve(kVoiceBarCount);
    for (int j = 0; j < kVoiceBarCount; ++j) {
        // h stays below 2^31, so the product stays below 2^62 and cannot overflow. For the seed
        // "a", h starts at 97, the first step gives 1814292358, and the bar is 0.358 * 0.85 + 0.15
        // = 0.4543.
        h = (h * 1103515245ull + 12345ull + quint64(j)) % kMod;
        bars.append(std::clamp(double(h % 1000) / 1000.0 * 0.85 + 0.15, 0.1, 1.0));
    }
    return bars;
}

QString voiceFormatHint(const QString &url, const std::optional<QString> &mime)
{
    if (const std::optional<QString> hint = hintFromMime(mime))
        return *hint;
    const QString path = url.left(url.indexOf(QLatin1Char('?')) < 0 ? url.size() : url.indexOf(QLatin1Char('?')));
    // Only the last path segment is searched, so a dot in the host or a folder is not taken for an
    // extension. "clip.OGG?v=1.mp3" loses its query first and gives ".ogg".
    const QString segment = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = segment.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : segment.mid(dot).toLower();
    static const QHash<QString, QString> kByExtension{
        {QStringLiteral(".mp3"), QStringLiteral("mp3")},   {QStringLiteral(".m4a"), QStringLiteral("m4a")},
        {QStringLiteral(".mp4"), QStringLiteral("m4a")},   {QStringLiteral(".aac"), QStringLiteral("m4a")},
        {QStringLiteral(".ogg"), QStringLiteral("ogg")},   {QStringLiteral(".opus"), QStringLiteral("ogg")},
        {QStringLiteral(".wav"), QStringLiteral("wav")},   {QStringLiteral(".webm"), QStringLiteral("webm")},
        {QStringLiteral(".flac"), QStringLiteral("flac")},
    };
    return kByExtension.value(ext, QStringLiteral("m4a"));
}

QList<double> placeholderVoiceBars()
{
    QList<double> bars;
    // The clamp matters at the top: i = 5 gives 35 mod 18 = 17, and 19 / 18 is cut to 1.
    for (int i = 0; i < kVoiceBarCount; ++i)
        bars.append(std::clamp(double((7 * i) % 18 + 2) / 18.0, 0.1, 1.0));
    return bars;
}

} // namespace varnel::ui
