// Pictures in a conversation, offscreen with manual frames and clocks:
// - the decode width, the bounded URL set, the decode gate's admissions and its pause;
// - the armed index (one save per burst, none before load, a file with blanks and duplicates);
// - the image file cache's extensions, its index (written whole, foreign entries ignored), and
//   the link card's rule (no private, loopback or link-local address is fetched);
// - the picture view's security rules: a peer's local path and a plain picture under an encrypted
//   message show the error view, never pixels;
// - the picture source: hostile or damaged files give the error view, every read, decryption and
//   decode runs off the GUI thread, a tall picture keeps only the band its box shows, the decoded
//   memory stays within a few screens of the window, and two URLs never share a cached file;
// - the album fold and the album's layouts; the lightbox's keys, zoom, rotation, pan and swipe;
// - the drag-out's sniffing and suggested names (hostile ones included); the upload veil.

#include "support/decode_threads.h"
#include "support/manual_clock.h"
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/core/media/picture_source.h"
#include "varnel/core/media/url_file_cache.h"
#include "varnel/e2e/e2e_media.h"
#include "varnel/ui/chat/chat_row_helpers.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/message/kav_cached_image.h"
#include "varnel/ui/message/kav_media_album.h"
#include "varnel/ui/message/kav_media_drag.h"
#include "varnel/ui/message/kav_media_lightbox.h"
#include "varnel/ui/message/kav_media_upload_overlay.h"
#include "varnel/ui/message/kav_message_helpers.h"
#include "varnel/ui/message/kav_when_visible.h"
#include "varnel/ui/row/kav_media_preview.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QFile>
#include <QHostAddress>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QMutex>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <cmath>

using namespace varnel;
using namespace varnel::ui;
using namespace varnel::test;

namespace {

// Runs one frame by hand. initTestCase() makes the scheduler manual, so queued frame work such as
// visibility checks and gate admissions advances by one step per call, which lets tests count
// frames exactly.
void pumpFrame()
{
    KavFrameScheduler::instance().pump();
}

// One flat colour per picture lets a test tell which file reached the screen by reading a single
// pixel. PNG is lossless, so the colour can be compared exactly after the round trip.
QByteArray pngBytes(QColor colour, QSize size = QSize(64, 48))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Gives back the full path, or an empty string when the file cannot be opened. The QFile closes
// when the function returns, so the bytes are on disk before a caller hands the path to a view.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    return path;
}

// The PNG chunk checksum (CRC-32), big-endian, so that a forged header is read as valid.
QByteArray crc32Be(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        // The cast to quint8 matters where char is signed: a byte such as 0xEA would otherwise be
        // widened with its sign and disturb the upper 24 bits of the checksum.
        crc ^= quint8(byte);
        // Eight shifts per byte, lowest bit first. The term 0u - (crc & 1u) is all ones when the
        // bit is set and zero otherwise, so the polynomial is mixed in without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    // The highest byte goes first, as PNG stores its numbers. The length is passed to QByteArray
    // because the four bytes have no terminator and may contain zeros.
    const char out[] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    return QByteArray(out, 4);
}

// Three bands from top to bottom: red, green, blue.
QByteArray bandedPng(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    // Integer division: a height of 300 gives bands of 100 rows, red in 0 to 99, green in 100 to
    // 199 and blue in 200 to 299. A height not divisible by three leaves the extra rows to blue.
    const int third = size.height() / 3;
    for (int y = 0; y < size.height(); ++y) {
        const QColor colour = y < third ? Qt::red : y < 2 * third ? Qt::green : Qt::blue;
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, colour);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

ChatMessage imageMessage(const QString &id, qint64 ts, const QString &body = {}, const QString &from = "peer@x")
{
    ChatMessage m;
    m.localId = id;
    m.chatJid = QStringLiteral("peer@x");
    m.fromJid = from;
    m.body = body;
    m.timestamp = ts;
    m.attachment.url = QStringLiteral("https://media.example/%1.jpg").arg(id);
    m.attachment.mime = QStringLiteral("image/jpeg");
    m.deliveryStatus = DeliveryStatus::kSent;
    return m;
}

// A download that succeeds without suspending, so the lightbox test can follow the path after a
// save without touching the network or the disk.
QCoro::Task<ChatDownloadResult> savedAtOnce()
{
    co_return ChatDownloadResult::savedFile;
}

// Waits (pumping frames and the event loop) until the view settles.
bool settled(KavCachedImage *view)
{
    // Frames are pumped inside the condition because the scheduler is manual: a view waiting for a
    // frame would otherwise stay where it is until the time limit. Both end states count as
    // settled, so callers still have to compare state() with the one they expect.
    return waitUntil(
        [&] {
            pumpFrame();
            return view->state() == KavCachedImage::State::shown || view->state() == KavCachedImage::State::failed;
        },
        std::chrono::milliseconds(20000));
}

} // namespace

// The tests share process-wide state: the frame scheduler, the decode gate, the armed index, the
// decoded pictures and UrlFileCache::instance(). Time and frames move by hand, so a test decides
// when a delayed save, an admission or an animation step happens.
class TestPictures : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Shared by all tests and not set back between them, so tests depend on how far they advance
    // it and not on its absolute value. The armed index and the separately built file caches read
    // their time from it.
    ManualClock clock_;
    // Created in initTestCase() and installed as the process's animation clock by plain pointer,
    // so it has to stay alive until cleanupTestCase() takes it out again.
    std::unique_ptr<KavManualAnimationClock> animation_;

