// The URL file cache against a loopback server: a hit without a request, one request per URL
// however many ask, only complete files, size limits, redirects, the least recently used going
// first, files of the earlier layouts kept usable, an index that is no file not waited on, a name
// per URL, a private directory and the response time limit.

#include "varnel/core/media/url_file_cache.h"

#include "core_media/media_http_server.h"
#include "support/manual_clock.h"
#include "support/wait.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace varnel;
using varnel::test::MediaHttpServer;

namespace {

// Shared between a running fetch and the test that watches it. The strings are final only once
// done is true; a failure leaves path empty.
struct Outcome {
    bool done = false;
    QString path;
    QString error;
};

// The task and the shared pointer are copied or moved into the coroutine's frame, because start
// returns while the fetch may still be suspended and its locals are gone by then.
QCoro::Task<> runInto(QCoro::Task<QString> task, std::shared_ptr<Outcome> outcome)
{
    try {
        outcome->path = co_await task;
    } catch (const std::exception &error) {
        outcome->error = QString::fromUtf8(error.what());
    }
    // Written after the strings, since waiting tests take it as leave to read them.
    outcome->done = true;
}

// Starts ensureLocal and hands back where its outcome will land; the runner is kept until the end.
class Fetches {
public:
    std::shared_ptr<Outcome> start(UrlFileCache &cache, const QString &url)
    {
        auto outcome = std::make_shared<Outcome>();
        // The call starts the fetch at once, up to its first suspension; two calls in a row
        // therefore overlap as long as the server holds its answer.
        runners_.push_back(runInto(cache.ensureLocal(url), outcome));
        return outcome;
    }

private:
    std::vector<QCoro::Task<>> runners_;
};

// Returns empty bytes for a missing file as well, so a comparison with empty content would prove
// nothing about the file being there.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The name goes through encodeName because stat wants the file system's bytes. Bits above the
// usual nine are kept, so a stray sticky or setgid bit would fail a comparison with 0700.
int mode(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// The 32-bit value used to look for colliding URLs. Overflow in the multiplication is intended and
// well defined for an unsigned type.
quint32 fnv1a(const QString &text)
{
    quint32 hash = 0x811c9dc5u;
    for (const QChar c : text) {
        hash ^= c.unicode();
        hash *= 16777619u;
    }
    return hash;
}

// 57,344 bytes (14 times 4096); the size limit rows are built from this length.
const QByteArray kPicture = QByteArray("picture bytes ").repeated(4096);

} // namespace

// Every data row gets its own init and cleanup from Qt Test. A failed QVERIFY or QCOMPARE only
// returns from the function it stands in, so the checks are kept in the test slots and the helpers
// just hand back values.
class TestUrlFileCache : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void extensionFromUrl_data();
    void extensionFromUrl();
    void textOtherThanHttpComesBackUnchanged_data();
    void textOtherThanHttpComesBackUnchanged();

    void cachedFileIsReusedWithoutRequest();
    void emptyCachedFileIsFetchedAgain();
    void concurrentFetchesShareOneRequest();
    void failedDownloadLeavesNothing_data();
    void failedDownloadLeavesNothing();
    void timeLimitEndsAStalledDownload();
    void closingTheCacheFailsItsWaiters();

    void sizeLimits_data();
    void sizeLimits();
    void redirects_data();
    void redirects();
    void leastRecentlyUsedGoFirst_data();
    void leastRecentlyUsedGoFirst();
    void earlierLayoutsStayUsable_data();
    void earlierLayoutsStayUsable();
    void leftoversOfACrashAreSwept_data();
    void leftoversOfACrashAreSwept();
    void anIndexThatIsAFifoIsNotWaitedOn_data();
    void anIndexThatIsAFifoIsNotWaitedOn();

    void urlsWithOneShortHashKeepTheirOwnFiles();
    void directoryIsPrivate();

private:
    QString fetchOrFail(UrlFileCache &cache, const QString &url);
    // Beside the directory and not in it, so filesInCache doesn't count it. It is worked out at
    // each call and follows directory_ when a test points that elsewhere.
    QString index() const { return directory_ + QStringLiteral(".json"); }
    // Builds the expected path apart from the cache's own answer: folder, key of the URL, a dot,
    // then the extension. extFor returns the extension without its dot, which is why one is added
    // here.
    QString targetFor(const QString &url) const
    {
        return directory_ + QLatin1Char('/') + UrlFileCache::keyFor(url) + QLatin1Char('.') +
               UrlFileCache::extFor(url, QString());
    }
    QStringList filesInCache() const;

    std::unique_ptr<QTemporaryDir> root_;
    std::unique_ptr<MediaHttpServer> server_;
    QString directory_;
};

