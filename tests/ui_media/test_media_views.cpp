// The media views of a row over a fake player (label ui): which view an attachment gets, the
// duration text, the bars and their fallbacks, the waveform cache's order, the still's file name
// and the stills folder's bound, the pill's redraw throttle and its play, pause and failure, the
// video's seek, its one retry and its reset on a new URL, the popup sharing the player and
// outliving the row's view, and the holder's refusals: a received local path, a blob that does
// not decrypt, and the decrypted copy's life in the private scratch folder.

#include "fake_media_player.h"

#include "core_media/media_http_server.h"
#include "support/decode_threads.h"
#include "support/manual_clock.h"
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/core/media/e2e_media_resolver.h"
#include "varnel/core/media/media_startup.h"
#include "varnel/core/media/picture_source.h"
#include "varnel/core/media/url_file_cache.h"
#include "varnel/service/media/media_upload.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/media/lazy_media_player.h"
#include "varnel/ui/media/throttled_media_clock.h"
#include "varnel/ui/media/video_thumbnail_service.h"
#include "varnel/ui/media/voice_waveform.h"
#include "varnel/ui/message/kav_media_upload_overlay.h"
#include "varnel/ui/row/kav_file_attachment.h"
#include "varnel/ui/row/kav_media_preview.h"
#include "varnel/ui/row/kav_message_row.h"
#include "varnel/ui/row/kav_video_message.h"
#include "varnel/ui/row/kav_voice_pill.h"

#include <QBuffer>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

// Builds a media source as the tests hand it to the views. openExternal is a callable that does
// nothing, so opening the media outside the program has no effect here. createdHere is false
// unless asked for; aLocalVideoFailsAtOnce() and aNewUrlStartsOver() pass true for their paths in
// dir_, since those stand for files this side made.
KavMediaSource source(const QString &url, std::optional<QString> mime = std::nullopt, bool createdHere = false)
{
    KavMediaSource s;
    s.url = url;
    s.mime = std::move(mime);
    s.createdHere = createdHere;
    s.openExternal = [] {};
    return s;
}

// Builds a message whose attachment has only an address and a type. own decides the direction, the
// sender and the device id together: an own message has no sender device, a received one has
// device 7. The status is always kSent, so a test that needs a message still on its way changes it
// afterwards, as theRowPlaysWhatItMay() does.
ChatMessage attachmentMessage(const QString &url, const QString &mime, bool own, const QString &body = {})
{
    ChatMessage m;
    m.localId = QStringLiteral("m1");
    m.stanzaId = QStringLiteral("s1");
    m.isOutgoing = own;
    m.fromJid = own ? QStringLiteral("alice@example.org") : QStringLiteral("bob@example.org");
    m.senderDeviceId = own ? std::optional<qint64>() : std::optional<qint64>(7);
    m.timestamp = 1700000000000;
    m.deliveryStatus = DeliveryStatus::kSent;
    m.body = body;
    m.attachment.url = url;
    m.attachment.mime = mime;
    return m;
}

// A second of a 440 Hz tone as 16-bit mono PCM.
void writeWav(const QString &path)
{
    // 8000 samples of 2 bytes make exactly one second and 16000 bytes of sound data; the header
    // below is worked out from the same rate, so changing it here keeps the two in step.
    const int rate = 8000;
    QByteArray pcm;
    for (int i = 0; i < rate; ++i) {
        // The peak of 12000 is well inside the 32767 that a qint16 holds, so the cast cannot
        // overflow.
        const auto sample = qint16(12000 * std::sin(2 * M_PI * 440 * i / rate));
        // WAV keeps its samples with the low byte first, so the two bytes are appended in that
        // order whatever the byte order of the machine.
        pcm.append(char(sample & 0xff)).append(char((sample >> 8) & 0xff));
    }
    // Writes the lowest bytes of v, low byte first, as the fields of a RIFF header are kept. For
    // example le(8000, 4), which is 0x1f40, gives 40 1f 00 00.
    auto le = [](quint32 v, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i)
            out.append(char((v >> (8 * i)) & 0xff));
        return out;
    };
    auto le32 = [&](quint32 v) { return le(v, 4); };
    auto le16 = [&](quint16 v) { return le(v, 2); };
    // The RIFF size counts everything after itself: 4 bytes of WAVE, 24 of the format chunk and 8
    // of the data chunk's head make 36, plus the samples, so 16036 here. The format fields are 1
    // for PCM, 1 channel, the rate, 16000 bytes a second, 2 bytes a frame and 16 bits a sample.
    QByteArray wav = "RIFF" + le32(36 + pcm.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(rate) +
                     le32(rate * 2) + le16(2) + le16(16) + "data" + le32(pcm.size()) + pcm;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(wav);
}

// The point is in the coordinates of w itself, so callers pass places taken from the widget's own
// rect or size and not from its window.
void clickAt(QWidget *w, QPoint at)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, at);
}

// A video still asked for from a detached task, so that the test can move the clock meanwhile.
QCoro::Task<> askForStill(QString url, std::optional<std::optional<QString>> *out)
{
    // The outer optional stays empty until the service has answered, and the inner one is empty
    // when the answer is that there is no still; a caller can so tell waiting from refusal. out
    // has to outlive the task, and the URL is taken by value so that the coroutine keeps its own
    // copy across the wait.
    QCoro::Task<std::optional<QString>> getting = VideoThumbnailService::get(url);
    *out = co_await std::move(getting);
}

} // namespace

// The views are driven through FakePlayers, which each test puts on its stack where it needs
// players. The folders, the animation clock and the thumbnail service's settings are state of the
// whole process: initTestCase() sets them once, and a test that changes them puts them back for
// those after it.
class TestMediaViews : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Animations move only when a test advances this clock, which lets controlsFadeInAndOut() stop
    // in the middle of a fade. It is a member because the installed pointer has to stay good
    // through all the tests.
    KavManualAnimationClock animations_;