private slots:
    void initTestCase()
    {
        loadTestFont();
        KavFrameScheduler::instance().setManual(true);
        animation_ = std::make_unique<KavManualAnimationClock>();
        KavAnimationClock::install(animation_.get());
    }

    // Removes the installed pointer while the clock still exists. The member is destroyed later,
    // with the test object, and nothing may reach it through the global by then.
    void cleanupTestCase() { KavAnimationClock::install(nullptr); }

    // Qt Test calls this before every test function and every data row, so each begins with an
    // empty gate, armed index and decoded memory. UrlFileCache::instance() is not cleared here,
    // which is why the tests that seed it use addresses of their own.
    void init()
    {
        KavImageDecodeGate::reset();
        KavArmedImageCache::reset();
        KavArmedImageCache::setClock(&clock_);
        KavDecodedImageCache::clear();
        // Drains frames that an earlier test left queued. The gate tests count admissions per
        // pumped frame, and leftover work would shift those counts.
        while (KavFrameScheduler::instance().pump() > 0) {
        }
    }

    // ---- decode width -------------------------------------------------------------------------

    void decodeWidth_data()
    {
        QTest::addColumn<double>("box");
        QTest::addColumn<double>("layout");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("expected"); // -1: full size
        // A double column cannot hold "no value", so NaN marks an absent box or layout width and
        // the test turns it into nullopt. Infinity is different: it is passed on as a real box
        // value.
        const double none = std::nan("");
        const double inf = std::numeric_limits<double>::infinity();
        // An infinite box gives no usable width and there is no layout width to fall back on, so
        // 320 is taken and multiplied by the ratio: 320 x 2 = 640.
        QTest::newRow("infinite box, no layout width: 320 at ratio 2") << inf << none << 2.0 << 640;
        QTest::newRow("no box: the layout width") << none << 400.0 << 2.0 << 800;
        // The limits apply to device pixels, after the ratio: 1000 x 2 = 2000 is cut to 1280, and
        // in the next row 10 x 2 = 20 is raised to 32.
        QTest::newRow("wide box clamps to 1280") << 1000.0 << none << 2.0 << 1280;
        QTest::newRow("narrow box clamps to 32") << 10.0 << none << 2.0 << 32;
        QTest::newRow("zero box: full size") << 0.0 << none << 2.0 << -1;
        QTest::newRow("negative box: full size") << -5.0 << none << 2.0 << -1;
        // 101 x 1.5 = 151.5, which has to become 152. Truncating would give 151 and a picture
        // slightly narrower than its box.
        QTest::newRow("ratio 1.5 rounds") << 101.0 << none << 1.5 << 152;
    }

    void decodeWidth()
    {
        QFETCH(double, box);
        QFETCH(double, layout);
        QFETCH(double, ratio);
        QFETCH(int, expected);
        const std::optional<qreal> b = std::isnan(box) ? std::nullopt : std::optional<qreal>(box);
        const std::optional<qreal> l = std::isnan(layout) ? std::nullopt : std::optional<qreal>(layout);
        const std::optional<int> got = kavImageDecodeWidth(b, l, ratio);
        // An empty result means decoding at the file's own size. Mapping it to -1 keeps it apart
        // from real widths, which are at least 32.
        QCOMPARE(got.value_or(-1), expected);
    }

    // ---- bounded set and armed index -------------------------------------------------------------

    void boundedSetDropsTheOldestAndKeepsPlaces()
    {
        BoundedUrlSet set(KavArmedImageCache::kCapacity);
        for (int i = 0; i < 6000; ++i)
            set.add(QStringLiteral("u%1").arg(i));
        // The set is full with u0 to u5999 at this point. Adding u0 again returns false and leaves
        // it the oldest, so u6000 pushes out u0. Had the second add refreshed it, u1 would have
        // been dropped and the checks on u1 below would fail.
        QVERIFY(!set.add(QStringLiteral("u0"))); // re-added: keeps its place, not made newer
        set.add(QStringLiteral("u6000"));
        QCOMPARE(set.size(), 6000);
        QVERIFY(!set.contains(QStringLiteral("u0")));
        QVERIFY(set.contains(QStringLiteral("u1")));
        QCOMPARE(set.toList().first(), QStringLiteral("u1"));
        QCOMPARE(set.toList().last(), QStringLiteral("u6000"));
    }

    void armedIndexSavesOncePerBurstAndOnlyAfterLoad()
    {
        QTemporaryDir data;
        const QString file = QDir(data.path()).filePath(KavArmedImageCache::kFileName);
        // Before load nothing is written, however long one waits.
        KavArmedImageCache::add(QStringLiteral("https://a/0.png"));
        // Two seconds is well past the 800 ms save delay measured below, so the missing file shows
        // that saving waits for load() and is not merely late.
        clock_.advance(2000);
        QVERIFY(!QFile::exists(file));

        // Loading keeps what was armed before it: 0.png, added above, is the first line of the
        // file written later.
        KavArmedImageCache::load(data.path());
        for (int i = 1; i <= 10; ++i) {
            KavArmedImageCache::add(QStringLiteral("https://a/%1.png").arg(i));
            clock_.advance(50);
        }
        QVERIFY(!QFile::exists(file));
        // The tenth add was 50 ms ago. Advancing 749 ms reaches 799 ms after it, one short of the
        // delay. The first add of the burst is then 1249 ms old, so the missing file also shows
        // that each new URL restarts the delay.
        clock_.advance(800 - 50 - 1);
        QVERIFY(!QFile::exists(file));
        clock_.advance(1);
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray text = written.readAll();
        QVERIFY(!text.endsWith('\n'));
        // Eleven parts are 0.png plus the ten of the burst. A final newline would add an empty
        // twelfth part, so the check above and this one together fix the format as newlines
        // between entries only.
        QCOMPARE(text.split('\n').size(), 11);
        QVERIFY(text.startsWith("https://a/0.png\nhttps://a/1.png"));
        // A present URL schedules nothing.
        written.close();
        // Removing the file makes a save visible: if adding the known 3.png scheduled one, the
        // file would be back after the 1000 ms.
        QFile::remove(file);
        KavArmedImageCache::add(QStringLiteral("https://a/3.png"));
        clock_.advance(1000);
        QVERIFY(!QFile::exists(file));
    }

    void armedIndexLoadsWithoutBlanksOrDuplicates()
    {
        QTemporaryDir data;
        writeFile(data, KavArmedImageCache::kFileName, "https://a/1\n\nhttps://a/2\nhttps://a/1\n\n");
        KavArmedImageCache::load(data.path());
        QCOMPARE(KavArmedImageCache::urls(), (QStringList{"https://a/1", "https://a/2"}));
        // Once per process: a second load changes nothing.
        QTemporaryDir other;
        writeFile(other, KavArmedImageCache::kFileName, "https://b/9");
        // The first load() settles the index until reset(), so this directory is not read. init()
        // calls reset(), which is what lets another test load again.
        KavArmedImageCache::load(other.path());
        QVERIFY(!KavArmedImageCache::contains(QStringLiteral("https://b/9")));
    }

    // ---- the gate -------------------------------------------------------------------------------

    void gateAdmitsTwoPerFrameInOrder()
    {
        QObject context;
        QStringList ran;
        for (int i = 0; i < 5; ++i)
            KavImageDecodeGate::schedule(&context, [&ran, i] { ran << QString::number(i); });
        QVERIFY(ran.isEmpty());
        // Five starts take three frames at two per frame: 0 and 1, then 2 and 3, then 4. Nothing
        // runs inside schedule() itself, which the check above fixes even though the gate is idle.
        pumpFrame();
        QCOMPARE(ran, (QStringList{"0", "1"}));
        pumpFrame();
        QCOMPARE(ran, (QStringList{"0", "1", "2", "3"}));
        pumpFrame();
        QCOMPARE(ran.size(), 5);
        QCOMPARE(KavImageDecodeGate::inFlight(), 0);
    }

    void gateWaitsWhileScrollingThenDrainsInArrivalOrder()
    {
        QObject context;
        QStringList ran;
        // Pausing stops admissions, not scheduling: the three starts are accepted and stay queued
        // through four frames, which would have been enough for eight admissions.
        KavImageDecodeGate::pause();
        for (int i = 0; i < 3; ++i)
            KavImageDecodeGate::schedule(&context, [&ran, i] { ran << QString::number(i); });
        for (int frame = 0; frame < 4; ++frame)
            pumpFrame();
        QVERIFY(ran.isEmpty());
        QCOMPARE(KavImageDecodeGate::queued(), 3);
        KavImageDecodeGate::resume();
        pumpFrame();
        // Two frames are needed after resume(), because the limit of two per frame also holds for
        // the backlog: 0 and 1 first, then 2.
        pumpFrame();
        QCOMPARE(ran, (QStringList{"0", "1", "2"}));
    }

    void gateCountsAStartWhoseViewWentAway()
    {
        auto context = std::make_unique<QObject>();
        int ran = 0;
        KavImageDecodeGate::schedule(context.get(), [&] { ++ran; });
        KavImageDecodeGate::schedule(context.get(), [&] { ++ran; });
        // Destroying the context makes the first two callbacks unusable, since they belong to a
        // view that is gone. The gate must drop them without calling them.
        context.reset();
        QObject alive;
        KavImageDecodeGate::schedule(&alive, [&] { ++ran; });
        pumpFrame();
        // Both places of this frame go to the two dead starts, so the live one has not run and
        // inFlight() is still 1. It runs in the next frame. A view that goes away therefore costs
        // its turn but cannot block the queue.
        QCOMPARE(ran, 0);
        QCOMPARE(KavImageDecodeGate::inFlight(), 1);
        pumpFrame();
        QCOMPARE(ran, 1);
    }

    void lazyPictureWaitsForTheGateUnlessArmed()
    {
        QWidget window;
        window.resize(400, 600);
        auto *view = new KavCachedImage(&window);
        view->setGeometry(0, 0, 200, 100);
        window.show();
        KavCachedImageArgs args;
        args.url = QStringLiteral("https://media.example/lazy.png");
        args.lazy = true;
        view->setArgs(args);
        QVERIFY(!view->isArmed());
        // A lazy view that is not armed takes two frames to start: one for the visibility check
        // and one for the gate. The checks between the pumps pin down which frame does what.
        QCOMPARE(view->state(), KavCachedImage::State::waiting);
        pumpFrame(); // the visibility check queues the start at the gate
        QVERIFY(!view->isArmed());
        pumpFrame(); // the gate admits it
        QVERIFY(view->isArmed());
        // Admission also records the address in the armed index. That entry is what the second
        // view below finds.
        QVERIFY(KavArmedImageCache::contains(args.url));

        auto *again = new KavCachedImage(&window);
        again->setGeometry(0, 200, 200, 100);
        // Qt keeps a child hidden when it is added to a window already on screen, so it needs its
        // own show().
        again->show();
        again->setArgs(args);
        // Checked before another frame is pumped: a view for a known address must be armed as soon
        // as setArgs() returns, or a row scrolled back into sight would wait for the gate again.
        QVERIFY(again->isArmed()); // armed: no wait on the first frame
    }

    // ---- the file cache ----------------------------------------------------------------------------

    void extensionFor_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("ext");
        // A known MIME type decides before the address is looked at, so image/png wins over .bin
        // here and image/gif over .png in the last row.
        QTest::newRow("png by MIME") << "https://h/x.bin"
                                     << "image/png"
                                     << "png";
        QTest::newRow("jpg alias") << "https://h/x"
                                   << "image/jpg"
                                   << "jpg";
        // application/x names no picture type, so the address decides. The query is cut off, case
        // is ignored and JPEG is shortened to the one spelling jpg, giving one extension per
        // format.
        QTest::newRow("upper JPEG before a query") << "https://h/PHOTO.JPEG?sig=1"
                                                   << "application/x"
                                                   << "jpg";
        // With neither a known type nor a suffix the file still needs a name, and bin is the
        // neutral ending for it.
        QTest::newRow("no suffix") << "https://h/blob"
                                   << ""
                                   << "bin";
        QTest::newRow("webp suffix") << "https://h/a.webp"
                                     << ""
                                     << "webp";
        QTest::newRow("gif by MIME") << "https://h/a.png"
                                     << "image/gif"
                                     << "gif";
    }

    void extensionFor()
    {
        QFETCH(QString, url);
        QFETCH(QString, mime);
        QFETCH(QString, ext);
        QCOMPARE(UrlFileCache::extFor(url, mime), ext);
    }

    void fileCacheIndexIsWrittenWholeAndIgnoresForeignEntries()
    {
        QTemporaryDir root;
        const QString index = QDir(root.path()).filePath(QStringLiteral("varnel_images.json"));
        {
            // The inner scope ends the first cache before the index is edited, so the later one
            // starts from what is on disk and not from memory. flushIndex() writes the index at
            // once instead of leaving it to a later save.
            UrlFileCache cache(QDir(root.path()).filePath(QStringLiteral("files")), index, clock_);
            cache.seed(QStringLiteral("https://h/a.png"), pngBytes(Qt::red), QStringLiteral("image/png"));
            QVERIFY(cache.cachedFile(QStringLiteral("https://h/a.png")));
            cache.flushIndex();
        }
        // Someone points an entry at a file outside the cache.
        QFile file(index);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject rootObject = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        QJsonArray entries = rootObject.value(QStringLiteral("entries")).toArray();
        QCOMPARE(entries.size(), 1);
        // An entry whose file is a path leading out of the cache folder. Accepting it would let an
        // index edited from outside hand any readable file to a picture view, so the reopened
        // cache must not know its address, while the genuine entry beside it stays.
        entries.append(QJsonObject{{"url", "https://h/evil.png"}, {"file", "../../etc/passwd"}, {"used", 1.0}});
        rootObject.insert(QStringLiteral("entries"), entries);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(rootObject).toJson());
        file.close();

        UrlFileCache reopened(QDir(root.path()).filePath(QStringLiteral("files")), index, clock_);
        QVERIFY(reopened.cachedFile(QStringLiteral("https://h/a.png")));
        QVERIFY(!reopened.cachedFile(QStringLiteral("https://h/evil.png")));
        // Not used for 90 days: gone.
        clock_.advance(std::chrono::duration_cast<std::chrono::milliseconds>(UrlFileCache::kStalePeriod) +
                       std::chrono::milliseconds(1));
        QVERIFY(!reopened.cachedFile(QStringLiteral("https://h/a.png")));
    }

    // A last use the cache could not have written (beyond what a double holds as a whole number of
    // milliseconds, negative, fractional, not a number) drops its entry instead of overflowing the
    // ages taken from it; the other entries stay.
    void fileCacheIndexDropsLastUsesOutOfRange_data()
    {
        // The values are kept as raw JSON text because several, such as 1e19, have to reach the
        // reader as written and not after a pass through QJsonValue.
        QTest::addColumn<QByteArray>("used"); // as written in the JSON text
        // 1e19 is a finite double but larger than the greatest qint64, about 9.22e18, so
        // converting it to milliseconds without a range check would overflow.
        QTest::newRow("1e19") << QByteArray("1e19");
        QTest::newRow("-1e19") << QByteArray("-1e19");
        QTest::newRow("1e300") << QByteArray("1e300");
        // Above 2^53 a double can no longer hold every whole number: 2^53 + 1 has no exact form,
        // and 2^53 + 2, used here, is the next one that has. It is the closest whole value beyond
        // the accepted range.
        QTest::newRow("2^53 + 2") << QByteArray("9007199254740994");
        QTest::newRow("negative") << QByteArray("-1");
        QTest::newRow("a fraction") << QByteArray("1000.5");
        QTest::newRow("text") << QByteArray("\"soon\"");
        QTest::newRow("null") << QByteArray("null");
    }
    void fileCacheIndexDropsLastUsesOutOfRange()
    {
        QFETCH(QByteArray, used);
        QTemporaryDir root;
        const QString files = QDir(root.path()).filePath(QStringLiteral("files"));
        const QString index = QDir(root.path()).filePath(QStringLiteral("varnel_images.json"));
        const QString good = QStringLiteral("https://h/good.png");
        const QString bad = QStringLiteral("https://h/bad.png");
        {
            // Two entries are written so that the test can tell dropping one entry from rejecting
            // the whole index.
            UrlFileCache cache(files, index, clock_);
            cache.seed(good, pngBytes(Qt::red), QStringLiteral("image/png"));
            cache.seed(bad, pngBytes(Qt::blue), QStringLiteral("image/png"));
            cache.flushIndex();
        }
        QFile file(index);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray text = file.readAll();
        file.close();
        // The bad entry's last use, as someone else wrote it.
        const QJsonArray entries = QJsonDocument::fromJson(text).object().value(QStringLiteral("entries")).toArray();
        QByteArray written;
        for (const QJsonValue &entry : entries) {
            // The stored time is read through the parser to learn which digits to look for in the
            // text. Going through qint64 prints it as a plain whole number.
            if (entry.toObject().value(QStringLiteral("url")).toString() == bad)
                written = QByteArray::number(qint64(entry.toObject().value(QStringLiteral("used")).toDouble()));
        }
        QVERIFY(!written.isEmpty());
        const QByteArray badPart = "\"url\":\"" + bad.toUtf8() + "\"";
        const qsizetype at = text.indexOf(badPart);
        QVERIFY(at >= 0);
        // Both entries were seeded at the same clock time, so their "used" values look alike. The
        // search therefore starts at the brace that opens the bad entry's object, found by going
        // back from its address, and hits that entry's value whatever the order of its keys.
        const qsizetype usedAt = text.indexOf("\"used\":" + written, text.lastIndexOf('{', at));
        QVERIFY(usedAt >= 0);
        // The 7 is the length of "used": with its quotes and colon, so only the number after it is
        // replaced. The text is patched in place because writing the document again would change
        // how the value is spelled.
        text.replace(usedAt + 7, written.size(), used);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();

        // readIndex() is checked on the text alone first, where the count of dropped entries can
        // be seen. The reopened cache below then has to reach the same result from the file.
        const UrlFileCache::ReadIndex read = UrlFileCache::readIndex(text);
        QCOMPARE(read.entries.size(), 1);
        QCOMPARE(read.entries.first().url, good);
        QCOMPARE(read.dropped, 1);

        UrlFileCache reopened(files, index, clock_);
        QCOMPARE(reopened.size(), 1);
        QVERIFY(reopened.cachedFile(good));
        QVERIFY(!reopened.cachedFile(bad));
    }

    void fileCacheKeepsAtMostItsObjectLimit()
    {
        QTemporaryDir root;
        UrlFileCache cache(root.filePath(QStringLiteral("files")), root.filePath(QStringLiteral("i.json")), clock_);
        const QByteArray bytes("x");
        // The condition is <=, so one file more than the limit goes in and exactly one has to
        // leave.
        for (int i = 0; i <= UrlFileCache::kMaxObjects; ++i) {
            cache.putFile(QStringLiteral("https://h/%1.png").arg(i), bytes, QStringLiteral("png"));
            // A step of 1 ms after each file gives them different last uses, so the oldest is
            // certain to be 0.png. With equal times the choice of which to drop would be open.
            clock_.advance(1);
        }
        QCOMPARE(cache.size(), UrlFileCache::kMaxObjects);
        QVERIFY(!cache.cachedFile(QStringLiteral("https://h/0.png")));
        QVERIFY(cache.cachedFile(QStringLiteral("https://h/800.png")));
    }

    void linkCardPicturesComeOnlyFromPublicHosts_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("resolvesTo");
        QTest::newRow("a name that resolves to loopback") << "http://pictures.example/a.png"
                                                          << "127.0.0.1";
        QTest::newRow("a name that resolves to a private address") << "https://cdn.example/a.png"
                                                                   << "192.168.1.7";
        QTest::newRow("link-local") << "http://meta.example/a.png"
                                    << "169.254.169.254";
        QTest::newRow("IPv6 loopback") << "http://six.example/a.png"
                                       << "::1";
        // The last two rows have no address to resolve to: the literal private address and the
        // file scheme can be refused from the URL alone.
        QTest::newRow("a literal private address") << "http://10.0.0.8/a.png"
                                                   << "";
        QTest::newRow("not http") << "file:///etc/passwd"
                                  << "";
    }

    void linkCardPicturesComeOnlyFromPublicHosts()
    {
        QFETCH(QString, url);
        QFETCH(QString, resolvesTo);
        QTemporaryDir root;
        UrlFileCache cache(root.filePath(QStringLiteral("files")), root.filePath(QStringLiteral("i.json")), clock_);
        int lookups = 0;
        // Replaces name resolution, so the test needs no DNS and decides itself which address a
        // name leads to. The count shows how often the cache asked.
        cache.setResolver([&lookups, resolvesTo](QString) -> QCoro::Task<QList<QHostAddress>> {
            ++lookups;
            co_return QList<QHostAddress>{QHostAddress(resolvesTo)};
        });
        bool failed = false;
        try {
            await(cache.fetchFile(url, UrlFileCache::Source::remotePage));
        } catch (const std::exception &) {
            // A refusal arrives as an exception out of await(). The test accepts any standard
            // exception and then checks the effects: no download left running and no file kept for
            // the URL.
            failed = true;
        }
        QVERIFY(failed);
        QCOMPARE(cache.downloadsRunning(), 0);
        // Zero lookups are right for rows refused by their URL, one for the names. More than one
        // would mean the decision did not rest on a single answer.
        QVERIFY(lookups <= 1);
        QVERIFY(!cache.cachedFile(url));
    }

    // ---- the view's security rules ----------------------------------------------------------------

    void aPeersLocalPathIsNeverRead()
    {
        QTemporaryDir files;
        const QString path = writeFile(files, QStringLiteral("secret.png"), pngBytes(Qt::green));
        QWidget window;
        auto *view = new KavCachedImage(&window);
        view->setGeometry(0, 0, 100, 100);
        window.show();
        // The decoder's counter runs for the whole process, so it is noted first and compared
        // later. An unchanged count shows that the path was turned down before decoding, which the
        // failed state alone would not tell.
        const int decodes = PictureDecoder::started();
        KavCachedImageArgs args;
        args.url = path;
        args.localAllowed = false;
        view->setArgs(args);
        QVERIFY(settled(view));
        QCOMPARE(view->state(), KavCachedImage::State::failed);
        QVERIFY(view->image().isNull());
        QCOMPARE(PictureDecoder::started(), decodes);

        // The same file from a message made here draws.
        args.localAllowed = true;
        view->setArgs(args);
        QVERIFY(settled(view));
        QCOMPARE(view->state(), KavCachedImage::State::shown);
        QCOMPARE(view->image().pixelColor(10, 10), QColor(Qt::green));
    }

    void aPlainPictureUnderAnEncryptedMessageShowsTheErrorView()
    {
        const QString url = QStringLiteral("https://media.example/forged.png");
        UrlFileCache::instance().seed(url, pngBytes(Qt::blue), QStringLiteral("image/png"));
        // Only the key and nonce of this media are used; its ciphertext is left aside. The cache
        // holds an ordinary PNG, so opening it with that key fails, and the view must not fall
        // back to drawing the bytes as they are.
        const e2e::E2eEncryptedMedia sealed = e2e::encryptMediaSync(QByteArray("anything"));
        QWidget window;
        auto *view = new KavCachedImage(&window);
        view->setGeometry(0, 0, 100, 100);
        window.show();
        KavCachedImageArgs args;
        args.url = url;
        args.mediaKey = sealed.keyB64;
        args.mediaNonce = sealed.nonceB64;
        view->setArgs(args);
        QVERIFY(settled(view));
        QCOMPARE(view->state(), KavCachedImage::State::failed);
        QVERIFY(view->image().isNull());

        // A key without a nonce cannot be checked: also the error view.
        args.mediaNonce.reset();
        // A different address gives the view a new source and the cache a new file, so the second
        // failure cannot be the first one carried over.
        args.url = url + QStringLiteral("?2");
        UrlFileCache::instance().seed(args.url, pngBytes(Qt::blue), QStringLiteral("image/png"));
        view->setArgs(args);
        QVERIFY(settled(view));
        QCOMPARE(view->state(), KavCachedImage::State::failed);
    }

    // A picture decrypted and drawn once is drawn again from memory only for the same URL, key and
    // nonce: another message naming the URL and key with another nonce decrypts for itself and
    // fails.
    void theSameUrlWithAnotherNonceDecryptsForItself()
    {
        const QString url = QStringLiteral("https://media.example/sealed.png");
        const e2e::E2eEncryptedMedia sealed = e2e::encryptMediaSync(pngBytes(Qt::magenta));
        // Encrypted only to obtain another valid nonce. The key, the address and the cached bytes
        // stay those of the first picture.
        const e2e::E2eEncryptedMedia other = e2e::encryptMediaSync(QByteArray("anything"));
        UrlFileCache::instance().seed(url, sealed.ciphertext, QStringLiteral("image/png"));
        QWidget window;
        auto *first = new KavCachedImage(&window);
        first->setGeometry(0, 0, 100, 100);
        window.show();
        KavCachedImageArgs args;
        args.url = url;
        args.mediaKey = sealed.keyB64;
        args.mediaNonce = sealed.nonceB64;
        first->setArgs(args);
        QVERIFY(settled(first));
        QCOMPARE(first->state(), KavCachedImage::State::shown);

        auto *second = new KavCachedImage(&window);
        second->setGeometry(0, 100, 100, 100);
        second->show();
        args.mediaNonce = other.nonceB64;
        // The first view has left its decoded picture in memory. If that memory were looked up by
        // URL alone, or by URL and key, this view would show it at once; with the nonce included
        // it misses, decrypts again and fails.
        second->setArgs(args);
        QVERIFY(settled(second));
        QCOMPARE(second->state(), KavCachedImage::State::failed);
        QVERIFY(second->image().isNull());
    }

    // Only PNG, JPEG, GIF and WebP are drawn: an SVG under a picture's name and type shows the
    // error view, and a message typed as another image format is shown as a file.
    void onlyThePictureFormatsAreDrawn()
    {
        const QString url = QStringLiteral("https://media.example/bomb.png");
        QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"30\">"
                         "<rect width=\"40\" height=\"30\" fill=\"red\"/></svg>";
        // The SVG is stored under a .png address with type image/png, so name and type both claim
        // a picture. Only the content shows otherwise, and it has to be what decides.
        UrlFileCache::instance().seed(url, svg, QStringLiteral("image/png"));
        QWidget window;
        auto *view = new KavCachedImage(&window);
        view->setGeometry(0, 0, 100, 100);
        window.show();
        KavCachedImageArgs args;
        args.url = url;
        view->setArgs(args);
        QVERIFY(settled(view));
        QCOMPARE(view->state(), KavCachedImage::State::failed);

        ChatMessage message = imageMessage(QStringLiteral("svg"), 1);
        message.attachment.url = QStringLiteral("https://media.example/drawing.svgz");
        message.attachment.mime = QStringLiteral("image/svg+xml");
        // The three helpers are asked about the same message because they have to agree: one that
        // took the SVG for a picture while another chose the file view would give a row with mixed
        // parts.
        QVERIFY(imageUrlsFromMessage(message).isEmpty());
        QVERIFY(!isImageAttachment(message.attachment.url, message.attachment.mime));
        QCOMPARE(chooseAttachmentView(*message.attachment.url, message.attachment.mime), AttachmentView::file);
        // Changing only the type turns the message into a picture although its address still ends
        // in .svgz, so a given MIME type outranks the ending.
        message.attachment.mime = QStringLiteral("image/webp");
        QCOMPARE(imageUrlsFromMessage(message), QStringList{*message.attachment.url});
    }

    void anOutgoingPictureKeepsItsLocalFileUntilTheUploadedOneDraws()
    {
        QTemporaryDir files;
        const QString path = writeFile(files, QStringLiteral("out.png"), pngBytes(Qt::red));
        QWidget window;
        auto *view = new KavCachedImage(&window);
        view->setGeometry(0, 0, 100, 100);
        window.show();
        KavCachedImageArgs args;
        args.url = path;
        args.localAllowed = true;
        view->setArgs(args);
        QVERIFY(settled(view));
        QCOMPARE(view->image().pixelColor(5, 5), QColor(Qt::red));

        // Uploaded: the URL changes; nothing but the local picture shows until the remote one is in.
        const QString url = QStringLiteral("https://media.example/out-uploaded.png");
        UrlFileCache::instance().seed(url, pngBytes(Qt::darkRed), QStringLiteral("image/png"));
        args.url = url;
        args.localAllowed = false;
        args.lazy = true;
        // The view keeps its widget and changes its source, as a message row does once the upload
        // is done. The checks that follow run before any frame or event, so they see the very
        // first state after the change.
        view->setArgs(args);
        QVERIFY(view->isArmed()); // the seed armed it
        // Holding means that the previous image stays up while the new source loads. Without it
        // the row would flash empty between the two files, although both show the same photo to
        // the user.
        QVERIFY(view->isHolding());
        QCOMPARE(view->image().pixelColor(5, 5), QColor(Qt::red));
        QVERIFY(settled(view));
        QCOMPARE(view->state(), KavCachedImage::State::shown);
        // Red and dark red tell the local file from the uploaded one, so this shows that the hold
        // ended with the remote picture and did not simply keep the old image.
        QCOMPARE(view->image().pixelColor(5, 5), QColor(Qt::darkRed));
    }

    void aPictureScrolledBackDrawsWithoutADecode()
    {
        QTemporaryDir files;
        const QString path = writeFile(files, QStringLiteral("big.png"), pngBytes(Qt::cyan, QSize(2000, 1000)));
        QWidget window;
        auto *view = new KavCachedImage(&window);
        view->setGeometry(0, 0, 200, 100);
        window.show();
        KavCachedImageArgs args;
        args.url = path;
        args.localAllowed = true;
        // With a layout width of 400 the target is 400 pixels at ratio 1 and 800 at ratio 2, both
        // well below the file's 2000, so a full-size decode could not pass the width checks.
        args.layoutWidth = 400;
        view->setArgs(args);
        QVERIFY(settled(view));
        // Bounded: decoded at the view's width, not the file's.
        QVERIFY(view->image().width() <= 1280);
        QCOMPARE(view->image().width(), *view->decodeWidth());
        const int decodes = PictureDecoder::started();
        auto *again = new KavCachedImage(&window);
        again->setGeometry(0, 100, 200, 100);
        again->show();
        again->setArgs(args);
        // There is no settled() in between: the picture has to be there when setArgs() returns.
        // Together with the unchanged decode count this shows that it came from the decoded
        // memory.
        QCOMPARE(again->state(), KavCachedImage::State::shown);
        QCOMPARE(PictureDecoder::started(), decodes);
    }

    // ---- the picture source ---------------------------------------------------------------------

    // Whatever a file holds, the view ends on a picture or the error view: a damaged, hostile or
    // forged file never crashes it and never reaches the screen as pixels.
    void hostilePicturesShowTheErrorView_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("sealed");
        const QByteArray png = pngBytes(Qt::green, QSize(200, 100));
        QByteArray noise(4096, Qt::Uninitialized);
        // A fixed seed gives the same 4096 bytes in every run, so a failure can be repeated. They
        // are filled as 1024 words of four bytes.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        // The header says 60000 x 60000; the data behind it is a small picture's.
        QByteArray giant = png;
        // The number 60000 as four big-endian bytes: 0xEA60 is 234 x 256 + 96.
        const char side[] = {0, 0, char(0xEA), 0x60};
        // A PNG begins with an 8-byte signature and the header chunk's length and type, 4 bytes
        // each, so the width lies at 16 and the height at 20.
        giant.replace(16, 4, side, 4);
        giant.replace(20, 4, side, 4);
        // The header's checksum at 29 covers the chunk's type and its 13 data bytes, 17 bytes from
        // offset 12. It is renewed because a reader would otherwise reject the header for its
        // checksum and the claimed size would not be tested.
        giant.replace(29, 4, crc32Be(giant.mid(12, 17)));
        QByteArray damaged = e2e::encryptMediaSync(png).ciphertext;
        // Changing a byte in the middle leaves the length alone, so the row tests the
        // authentication tag and not a length check.
        damaged[damaged.size() / 2] = char(damaged.at(damaged.size() / 2) ^ 0x5a);
        QTest::newRow("an empty file") << QByteArray() << false;
        QTest::newRow("noise") << noise << false;
        QTest::newRow("a PNG cut in half") << png.left(png.size() / 2) << false;
        QTest::newRow("a PNG whose header claims 60000 x 60000") << giant << false;
        QTest::newRow("a JPEG signature and nothing else") << QByteArray("\xFF\xD8\xFF\xE0", 4) << false;
        QTest::newRow("a GIF signature and nothing else") << QByteArray("GIF89a") << false;
        QTest::newRow("sealed: one byte changed") << damaged << true;
        QTest::newRow("sealed: shorter than its tag") << QByteArray("tiny") << true;
        // This noise is encrypted properly by the test, so decryption succeeds and the failure has
        // to come from decoding the plaintext.
        QTest::newRow("sealed: noise that opens") << noise << true;
    }

    void hostilePicturesShowTheErrorView()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, sealed);
        // Static, so the number goes on across data rows and each row gets an address of its own
        // in the shared file cache.
        static int serial = 0;
        const QString url = QStringLiteral("https://media.example/hostile-%1.png").arg(++serial);
        QTemporaryDir files;
        QWidget window;
        window.resize(300, 200);
        auto *view = new KavCachedImage(&window);
        view->setGeometry(0, 0, 200, 100);
        window.show();
        KavCachedImageArgs args;
        if (sealed) {
            // What opens under the key is the noise row's plaintext; the others fail their tag.
            const e2e::E2eEncryptedMedia media = e2e::encryptMediaSync(bytes);
            const bool opens = QByteArray(QTest::currentDataTag()).contains("opens");
            // For the row that opens, the matching ciphertext is stored. The other sealed rows
            // store their bytes directly, beside a key and nonce made by encrypting those bytes
            // afresh, so the stored data does not fit them.
            UrlFileCache::instance().seed(url, opens ? media.ciphertext : bytes, QStringLiteral("image/png"));
            args.url = url;
            args.mediaKey = media.keyB64;
            args.mediaNonce = media.nonceB64;
        } else {
            // A file of this device, so every row is read (an empty one cannot be seeded).
            args.url = writeFile(files, QStringLiteral("hostile.png"), bytes);
            args.localAllowed = true;
        }
        view->setArgs(args);
        QVERIFY(settled(view));
        QCOMPARE(view->state(), KavCachedImage::State::failed);
        QVERIFY(view->image().isNull());
        // The error view paints: the panel, nothing of the file.
        const QImage shown = view->grab().toImage();
        // A null image says nothing about what is painted, so the middle of the widget is grabbed
        // as well and has to show the panel's colour.
        QCOMPARE(shown.pixelColor(shown.width() / 2, shown.height() / 2), kav().bgPanel);

        // The same view is used again with the bytes in the cache under an https address, so the
        // path through the file cache is covered too. The sealed rows have taken that path
        // already, and empty bytes cannot be seeded.
        if (!sealed && !bytes.isEmpty()) {
            // The same bytes from a remote URL end the same way.
            UrlFileCache::instance().seed(url, bytes, QStringLiteral("image/png"));
            KavCachedImageArgs remote;
            remote.url = url;
            view->setArgs(remote);
            QVERIFY(settled(view));
            QCOMPARE(view->state(), KavCachedImage::State::failed);
            QVERIFY(view->image().isNull());
        }
    }

    // Reading the file, decrypting it and decoding it all run on the source's workers, for a local
    // file, a plain remote picture and an encrypted one; the GUI thread only learns the outcome.
    void picturesAreReadAndDecodedOffTheGuiThread()
    {
        // Created before the first view, so that it observes the decodes of all three sources.
        const test::DecodeThreads threads;

        QTemporaryDir files;
        const QString path = writeFile(files, QStringLiteral("own.png"), pngBytes(Qt::green));
        const QString plain = QStringLiteral("https://media.example/thread-plain.png");
        UrlFileCache::instance().seed(plain, pngBytes(Qt::green), QStringLiteral("image/png"));
        const QString sealedUrl = QStringLiteral("https://media.example/thread-sealed.png");
        const e2e::E2eEncryptedMedia sealed = e2e::encryptMediaSync(pngBytes(Qt::green));
        UrlFileCache::instance().seed(sealedUrl, sealed.ciphertext, QStringLiteral("image/png"));

        // One entry per path: a local file, a plain cached file and a cached file that needs
        // decryption. Their addresses differ, so none can be answered from the decoded picture of
        // another.
        QList<KavCachedImageArgs> sources(3);
        sources[0].url = path;
        sources[0].localAllowed = true;
        sources[1].url = plain;
        sources[2].url = sealedUrl;
        sources[2].mediaKey = sealed.keyB64;
        sources[2].mediaNonce = sealed.nonceB64;
        QWidget window;
        for (int i = 0; i < sources.size(); ++i) {
            auto *view = new KavCachedImage(&window);
            view->setGeometry(0, 100 * i, 100, 100);
            window.show();
            view->setArgs(sources.at(i));
            QVERIFY(settled(view));
            QCOMPARE(view->state(), KavCachedImage::State::shown);
            QCOMPARE(view->image().pixelColor(5, 5), QColor(Qt::green));
        }
        // A count of three shows that every source really was decoded. Without it the thread check
        // below could pass with nothing recorded.
        QCOMPARE(threads.count(), 3);
        QVERIFY(threads.allOffTheGuiThread());
    }

    // A tall picture in a wide cover box is kept only as the band the box shows; without a box's
    // aspect, or drawn whole, it is kept whole.
    void aTallPictureKeepsOnlyTheBandItsBoxShows_data()
    {
        QTest::addColumn<int>("fit");
        QTest::addColumn<qreal>("aspect"); // 0: none named
        QTest::addColumn<int>("height");
        // The picture is 100 x 300. A box twice as wide as tall shows 100 / 2 = 50 rows of it at
        // full width, and the other 250 need not stay in memory.
        QTest::newRow("cover, a box twice as wide as tall") << int(KavImageFit::cover) << 2.0 << 50;
        // 100 / (1/3) = 300, the picture's full height, so there is nothing to cut.
        QTest::newRow("cover, a box as tall as the picture") << int(KavImageFit::cover) << (1.0 / 3) << 300;
        QTest::newRow("cover, no box named") << int(KavImageFit::cover) << 0.0 << 300;
        QTest::newRow("contain keeps all of it") << int(KavImageFit::contain) << 2.0 << 300;
    }

    void aTallPictureKeepsOnlyTheBandItsBoxShows()
    {
        QFETCH(int, fit);
        QFETCH(qreal, aspect);
        QFETCH(int, height);
        QTemporaryDir files;
        const QString path = writeFile(files, QStringLiteral("tall.png"), bandedPng(QSize(100, 300)));
        QWidget window;
        auto *view = new KavCachedImage(&window);
        view->setGeometry(0, 0, 200, 100);
        window.show();
        KavCachedImageArgs args;
        args.url = path;
        args.localAllowed = true;
        args.fit = KavImageFit(fit);
        // Divided by the screen's ratio so that the decode width comes out at 100 device pixels,
        // the picture's own width, and the expected heights hold on any screen. windowHandle()
        // exists only once the window has been shown.
        args.layoutWidth = 100 / window.windowHandle()->devicePixelRatio();
        if (aspect > 0)
            args.boxAspect = aspect;
        view->setArgs(args);
        QVERIFY(settled(view));
        QCOMPARE(view->image().width(), 100);
        QCOMPARE(view->image().height(), height);
        if (height < 100) {
            // The band is cut from the middle: 50 of 300 rows leaves 125 above, so it covers rows
            // 125 to 174, inside the green third. Green in the first and last row shows that it
            // was not taken from the top or bottom.
            QCOMPARE(view->image().pixelColor(0, 0), QColor(Qt::green));
            QCOMPARE(view->image().pixelColor(99, height - 1), QColor(Qt::green));
        }
    }

    // The decoded memory holds a few screens of the window the pictures stand in, in device pixels,
    // and never less than room for a few pictures.
    void decodedPicturesStayWithinAFewScreensOfTheWindow_data()
    {
        QTest::addColumn<QSize>("window"); // device pixels
        QTest::addColumn<qint64>("bound");
        const qint64 screens = KavDecodedImageCache::kScreensHeld;
        QTest::newRow("a small window: the floor") << QSize(300, 200) << KavDecodedImageCache::kMinBound;
        QTest::newRow("720 x 860") << QSize(720, 860) << KavDecodedImageCache::kMinBound;
        // Four bytes per pixel times the number of screens held. The two smaller windows above
        // would come out below the minimum by this sum, so they get the minimum.
        QTest::newRow("1920 x 1080") << QSize(1920, 1080) << screens * 1920 * 1080 * 4;
        QTest::newRow("2560 x 1440 at twice the pixels") << QSize(5120, 2880) << screens * 5120 * 2880 * 4;
    }

    void decodedPicturesStayWithinAFewScreensOfTheWindow()
    {
        QFETCH(QSize, window);
        QFETCH(qint64, bound);
        // The bound is process-wide and init() does not restore it, so the guard puts the default
        // back even when a check leaves the function early.
        const auto restore = qScopeGuard([] { KavDecodedImageCache::setBound(KavDecodedImageCache::kDefaultBound); });
        QCOMPARE(KavDecodedImageCache::boundFor(window), bound);
        KavDecodedImageCache::fitWindow(window);
        QCOMPARE(KavDecodedImageCache::bound(), bound);
        QImage picture(400, 300, QImage::Format_RGB32);
        picture.fill(Qt::yellow);
        // One picture takes 400 x 300 x 4 = 480000 bytes. Inserting twice as many as fit makes the
        // memory turn over completely, so the first picture must be gone at the end.
        const int count = int(bound / picture.sizeInBytes()) * 2;
        for (int i = 0; i < count; ++i) {
            KavDecodedImageCache::insert(QStringLiteral("https://h/%1.png@400").arg(i), picture);
            // Checked after every insert and not only at the end, because room has to be made as a
            // picture comes in; the memory may not grow past the bound in between.
            QVERIFY2(KavDecodedImageCache::bytes() <= bound, qPrintable(QString::number(i)));
        }
        QVERIFY(KavDecodedImageCache::find(QStringLiteral("https://h/%1.png@400").arg(count - 1)));
        QVERIFY(!KavDecodedImageCache::find(QStringLiteral("https://h/0.png@400")));
    }

    // A view's decoded picture bounds the memory by the window it stands in.
    void aShownPictureBoundsTheMemoryByItsWindow()
    {
        const auto restore = qScopeGuard([] { KavDecodedImageCache::setBound(KavDecodedImageCache::kDefaultBound); });
        QTemporaryDir files;
        const QString path = writeFile(files, QStringLiteral("any.png"), pngBytes(Qt::green));
        QWidget window;
        window.resize(1600, 1200);
        auto *view = new KavCachedImage(&window);
        view->setGeometry(0, 0, 100, 100);
        window.show();
        KavCachedImageArgs args;
        args.url = path;
        args.localAllowed = true;
        view->setArgs(args);
        QVERIFY(settled(view));
        const qreal ratio = window.windowHandle()->devicePixelRatio();
        // The window is 1600 x 1200 in logical pixels and the bound is meant for device pixels,
        // hence the ratio. The view itself is only 100 x 100, so a bound taken from the view would
        // differ.
        QCOMPARE(KavDecodedImageCache::bound(), KavDecodedImageCache::boundFor(window.size() * ratio));
    }

    // Each URL has a file of its own in the picture file cache, however alike two URLs are.
    void twoUrlsNeverShareACachedFile_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        // The two addresses differ only in case. File names that copied the address would fall
        // together on a file system that ignores case.
        QTest::newRow("case of the path") << "https://h/a.png"
                                          << "https://h/A.png";
        QTest::newRow("a query") << "https://h/a.png"
                                 << "https://h/a.png?x=1";
        QTest::newRow("the same name on two hosts") << "https://one.example/p/a.png"
                                                    << "https://two.example/p/a.png";
        QTest::newRow("http and https") << "http://h/a.png"
                                        << "https://h/a.png";
        // More than 4000 characters that differ only in the last one: longer than common file
        // systems allow for a name, so the address cannot be used as it is, and cutting it short
        // would make the two equal.
        QTest::newRow("a long shared prefix")
            << QString(QStringLiteral("https://h/") + QString(4000, QLatin1Char('x')) + "1")
            << QString(QStringLiteral("https://h/") + QString(4000, QLatin1Char('x')) + "2");
    }

    void twoUrlsNeverShareACachedFile()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QTemporaryDir root;
        UrlFileCache cache(root.filePath(QStringLiteral("files")), root.filePath(QStringLiteral("i.json")), clock_);
        const QString a = cache.putFile(first, QByteArray("first"), QStringLiteral("png"));
        const QString b = cache.putFile(second, QByteArray("second"), QStringLiteral("png"));
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        QVERIFY(a != b);
        QCOMPARE(cache.cachedFile(first).value_or(QString()), a);
        QCOMPARE(cache.cachedFile(second).value_or(QString()), b);
        // The first file is read after the second was stored. Different paths alone would not show
        // that the contents stayed apart, for instance where both names led to one file.
        QFile read(a);
        QVERIFY(read.open(QIODevice::ReadOnly));
        QCOMPARE(read.readAll(), QByteArray("first"));
    }

    // ---- albums -------------------------------------------------------------------------------

    void albumFold_data()
    {
        QTest::addColumn<QList<ChatMessage>>("messages"); // newest first
        QTest::addColumn<QStringList>("rows");            // "newestId:url ids oldest first"
        const qint64 t = 1700000000000;
        // Expected rows are written as the newest message's id, a colon and the picture ids from
        // oldest to newest. The input runs the other way, newest first, as the message list holds
        // it.
        QTest::newRow("three 30 s apart fold into one row keyed to the newest")
            << QList<ChatMessage>{imageMessage("c", t + 60000), imageMessage("b", t + 30000), imageMessage("a", t)}
            << QStringList{"c:a,b,c"};
        QTest::newRow("the newest with text still folds")
            << QList<ChatMessage>{imageMessage("c", t + 2, "hi"), imageMessage("b", t + 1), imageMessage("a", t)}
            << QStringList{"c:a,b,c"};
        // Text may stand only on the newest picture of a run. Here b has text, so it cannot join
        // under c and begins a run of its own, which a then joins: "c:c" and "b:a,b".
        QTest::newRow("the middle one with text splits the run")
            << QList<ChatMessage>{imageMessage("c", t + 2), imageMessage("b", t + 1, "mid"), imageMessage("a", t)}
            << QStringList{"c:c", "b:a,b"};
        // The limit of 60 000 ms is inclusive; the next row is one millisecond over and splits.
        QTest::newRow("60 000 ms apart fold")
            << QList<ChatMessage>{imageMessage("b", t + 60000), imageMessage("a", t)} << QStringList{"b:a,b"};
        QTest::newRow("60 001 ms apart do not")
            << QList<ChatMessage>{imageMessage("b", t + 60001), imageMessage("a", t)} << QStringList{"b:b", "a:a"};
        QTest::newRow("equal timestamps fold")
            << QList<ChatMessage>{imageMessage("b", t), imageMessage("a", t)} << QStringList{"b:a,b"};
        ChatMessage reply = imageMessage("b", t + 1);
        reply.replyToLocalId = QStringLiteral("x");
        QTest::newRow("a reply never folds")
            << QList<ChatMessage>{reply, imageMessage("a", t)} << QStringList{"b:b", "a:a"};
        ChatMessage retracted = imageMessage("b", t + 1);
        // The retracted message stands between two pictures that would fold without it. It gets
        // its own row and also separates its neighbours, so a and c do not join across it.
        retracted.isRetracted = true;
        QTest::newRow("a retracted one never folds")
            << QList<ChatMessage>{imageMessage("c", t + 2), retracted, imageMessage("a", t)}
            << QStringList{"c:c", "b:b", "a:a"};
        // An album with an empty list is still a message, so it keeps its row, with no ids after
        // the colon.
        ChatMessage empty = imageMessage("e", t);
        empty.attachment.url = QStringLiteral("[]");
        empty.attachment.mime = kAlbumMime;
        QTest::newRow("an empty album has no pictures") << QList<ChatMessage>{empty} << QStringList{"e:"};
        // Two messages without a type follow one that has it. Their .jpg addresses alone must make
        // them pictures, or the run would end after c.
        ChatMessage bare1 = imageMessage("b", t + 1);
        bare1.attachment.mime.reset();
        ChatMessage bare0 = imageMessage("a", t);
        bare0.attachment.mime.reset();
        QTest::newRow("pictures without a MIME type fold by their address's ending")
            << QList<ChatMessage>{imageMessage("c", t + 2), bare1, bare0} << QStringList{"c:a,b,c"};
        QTest::newRow("another sender starts a new run")
            << QList<ChatMessage>{imageMessage("b", t + 1, {}, "other@x"), imageMessage("a", t)}
            << QStringList{"b:b", "a:a"};
    }

    void imageUrlsOfAMessage_data()
    {
        QTest::addColumn<QString>("url");
        // "-" marks a missing type, since the empty string is a case of its own: both leave the
        // decision to the address.
        QTest::addColumn<QString>("mime"); // "-": none
        QTest::addColumn<QStringList>("urls");
        const QString jpg = QStringLiteral("https://media.example/p.jpg");
        QTest::newRow("a picture's MIME type") << jpg << "image/jpeg" << QStringList{jpg};
        QTest::newRow("no MIME type, a .jpg address") << jpg << "-" << QStringList{jpg};
        QTest::newRow("an empty MIME type, a .PNG address") << "https://m.example/A.PNG"
                                                            << "" << QStringList{"https://m.example/A.PNG"};
        QTest::newRow("no MIME type, a .webp address") << "https://m.example/a.webp"
                                                       << "-" << QStringList{"https://m.example/a.webp"};
        QTest::newRow("no MIME type, a .pdf address") << "https://m.example/a.pdf"
                                                      << "-" << QStringList{};
        QTest::newRow("no MIME type, no ending") << "https://m.example/a"
                                                 << "-" << QStringList{};
        // An album carries its addresses as a JSON array inside the one address field, and the
        // album MIME type is what says to read it that way.
        QTest::newRow("an album's list") << R"(["https://m.example/1.jpg","https://m.example/2.png"])"
                                         << QString(kAlbumMime)
                                         << QStringList{"https://m.example/1.jpg", "https://m.example/2.png"};
        QTest::newRow("an empty album") << "[]" << QString(kAlbumMime) << QStringList{};
        QTest::newRow("no address") << ""
                                    << "image/jpeg" << QStringList{};
    }
    void imageUrlsOfAMessage()
    {
        QFETCH(QString, url);
        QFETCH(QString, mime);
        QFETCH(QStringList, urls);
        ChatMessage m = imageMessage("m", 1);
        m.attachment.url = url;
        m.attachment.mime = mime == u"-" ? std::nullopt : std::optional<QString>(mime);
        QCOMPARE(imageUrlsFromMessage(m), urls);
    }

    void albumFold()
    {
        QFETCH(QList<ChatMessage>, messages);
        QFETCH(QStringList, rows);
        QStringList got;
        for (const ChatRowItem &row : collapseImageAlbums(messages)) {
            QStringList ids;
            for (const QString &url : row.albumUrls)
                ids << url.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0);
            got << row.message.localId + QLatin1Char(':') + ids.join(QLatin1Char(','));
        }
        QCOMPARE(got, rows);
    }

    void albumFoldCarriesEachPicturesKeys()
    {
        ChatMessage a = imageMessage("a", 1000);
        a.attachment.key = QStringLiteral("ka");
        a.attachment.nonce = QStringLiteral("na");
        ChatMessage b = imageMessage("b", 2000);
        b.attachment.key = QStringLiteral("kb");
        b.attachment.nonce = QStringLiteral("nb");
        // Passed newest first, but the keys and nonces come out oldest first, in the order of the
        // addresses. The lists belong together by position, so a different order would pair a
        // picture with another one's key and it would not open.
        const QList<ChatRowItem> rows = collapseImageAlbums({b, a});
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().albumKeys, (QStringList{"ka", "kb"}));
        QCOMPARE(rows.first().albumNonces, (QStringList{"na", "nb"}));
        // Received: neither may be read as a local file.
        QCOMPARE(rows.first().albumLocal, (QList<bool>{false, false}));
    }

    void albumLayouts_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("cells");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("gridHeight");
        QTest::newRow("single") << 1 << "KavMediaLayout.single" << 1 << "" << 240;
        QTest::newRow("duo") << 2 << "KavMediaLayout.duo" << 2 << "" << 200;
        QTest::newRow("tri") << 3 << "KavMediaLayout.tri" << 3 << "" << 240;
        QTest::newRow("quad") << 4 << "KavMediaLayout.quad" << 4 << "" << 240;
        // Six pictures show as four cells, and the last one is labelled with the number that has
        // no cell: 6 - 4 = 2.
        QTest::newRow("six: four cells, +2") << 6 << "KavMediaLayout.quad" << 4 << "+2" << 240;
    }

    void albumLayouts()
    {
        QFETCH(int, count);
        QFETCH(QString, layout);
        QFETCH(int, cells);
        QFETCH(QString, label);
        QFETCH(int, gridHeight);
        QWidget window;
        auto *album = new KavMediaAlbum(&window);
        KavMediaAlbumArgs args;
        for (int i = 0; i < count; ++i)
            args.items << KavMediaItem{QStringLiteral("https://m/%1.png").arg(i), {}, {}, {}, false};
        album->setArgs(args);
        // The height comes from the album itself for this width, so the cells get the space their
        // layout expects and the click below lands in the last one.
        album->setGeometry(0, 0, 400, album->heightForWidth(400));
        window.show();
        QCOMPARE(toString(album->layoutKind()), layout);
        QCOMPARE(album->cells().size(), cells);
        QCOMPARE(album->cells().last()->label(), label);
        // The 2 is the frame, one unit above and one below the grid.
        QCOMPARE(album->heightForWidth(400), gridHeight + 2);
        QList<int> opened;
        album->setOnOpen([&](int i) { opened << i; });
        KavMediaCell *last = album->cells().last();
        QTest::mouseClick(last, Qt::LeftButton, {}, last->rect().center());
        // The callback gets the cell's index. With six pictures the last cell reports 3, the
        // picture it shows, although it also stands for the hidden ones.
        QCOMPARE(opened, QList<int>{cells - 1});
        // Cells never overlap and stay inside the frame.
        for (int i = 0; i < cells; ++i) {
            const QRectF r = album->cellRect(i, 400);
            // 398 is the width of 400 without the frame's 2. The extra 0.01 allows for rounding in
            // the fractional cell sizes.
            QVERIFY(r.right() <= 398.01 && r.bottom() <= gridHeight + 0.01);
            for (int j = i + 1; j < cells; ++j)
                QVERIFY(!r.intersects(album->cellRect(j, 400)));
        }
    }

    void legacyHeights_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<double>("height");
        // At a width of 400 a 1200 x 300 picture would be 400 x 300 / 1200 = 100 high and is
        // raised to 180. The next row would be 1600 and is cut to 288.
        QTest::newRow("wide clamps up") << 1200 << 300 << 180.0;
        QTest::newRow("tall clamps down") << 300 << 1200 << 288.0;
        // Unknown dimensions count as 4:3, which gives 300 at this width, still above the limit of
        // 288.
        QTest::newRow("unknown 4:3 clamps down") << 0 << 0 << 288.0;
    }

    void legacyHeights()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(double, height);
        QCOMPARE(legacyPhoneSingleAlbumHeight(w, h, 400), height);
    }

    // ---- the lightbox ---------------------------------------------------------------------------

    void lightboxStepsWithoutWrapping()
    {
        QWidget window;
        window.resize(1000, 700);
        window.show();
        QList<KavMediaItem> items;
        for (int i = 0; i < 3; ++i)
            items << KavMediaItem{QStringLiteral("https://m/%1.png").arg(i), {}, {}, {}, false};
        // With no pictures there is nothing to open, so show() returns null and callers have to
        // check for it.
        QVERIFY(!KavMediaLightbox::show(&window, std::nullopt, {}, 0));
        // Index 7 is past the three pictures and is brought down to the last one, 2, which the
        // counter shows counted from one.
        KavMediaLightbox *box = KavMediaLightbox::show(&window, std::nullopt, items, 7);
        QVERIFY(box);
        QCOMPARE(box->index(), 2);
        QCOMPARE(box->counterText(), QStringLiteral("3 / 3"));
        QTest::keyClick(box, Qt::Key_Right);
        QCOMPARE(box->index(), 2);
        box->fling(-900); // leftward: next, but this is the last
        QCOMPARE(box->index(), 2);
        QTest::keyClick(box, Qt::Key_Left);
        QTest::keyClick(box, Qt::Key_Left);
        QCOMPARE(box->index(), 0);
        QTest::keyClick(box, Qt::Key_Left);
        QCOMPARE(box->index(), 0);
        // A leftward fling is tried again from the first picture. The earlier one at the last
        // picture changed nothing, which alone would not tell a stop at the end from a fling that
        // is ignored.
        box->fling(-900);
        QCOMPARE(box->index(), 1);
        box->fling(200); // too slow
        QCOMPARE(box->index(), 1);
        // Without a caption: no Forward or Reply.
        QVERIFY(!box->button(QStringLiteral("forward")));
        QVERIFY(!box->button(QStringLiteral("reply")));
        QVERIFY(box->button(QStringLiteral("download")));
        QSignalSpy closed(box, &KavMediaLightbox::closed);
        QTest::keyClick(box, Qt::Key_Escape);
        QCOMPARE(closed.size(), 1);
    }

    void lightboxZoomRotatePanReset()
    {
        QWidget window;
        window.resize(1000, 700);
        window.show();
        KavMediaLightbox *box =
            KavMediaLightbox::show(&window, std::nullopt, {KavMediaItem{"https://m/a.png", {}, {}, {}, false}}, 0);
        QTest::keyClick(box, Qt::Key_Minus); // at 1 nothing happens
        QCOMPARE(box->scale(), 1.0);
        QVERIFY(box->transformation().isIdentity());
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(box, Qt::Key_Plus);
        // Five steps give 1.35^5, about 4.48, so the limit has not been reached yet. The Equal key
        // below makes the sixth, so it has to zoom in just as Plus does.
        QVERIFY(box->scale() < 6);
        QTest::keyClick(box, Qt::Key_Equal);
        QVERIFY(qFuzzyCompare(box->scale(), 6.0)); // 1.35^6 is about 6.05: clamped
        const QTransform at6 = box->transformation();
        QTest::keyClick(box, Qt::Key_Plus);
        // The whole matrix is compared, not just the scale: at the limit another step must not
        // shift the picture either.
        QCOMPARE(box->transformation(), at6);
        // Held keys do not repeat.
        QTest::keyClick(box, Qt::Key_Minus);
        const qreal once = box->scale();
        // Built by hand because QTest::keyClick() sends fresh presses. The last argument marks
        // this one as an auto-repeat, which is how a held key arrives.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Minus, Qt::NoModifier, QStringLiteral("-"), true);
        QCoreApplication::sendEvent(box, &repeat);
        QCOMPARE(box->scale(), once);
        // Zoomed: a fling pans, never steps; a pan moves the picture.
        const QTransform before = box->transformation();
        box->pan(QPointF(30, 0));
        QVERIFY(box->transformation() != before);
        box->fling(-900);
        QCOMPARE(box->index(), 0);
        // Reset: identity, and the Reset button goes.
        QVERIFY(box->button(QStringLiteral("reset"))->isVisible());
        box->resetTransform();
        QVERIFY(box->transformation().isIdentity());
        QVERIFY(!box->button(QStringLiteral("reset"))->isVisible());
        // Not zoomed, a pan does nothing.
        box->pan(QPointF(30, 0));
        QVERIFY(box->transformation().isIdentity());
        // A quarter turn about the window centre shows Reset; the centre stays put.
        box->button(QStringLiteral("rotate"))->click();
        // The inner abs() accepts a turn in either direction. The tolerance of 0.01 leaves room
        // for rounding.
        QVERIFY(std::abs(std::abs(box->rotation()) - M_PI / 2) < 0.01);
        QVERIFY(box->button(QStringLiteral("reset"))->isVisible());
        const QPointF c(box->width() / 2.0, box->height() / 2.0);
        // A rotation about the widget's corner would carry the picture out of sight. Mapping the
        // centre onto itself shows that the turn is made around the middle.
        QVERIFY((box->transformation().map(c) - c).manhattanLength() < 0.01);
        box->button(QStringLiteral("reset"))->click();
        QVERIFY(!box->isTransformed());
        box->close();
    }

    void lightboxWithCaptionOffersReplyAndClosesOnIt()
    {
        QWidget window;
        window.resize(1000, 700);
        window.show();
        MediaLightboxCaption caption;
        caption.text = QStringLiteral("look");
        caption.senderLabel = QStringLiteral("You");
        caption.message = imageMessage("m", 1000);
        caption.isOwn = true;
        QList<QString> replied;
        KavMediaLightboxActions actions;
        actions.onReply = [&](const ChatMessage &m) { replied << m.localId; };
        actions.onForward = [&](const ChatMessage &) {};
        KavMediaLightbox *box = KavMediaLightbox::show(
            &window, caption, {KavMediaItem{"https://m/a.png", {}, {}, {}, false}}, 0, std::move(actions));
        // Replying closes the viewer, which may delete it, so the raw pointer must not be used
        // after the click. The QPointer turns null in that case, and the last check accepts either
        // a deleted viewer or a hidden one.
        QPointer<KavMediaLightbox> guard(box);
        QVERIFY(box->button(QStringLiteral("forward")));
        box->button(QStringLiteral("reply"))->click();
        QCOMPARE(replied, QList<QString>{"m"});
        QVERIFY(!guard || !guard->isVisible());
    }

    void lightboxDecodesForTheWindowItFills_data()
    {
        QTest::addColumn<int>("openedAt");
        QTest::addColumn<int>("grownTo");
        // The picture gets 0.82 of the window's width. At ratio 1 that is 1280 x 0.82 = 1049.6, so
        // 1050 pixels; at 700 it is 574.
        QTest::newRow("opened at 1280") << 1280 << 1280;
        QTest::newRow("opened at 700, the window grown to 1280") << 700 << 1280;
    }
    // The picture is decoded for the box it stands in, not for the viewer's size before it was
    // placed, and again when the window grows.
    void lightboxDecodesForTheWindowItFills()
    {
        QFETCH(int, openedAt);
        QFETCH(int, grownTo);
        const QString url = QStringLiteral("https://media.example/wide-%1.png").arg(openedAt);
        // 2400 pixels is wider than the decode limit of 1280, so the source is large enough for
        // each expected width and the result depends on the box alone.
        UrlFileCache::instance().seed(url, pngBytes(Qt::darkGreen, QSize(2400, 1200)), QStringLiteral("image/png"));
        QWidget window;
        window.resize(openedAt, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        KavMediaLightbox *box =
            KavMediaLightbox::show(&window, std::nullopt, {KavMediaItem{url, {}, {}, {}, false}}, 0);
        QVERIFY(settled(box->picture()));
        const qreal ratio = window.windowHandle()->devicePixelRatio();
        QCOMPARE(box->picture()->image().width(), *kavImageDecodeWidth(std::nullopt, openedAt * 0.82, ratio));
        if (grownTo != openedAt) {
            window.resize(grownTo, 800);
            // Growing the window starts a second decode, so the old width stays readable for a
            // while. The wait therefore looks for the new width and does not ask whether the view
            // is settled, which could still be true of the first picture.
            QVERIFY(waitUntil([&] {
                pumpFrame();
                return box->picture()->image().width() == *kavImageDecodeWidth(std::nullopt, grownTo * 0.82, ratio);
            }));
        }
        box->close();
    }

    void lightboxDownloadsThePictureShown_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::newRow("the first of four: no name of its own") << 0 << QString() << QString();
        QTest::newRow("the second carries its own name") << 1 << QStringLiteral("second.jpg") << QString();
        // Picture 3 has the same address as the caption's message, so the name and type are taken
        // from that message's attachment.
        QTest::newRow("the caption's own picture") << 3 << QStringLiteral("fourth.jpg") << QStringLiteral("image/jpeg");
    }
    // Download saves the picture on screen, under its own name, never the caption message's.
    void lightboxDownloadsThePictureShown()
    {
        QFETCH(int, index);
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QWidget window;
        window.resize(1000, 700);
        window.show();
        QList<KavMediaItem> items;
        for (const char *id : {"a", "b", "c", "d"})
            items << KavMediaItem{
                QStringLiteral("https://media.example/%1.jpg").arg(QLatin1String(id)), {}, {}, {}, false};
        // Only this item has a name. Pictures 0 and 1 must not borrow fourth.jpg from the caption,
        // which is what the first two rows check.
        items[1].name = QStringLiteral("second.jpg");
        MediaLightboxCaption caption;
        caption.message = imageMessage("d", 1000);
        caption.message.attachment.name = QStringLiteral("fourth.jpg");
        QList<ChatAttachment> saved;
        KavMediaLightboxActions actions;
        // Records what would be saved and reports success at once, so the test sees the exact
        // attachment the viewer put together.
        actions.download = [&saved](ChatAttachment attachment) {
            saved << attachment;
            return savedAtOnce();
        };
        KavMediaLightbox *box = KavMediaLightbox::show(&window, caption, items, index, std::move(actions));
        box->button(QStringLiteral("download"))->click();
        // The outcome comes back through a coroutine, so the toast is waited for. It also marks
        // the point from which the recorded list is complete.
        QVERIFY(waitUntil([&] { return !box->toast().isEmpty(); }));
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first().url, items.at(index).url);
        QCOMPARE(saved.first().name, name);
        QCOMPARE(saved.first().mime, mime);
        QCOMPARE(box->toast(), QStringLiteral("Image saved."));

        // The toast stands above the bottom bar, clear of its buttons.
        for (const char *button : {"zoomOut", "zoomIn", "rotate"}) {
            const QRect at = box->button(QString::fromLatin1(button))->geometry();
            QVERIFY2(box->toastRect().bottom() < at.top(), button);
        }
        box->close();
    }

    // ---- drag-out ---------------------------------------------------------------------------------

    void sniff_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("mime");
        // The lengths are given explicitly for the signatures with bytes outside plain text. For
        // the RIFF headers this is essential, since their zeros would end a C string after four
        // characters.
        QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1a\n", 8) << "png"
                             << "image/png";
        QTest::newRow("jpeg") << QByteArray("\xFF\xD8\xFF\xE0", 4) << "jpg"
                              << "image/jpeg";
        QTest::newRow("gif") << QByteArray("GIF89a") << "gif"
                             << "image/gif";
        QTest::newRow("webp") << QByteArray("RIFF\0\0\0\0WEBP", 12) << "webp"
                              << "image/webp";
        // WAV and WebP share the RIFF start and differ only in the four letters at offset 8, so
        // the first four bytes are not enough to decide.
        QTest::newRow("a wav is not webp") << QByteArray("RIFF\0\0\0\0WAVE", 12) << "png"
                                           << "";
        // Two bytes match the start of a JPEG but are too few to be sure. Like unknown data this
        // yields the png ending with an empty MIME type, so callers can tell a guess from a find.
        QTest::newRow("too short") << QByteArray("\xFF\xD8", 2) << "png"
                                   << "";
        QTest::newRow("anything else") << QByteArray("hello world!") << "png"
                                       << "";
    }

    void sniff()
    {
        QFETCH(QByteArray, header);
        QFETCH(QString, ext);
        QFETCH(QString, mime);
        QCOMPARE(sniffImage(header), (SniffedImage{ext, mime}));
    }

    void suggestedNames_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // The number is the last argument of suggestedDragName(), 1234 in this test. The ending
        // follows the ext column, as the final row shows with png.
        const QString fallback = QStringLiteral("varnel_photo_1234.jpg");
        QTest::newRow("stored name trimmed") << "https://h/x.bin"
                                             << "jpg"
                                             << "  cat.jpg  "
                                             << "cat.jpg";
        QTest::newRow("stored name with folders") << "https://h/x.bin"
                                                  << "jpg"
                                                  << "a/b/cat.jpg"
                                                  << "cat.jpg";
        QTest::newRow("backslash folders") << "https://h/x.bin"
                                           << "jpg"
                                           << "..\\..\\evil.jpg"
                                           << "evil.jpg";
        // After the folders are cut off nothing usable is left of "..", and a name that means the
        // parent folder must not be joined to a path. The generated name takes its place.
        QTest::newRow("dot-dot refused") << "https://h/x.bin"
                                         << "jpg"
                                         << ".." << fallback;
        QTest::newRow("control characters go") << "https://h/x.bin"
                                               << "jpg"
                                               << "a\nb\x01.jpg"
                                               << "ab.jpg";
        // A name from the address keeps its own spelling: the query goes, but .JPG is not changed
        // to the jpg of the ext column.
        QTest::newRow("url segment kept as it is") << "https://h/p/IMG_01.JPG?sig=2"
                                                   << "jpg"
                                                   << ""
                                                   << "IMG_01.JPG";
        QTest::newRow(".bin segment") << "https://h/p/blob.BIN"
                                      << "jpg"
                                      << "" << fallback;
        QTest::newRow("hidden segment") << "https://h/p/.secret.jpg"
                                        << "jpg"
                                        << "" << fallback;
        QTest::newRow("no dot") << "https://h/p/photo"
                                << "jpg"
                                << "" << fallback;
        // 61 letters and the four characters of .jpg make 65, one over the limit of 64. The next
        // row, with 60 letters, is exactly 64 and is kept.
        QTest::newRow("65 characters") << "https://h/p/" + QString(61, 'a') + ".jpg"
                                       << "jpg"
                                       << "" << fallback;
        QTest::newRow("64 characters") << "https://h/p/" + QString(60, 'a') + ".jpg"
                                       << "jpg"
                                       << "" << QString(60, 'a') + ".jpg";
        QTest::newRow("unknown type falls back to png") << "https://h/x"
                                                        << "png"
                                                        << ""
                                                        << "varnel_photo_1234.png";
    }

    void suggestedNames()
    {
        QFETCH(QString, url);
        QFETCH(QString, ext);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(suggestedDragName(url, ext, name, 1234), expected);
    }

    void dragCopiesIntoThePrivateFolderOnly()
    {
        QTemporaryDir files;
        const QString path = writeFile(files, QStringLiteral("mine.png"), pngBytes(Qt::yellow));
        // The fields are the address, key, nonce, stored name and whether a local file may be
        // read. The stored name tries to climb out of the folder, and only its last part,
        // escape.png, may survive.
        const std::optional<MediaDragFile> made =
            await(prepareMediaDragFile({path, {}, {}, QStringLiteral("../../../../tmp/escape.png"), true}, 1));
        QVERIFY(made);
        QCOMPARE(QFileInfo(made->path).fileName(), QStringLiteral("escape.png"));
        QVERIFY(made->path.startsWith(mediaDragDirectory() + QLatin1Char('/')));
        QCOMPARE(made->type.mime, QStringLiteral("image/png"));
        // The picture's bytes came with the copy, read off the GUI thread: starting the drag reads
        // no file.
        QCOMPARE(made->bytes, pngBytes(Qt::yellow));
        // With the copy moved away a later read of it would fail, so the picture data found below
        // must have come from memory. The URL still gives the path of the copy, since it is built
        // from the name and not from the file.
        QVERIFY(QFile::rename(made->path, made->path + QStringLiteral(".away")));
        std::unique_ptr<QMimeData> data(mediaDragMimeData(*made));
        QCOMPARE(data->urls(), QList<QUrl>{QUrl::fromLocalFile(made->path)});
        QCOMPARE(data->data(QStringLiteral("image/png")), pngBytes(Qt::yellow));
        // A peer's local path is not dragged.
        QVERIFY(!await(prepareMediaDragFile({path, {}, {}, {}, false}, 1)));
        // A plain picture under an encrypted message is not dragged either.
        const QString forged = QStringLiteral("https://media.example/forged-drag.png");
        UrlFileCache::instance().seed(forged, pngBytes(Qt::blue), QStringLiteral("image/png"));
        const e2e::E2eEncryptedMedia sealed = e2e::encryptMediaSync(QByteArray("x"));
        QVERIFY(!await(prepareMediaDragFile({forged, sealed.keyB64, sealed.nonceB64, {}, false}, 1)));
    }

    // ---- the upload veil --------------------------------------------------------------------------

    void uploadVeilDeterminateAndSpinning()
    {
        // Declared before the window, so it is destroyed after the veil that follows it.
        MediaUploadProgress progress;
        QWidget window;
        auto *veil = new KavMediaUploadOverlay(&window);
        veil->setGeometry(0, 0, 200, 200);
        window.show();
        veil->follow(&progress, QString(), true);
        // An empty id means there is no message to follow, so the veil stays off even though the
        // last argument asks for it. The next call has an id but the argument is false, and that
        // keeps it off too.
        QVERIFY(!veil->isActive());
        veil->follow(&progress, QStringLiteral("m1"), false);
        QVERIFY(!veil->isActive());
        QVERIFY(!veil->isVisible());

        veil->follow(&progress, QStringLiteral("m1"), true);
        QVERIFY(veil->isActive());
        QVERIFY(veil->isSpinning()); // no entry yet
        progress.set(QStringLiteral("m1"), 0);
        // Zero and one count as unknown progress and spin; only values between them, such as 0.4,
        // are shown as an amount. The check at 1 makes sure the veil goes back to spinning after
        // having shown an amount.
        QVERIFY(veil->isSpinning());
        progress.set(QStringLiteral("m1"), 0.4);
        QVERIFY(!veil->isSpinning());
        QCOMPARE(veil->indicator(), (UploadIndicator{true, 0.4}));
        progress.set(QStringLiteral("m1"), 1);
        QVERIFY(veil->isSpinning());
        // A first short step brings the animation under way before the angle is noted. The
        // comparison after another 250 ms then measures movement and not the start.
        animation_->advance(16);
        const qreal angle = veil->spinAngle();
        animation_->advance(250);
        QVERIFY(veil->spinAngle() != angle);
        // The veil lies over the picture, so it lets mouse events through and clicks still reach
        // what is below it.
        QVERIFY(veil->testAttribute(Qt::WA_TransparentForMouseEvents));
        veil->follow(&progress, QStringLiteral("m1"), false);
        QVERIFY(!veil->isSpinning());
        // A holder keeps the animation clock asking for frames. Once the veil stops it must let
        // go, or the window would go on being woken with nothing to draw.
        QCOMPARE(animation_->frameHolders(), 0);
    }
};

QTEST_MAIN(TestPictures)
#include "test_pictures.moc"