// Neither directory_ nor its parent is created, so tests can tell whether the cache made them. The
// new server starts each row with a request count of zero.
void TestUrlFileCache::init()
{
    root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(root_->isValid());
    directory_ = root_->filePath(QStringLiteral("data/media_playback"));
    server_ = std::make_unique<MediaHttpServer>();
    server_->setBody(QStringLiteral("/media/photo.jpg"), kPicture);
}

void TestUrlFileCache::cleanup()
{
    server_.reset();
    root_.reset();
}

// Gives the path of a fetch that should succeed. Failures are examined through Fetches or a local
// catch.
QString TestUrlFileCache::fetchOrFail(UrlFileCache &cache, const QString &url)
{
    return test::await(cache.ensureLocal(url));
}

// Includes hidden files, so that temporary files count as leftovers whatever their name. Before
// the folder exists the list is empty.
QStringList TestUrlFileCache::filesInCache() const
{
    return QDir(directory_).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

void TestUrlFileCache::extensionFromUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("extension");
    // clang-format off
    QTest::newRow("plain extension") << "https://h/a/b.png" << "png";
    QTest::newRow("upper case is lowered") << "https://h/a/IMG.JPG" << "jpg";
    QTest::newRow("two dots keep the last") << "https://h/a/archive.tar.gz" << "gz";
    QTest::newRow("query is not the path") << "https://h/a/clip.mp4?token=a.b" << "mp4";
    QTest::newRow("dot last gives bin") << "https://h/a/name." << "bin";
    QTest::newRow("only dot first gives bin") << "https://h/a/.hidden" << "bin";
    // The limit of eight still counts the dot, although the result leaves it out: "abcdefg" has
    // seven letters and passes, "abcdefgh" has eight and becomes "bin".
    QTest::newRow("eight characters kept") << "https://h/a/x.abcdefg" << "abcdefg";
    QTest::newRow("nine characters give bin") << "https://h/a/x.abcdefgh" << "bin";
    QTest::newRow("no segment gives bin") << "https://h/" << "bin";
    // The last dot of the URL lies before the last slash; taking what follows it would give
    // "b/file", so only the last segment may be searched.
    QTest::newRow("dot in a folder only gives bin") << "https://h/a.b/file" << "bin";
    // clang-format on
}

void TestUrlFileCache::extensionFromUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, extension);
    // The second argument is left empty, so the extension can come from the URL alone.
    QCOMPARE(UrlFileCache::extFor(url, QString()), extension);
}

void TestUrlFileCache::textOtherThanHttpComesBackUnchanged_data()
{
    QTest::addColumn<QString>("text");
    // clang-format off
    QTest::newRow("file URI") << "file:///etc/passwd";
    QTest::newRow("bare path") << "/etc/passwd";
    QTest::newRow("other scheme") << "ftp://127.0.0.1/x.jpg";
    // The scheme test is case sensitive: capitals are passed through like any other text and not
    // fetched.
    QTest::newRow("scheme in capitals") << "HTTP://127.0.0.1/x.jpg";
    QTest::newRow("empty") << QString();
    // clang-format on
}

void TestUrlFileCache::textOtherThanHttpComesBackUnchanged()
{
    QFETCH(QString, text);
    UrlFileCache cache(directory_, index());
    QCOMPARE(fetchOrFail(cache, text), text);
    QCOMPARE(server_->requests(), 0);
    // The cache may not touch the disk for text it only hands back, not even by creating its
    // folder in the constructor.
    QVERIFY(!QFileInfo::exists(directory_));
}

void TestUrlFileCache::cachedFileIsReusedWithoutRequest()
{
    UrlFileCache cache(directory_, index());
    const QString url = server_->url(QStringLiteral("/media/photo.jpg"));
    const QString first = fetchOrFail(cache, url);
    QCOMPARE(readAll(first), kPicture);
    QCOMPARE(first, targetFor(url));
    QVERIFY(first.endsWith(QLatin1String(".jpg")));

    QCOMPARE(fetchOrFail(cache, url), first);
    // A new cache over the same directory and index (the next run) finds it too.
    cache.flushIndex();
    UrlFileCache again(directory_, index());
    QCOMPARE(fetchOrFail(again, url), first);
    QCOMPARE(server_->requests(), 1);
}

void TestUrlFileCache::emptyCachedFileIsFetchedAgain()
{
    UrlFileCache cache(directory_, index());
    const QString url = server_->url(QStringLiteral("/media/photo.jpg"));
    QVERIFY(QDir().mkpath(directory_));
    // A file of no bytes under the right name, with no index entry, stands for a download that
    // left nothing usable. Treating it as a hit would return an empty picture and make no request.
    QFile empty(targetFor(url));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();

    QCOMPARE(readAll(fetchOrFail(cache, url)), kPicture);
    QCOMPARE(server_->requests(), 1);
}

