// Playback and decoding with the real libraries (label media): libmpv with no audio device
// (ao=null) and libavcodec, on media made at test time.
//
// - A tone rising and falling gives 32 bars that are its envelope, not the URL's fallback bars.
// - A one-second video gives a JPEG still in the thumbnail folder in the video's colour.
// - Play, pause and seek report positions within 100 ms of the asked ones; played to its end
//   the player reports the whole duration.
// - Addresses a peer could send that are not http(s) (an external downloader's, libavformat's
//   own, a local file) are refused before anything is read, and mpv starts with none of the
//   user's configuration, scripts or downloader.

#include "core_media/media_http_server.h"
#include "support/test_media.h"
#include "support/wait.h"

#include "varnel/core/media/e2e_media_resolver.h"
#include "varnel/e2e/e2e_media.h"
#include "varnel/ui/media/lazy_media_player.h"
#include "varnel/ui/media/mpv_media_player.h"
#include "varnel/ui/media/throttled_media_clock.h"
#include "varnel/ui/media/video_thumbnail_service.h"
#include "varnel/ui/media/voice_waveform.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr int kToneSeconds = 4;
constexpr qint64 kTolerance = 100;
const QColor kVideoColour(200, 40, 90);
constexpr int kColourSlack = 20;

// Pearson correlation of the bars with the tone's triangle envelope.
double correlationWithTriangle(const QList<double> &bars)
{
    const int n = int(bars.size());
    QList<double> shape;
    for (int i = 0; i < n; ++i) {
        const double t = (i + 0.5) / n;
        shape.append(t < 0.5 ? t * 2 : (1 - t) * 2);
    }
    const double mb = std::accumulate(bars.cbegin(), bars.cend(), 0.0) / n;
    const double ms = std::accumulate(shape.cbegin(), shape.cend(), 0.0) / n;
    double num = 0, db = 0, ds = 0;
    for (int i = 0; i < n; ++i) {
        num += (bars[i] - mb) * (shape[i] - ms);
        db += (bars[i] - mb) * (bars[i] - mb);
        ds += (shape[i] - ms) * (shape[i] - ms);
    }
    return db > 0 && ds > 0 ? num / std::sqrt(db * ds) : 0;
}

QColor averageColour(const QImage &image)
{
    qint64 r = 0, g = 0, b = 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb px = rgb.pixel(x, y);
            r += qRed(px);
            g += qGreen(px);
            b += qBlue(px);
        }
    }
    const qint64 n = qint64(rgb.width()) * rgb.height();
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

} // namespace

class TestMediaPlayback : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString wav_, ogg_, m4a_, video_;

    QString path(const QString &name) const { return dir_.filePath(name); }