private slots:
    // Points all that is shared by the process at dir_ before the first view exists, so that what
    // the tests write goes away with the temporary folder and nothing from an earlier run is
    // found.
    void initTestCase()
    {
        // Test mode moves the standard data, config and cache locations to test folders, away from
        // those of the user who runs the tests.
        QStandardPaths::setTestModeEnabled(true);
        loadTestFont();
        KavAnimationClock::install(&animations_);
        setPlaybackScratchDirectory(dir_.filePath(QStringLiteral("scratch")));
        VideoThumbnailService::setCacheDirectory(dir_.filePath(QStringLiteral("video_thumbs")));
        // Downloads are named by their URL, and a test server's port comes back in later runs: a
        // copy kept from an earlier run would answer in place of the server.
        UrlFileCache::instance().setLocation(dir_.filePath(QStringLiteral("url_files")),
                                             dir_.filePath(QStringLiteral("url_files.json")));
    }
    // The installed clock is a member of this object, so the pointer is taken back before the
    // object is destroyed.
    void cleanupTestCase() { KavAnimationClock::install(nullptr); }

    // ---- which view, and what the row does with it -------------------------------------------------------

    void viewChoice_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<int>("view");
        // The table carries the views as int, and viewChoice() casts the chosen view the same way
        // before it compares.
        const int image = int(AttachmentView::image), video = int(AttachmentView::video),
                  audio = int(AttachmentView::audio), file = int(AttachmentView::file);
        QTest::newRow("picture by type") << "https://h/x.bin"
                                         << "image/png" << image;
        QTest::newRow("picture by ending") << "https://h/x.JPG"
                                           << "" << image;
        // The type says audio and the ending says video. The video test comes first, so the ending
        // wins here; with the order turned round this row would get the voice pill.
        QTest::newRow("video test before audio") << "https://h/v.mp4"
                                                 << "audio/mp4" << video;
        QTest::newRow("video by type") << "https://h/v"
                                       << "video/webm" << video;
        QTest::newRow("voice message") << "https://h/voice_1.m4a"
                                       << "audio/mp4" << audio;
        QTest::newRow("audio ending in capitals") << "https://h/a.OGG"
                                                  << "" << audio;
        QTest::newRow("opus ending") << "https://h/a.opus"
                                     << "" << audio;
        // The whole address is looked at, so it ends in mp3?x=1 and matches no audio ending; with
        // no type either, the file view is left. voiceFormatHint() differs: it does find an ending
        // in front of a query, as formatHints_data() shows.
        QTest::newRow("ending before a query is no ending") << "https://h/a.mp3?x=1"
                                                            << "" << file;
        QTest::newRow("document") << "https://h/r.pdf"
                                  << "application/pdf" << file;
    }
    void viewChoice()
    {
        QFETCH(QString, url);
        QFETCH(QString, mime);
        QFETCH(int, view);
        // The table has no way to leave a type out, so an empty string stands for it and is turned
        // into nullopt here.
        QCOMPARE(int(chooseAttachmentView(url, mime.isEmpty() ? std::nullopt : std::optional<QString>(mime))), view);
    }

    // The last column names what the row has to show: one of the two players, the row's own
    // picture view, a chip that can be used, or an inert chip. The two inert rows carry a playable
    // type, so it is the address alone that decides against them.
    void theRowPlaysWhatItMay_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<bool>("own");
        QTest::addColumn<QString>("shown");
        QTest::newRow("received voice message: the pill") << "https://h/v.m4a"
                                                          << "audio/mp4" << false << "audio";
        QTest::newRow("received video: the video message") << "https://h/v.mp4"
                                                           << "video/mp4" << false << "video";
        QTest::newRow("received picture: the row's picture view") << "https://h/p.png"
                                                                  << "image/png" << false << "picture";
        QTest::newRow("received file: the chip") << "https://h/r.pdf"
                                                 << "application/pdf" << false << "chip";
        QTest::newRow("received ytdl address: an inert chip") << "ytdl://example.com/v"
                                                              << "video/mp4" << false << "inert";
        QTest::newRow("received file URI: an inert chip") << "file:///etc/passwd"
                                                          << "audio/ogg" << false << "inert";
        QTest::newRow("own voice on its way: the pill") << "/tmp/voice_1.m4a"
                                                        << "audio/mp4" << true << "audio";
    }
    void theRowPlaysWhatItMay()
    {
        QFETCH(QString, url);
        QFETCH(QString, mime);
        QFETCH(bool, own);
        QFETCH(QString, shown);
        // Declared before the host, and so destroyed after it: the factory it installs holds a
        // pointer to it, and stays in place until the row and its views are gone.
        FakePlayers players;
        QWidget host;
        host.resize(900, 600);
        KavMessageRowEnv env;
        env.openAttachment = [](const ChatMessage &) {};
        auto *row = new KavMessageRow(env, &host);
        KavMessageRowInputs in;
        in.message = attachmentMessage(url, mime, own, QStringLiteral("caption"));
        // A local path in an own message is what the row sees while the upload runs, so the status
        // has to agree with it; attachmentMessage() gives kSent.
        if (own)
            in.message.deliveryStatus = DeliveryStatus::kSending;
        in.peerName = QStringLiteral("Bob");
        row->setInputs(in);
        row->setGeometry(0, 0, 700, row->naturalHeight(700));
        host.show();
        KavAttachmentPreview *preview = row->attachmentPreview();
        // isVisibleTo(row) asks whether the view would show if the row did. The answer depends on
        // what the row chose to hide and not on whether the window system has already shown the
        // host.
        const bool previewShown = preview && preview->isVisibleTo(row);
        const bool chipShown = row->fileChip() && row->fileChip()->isVisibleTo(row);
        if (shown == QLatin1String("audio")) {
            QVERIFY(previewShown && preview->audio());
            QVERIFY(!chipShown);
        } else if (shown == QLatin1String("video")) {
            QVERIFY(previewShown && preview->video());
            // The text is the video's caption, not a line of its own.
            QVERIFY(!row->body() || !row->body()->isVisibleTo(row));
        } else if (shown == QLatin1String("picture")) {
            QVERIFY(!previewShown);
            QVERIFY(!chipShown);
            QVERIFY(row->album() && row->album()->isVisibleTo(row));
        } else {
            // Both the chip and the inert rows come here: they show the same widget, and isInert()
            // alone tells them apart.
            QVERIFY(!previewShown);
            QVERIFY(chipShown);
            QCOMPARE(row->fileChip()->isInert(), shown == QLatin1String("inert"));
        }
        // Nothing plays until asked (a video's still is taken by a silent player of its own).
        QCOMPARE(players.audible, 0);
    }

    // ---- texts and bars -------------------------------------------------------------------------------

    void durationText_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("under a second") << 0.4 << "00:00";
        QTest::newRow("seven seconds") << 7.0 << "00:07";
        QTest::newRow("a minute and five") << 65.0 << "01:05";
        QTest::newRow("twelve minutes") << 725.0 << "12:05";
        // 3723 whole seconds are 1 hour, 2 minutes and 3 seconds. The hour appears only when there
        // is one and is not padded, while the other fields keep two digits; the .4 is dropped.
        QTest::newRow("over an hour") << 3723.4 << "1:02:03";
        // 59.9996 s is 59999.6 ms, which rounds to 60000 ms and so to a full minute. Cutting to
        // whole seconds without that step would show 00:59. The 0.4 s of the first row still gives
        // 00:00, as only the milliseconds are rounded.
        QTest::newRow("rounded to the millisecond") << 59.9996 << "01:00";
    }
    void durationText()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(formatMediaTime(seconds), text);
    }

    void barsAndTheirFallbacks()
    {
        const QList<double> placeholder = placeholderVoiceBars();
        QCOMPARE(placeholder.size(), 32);
        // The figures are eighteenths, rounded to three places. They start at 2/18 and go up by 7,
        // dropping by 18 once past 19: 2, 9, 16, 5, 12, 19, 8 and so on, with the 19 held at 1.0.
        // After 18 bars the pattern repeats, so bar 18 equals bar 0 and bar 31 equals bar 13.
        const QList<double> pattern{0.111, 0.5, 0.889, 0.278, 0.667, 1.0,   0.444, 0.833, 0.222,
                                    0.611, 1.0, 0.389, 0.778, 0.167, 0.556, 0.944, 0.333, 0.722};
        for (int i = 0; i < 32; ++i)
            QVERIFY2(std::abs(placeholder[i] - pattern[i % 18]) < 0.001, qPrintable(QString::number(i)));

        const QList<double> empty = fallbackVoiceBars(QString());
        const QList<double> emptyStart{0.44325, 0.66595, 0.1687, 0.7773, 0.62515, 0.91245};
        // The fallback depends on the text of the URL alone, so a message whose sound cannot be
        // read looks the same each time. Each figure listed has the form 0.15 + 0.85 * k / 1000
        // with a whole k: the first one for abc has k = 299, which gives 0.40415. A change to how
        // k is found breaks these lists.
        const QList<double> abc = fallbackVoiceBars(QStringLiteral("abc"));
        const QList<double> abcStart{0.40415, 0.74245, 0.7008, 0.3234, 0.62005, 0.34295};
        QCOMPARE(empty.size(), 32);
        for (int i = 0; i < 6; ++i) {
            QVERIFY(std::abs(empty[i] - emptyStart[i]) < 1e-9);
            QVERIFY(std::abs(abc[i] - abcStart[i]) < 1e-9);
        }
        // With k from 0 to 999 the lowest bar is 0.15 and the highest 0.99915, so even the
        // quietest bar can be seen and none reaches full height.
        for (const double bar : empty)
            QVERIFY(bar >= 0.15 && bar < 1.0);

        // The pill: half way lights the first 16 of 32; bar widths are capped at 3 and floored at 0.
        QCOMPARE(KavVoicePill::filledBars(0.5, 32), 16);
        QCOMPARE(KavVoicePill::filledBars(0.0, 32), 0);
        // A position past the end, as 1.7 would be, lights all 32 bars and no more.
        QCOMPARE(KavVoicePill::filledBars(1.7, 32), 32);
        QCOMPARE(KavVoicePill::barWidth(200, 32), 3.0);
        // The three widths agree with the room for one bar less a gap of 2: 80 / 32 - 2 is 0.5.
        // For 200 the same sum gives 4.25, which is held at 3, and for 40 it gives -0.75, which is
        // held at 0.
        QCOMPARE(KavVoicePill::barWidth(80, 32), 0.5);
        QCOMPARE(KavVoicePill::barWidth(40, 32), 0.0);
    }

    // The type is asked before the ending, and the ending answers when the type is missing or says
    // nothing about the format. With neither, the hint is m4a.
    void formatHints_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("hint");
        QTest::newRow("ending behind a query") << "https://h/a.ogg?sig=1"
                                               << ""
                                               << "ogg";
        QTest::newRow("mpeg type") << "https://h/a"
                                   << "audio/mpeg"
                                   << "mp3";
        QTest::newRow("mp4 type") << "https://h/a"
                                  << "audio/mp4"
                                  << "m4a";
        QTest::newRow("x-m4a type") << "https://h/a"
                                    << "audio/x-m4a"
                                    << "m4a";
        QTest::newRow("aac type") << "https://h/a"
                                  << "audio/aac"
                                  << "aac";
        // The same format gets two hints: aac when the type names it, as in the row above, but m4a
        // when only the ending does.
        QTest::newRow("aac ending") << "https://h/a.aac"
                                    << ""
                                    << "m4a";
        QTest::newRow("wave type") << "https://h/a"
                                   << "audio/wave"
                                   << "wav";
        QTest::newRow("unknown type falls back to the ending") << "https://h/a.flac"
                                                               << "application/octet-stream"
                                                               << "flac";
        QTest::newRow("nothing known") << "https://h/a"
                                       << ""
                                       << "m4a";
    }
    void formatHints()
    {
        QFETCH(QString, url);
        QFETCH(QString, mime);
        QFETCH(QString, hint);
        QCOMPARE(voiceFormatHint(url, mime.isEmpty() ? std::nullopt : std::optional<QString>(mime)), hint);
    }

    // Shows that the cache of 64 waveforms drops entries in the order they were added, and that
    // reading one does not make it newer. The trick is that a file written after its bars were
    // cached tells the two cases apart: fallback bars mean the cache answered, decoded bars mean
    // the entry had gone and the file was read.
    void theWaveformCacheKeepsItsOrder()
    {
        auto url = [this](int i) { return dir_.filePath(QStringLiteral("order-%1.wav").arg(i)); };
        // A local file that is not there gets the fallback bars of its path, and they are cached:
        // once the file is there, the cached bars still stand.
        for (int i = 0; i < 64; ++i)
            QCOMPARE(await(loadVoiceWaveform(url(i))), fallbackVoiceBars(url(i)));
        // Only the files 0 and 1 come to exist. All the other paths give fallback bars whether
        // they are cached or not, so the checks that prove an eviction are those on these two.
        writeWav(url(0));
        writeWav(url(1));
        QCOMPARE(await(loadVoiceWaveform(url(0))), fallbackVoiceBars(url(0)));
        // The 65th URL evicts the first one added, though it was read a moment ago.
        await(loadVoiceWaveform(url(64)));
        // Adding 64 pushed out 0, so this call reads the file and decodes it. Had the read just
        // above counted as use, 1 would have gone instead and the fallback bars would still come
        // back here.
        const QList<double> decoded = await(loadVoiceWaveform(url(0)));
        QVERIFY(decoded != fallbackVoiceBars(url(0)));
        QCOMPARE(decoded.size(), 32);
        // Reading url(0) again put it back, evicting url(1), the next oldest.
        QCOMPARE(await(loadVoiceWaveform(url(2))), fallbackVoiceBars(url(2)));
        // The cache now holds 2 to 64 and 0, so 1 is loaded anew from the file written above. The
        // read of 2 in between was answered from the cache and moved nothing.
        QVERIFY(await(loadVoiceWaveform(url(1))) != fallbackVoiceBars(url(1)));
    }

    // A still is named as the resolver names plaintext: by the URL, key and nonce of its video; a
    // local file's still by its path alone, as the file is read whatever key its message carries.
    void stillFileNames_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<std::optional<QString>>("key");
        QTest::addColumn<std::optional<QString>>("nonce");
        QTest::addColumn<QString>("name");
        // Typed as an optional so that it can be streamed into the optional columns; a bare
        // nullopt has another type than the column.
        const std::optional<QString> none;
        const std::optional<QString> key = QStringLiteral("a2V5");
        const std::optional<QString> nonce = QStringLiteral("bm9uY2U=");
        QTest::newRow("plain") << "https://h/v.mp4" << none << none
                               << E2eMediaResolver::cacheKey(QStringLiteral("https://h/v.mp4"), none, none);
        QTest::newRow("encrypted") << "https://h/v.mp4" << key << nonce
                                   << E2eMediaResolver::cacheKey(QStringLiteral("https://h/v.mp4"), key, nonce);
        QTest::newRow("a local file, key or not")
            << "/home/me/v.mp4" << key << nonce
            << E2eMediaResolver::cacheKey(QStringLiteral("/home/me/v.mp4"), none, none);
    }
    void stillFileNames()
    {
        QFETCH(QString, url);
        QFETCH(std::optional<QString>, key);
        QFETCH(std::optional<QString>, nonce);
        QFETCH(QString, name);
        // Checked on the expected name too, so that two names that are both empty or cut short
        // cannot pass as equal.
        QCOMPARE(name.size(), 64);
        QCOMPARE(QFileInfo(VideoThumbnailService::fileFor(url, key, nonce)).fileName(), name + QStringLiteral(".jpg"));
    }

    // A row's still is read and decoded on the picture workers, never on the GUI thread.
    void aRowsStillIsReadOffTheGuiThread()
    {
        // In place before the view is made, so that the decode the view sets off comes after it.
        const test::DecodeThreads threads;
        // A still made in an earlier run: the row reads it without a capture.
        const QString url = QStringLiteral("https://h/still-off-the-gui-thread.mp4");
        QImage still(64, 48, QImage::Format_RGB32);
        still.fill(Qt::red);
        QVERIFY(QDir().mkpath(VideoThumbnailService::cacheDirectory()));
        // Saved under the very name the service works out for this URL without key and nonce;
        // under any other name it would not be found and the row would turn to a capture.
        QVERIFY(still.save(VideoThumbnailService::fileFor(url, std::nullopt, std::nullopt), "JPEG"));

        // No stillFrame is set, so a player made here gives an empty JPEG. The thumbnail awaited
        // below can therefore come only from the file saved above.
        FakePlayers players;
        QWidget window;
        window.resize(600, 400);
        auto *video = new KavVideoMessage(sorvo::Clock::system(), &window);
        video->setSource(source(url, QStringLiteral("video/mp4")));
        video->setGeometry(10, 10, 400, 240);
        window.show();
        QVERIFY(waitUntil([&] { return video->thumbnail().has_value(); }));
        QVERIFY(threads.allOffTheGuiThread());
    }

    // ---- the stills' folder and its bound -----------------------------------------------------------

    void theStillsFolderKeepsItsBound_data()
    {
        QTest::addColumn<int>("stills");
        // The byte bound in stills of the fake frame's size; 0: none.
        QTest::addColumn<double>("bytesInStills");
        // "make <name>" (asked for, captured or read), "old <name>" (a still an earlier run left),
        // "wait" (past the time a still handed out counts as in use)
        QTest::addColumn<QStringList>("steps");
        // Listed in the order in which the steps first name the stills, as the test gathers what
        // it finds in that order and compares the lists as they are.
        QTest::addColumn<QStringList>("kept");
        // clang-format off
        QTest::newRow("past the number the oldest go")
            << 2 << 0.0 << QStringList{"make a", "wait", "make b", "wait", "make c", "wait", "make d"}
            << QStringList{"c", "d"};
        // Asking for a again makes b the one unused for longest, so c pushes out b. If age counted
        // from the making of the file, a would go and b and c would stay.
        QTest::newRow("a still asked for again is used again")
            << 2 << 0.0 << QStringList{"make a", "wait", "make b", "wait", "make a", "wait", "make c"}
            << QStringList{"a", "c"};
        // The number bound of 10 is out of reach here. Three stills take 3 frame sizes against a
        // bound of 2.5, so a goes, and the 2 that are left fit.
        QTest::newRow("past the byte bound the oldest go until it fits")
            << 10 << 2.5 << QStringList{"make a", "wait", "make b", "wait", "make c"} << QStringList{"b", "c"};
        // These files were never asked for, so their age comes from their modification times. With
        // a there are four against a bound of two, and x and y, the oldest, go.
        QTest::newRow("stills of an earlier run come under the bound")
            << 2 << 0.0 << QStringList{"old x", "old y", "old z", "wait", "make a"} << QStringList{"z", "a"};
        QTest::newRow("a still handed out moments ago stays past the bound")
            << 1 << 0.0 << QStringList{"make a", "make b", "make c"} << QStringList{"a", "b", "c"};
        QTest::newRow("once no longer in use it goes")
            << 1 << 0.0 << QStringList{"make a", "make b", "wait", "make c"} << QStringList{"c"};
        // b pushes out a, so the last step finds no file and has to capture again, which in turn
        // pushes out b. A service that still answered from its memory of the first request would
        // name a file that is gone.
        QTest::newRow("a still the bound took is made again when asked again")
            << 1 << 0.0 << QStringList{"make a", "wait", "make b", "wait", "make a"} << QStringList{"a"};
        // clang-format on
    }
    void theStillsFolderKeepsItsBound()
    {
        QFETCH(int, stills);
        QFETCH(double, bytesInStills);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, kept);
        const QTemporaryDir folder;
        ManualClock clock;
        FakePlayers players;
        players.stillFrame = QImage(64, 48, QImage::Format_RGB32);
        players.stillFrame.fill(Qt::darkCyan);
        // Encoded just as FakeMediaPlayer::stillJpeg() does it, so its size is that of each
        // captured still. The byte bound is measured in it, which keeps the table free of sizes
        // that depend on the JPEG encoder.
        QByteArray frameJpeg;
        {
            QBuffer out(&frameJpeg);
            QVERIFY(out.open(QIODevice::WriteOnly) && players.stillFrame.save(&out, "JPEG"));
        }
        VideoThumbnailService::setCacheDirectory(folder.filePath(QStringLiteral("video_thumbs")));
        VideoThumbnailService::setClock(clock);
        // The rows use the same URLs a, b and c again. Without this the service could still hold
        // answers from the row before, whose folder is gone.
        VideoThumbnailService::forgetRequests();
        // 2.5 stills of, say, 800 bytes make a bound of 2000 bytes. A 0 in the table leaves the
        // service's usual byte bound, so that the number of stills alone decides.
        VideoThumbnailService::setBound(stills, bytesInStills > 0 ? qint64(bytesInStills * frameJpeg.size())
                                                                  : VideoThumbnailService::kMaxBytes);
        // A failing QVERIFY returns from the middle of the test, so the settings are put back by a
        // guard. It is declared after the folder and the clock and therefore runs while both still
        // exist.
        const auto restore = qScopeGuard([this] {
            VideoThumbnailService::setCacheDirectory(dir_.filePath(QStringLiteral("video_thumbs")));
            VideoThumbnailService::setClock(sorvo::Clock::system());
            VideoThumbnailService::forgetRequests();
            VideoThumbnailService::setBound(VideoThumbnailService::kMaxStills, VideoThumbnailService::kMaxBytes);
        });
        const auto urlOf = [](const QString &name) { return QStringLiteral("https://h/%1.mp4").arg(name); };
        const auto fileOf = [&](const QString &name) {
            return VideoThumbnailService::fileFor(urlOf(name), std::nullopt, std::nullopt);
        };
        const qint64 settleMs = VideoThumbnailService::kSettle.count();
        QStringList names;
        for (const QString &step : steps) {
            const QStringList part = step.split(QLatin1Char(' '));
            if (part.size() > 1 && !names.contains(part.at(1)))
                names.append(part.at(1));
            if (part.at(0) == u"wait") {
                // Advancing by the whole of kInUse ends the time for which a still just handed out
                // is spared, so the next step may remove it.
                clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(VideoThumbnailService::kInUse));
            } else if (part.at(0) == u"old") {
                QVERIFY(QDir().mkpath(VideoThumbnailService::cacheDirectory()));
                QFile file(fileOf(part.at(1)));
                QVERIFY(file.open(QIODevice::WriteOnly) && file.write(frameJpeg) == frameJpeg.size());
                // The time is taken from the manual clock, as the file system would stamp the real
                // time, which cannot be compared with the times the service reads from this clock.
                QVERIFY(
                    file.setFileTime(QDateTime::fromMSecsSinceEpoch(clock.nowMs()), QFileDevice::FileModificationTime));
                // One millisecond apart is enough to give old x, old y and old z a definite order.
                clock.advance(1);
            } else {
                std::optional<std::optional<QString>> got;
                QCoro::Task<> asking = askForStill(urlOf(part.at(1)), &got);
                // The capture's only wait on the clock before it takes the still is the settle.
                QVERIFY(waitUntil([&] {
                    // The settle begins on some later turn of the event loop, so the clock is
                    // moved from inside the polled condition, when the wait shows up. A longer
                    // wait at the head of the list is left alone, so a time limit is not run out
                    // by mistake. A still already in the folder is answered without passing here.
                    if (!clock.pendingDelays().isEmpty() && clock.pendingDelays().first() <= settleMs)
                        clock.advance(settleMs);
                    return got.has_value();
                }));
                QVERIFY2(*got && QFileInfo(**got).size() > 0, qPrintable(step));
                QCOMPARE(**got, fileOf(part.at(1)));
            }
        }
        QStringList found;
        for (const QString &name : names) {
            // QFileInfo gives size 0 for a file that does not exist, so this one test leaves out
            // both missing and empty stills.
            if (QFileInfo(fileOf(name)).size() > 0)
                found.append(name);
        }
        QCOMPARE(found, kept);
        // Nothing else is left in the folder.
        QCOMPARE(QDir(VideoThumbnailService::cacheDirectory()).entryList(QDir::Files | QDir::Hidden).size(),
                 kept.size());
    }

    // ---- the audio player ----------------------------------------------------------------------------

    void thePillRedrawsAtMostEveryQuarterSecond()
    {
        FakePlayers players;
        ManualClock clock;
        KavMediaPreview preview(clock);
        preview.setSource(source(QStringLiteral("https://h/voice.m4a"), QStringLiteral("audio/mp4")));
        preview.resize(300, 48);
        preview.toggle();
        // The player exists before its open has ended, as the fake ends it on a later turn;
        // waiting for all three conditions makes sure that the reports below reach a view that is
        // done loading.
        QVERIFY(waitUntil([&] { return players.last() && preview.isPlaying() && !preview.isLoading(); }));
        FakeMediaPlayer *player = players.last();
        QCOMPARE(player->opened, QStringList{QStringLiteral("https://h/voice.m4a")});
        player->reportDuration(200000);
        QCOMPARE(preview.duration(), 200.0);
        QCOMPARE(preview.pill()->content().label, QStringLiteral("03:20"));

        // The first position shows at once and starts the quarter second. The reports at 100 ms
        // and 249 ms after it are held back, so the position stays 1.0, and the one at exactly 250
        // ms goes through as 1.25.
        player->reportPosition(1000);
        QCOMPARE(preview.position(), 1.0);
        clock.advance(100);
        player->reportPosition(1100);
        clock.advance(149);
        player->reportPosition(1249);
        QCOMPARE(preview.position(), 1.0);
        clock.advance(1);
        player->reportPosition(1250);
        QCOMPARE(preview.position(), 1.25);
        // A pause forgets the last tick: the first position after it shows at once.
        player->pause();
        QVERIFY(!preview.isPlaying());
        clock.advance(10);
        player->reportPosition(1260);
        // Only 10 ms after the last shown position, this one would have been held back if the
        // pause had not cleared the throttle.
        QCOMPARE(preview.position(), 1.26);
        // Zero durations are ignored.
        player->reportDuration(0);
        QCOMPARE(preview.duration(), 200.0);
    }

    void thePillPlaysPausesAndResumesOnePlayer()
    {
        FakePlayers players;
        KavMediaPreview preview;
        preview.setSource(source(QStringLiteral("https://h/voice.m4a"), QStringLiteral("audio/mp4")));
        preview.resize(300, 48);
        preview.show();
        QCOMPARE(preview.pill()->content().label, QStringLiteral("--:--"));
        QCOMPARE(preview.bars(), placeholderVoiceBars());
        // Two taps before the first open ends: one player, one open.
        clickAt(preview.pill(), {20, 24});
        QVERIFY(preview.isLoading());
        // This tap comes while the first open is under way and has to count for nothing. A second
        // player, a second open or a pause from it would upset the counts checked below.
        clickAt(preview.pill(), {20, 24});
        QVERIFY(waitUntil([&] { return preview.isPlaying() && !preview.isLoading(); }));
        QCOMPARE(players.count(), 1);
        QCOMPARE(players.last()->opened.size(), 1);
        clickAt(preview.pill(), {20, 24});
        QVERIFY(!preview.isPlaying());
        QCOMPARE(players.last()->pauses, 1);
        clickAt(preview.pill(), {20, 24});
        QVERIFY(waitUntil([&] { return preview.isPlaying(); }));
        QCOMPARE(players.count(), 1);
        // One and not two: the first start came out of open(), where the fake sets playing by
        // itself without counting, so only the resume went through play().
        QCOMPARE(players.last()->plays, 1);
        // The waveform was asked once, for the URL; it cannot be fetched here, so it is the fallback.
        QVERIFY(waitUntil([&] { return preview.bars() == fallbackVoiceBars(QStringLiteral("https://h/voice.m4a")); }));
    }

    void aPlayerErrorBringsTheChip()
    {
        FakePlayers players;
        KavMediaPreview preview;
        preview.setSource(source(QStringLiteral("https://h/voice.m4a"), QStringLiteral("audio/mp4")));
        preview.toggle();
        QVERIFY(waitUntil([&] { return preview.isPlaying(); }));
        // The signal reaches the preview by a direct call, so the failure can be checked on the
        // next line without waiting.
        emit players.last()->errorOccurred(QStringLiteral("decoder"));
        QVERIFY(preview.isFailed());
        QVERIFY(preview.chip()->isVisibleTo(&preview) && !preview.pill()->isVisibleTo(&preview));
        // The chip of a failed player has no name: it comes from the URL.
        QCOMPARE(preview.chip()->text().name, QStringLiteral("voice.m4a"));
        QVERIFY(!preview.chip()->isInert());
    }

    // ---- the video message ---------------------------------------------------------------------------

    void seekingAtThreeQuartersOf200Seconds()
    {
        FakePlayers players;
        KavVideoMessage video;
        video.setSource(source(QStringLiteral("https://h/v.mp4"), QStringLiteral("video/mp4")));
        video.resize(400, 240);
        video.show();
        // Before any player the seek bar is off and a tap on it does nothing.
        QVERIFY(!video.seekBar()->isActive());
        clickAt(&video, video.frameRect().center());
        QVERIFY(waitUntil([&] { return video.isPlaying() && video.videoShown(); }));
        // The holder is asked for its player instead of taking players.last(), because a video may
        // also have a silent player that takes its still, and that one is listed among the fakes
        // too.
        auto *player = qobject_cast<FakeMediaPlayer *>(video.holder().player());
        QVERIFY(player);
        player->reportDuration(200000);
        QVERIFY(video.controlsVisible());
        QVERIFY(video.seekBar()->isActive());
        KavVideoSeekBar *bar = video.seekBar();
        clickAt(bar, QPoint(bar->width() * 3 / 4, bar->height() / 2));
        // Three quarters of 200000 ms is 150000 ms, and one tap makes exactly one seek.
        QCOMPARE(player->seeks, QList<qint64>{150000});
        QVERIFY(waitUntil([&] { return true; }));
        // Duration 0: the time is the position alone.
        KavVideoMessage other;
        QCOMPARE(other.timeText(), QStringLiteral("00:00"));
        // The time still starts at 00:00 after the seek because the fake only notes the seek and
        // reports no new position.
        QCOMPARE(video.timeText(), QStringLiteral("00:00 / 03:20"));
    }

    void aRemoteVideoIsRetriedOnceThenTheChip()
    {
        MediaHttpServer http;
        http.setBody(QStringLiteral("/v.mp4"), QByteArray("not really a video"));
        FakePlayers players;
        // The factory copies this flag into each player as it is made, so it has to be set before
        // the video asks for its first one.
        players.failOpen = true;
        KavVideoMessage video;
        video.setSource(source(http.url(QStringLiteral("/v.mp4")), QStringLiteral("video/mp4")));
        video.resize(400, 240);
        video.toggle();
        QVERIFY(waitUntil([&] { return video.isFailed() && !video.isLoading(); }));
        // The first holder tried the address and the download; the retry a new holder on the copy.
        QCOMPARE(players.count(), 2);
        // The retry's holder opened the downloaded copy once; the address was fetched once.
        QVERIFY(players.made[1]);
        QCOMPARE(players.made[1]->opened.size(), 1);
        // A file URI shows that the retry plays the copy already on disk. Together with the single
        // request counted below, it proves that the retry neither streams nor downloads the
        // address again.
        QVERIFY(players.made[1]->opened.first().startsWith(QLatin1String("file://")));
        QCOMPARE(http.requests(), 1);
        QVERIFY(video.chip() && video.chip()->isVisibleTo(&video));
        // Once failed, the video stays with its chip: a further toggle makes no third player.
        video.toggle();
        QCOMPARE(players.count(), 2);
    }

    void aLocalVideoFailsAtOnce()
    {
        FakePlayers players;
        players.failOpen = true;
        KavVideoMessage video;
        video.setSource(source(dir_.filePath(QStringLiteral("own.mp4")), QStringLiteral("video/mp4"), true));
        video.toggle();
        QVERIFY(waitUntil([&] { return video.isFailed(); }));
        // The path is local, so there is no download that could give a better copy, and the first
        // failure is final.
        QCOMPARE(players.count(), 1);
    }

    void aNewUrlStartsOver()
    {
        FakePlayers players;
        KavVideoMessage video;
        const QString local = dir_.filePath(QStringLiteral("outgoing.mp4"));
        video.setSource(source(local, QStringLiteral("video/mp4"), true));
        video.resize(400, 240);
        video.toggle();
        QVERIFY(waitUntil([&] { return video.isPlaying(); }));
        // A QPointer, since the test has to see this player destroyed; a plain pointer would be
        // left dangling by the setSource() below.
        QPointer<FakeMediaPlayer> first = qobject_cast<FakeMediaPlayer *>(video.holder().player());
        QVERIFY(first);
        first->reportDuration(5000);
        // The upload is done: the message now names the server's copy.
        video.setSource(source(QStringLiteral("https://h/outgoing.mp4"), QStringLiteral("video/mp4"), true));
        // Checked with no turn of the event loop in between: the old player is gone by the time
        // setSource() returns, so no late report of it can reach the view under its new address.
        QVERIFY(first.isNull());
        QVERIFY(!video.isPlaying() && !video.isFailed() && !video.isLoading() && !video.videoShown());
        QCOMPARE(video.duration(), 0.0);
        video.toggle();
        QVERIFY(waitUntil([&] { return video.isPlaying(); }));
        QCOMPARE(qobject_cast<FakeMediaPlayer *>(video.holder().player())->opened,
                 QStringList{QStringLiteral("https://h/outgoing.mp4")});
    }

    void thePopupSharesThePlayerAndOutlivesTheRow()
    {
        FakePlayers players;
        QWidget window;
        window.resize(900, 700);
        // The window owns the overlay, and the popup is stacked in it; its depth at the end tells
        // whether the popup was taken off again.
        auto *overlay = new KavOverlay(&window);
        auto *video = new KavVideoMessage(sorvo::Clock::system(), &window);
        video->setSource(source(QStringLiteral("https://h/v.mp4"), QStringLiteral("video/mp4")));
        video->setGeometry(10, 10, 400, 240);
        window.show();
        // Expand on a video never played opens and starts it, then shows the popup.
        video->openPopup();
        QVERIFY(waitUntil([&] { return video->popup() != nullptr; }));
        KavVideoPopup *popup = video->popup();
        QPointer<FakeMediaPlayer> player = qobject_cast<FakeMediaPlayer *>(video->holder().player());
        QVERIFY(player);
        // The same object, not a second player on the same address, so a pause or a position holds
        // for the row and the popup alike.
        QCOMPARE(popup->player(), player);
        QVERIFY(popup->isPlaying() && video->isPlaying());
        // Pausing in the popup shows in the row.
        clickAt(popup, popup->rect().center());
        QVERIFY(!popup->isPlaying() && !video->isPlaying());
        QCOMPARE(player->pauses, 1);
        // Started again straight on the player, so that the click after the row has gone has
        // something to pause.
        player->play();
        // The row's view goes while the popup is open: the popup keeps the player.
        delete video;
        QVERIFY(player);
        // While the row's view lives, the player belongs to it and the popup borrows it. When the
        // view is deleted the popup takes it over, and from then on has to destroy it when it
        // closes.
        QVERIFY(popup->ownsPlayer());
        clickAt(popup, popup->rect().center());
        QVERIFY(!player->isPlaying());
        // Closing the popup closes the player it kept.
        QPointer<KavVideoPopup> guard = popup;
        clickAt(popup->closeControl(), popup->closeControl()->rect().center());
        // The popup goes on a later turn of the event loop, so its end is waited for before the
        // player is checked.
        QVERIFY(waitUntil([&] { return guard.isNull(); }));
        QVERIFY(player.isNull());
        QCOMPARE(overlay->depth(), 0);
    }

    // The full-window player takes the whole window, black, with nothing of the window around it.
    void thePopupFillsTheWindow_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::newRow("520 x 830") << QSize(520, 830);
        QTest::newRow("1280 x 800") << QSize(1280, 800);
    }
    void thePopupFillsTheWindow()
    {
        QFETCH(QSize, window);
        FakePlayers players;
        QWidget host;
        host.resize(window);
        new KavOverlay(&host);
        auto *video = new KavVideoMessage(sorvo::Clock::system(), &host);
        video->setSource(source(QStringLiteral("https://h/v.mp4"), QStringLiteral("video/mp4")));
        video->setGeometry(10, 10, 400, 240);
        host.show();
        video->openPopup();
        QVERIFY(waitUntil([&] { return video->popup() != nullptr; }));
        KavVideoPopup *popup = video->popup();
        // Both the place and the size are compared: a popup of the right size that sat off the
        // corner would leave a strip of the window in sight.
        QCOMPARE(popup->mapTo(&host, QPoint(0, 0)), QPoint(0, 0));
        QCOMPARE(popup->size(), window);
        // Paused, nothing of the window shows through: every corner is black.
        clickAt(popup, popup->rect().center());
        QVERIFY(!popup->isPlaying());
        const QImage shot = host.grab().toImage();
        // Two opposite corners, each one pixel in from the edges; a popup too small or out of
        // place in either direction shows the host's colour at one of them.
        for (const QPoint &corner : {QPoint(1, 1), QPoint(window.width() - 2, window.height() - 2)})
            QCOMPARE(shot.pixelColor(corner).lightness(), 0);
        popup->close();
    }

    // The control bar fades in and out over 140 ms, and takes input only while it is to show.
    void controlsFadeInAndOut()
    {
        FakePlayers players;
        // The fade itself is the point: motion on, whatever the suite's default.
        KavMotion::setReduced(false);
        // nullopt takes the override away again, so that the later tests get the suite's usual
        // motion setting even when a check above fails.
        const auto restore = qScopeGuard([] { KavMotion::setReduced(std::nullopt); });
        // The pointer rests away from the video: only playing shows the bar.
        QCursor::setPos(QPoint(5000, 5000));
        KavVideoMessage video;
        video.setSource(source(QStringLiteral("https://h/v.mp4"), QStringLiteral("video/mp4")));
        video.resize(400, 240);
        video.show();
        QCOMPARE(video.controlsOpacity(), 0.0);
        QVERIFY(!video.seekBar()->isVisibleTo(&video));
        video.toggle();
        QVERIFY(waitUntil([&] { return video.isPlaying() && video.videoShown(); }));
        QVERIFY(video.controlsVisible());
        QVERIFY(video.seekBar()->isVisibleTo(&video)); // in reach from the start of the fade
        animations_.advance(70);
        // 70 of 140 ms is half way. The bounds are wide so that the easing curve may be changed,
        // yet they rule out a bar that jumps straight to either end.
        QVERIFY(video.controlsOpacity() > 0.2 && video.controlsOpacity() < 0.8);
        // 70 + 80 is 150 ms, just past the 140 ms of the fade, which has to end at exactly 1.
        animations_.advance(80);
        QCOMPARE(video.controlsOpacity(), 1.0);

        video.toggle(); // paused, the pointer away: the bar goes
        QVERIFY(waitUntil([&] { return !video.isPlaying(); }));
        QVERIFY(!video.controlsVisible());
        // controlsVisible() tells where the fade is going and is false at once, while the widgets
        // stay until it has ended; hiding them here would cut the fade off.
        QVERIFY(video.seekBar()->isVisibleTo(&video));
        animations_.advance(70);
        QVERIFY(video.controlsOpacity() > 0.2 && video.controlsOpacity() < 0.8);
        animations_.advance(80);
        QCOMPARE(video.controlsOpacity(), 0.0);
        QVERIFY(!video.seekBar()->isVisibleTo(&video));
    }

    // An own video still uploading has the upload veil over its frame, as a picture does.
    void anUploadingOwnVideoHasTheVeil_data()
    {
        QTest::addColumn<bool>("own");
        QTest::addColumn<bool>("uploading");
        QTest::newRow("own, uploading") << true << true;
        QTest::newRow("own, sent") << true << false;
        // The uploading flag is set here as well, to show that it does not suffice: the veil needs
        // an own message too.
        QTest::newRow("received") << false << true;
    }
    void anUploadingOwnVideoHasTheVeil()
    {
        QFETCH(bool, own);
        QFETCH(bool, uploading);
        // Declared before the video, which is given a bare pointer to it, so it is destroyed after
        // the video.
        MediaUploadProgress progress;
        FakePlayers players;
        KavVideoMessage video;
        KavMediaSource s = source(dir_.filePath(QStringLiteral("out.mp4")), QStringLiteral("video/mp4"), own);
        s.own = own;
        s.uploading = uploading;
        s.uploadKey = QStringLiteral("m1");
        s.progress = &progress;
        video.setSource(s);
        video.resize(400, 240);
        video.show();
        QVERIFY(video.uploadVeil());
        // The veil exists in all three rows; what changes is whether it is active.
        QCOMPARE(video.uploadVeil()->isActive(), own && uploading);
        if (own && uploading) {
            QCOMPARE(video.uploadVeil()->geometry(), video.frameRect());
            // Uses the key given in uploadKey. Progress under another key would belong to another
            // message's upload.
            progress.set(QStringLiteral("m1"), 0.4);
            QCOMPARE(video.uploadVeil()->indicator(), (UploadIndicator{true, 0.4}));
        }
    }

    void closingThePopupLeavesTheVideoPlaying()
    {
        FakePlayers players;
        QWidget window;
        window.resize(900, 700);
        auto *overlay = new KavOverlay(&window);
        KavVideoMessage *video = new KavVideoMessage(sorvo::Clock::system(), &window);
        video->setSource(source(QStringLiteral("https://h/v.mp4"), QStringLiteral("video/mp4")));
        window.show();
        video->toggle();
        QVERIFY(waitUntil([&] { return video->isPlaying(); }));
        video->openPopup();
        QVERIFY(waitUntil([&] { return video->popup() != nullptr; }));
        QPointer<KavVideoPopup> popup = video->popup();
        popup->close();
        QVERIFY(waitUntil([&] { return popup.isNull(); }));
        QCOMPARE(overlay->depth(), 0);
        QVERIFY(video->isPlaying());
        // One audible player in all: the popup took the row's player and made none of its own.
        // Silent players for the still are not counted.
        QCOMPARE(players.audible, 1);
    }

    // ---- what the holder refuses, and where decrypted media lives ----------------------------------------

    void aReceivedLocalPathIsNeverOpened_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("file URI") << "file:///etc/passwd";
        QTest::newRow("bare path") << "/etc/passwd";
        QTest::newRow("ytdl address") << "ytdl://example.com/v";
    }
    void aReceivedLocalPathIsNeverOpened()
    {
        QFETCH(QString, url);
        FakePlayers players;
        // Made after FakePlayers, so that its player comes from the fake factory and its opened
        // list can be read.
        LazyMediaPlayer holder;
        QVERIFY_THROWS_EXCEPTION(MediaPlayerError, await(holder.open(url)));
        // The holder did make a player, so the empty list checked next means that the address was
        // refused before it was handed on, and not that there was no player to take it.
        QCOMPARE(players.count(), 1);
        QVERIFY(players.last()->opened.isEmpty());
    }

    void aBlobThatFailsToDecryptIsNeverPlayed()
    {
        FakePlayers players;
        LazyMediaSources sources;
        // The co_return is never reached, but it makes the lambda a coroutine: the exception is
        // kept in the task and comes out where the holder awaits it, as a failed decryption would.
        // Without it the call itself would throw.
        sources.plaintext = [](QString, std::optional<QString>, std::optional<QString>) -> QCoro::Task<QByteArray> {
            throw std::runtime_error("E2E: media authentication failed");
            co_return QByteArray();
        };
        LazyMediaPlayer holder({}, sources);
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            await(holder.open(QStringLiteral("https://h/v.m4a"), QStringLiteral("a2V5"), QStringLiteral("bm9uY2U="))));
        QVERIFY(players.last()->opened.isEmpty());
        // The folder may not have been made yet or may be empty; both mean that no part of the
        // blob was written to disk.
        QVERIFY(!QDir(playbackScratchDirectory()).exists() || QDir(playbackScratchDirectory()).isEmpty());
    }

    void theDecryptedCopyLivesWithItsPlayer()
    {
        FakePlayers players;
        LazyMediaSources sources;
        sources.plaintext = [](QString, std::optional<QString>, std::optional<QString>) -> QCoro::Task<QByteArray> {
            co_return QByteArray("plain voice");
        };
        LazyMediaPlayer holder({}, sources);
        await(holder.open(QStringLiteral("https://h/v.m4a"), QStringLiteral("a2V5"), QStringLiteral("bm9uY2U=")));
        const QString copy = holder.scratchFile();
        QCOMPARE(QFileInfo(copy).absolutePath(), QDir(playbackScratchDirectory()).absolutePath());
        // The player is given the copy as a fully encoded file URI and not the remote address,
        // whose bytes it could not decode.
        QCOMPARE(players.last()->opened, QStringList{QUrl::fromLocalFile(copy).toString(QUrl::FullyEncoded)});
        // In Qt's permission flags the hex digits stand for owner, user, group and others, so
        // 0x0077 picks out the rights of group and others. None of them may be set on the folder,
        // nor on the copy below.
        QCOMPARE(QFileInfo(playbackScratchDirectory()).permissions() & 0x0077, QFileDevice::Permissions());
        QFile file(copy);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("plain voice"));
        QCOMPARE(file.permissions() & 0x0077, QFileDevice::Permissions());
        file.close();
        // Ends the life of the copy together with the player's, while the holder object itself
        // still exists.
        holder.dispose();
        QVERIFY(!QFile::exists(copy));

        // What a run left behind goes at the next start.
        QFile left(QDir(playbackScratchDirectory()).filePath(QStringLiteral("play_left.m4a")));
        QVERIFY(left.open(QIODevice::WriteOnly));
        left.close();
        const QString data = dir_.filePath(QStringLiteral("profile"));
        QDir().mkpath(data + QStringLiteral("/playback_plain"));
        QFile old(data + QStringLiteral("/playback_plain/play_old.mp4"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        // Clears out what an earlier run left in the profile's playback_plain and makes that
        // folder the one to use from now on.
        MediaStartup::begin(data);
        // Takes off the folder set in initTestCase(), which would otherwise go on answering in
        // place of the one that begin() has just chosen.
        setPlaybackScratchDirectory(QString());
        QCOMPARE(playbackScratchDirectory(), data + QStringLiteral("/playback_plain"));
        QVERIFY(!QFile::exists(old.fileName()));
        // Both are state of the process, so the start-up's folder is dropped and the suite's own
        // is set again.
        MediaStartup::reset();
        setPlaybackScratchDirectory(dir_.filePath(QStringLiteral("scratch")));
    }
};

// Makes the application object before the test object and then runs the private slots in the order
// they are declared, each one with a _data partner once for each of its rows.
QTEST_MAIN(TestMediaViews)
#include "test_media_views.moc"