void TestUrlFileCache::concurrentFetchesShareOneRequest()
{
    UrlFileCache cache(directory_, index());
    const QString url = server_->url(QStringLiteral("/media/photo.jpg"));
    server_->setMode(MediaHttpServer::Mode::stall);
    Fetches fetches;
    const auto first = fetches.start(cache, url);
    const auto second = fetches.start(cache, url);
    // Seeing one stalled request proves the download has reached the server and is still open.
    // Without this wait the third call might come before there was anything to join.
    QVERIFY(test::waitUntil([&] { return server_->stalled() == 1; }));
    // A third caller arriving while the download runs joins it as well.
    const auto third = fetches.start(cache, url);

    // The order matters to the count below: a surplus request arriving after this point is served
    // and counted instead of hanging.
    server_->setMode(MediaHttpServer::Mode::serve);
    server_->release();
    QVERIFY(test::waitUntil([&] { return first->done && second->done && third->done; }));
    for (const auto &outcome : {first, second, third}) {
        QCOMPARE(outcome->error, QString());
        QCOMPARE(outcome->path, targetFor(url));
    }
    QCOMPARE(readAll(first->path), kPicture);
    QCOMPARE(server_->requests(), 1);
    // All three waiters are finished, so the shared entry must be gone too.
    QCOMPARE(cache.downloadsInFlight(), 0);
}

void TestUrlFileCache::failedDownloadLeavesNothing_data()
{
    QTest::addColumn<MediaHttpServer::Mode>("failure");
    QTest::addColumn<int>("status");
    // Empty where the wording isn't fixed by the test; the failure must then still carry some
    // message.
    QTest::addColumn<QString>("error");
    // clang-format off
    QTest::newRow("body cut short") << MediaHttpServer::Mode::cut << 0 << QString();
    QTest::newRow("not found") << MediaHttpServer::Mode::status << 404 << "HTTP 404 for media GET";
    QTest::newRow("partial content is not the file")
        << MediaHttpServer::Mode::status << 206 << "HTTP 206 for media GET";
    QTest::newRow("server error") << MediaHttpServer::Mode::status << 500 << "HTTP 500 for media GET";
    // clang-format on
}

// Runs the failure first and a good fetch of the same URL after it, on one cache, so that a
// failure which lingered in memory or on disk would spoil the second half.
void TestUrlFileCache::failedDownloadLeavesNothing()
{
    QFETCH(MediaHttpServer::Mode, failure);
    QFETCH(int, status);
    QFETCH(QString, error);
    UrlFileCache cache(directory_, index());
    const QString url = server_->url(QStringLiteral("/media/photo.jpg"));
    server_->setMode(failure);
    server_->setStatus(status);

    Fetches fetches;
    const auto failed = fetches.start(cache, url);
    QVERIFY(test::waitUntil([&] { return failed->done; }));
    QVERIFY(!failed->error.isEmpty());
    if (!error.isEmpty())
        QCOMPARE(failed->error, error);
    // The await threw before the assignment in runInto, so no path may be reported beside the
    // error.
    QCOMPARE(failed->path, QString());
    QCOMPARE(filesInCache(), QStringList());
    const int requestsBefore = server_->requests();

    // The next call fetches again, and gets the whole file.
    server_->setMode(MediaHttpServer::Mode::serve);
    QCOMPARE(readAll(fetchOrFail(cache, url)), kPicture);
    QCOMPARE(server_->requests(), requestsBefore + 1);
    // Exactly one name: a temporary file left beside the finished one would fail this too.
    QCOMPARE(filesInCache(), QStringList{QFileInfo(targetFor(url)).fileName()});
}

void TestUrlFileCache::timeLimitEndsAStalledDownload()
{
    test::ManualClock clock;
    UrlFileCache cache(directory_, index(), clock);
    const QString url = server_->url(QStringLiteral("/media/photo.jpg"));
    server_->setMode(MediaHttpServer::Mode::stall);
    Fetches fetches;
    const auto outcome = fetches.start(cache, url);
    QVERIFY(test::waitUntil([&] { return server_->stalled() == 1; }));

    // The clock moves only when told to, so the whole limit remains however long the request took
    // to arrive. One millisecond is held back to pin the edge: still waiting just before the
    // limit, ended on reaching it.
    clock.advance(UrlFileCache::kResponseLimit - std::chrono::milliseconds(1));
    QVERIFY(test::settle());
    QVERIFY(!outcome->done);
    clock.advance(1);
    QVERIFY(test::waitUntil([&] { return outcome->done; }));
    // The text is a literal, so changing kResponseLimit means changing it here as well.
    QVERIFY2(outcome->error.contains(QLatin1String("600 s")), qPrintable(outcome->error));
    QCOMPARE(filesInCache(), QStringList());
    QCOMPARE(cache.downloadsInFlight(), 0);
}