private slots:
    void initTestCase()
    {
        MpvMediaPlayer::setAudioOutput(QStringLiteral("null"));
        setPlaybackScratchDirectory(path(QStringLiteral("scratch")));
        VideoThumbnailService::setCacheDirectory(path(QStringLiteral("video_thumbs")));
        QString error;
        wav_ = path(QStringLiteral("tone.wav"));
        ogg_ = path(QStringLiteral("tone.ogg"));
        m4a_ = path(QStringLiteral("tone.m4a"));
        video_ = path(QStringLiteral("solid.mp4"));
        QVERIFY2(makeTriangleToneWav(wav_, kToneSeconds, &error), qPrintable(error));
        QVERIFY2(encodeOggOpus(wav_, ogg_, &error), qPrintable(error));
        QVERIFY2(encodeM4a(wav_, m4a_, &error), qPrintable(error));
        QVERIFY2(makeSolidVideo(video_, kVideoColour, &error), qPrintable(error));
    }

    void aToneGivesItsEnvelope_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("fromBytes");
        QTest::newRow("wav from its file") << "tone.wav" << false;
        QTest::newRow("opus in ogg from its file") << "tone.ogg" << false;
        QTest::newRow("aac in m4a from its file") << "tone.m4a" << false;
        QTest::newRow("opus in ogg from remote bytes") << "tone.ogg" << true;
        QTest::newRow("aac in m4a from remote bytes") << "tone.m4a" << true;
    }
    void aToneGivesItsEnvelope()
    {
        QFETCH(QString, name);
        QFETCH(bool, fromBytes);
        const QString file = path(name);
        QString url = file;
        MediaHttpServer http;
        if (fromBytes) {
            // Remote audio is downloaded and decoded from its bytes in memory, with the hint of
            // its address.
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QString target = QStringLiteral("/voice/") + name + QStringLiteral("?sig=1");
            http.setBody(target, f.readAll());
            url = http.url(target);
        }
        const QList<double> bars = await(loadVoiceWaveform(url));
        QCOMPARE(http.requests(), fromBytes ? 1 : 0);
        QCOMPARE(bars.size(), kVoiceBarCount);
        QVERIFY(bars != fallbackVoiceBars(url));
        const double middle = std::max(bars[15], bars[16]);
        QVERIFY2(middle > 0.9, qPrintable(QString::number(middle)));
        QVERIFY(bars.first() < 0.25 && bars.last() < 0.25);
        const double r = correlationWithTriangle(bars);
        QVERIFY2(r > 0.95, qPrintable(QString::number(r)));
    }

    // Float audio may carry samples that are no numbers: they are skipped, and the bars stay
    // numbers, the loudest 1.
    void nonFiniteSamplesAreSkipped_data()
    {
        QTest::addColumn<float>("bad");
        QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN();
        QTest::newRow("infinity") << std::numeric_limits<float>::infinity();
        QTest::newRow("minus infinity") << -std::numeric_limits<float>::infinity();
    }
    void nonFiniteSamplesAreSkipped()
    {
        QFETCH(float, bad);
        // One second of a rising ramp, every 100th sample replaced.
        QList<float> samples;
        for (int i = 0; i < 48000; ++i)
            samples.append(i % 100 == 7 ? bad : float(i) / 48000.0f * (i % 2 ? 1.0f : -1.0f));
        const QList<double> bars = decodeWaveformBytes(floatWav(samples), QStringLiteral("wav"));
        QCOMPARE(bars.size(), kVoiceBarCount);
        for (const double bar : bars)
            QVERIFY2(std::isfinite(bar) && bar >= 0 && bar <= 1, qPrintable(QString::number(bar)));
        QCOMPARE(*std::max_element(bars.cbegin(), bars.cend()), 1.0);
        QVERIFY(bars.first() < bars.last());
    }

    // A header may claim any duration; the player reports at most its longest time.
    void anEndlessDurationIsClamped()
    {
        const QString webm = path(QStringLiteral("endless.webm"));
        QString error;
        QVERIFY2(makeWebmClaimingEndlessDuration(webm, &error), qPrintable(error));
        MediaPlayerOptions options;
        options.video = true;
        options.muted = true;
        MpvMediaPlayer player(options);
        QSignalSpy durations(&player, &MediaPlayer::durationChanged);
        await(player.open(playerSource(webm)));
        QVERIFY(waitUntil([&] { return !durations.isEmpty(); }));
        QCOMPARE(player.durationMs(), kMaxMediaMs);
    }

    void secondsToMilliseconds_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("a second and a half") << 1.5 << qint64(1500);
        QTest::newRow("rounded to the nearest") << 0.0004 << qint64(0);
        QTest::newRow("1e300") << 1e300 << kMaxMediaMs;
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << kMaxMediaMs;
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << qint64(0);
        QTest::newRow("negative") << -1e300 << qint64(0);
    }
    void secondsToMilliseconds()
    {
        QFETCH(double, seconds);
        QFETCH(qint64, ms);
        QCOMPARE(mediaSecondsToMs(seconds), ms);
    }

    void aVideoGivesAStillInItsColour()
    {
        const QString url = video_;
        const std::optional<QString> still = await(VideoThumbnailService::get(url, std::nullopt, std::nullopt, true));
        QVERIFY(still);
        QCOMPARE(*still,
                 QDir(path(QStringLiteral("video_thumbs")))
                     .filePath(E2eMediaResolver::cacheKey(url, std::nullopt, std::nullopt) + QStringLiteral(".jpg")));
        QFile file(*still);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.startsWith("\xff\xd8\xff"));
        const QImage picture = QImage::fromData(bytes, "JPEG");
        QCOMPARE(picture.size(), QSize(320, 240));
        // The colour went through 4:2:0 YUV and back, whose matrices and rounding move it a little.
        const QColor average = averageColour(picture);
        QVERIFY2(std::abs(average.red() - kVideoColour.red()) <= kColourSlack &&
                     std::abs(average.green() - kVideoColour.green()) <= kColourSlack &&
                     std::abs(average.blue() - kVideoColour.blue()) <= kColourSlack,
                 qPrintable(average.name()));
        // The capture's player is gone with the capture, and so is anything it decrypted.
        QVERIFY(QDir(path(QStringLiteral("scratch"))).isEmpty());
    }

    // An encrypted video's still answers only for the key and nonce that opened the video: another
    // message naming the same URL with its own key gets no still, in this run or the next, when
    // its key does not open the blob.
    void aStillAnswersOnlyForTheKeyThatOpenedItsVideo()
    {
        QFile file(video_);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const e2e::E2eEncryptedMedia sealed = e2e::encryptMediaSync(file.readAll());
        const e2e::E2eEncryptedMedia other = e2e::encryptMediaSync(QByteArray("another message's video"));
        MediaHttpServer http;
        const QString target = QStringLiteral("/video/sealed.mp4");
        http.setBody(target, sealed.ciphertext);
        const QString url = http.url(target);

        const std::optional<QString> still = await(VideoThumbnailService::get(url, sealed.keyB64, sealed.nonceB64));
        QVERIFY(still);
        QVERIFY(QImage(*still).width() > 0);
        QVERIFY(!await(VideoThumbnailService::get(url, other.keyB64, other.nonceB64)));
        QVERIFY(!await(VideoThumbnailService::get(url, sealed.keyB64, other.nonceB64)));
        VideoThumbnailService::forgetRequests();
        QVERIFY(!await(VideoThumbnailService::get(url, other.keyB64, other.nonceB64)));
        QCOMPARE(await(VideoThumbnailService::get(url, sealed.keyB64, sealed.nonceB64)), still);
    }

    void playPauseAndSeekReportWhereTheyAre()
    {
        MpvMediaPlayer player(MediaPlayerOptions{});
        QSignalSpy positions(&player, &MediaPlayer::positionChanged);
        await(player.open(playerSource(ogg_)));
        QVERIFY(player.isPlaying());
        QVERIFY(waitUntil([&] { return std::abs(player.durationMs() - kToneSeconds * 1000) <= kTolerance; }));

        player.pause();
        QVERIFY(waitUntil([&] { return !player.isPlaying(); }));
        player.seek(2500);
        QVERIFY(waitUntil([&] {
            return !positions.isEmpty() && std::abs(positions.last().at(0).toLongLong() - 2500) <= kTolerance;
        }));
        const qint64 held = player.positionMs();
        QVERIFY(std::abs(held - 2500) <= kTolerance);

        player.seek(1000);
        QVERIFY(waitUntil([&] { return std::abs(positions.last().at(0).toLongLong() - 1000) <= kTolerance; }));
        QVERIFY(!player.isPlaying());

        // Played on from there, it reaches the end and stops, reporting the whole length.
        player.play();
        QVERIFY(waitUntil([&] { return player.isPlaying(); }));
        QVERIFY(waitUntil([&] { return !player.isPlaying(); }));
        QVERIFY(std::abs(player.positionMs() - player.durationMs()) <= kTolerance);
        // Played again after its end, it starts from the beginning.
        positions.clear();
        player.play();
        QVERIFY(waitUntil([&] { return player.isPlaying() && !positions.isEmpty(); }));
        QVERIFY2(positions.first().at(0).toLongLong() <= kTolerance * 5,
                 qPrintable(QString::number(positions.first().at(0).toLongLong())));
    }

    void addressesAPeerMaySendAreRefused_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("external downloader") << "ytdl://www.example.com/watch?v=1";
        QTest::newRow("libavformat's own protocols") << "av://lavfi:sine";
        QTest::newRow("lavf prefix") << "lavf://file:///etc/passwd";
        QTest::newRow("file URI") << "file:///etc/passwd";
        QTest::newRow("bare path") << "/etc/passwd";
        QTest::newRow("memory stream") << "memory://secret";
    }
    void addressesAPeerMaySendAreRefused()
    {
        QFETCH(QString, url);
        // The holder of a received message refuses anything but http(s) before a player exists.
        LazyMediaPlayer holder;
        bool refused = false;
        try {
            await(holder.open(url));
        } catch (const MediaPlayerError &) {
            refused = true;
        }
        QVERIFY(refused);
        // The player itself takes only http(s) and file URIs.
        if (!url.startsWith(QLatin1String("file:")) && !url.startsWith(QLatin1Char('/'))) {
            MpvMediaPlayer player(MediaPlayerOptions{});
            bool playerRefused = false;
            try {
                await(player.open(url));
            } catch (const MediaPlayerError &) {
                playerRefused = true;
            }
            QVERIFY(playerRefused);
        }
    }

    void mpvStartsWithNothingOfTheUsers()
    {
        MpvMediaPlayer player(MediaPlayerOptions{});
        QCOMPARE(player.optionValue("ytdl"), QStringLiteral("no"));
        QCOMPARE(player.optionValue("load-scripts"), QStringLiteral("no"));
        QCOMPARE(player.optionValue("input-default-bindings"), QStringLiteral("no"));
        QCOMPARE(player.optionValue("terminal"), QStringLiteral("no"));
        QCOMPARE(player.optionValue("access-references"), QStringLiteral("no"));
        QVERIFY2(player.optionValue("demuxer-lavf-o").contains(QStringLiteral("protocol_whitelist")),
                 qPrintable(player.optionValue("demuxer-lavf-o")));
        QVERIFY(!player.optionValue("demuxer-lavf-o").contains(QStringLiteral("ytdl")));
    }
};

QTEST_MAIN(TestMediaPlayback)
#include "test_media_playback.moc"