void TestUrlFileCache::closingTheCacheFailsItsWaiters()
{
    auto cache = std::make_unique<UrlFileCache>(directory_, index());
    const QString url = server_->url(QStringLiteral("/media/photo.jpg"));
    server_->setMode(MediaHttpServer::Mode::stall);
    Fetches fetches;
    const auto outcome = fetches.start(*cache, url);
    QVERIFY(test::waitUntil([&] { return server_->stalled() == 1; }));

    // Destroying the cache must end the stalled fetch with an error. The coroutine in fetches
    // would otherwise stay suspended for good and done would never turn true.
    cache.reset();
    QVERIFY(test::waitUntil([&] { return outcome->done; }));
    QVERIFY(!outcome->error.isEmpty());
    server_->setMode(MediaHttpServer::Mode::serve);
    server_->release();
    QVERIFY(test::settle());
    QCOMPARE(filesInCache(), QStringList());
}

void TestUrlFileCache::sizeLimits_data()
{
    QTest::addColumn<qint64>("firstLimit");  // the first caller's limit
    QTest::addColumn<qint64>("secondLimit"); // a later caller's, for the same URL
    QTest::addColumn<bool>("firstGetsIt");
    QTest::addColumn<bool>("secondGetsIt");
    QTest::addColumn<int>("requests");
    const qint64 size = kPicture.size();
    // clang-format off
    QTest::newRow("exactly the limit is kept") << size << size << true << true << 1;
    // The refusal is remembered: the same limit asks the server nothing again.
    QTest::newRow("one byte over is refused, nothing kept, not asked again") << size - 1 << size - 1 << false << false << 1;
    // Here the first call keeps all 57,344 bytes. The second allows 57,343 and is refused from the
    // size of the kept file, so the server sees one request.
    QTest::newRow("a later caller with a lower limit is refused the kept file")
        << size << size - 1 << true << false << 1;
    // The remembered refusal holds only for limits the file doesn't fit: 57,343 fails, then 57,344
    // must ask again, which makes two requests.
    QTest::newRow("a refused file is fetched for a caller whose limit it fits")
        << size - 1 << size << false << true << 2;
    QTest::newRow("no limit above the cache's own") << std::numeric_limits<qint64>::max() << size << true << true << 1;
    // clang-format on
}

// The two callers come one after the other on the same cache, so the second meets whatever the
// first left: a kept file, a remembered refusal or nothing.
void TestUrlFileCache::sizeLimits()
{
    QFETCH(qint64, firstLimit);
    QFETCH(qint64, secondLimit);
    QFETCH(bool, firstGetsIt);
    QFETCH(bool, secondGetsIt);
    QFETCH(int, requests);
    UrlFileCache cache(directory_, index());
    const QString url = server_->url(QStringLiteral("/media/photo.jpg"));
    for (const auto &[limit, getsIt] : {std::pair{firstLimit, firstGetsIt}, std::pair{secondLimit, secondGetsIt}}) {
        QString path;
        QString error;
        // A refusal arrives as an exception and is an expected result in some rows, so it is
        // caught here and turned into text.
        try {
            path = test::await(cache.fetchFile(url, UrlFileCache::Source::media, limit));
        } catch (const std::exception &failure) {
            error = QString::fromUtf8(failure.what());
        }
        QCOMPARE(!path.isEmpty(), getsIt);
        if (getsIt) {
            QCOMPARE(readAll(path), kPicture);
        } else {
            // The same wording is required whether the refusal came during the download or from a
            // file already kept.
            QVERIFY2(error.contains(QLatin1String("Larger than")), qPrintable(error));
        }
    }
    QCOMPARE(server_->requests(), requests);
    // What was refused at download was never kept; a refusal of a kept file leaves it for others.
    QCOMPARE(filesInCache(),
             firstGetsIt || secondGetsIt ? QStringList{QFileInfo(targetFor(url)).fileName()} : QStringList());
    QCOMPARE(cache.downloadsInFlight(), 0);
}

void TestUrlFileCache::redirects_data()
{
    QTest::addColumn<int>("hops");
    QTest::addColumn<bool>("followed");
    // clang-format off
    QTest::newRow("one redirect is followed") << 1 << true;
    QTest::newRow("three are followed") << 3 << true;
    QTest::newRow("a fourth is not") << 4 << false;
    // clang-format on
}

void TestUrlFileCache::redirects()
{
    QFETCH(int, hops);
    QFETCH(bool, followed);
    // Builds a chain that ends at the picture. With 3 hops, /hop/0 leads to /hop/1, that to
    // /hop/2, and that to /media/photo.jpg.
    for (int i = 0; i < hops; ++i) {
        const QString next = i + 1 == hops ? QStringLiteral("/media/photo.jpg") : QStringLiteral("/hop/%1").arg(i + 1);
        server_->setRedirect(QStringLiteral("/hop/%1").arg(i), server_->url(next));
    }
    UrlFileCache cache(directory_, index());
    const QString url = server_->url(QStringLiteral("/hop/0"));
    Fetches fetches;
    const auto outcome = fetches.start(cache, url);
    QVERIFY(test::waitUntil([&] { return outcome->done; }));
    // Each hop costs a request, and the picture one more: 3 hops make 4 requests. With 4 hops the
    // fourth redirect is received but not followed, so the count is also 4 and the picture is
    // never asked for.
    QCOMPARE(server_->requests(), followed ? hops + 1 : hops);
    if (followed) {
        QCOMPARE(outcome->error, QString());
        QCOMPARE(readAll(outcome->path), kPicture);
        // Kept under the address asked, not the one it moved to.
        QCOMPARE(outcome->path, targetFor(url));
        // A lookup under the first address must hit without the chain being walked again. value_or
        // turns a miss into a failed comparison instead of an exception.
        QCOMPARE(cache.cachedFile(url).value_or(QString()), outcome->path);
    } else {
        // The redirect that went unfollowed is reported like any other status that isn't the file.
        QCOMPARE(outcome->error, QStringLiteral("HTTP 302 for media GET"));
        QCOMPARE(filesInCache(), QStringList());
    }
}

void TestUrlFileCache::leastRecentlyUsedGoFirst_data()
{
    QTest::addColumn<int>("objectLimit");
    QTest::addColumn<qint64>("byteLimit");
    // "put <name> <bytes>", "use <name>" (a lookup), "fetch <name>" (from the server, 16 bytes)
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("kept");
    // clang-format off
    QTest::newRow("past the object limit the oldest goes")
        << 2 << qint64(1000) << QStringList{"put a 1", "put b 1", "put c 1"} << QStringList{"b", "c"};
    // The lookup makes a newer than b, so b is the one to go when c brings the count to three.
    QTest::newRow("a use keeps a file")
        << 2 << qint64(1000) << QStringList{"put a 1", "put b 1", "use a", "put c 1"} << QStringList{"a", "c"};
    // Three files of 4 bytes make 12, over the limit of 10. Dropping a leaves 8, which fits, so b
    // must stay.
    QTest::newRow("past the byte limit the oldest go until it fits")
        << 10 << qint64(10) << QStringList{"put a 4", "put b 4", "put c 4"} << QStringList{"b", "c"};
    // The total is 18. Without a it is 15 and without b still 12, but the file just stored isn't
    // dropped to meet the limit.
    QTest::newRow("a file over the byte limit alone stays, the rest go")
        << 10 << qint64(10) << QStringList{"put a 3", "put b 3", "put c 12"} << QStringList{"c"};
    QTest::newRow("a download counts like a stored file")
        << 2 << qint64(1000) << QStringList{"put a 1", "put b 1", "use a", "fetch d"} << QStringList{"a", "d"};
    // The second put under a leaves 2 bytes, and with b the total is exactly 10, which still fits.
    // Had the old 6 been counted as well, the total would be 16 and a would go.
    QTest::newRow("storing again under a URL replaces its bytes")
        << 10 << qint64(10) << QStringList{"put a 6", "put a 2", "put b 8"} << QStringList{"a", "b"};
    // clang-format on
}

// Plays each row's steps as small commands against one cache, then asks which names survived. Any
// first word other than "put" and "use" is taken as a fetch.
void TestUrlFileCache::leastRecentlyUsedGoFirst()
{
    QFETCH(int, objectLimit);
    QFETCH(qint64, byteLimit);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, kept);
    test::ManualClock clock;
    UrlFileCache cache(directory_, index(), clock);
    cache.setObjectLimit(objectLimit);
    cache.setByteLimit(byteLimit);
    const QByteArray sixteen("sixteen bytes...");
    const auto urlOf = [&](const QString &name) { return server_->url(QStringLiteral("/media/") + name); };
    QStringList names;
    for (const QString &step : steps) {
        const QStringList part = step.split(QLatin1Char(' '));
        const QString url = urlOf(part.at(1));
        // Names are kept in order of first mention, and found is built in that order, so a row's
        // kept list has to follow it too.
        if (!names.contains(part.at(1)))
            names.append(part.at(1));
        if (part.at(0) == u"put") {
            cache.putFile(url, QByteArray(part.at(2).toInt(), 'x'), QStringLiteral("bin"));
        } else if (part.at(0) == u"use") {
            QVERIFY(cache.cachedFile(url));
        } else {
            server_->setBody(QStringLiteral("/media/") + part.at(1), sixteen);
            QCOMPARE(readAll(fetchOrFail(cache, url)), sixteen);
        }
        // Gives every step its own time. With equal times, which file is the oldest would be
        // undecided.
        clock.advance(1);
    }
    QStringList found;
    qint64 bytes = 0;
    for (const QString &name : names) {
        // This lookup counts as a use as well, but nothing is stored afterwards, so it can't
        // change what was dropped.
        if (const std::optional<QString> file = cache.cachedFile(urlOf(name))) {
            found.append(name);
            bytes += QFileInfo(*file).size();
        }
    }
    QCOMPARE(found, kept);
    // Nothing dropped stays on disk, and the count of bytes is the files' own.
    QCOMPARE(filesInCache().size(), kept.size());
    // Compared with the sizes on disk, so bytes of replaced or dropped files that stayed in the
    // running total would show.
    QCOMPARE(cache.totalBytes(), bytes);
}

void TestUrlFileCache::earlierLayoutsStayUsable_data()
{
    QTest::addColumn<QString>("layout");    // "pictures" or "media"
    QTest::addColumn<QByteArray>("onDisk"); // what the earlier cache left for the URL
    // The rows use 0 and 91 days, one on each side of the 90-day age at which an unused file is
    // given up.
    QTest::addColumn<int>("ageDays");       // days since the earlier cache last touched it
    QTest::addColumn<int>("requests");      // to get the URL's bytes now
    QTest::addColumn<bool>("earlierFolderGone");
    // clang-format off
    QTest::newRow("a picture of the earlier picture cache is read without a download")
        << "pictures" << QByteArray("kept picture") << 0 << 0 << true;
    QTest::newRow("a picture of the earlier cache unused for 90 days is fetched again")
        << "pictures" << QByteArray("kept picture") << 91 << 1 << true;
    QTest::newRow("a download of the earlier media cache is taken over on first ask")
        << "media" << QByteArray("kept media") << 0 << 0 << true;
    // Nothing is taken over from an empty file, and this is the one row in which the earlier
    // folder is expected to remain.
    QTest::newRow("an empty earlier download is fetched again")
        << "media" << QByteArray() << 0 << 1 << false;
    QTest::newRow("an earlier download unused for 90 days is dropped and fetched again")
        << "media" << QByteArray("kept media") << 91 << 1 << true;
    // clang-format on
}

// Lays out what an earlier cache would have left, runs the new cache over it once, then a second
// time. Differing contents show where the bytes came from: the onDisk text means the old file,
// kPicture means the server.
void TestUrlFileCache::earlierLayoutsStayUsable()
{
    QFETCH(QString, layout);
    QFETCH(QByteArray, onDisk);
    QFETCH(int, ageDays);
    QFETCH(int, requests);
    QFETCH(bool, earlierFolderGone);
    test::ManualClock clock;
    const QString base = root_->filePath(QStringLiteral("profile"));
    const UrlFileCache::LegacyLayout legacy{base + QStringLiteral("/varnel_images"),
                                            base + QStringLiteral("/varnel_images.json"),
                                            base + QStringLiteral("/media_playback")};
    const QString url = server_->url(QStringLiteral("/media/photo.jpg"));
    // Widened to qint64 before multiplying: 91 days are 7,862,400,000 ms, more than a 32-bit int
    // can hold.
    const qint64 usedMs = clock.nowMs() - qint64(ageDays) * 86400 * 1000;
    const QString folder = layout == u"pictures" ? legacy.picturesDirectory : legacy.mediaDirectory;
    QVERIFY(QDir().mkpath(folder));
    // The names the earlier caches gave: the URL's hash, and ".jpg" for both here.
    const QString old = folder + QLatin1Char('/') + UrlFileCache::keyFor(url) + QStringLiteral(".jpg");
    {
        QFile file(old);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(onDisk);
        // Bytes still in the buffer would be written at close and move the modification time to
        // now, so they go out before the time is set.
        QVERIFY(file.flush());
        // Set while open: the time a file says is that of its handle.
        QVERIFY(file.setFileTime(QDateTime::fromMSecsSinceEpoch(usedMs), QFileDevice::FileModificationTime));
        file.close();
    }
    // The picture layout states the last use in its index. The media layout has no index here, so
    // the file's modification time is all that tells its age.
    if (layout == u"pictures") {
        // JSON numbers are doubles, which hold whole milliseconds exactly up to 2^53.
        const QJsonObject entry{{"url", url}, {"file", QFileInfo(old).fileName()}, {"used", double(usedMs)}};
        QFile index(legacy.picturesIndex);
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write(QJsonDocument(QJsonObject{{"version", 1}, {"entries", QJsonArray{entry}}}).toJson());
    }

    // Moves index() along with it, so the new cache's index becomes url_files.json beside the
    // earlier folders.
    directory_ = base + QStringLiteral("/url_files");
    {
        UrlFileCache cache(directory_, index(), clock);
        // Given before the first fetch, since the cache has to know the earlier places by the time
        // it looks for the URL.
        cache.setLegacyLayout(legacy);
        const QString path = fetchOrFail(cache, url);
        QCOMPARE(readAll(path), requests == 0 ? onDisk : kPicture);
        // True for a file taken over as well as for a fresh download: the path handed out is never
        // the earlier one.
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(directory_).absoluteFilePath());
        QCOMPARE(server_->requests(), requests);
        QCOMPARE(QFileInfo::exists(folder), !earlierFolderGone);
    }
    // The next run finds it where this one left it, and the earlier place is not read again.
    UrlFileCache next(directory_, index(), clock);
    next.setLegacyLayout(legacy);
    QCOMPARE(readAll(fetchOrFail(next, url)), requests == 0 ? onDisk : kPicture);
    // The count runs over both caches, so an unchanged number means the second run made no request
    // at all.
    QCOMPARE(server_->requests(), requests);
}

void TestUrlFileCache::leftoversOfACrashAreSwept_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("ageMinutes");
    QTest::addColumn<bool>("stays");
    // The leftover's name begins with the key of the very URL looked up later; only so does the
    // lookup test that a temporary name isn't mistaken for the finished file.
    const QString hash = UrlFileCache::keyFor(QStringLiteral("https://h/a.png"));
    // clang-format off
    QTest::newRow("a half-written file from an hour ago goes") << hash + ".png.Ab12cD" << 61 << false;
    QTest::newRow("a download running now keeps its file") << hash + ".png.Ab12cD" << 1 << true;
    // At 600 minutes it is far older than the file that goes, which shows that age alone isn't
    // enough: the name has to match too.
    QTest::newRow("a file of another name is not ours to remove") << "notes.txt" << 600 << true;
    // clang-format on
}

void TestUrlFileCache::leftoversOfACrashAreSwept()
{
    QFETCH(QString, name);
    QFETCH(int, ageMinutes);
    QFETCH(bool, stays);
    QVERIFY(QDir().mkpath(directory_));
    QFile file(directory_ + QLatin1Char('/') + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("half");
    QVERIFY(file.flush());
    // The age is counted from the real time, as the cache below is built without a manual clock.
    // The flush before it keeps a later write from renewing the time.
    QVERIFY(
        file.setFileTime(QDateTime::currentDateTime().addSecs(-60 * ageMinutes), QFileDevice::FileModificationTime));
    file.close();
    UrlFileCache cache(directory_, index());
    // A temporary file never reads as the URL's file.
    QVERIFY(!cache.cachedFile(QStringLiteral("https://h/a.png")));
    QCOMPARE(QFileInfo::exists(file.fileName()), stays);
}

void TestUrlFileCache::anIndexThatIsAFifoIsNotWaitedOn_data()
{
    QTest::addColumn<bool>("earlierPictureIndex");
    QTest::newRow("its own index") << false;
    QTest::newRow("the earlier picture cache's index") << true;
}

// Opening a FIFO waits for a writer: the first picture shown would wait for ever. The cache loads
// on a thread of its own here; if it waits, the watchdog opens and closes the FIFO's writer side
// so that it ends, and the test fails.
void TestUrlFileCache::anIndexThatIsAFifoIsNotWaitedOn()
{
    QFETCH(bool, earlierPictureIndex);
    const QString base = root_->filePath(QStringLiteral("profile"));
    const UrlFileCache::LegacyLayout legacy{base + QStringLiteral("/varnel_images"),
                                            base + QStringLiteral("/varnel_images.json"),
                                            base + QStringLiteral("/media_playback")};
    // Also creates the profile folder above it, where both index paths lie; mkfifo makes no
    // folders.
    QVERIFY(QDir().mkpath(legacy.picturesDirectory));
    directory_ = base + QStringLiteral("/url_files");
    const QByteArray fifo = QFile::encodeName(earlierPictureIndex ? legacy.picturesIndex : index());
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    // The thread gets copies of the paths and builds the clock and cache itself, so it shares
    // nothing with the test object. The launch policy matters: a deferred task wouldn't run until
    // get, and wait_for would never report it ready.
    std::future<int> loading = std::async(std::launch::async, [files = directory_, indexFile = index(), legacy] {
        test::ManualClock clock;
        UrlFileCache cache(files, indexFile, clock);
        cache.setLegacyLayout(legacy);
        // Asking for the size makes the cache load its index, and the FIFO must count as an index
        // without entries.
        return cache.size();
    });
    // A future from std::async waits for its thread when destroyed, so the result is only noted
    // here. Failing at once would hang the test on a thread still stuck in open.
    const bool returned = loading.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The earlier index may have been moved to the cache's own place before it was opened.
    for (const QByteArray &path : {fifo, QFile::encodeName(index())}) {
        // O_RDWR lets Linux open a FIFO without a partner, while O_WRONLY would itself wait for a
        // reader. Nothing is opened when the load returned in time, and a path that no longer
        // exists gives a negative value and is passed over.
        if (const int writer = returned ? -1 : ::open(path.constData(), O_RDWR | O_CLOEXEC); writer >= 0)
            ::close(writer);
    }
    // Collected before the verdict on time, so the thread has ended whichever check fails. An
    // exception from the cache would come out here as well.
    QCOMPARE(loading.get(), 0);
    QVERIFY2(returned, "the cache waited on its index");
}

void TestUrlFileCache::urlsWithOneShortHashKeepTheirOwnFiles()
{
    // Two paths on this server whose whole URLs share a 32-bit FNV-1a value: a cache named by
    // that value would hand one chat's picture to the other.
    // Counting in base 62 over five letters finds one within about 720,000 names, whatever the
    // port; decimal names can run past millions.
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    QHash<quint32, QString> seen;
    QString first;
    QString second;
    // Each n is a five-digit base 62 number, lowest digit first: 61 gives "9aaaa" and 63 gives
    // "bbaaa". Hashing the URL with its port means the colliding pair differs between runs, so it
    // is searched for each time.
    for (int n = 0; n < 4000000 && second.isEmpty(); ++n) {
        QString name;
        for (int k = n, i = 0; i < 5; ++i, k /= 62)
            name.append(alphabet.at(k % 62));
        const QString path = QStringLiteral("/media/") + name + QStringLiteral(".png");
        const quint32 hash = fnv1a(server_->url(path));
        if (const auto hit = seen.constFind(hash); hit != seen.constEnd()) {
            // The earlier path has to be taken out before the insert below overwrites it under the
            // same hash.
            first = *hit;
            second = path;
        }
        seen.insert(hash, path);
    }
    // Running out of names fails the test here instead of letting it go on with no pair.
    QVERIFY(!second.isEmpty());
    server_->setBody(first, QByteArray("first picture"));
    server_->setBody(second, QByteArray("second picture"));

    UrlFileCache cache(directory_, index());
    const QString firstFile = fetchOrFail(cache, server_->url(first));
    const QString secondFile = fetchOrFail(cache, server_->url(second));
    // Same extension and same short hash, so only a name drawn from more of the URL can differ.
    // Two requests at the end confirm that the second URL wasn't answered with the first one's
    // file.
    QVERIFY(firstFile != secondFile);
    QCOMPARE(readAll(firstFile), QByteArray("first picture"));
    QCOMPARE(readAll(secondFile), QByteArray("second picture"));
    QCOMPARE(server_->requests(), 2);
}

void TestUrlFileCache::directoryIsPrivate()
{
    UrlFileCache cache(directory_, index());
    const QString file = fetchOrFail(cache, server_->url(QStringLiteral("/media/photo.jpg")));
    QCOMPARE(QFileInfo(file).absolutePath(), QFileInfo(directory_).absoluteFilePath());
    // An exact comparison: rights for group or others fail it, and so would a missing right of the
    // owner.
    QCOMPARE(mode(directory_), 0700);

    // A folder left open by an older run is narrowed before anything is written into it.
    const QString older = root_->filePath(QStringLiteral("older"));
    QVERIFY(QDir().mkpath(older));
    // Owner has everything, group nothing, others may read and enter: 0705. The folder exists
    // already, so a mode given only at creation wouldn't help.
    QVERIFY(QFile::setPermissions(older, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                             QFileDevice::ReadOther | QFileDevice::ExeOther));
    UrlFileCache reused(older, older + QStringLiteral(".json"));
    fetchOrFail(reused, server_->url(QStringLiteral("/media/photo.jpg")));
    QCOMPARE(mode(older), 0700);
}

// Runs the slots under a QCoreApplication, enough for timers and sockets without a window system.
QTEST_GUILESS_MAIN(TestUrlFileCache)
#include "test_url_file_cache.moc"
