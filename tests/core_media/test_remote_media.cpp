// The media download cache against a loopback server: one request per URL however many ask, only
// complete files, a name per URL, a private directory and the response time limit.

#include "varnel/core/remote_media_cache.h"

#include "core_media/media_http_server.h"
#include "support/manual_clock.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using namespace varnel;
using varnel::test::MediaHttpServer;

namespace {

// What one fetch came to, polled by the test while the coroutine may still be running. Once done
// is true, path stays empty after a failure and error stays empty after a success.
struct Outcome {
    bool done = false;
    QString path;
    QString error;
};

// Both parameters are taken by value so that they live in the coroutine's frame: a reference to
// the caller's temporary task would dangle after the first suspension. Sharing the outcome keeps
// it valid even when a failed check ends the test early.
QCoro::Task<> runInto(QCoro::Task<QString> task, std::shared_ptr<Outcome> outcome)
{
    try {
        outcome->path = co_await task;
    } catch (const std::exception &error) {
        outcome->error = QString::fromUtf8(error.what());
    }
    // Set last, because tests wait for done and then read path and error. A throw of a type
    // outside std::exception would skip this line and leave done false.
    outcome->done = true;
}

// Starts ensureLocal and hands back where its outcome will land; the runner is kept until the end.
class Fetches {
public:
    std::shared_ptr<Outcome> start(RemoteMediaCache &cache, const QString &url)
    {
        auto outcome = std::make_shared<Outcome>();
        // A QCoro task runs at once up to its first suspension, so the fetch may be under way when
        // start returns. When the vector grows it moves only the task handles.
        runners_.push_back(runInto(cache.ensureLocal(url), outcome));
        return outcome;
    }

private:
    std::vector<QCoro::Task<>> runners_;
};

// A file that can't be opened reads like an empty one, so callers compare with bytes that aren't
// empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Permission bits together with setuid, setgid and sticky. A path that can't be examined gives -1,
// which can't equal an expected mode such as 0700.
int mode(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// XORs each UTF-16 unit in before multiplying, and relies on quint32 wrapping modulo 2^32. In an
// ASCII URL a unit has the value of its byte, so the result equals the byte-wise hash.
quint32 fnv1a(const QString &text)
{
    quint32 hash = 0x811c9dc5u;
    for (const QChar c : text) {
        hash ^= c.unicode();
        hash *= 16777619u;
    }
    return hash;
}

// 14 bytes repeated 4096 times, 57,344 in all.
const QByteArray kPicture = QByteArray("picture bytes ").repeated(4096);

} // namespace

// Qt Test runs the private slots as tests, feeds a test from the slot of the same name ending in
// _data, and calls init and cleanup around every data row. The helpers below are not slots, so
// they are not run as tests.
class TestRemoteMedia : public QObject {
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

    void urlsWithOneShortHashKeepTheirOwnFiles();
    void directoryIsPrivate();

private:
    QString fetchOrFail(RemoteMediaCache &cache, const QString &url);
    QStringList filesInCache() const;

    std::unique_ptr<QTemporaryDir> root_;
    std::unique_ptr<MediaHttpServer> server_;
    QString directory_;
};

// A new folder and server for each row, so files and request counts start from nothing. directory_
// is only named here, and its parent "data" is missing too: the cache has to create both.
void TestRemoteMedia::init()
{
    root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(root_->isValid());
    directory_ = root_->filePath(QStringLiteral("data/media_playback"));
    server_ = std::make_unique<MediaHttpServer>();
    server_->setBody(QStringLiteral("/media/photo.jpg"), kPicture);
}

void TestRemoteMedia::cleanup()
{
    server_.reset();
    root_.reset();
}

// For fetches meant to succeed. Tests that expect an error go through Fetches, which stores it.
QString TestRemoteMedia::fetchOrFail(RemoteMediaCache &cache, const QString &url)
{
    return test::await(cache.ensureLocal(url));
}

// Hidden files are listed too, so a temporary file with a leading dot would be noticed. A folder
// that doesn't exist gives an empty list, the same as an empty folder.
QStringList TestRemoteMedia::filesInCache() const
{
    return QDir(directory_).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

void TestRemoteMedia::extensionFromUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("extension");
    // clang-format off
    QTest::newRow("plain extension") << "https://h/a/b.png" << ".png";
    QTest::newRow("upper case is lowered") << "https://h/a/IMG.JPG" << ".jpg";
    QTest::newRow("two dots keep the last") << "https://h/a/archive.tar.gz" << ".gz";
    // Searching the whole URL for its last dot would find the one in the token and give ".b".
    QTest::newRow("query is not the path") << "https://h/a/clip.mp4?token=a.b" << ".mp4";
    QTest::newRow("dot last gives bin") << "https://h/a/name." << ".bin";
    QTest::newRow("only dot first gives bin") << "https://h/a/.hidden" << ".bin";
    // The length limit counts the dot: ".abcdefg" is eight characters and stays, while ".abcdefgh"
    // in the next row is nine and becomes ".bin".
    QTest::newRow("eight characters kept") << "https://h/a/x.abcdefg" << ".abcdefg";
    QTest::newRow("nine characters give bin") << "https://h/a/x.abcdefgh" << ".bin";
    QTest::newRow("no segment gives bin") << "https://h/" << ".bin";
    QTest::newRow("dot in a folder only gives bin") << "https://h/a.b/file" << ".bin";
    // clang-format on
}

void TestRemoteMedia::extensionFromUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, extension);
    QCOMPARE(RemoteMediaCache::extensionFromUrl(url), extension);
}

void TestRemoteMedia::textOtherThanHttpComesBackUnchanged_data()
{
    QTest::addColumn<QString>("text");
    // clang-format off
    QTest::newRow("file URI") << "file:///etc/passwd";
    QTest::newRow("bare path") << "/etc/passwd";
    QTest::newRow("other scheme") << "ftp://127.0.0.1/x.jpg";
    QTest::newRow("scheme in capitals") << "HTTP://127.0.0.1/x.jpg";
    QTest::newRow("empty") << QString();
    // clang-format on
}

// The last check covers both the constructor and the pass-through: neither may create the folder
// when there is nothing to download.
void TestRemoteMedia::textOtherThanHttpComesBackUnchanged()
{
    QFETCH(QString, text);
    RemoteMediaCache cache(directory_);
    QCOMPARE(fetchOrFail(cache, text), text);
    QCOMPARE(server_->requests(), 0);
    QVERIFY(!QFileInfo::exists(directory_));
}

// The count at the end covers three fetches. Only the first may reach the server; the repeat and
// the second cache must find the file on disk.
void TestRemoteMedia::cachedFileIsReusedWithoutRequest()
{
    RemoteMediaCache cache(directory_);
    const QString url = server_->url(QStringLiteral("/media/photo.jpg"));
    const QString first = fetchOrFail(cache, url);
    QCOMPARE(readAll(first), kPicture);
    QCOMPARE(first, cache.targetFor(url));
    QVERIFY(first.endsWith(QLatin1String(".jpg")));

    QCOMPARE(fetchOrFail(cache, url), first);
    // A new cache over the same directory (the next run) finds it too.
    RemoteMediaCache again(directory_);
    QCOMPARE(fetchOrFail(again, url), first);
    QCOMPARE(server_->requests(), 1);
}

void TestRemoteMedia::emptyCachedFileIsFetchedAgain()
{
    RemoteMediaCache cache(directory_);
    const QString url = server_->url(QStringLiteral("/media/photo.jpg"));
    // QFile creates no folders, so the directory has to exist before the empty file can be placed
    // under the name the cache will look for.
    QVERIFY(QDir().mkpath(directory_));
    QFile empty(cache.targetFor(url));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();

    QCOMPARE(readAll(fetchOrFail(cache, url)), kPicture);
    QCOMPARE(server_->requests(), 1);
}

// Stalling the server holds the first download open, so the later calls surely arrive while it is
// still running and not after it has become a plain hit.
void TestRemoteMedia::concurrentFetchesShareOneRequest()
{
    RemoteMediaCache cache(directory_);
    const QString url = server_->url(QStringLiteral("/media/photo.jpg"));
    server_->setMode(MediaHttpServer::Mode::stall);
    Fetches fetches;
    const auto first = fetches.start(cache, url);
    const auto second = fetches.start(cache, url);
    QVERIFY(test::waitUntil([&] { return server_->stalled() == 1; }));
    // A third caller arriving while the download runs joins it as well.
    const auto third = fetches.start(cache, url);

    // Serving is switched on before the release, so that a wrongly made second request would be
    // answered and show up in the count.
    server_->setMode(MediaHttpServer::Mode::serve);
    server_->release();
    QVERIFY(test::waitUntil([&] { return first->done && second->done && third->done; }));
    for (const auto &outcome : {first, second, third}) {
        QCOMPARE(outcome->error, QString());
        QCOMPARE(outcome->path, cache.targetFor(url));
    }
    QCOMPARE(readAll(first->path), kPicture);
    QCOMPARE(server_->requests(), 1);
    // A finished download must also leave the cache's own record, or a later call could join
    // something that has ended.
    QCOMPARE(cache.downloadsInFlight(), 0);
}

// An empty error means that any message will do, and the status 0 beside it is a filler for a mode
// that isn't about statuses. 206 is in the success range but must still fail, since it carries
// only part of a file.
void TestRemoteMedia::failedDownloadLeavesNothing_data()
{
    QTest::addColumn<MediaHttpServer::Mode>("failure");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    // clang-format off
    QTest::newRow("body cut short") << MediaHttpServer::Mode::cut << 0 << QString();
    QTest::newRow("not found") << MediaHttpServer::Mode::status << 404 << "HTTP 404 for media GET";
    QTest::newRow("partial content is not the file")
        << MediaHttpServer::Mode::status << 206 << "HTTP 206 for media GET";
    QTest::newRow("server error") << MediaHttpServer::Mode::status << 500 << "HTTP 500 for media GET";
    // clang-format on
}

void TestRemoteMedia::failedDownloadLeavesNothing()
{
    QFETCH(MediaHttpServer::Mode, failure);
    QFETCH(int, status);
    QFETCH(QString, error);
    RemoteMediaCache cache(directory_);
    const QString url = server_->url(QStringLiteral("/media/photo.jpg"));
    server_->setMode(failure);
    server_->setStatus(status);

    Fetches fetches;
    const auto failed = fetches.start(cache, url);
    QVERIFY(test::waitUntil([&] { return failed->done; }));
    QVERIFY(!failed->error.isEmpty());
    if (!error.isEmpty())
        QCOMPARE(failed->error, error);
    QCOMPARE(failed->path, QString());
    // Covers temporary files as well as the target, so a partial body can't be left under either
    // name.
    QCOMPARE(filesInCache(), QStringList());
    // Only the difference is checked later, so the test doesn't fix how many requests the failed
    // attempt took.
    const int requestsBefore = server_->requests();

    // The next call fetches again, and gets the whole file.
    server_->setMode(MediaHttpServer::Mode::serve);
    QCOMPARE(readAll(fetchOrFail(cache, url)), kPicture);
    QCOMPARE(server_->requests(), requestsBefore + 1);
    QCOMPARE(filesInCache(), QStringList{QFileInfo(cache.targetFor(url)).fileName()});
}

void TestRemoteMedia::timeLimitEndsAStalledDownload()
{
    // Declared before the cache so that it is destroyed after it.
    test::ManualClock clock;
    RemoteMediaCache cache(directory_, clock);
    const QString url = server_->url(QStringLiteral("/media/photo.jpg"));
    server_->setMode(MediaHttpServer::Mode::stall);
    Fetches fetches;
    const auto outcome = fetches.start(cache, url);
    QVERIFY(test::waitUntil([&] { return server_->stalled() == 1; }));

    // Stops one millisecond short of the limit. With the 600 s named in the error that is 599,999
    // ms, and the single millisecond added below reaches 600,000. Letting events settle first
    // makes "not done" mean something: a timeout set off too early would have shown by then.
    clock.advance(RemoteMediaCache::kResponseLimit - std::chrono::milliseconds(1));
    QVERIFY(test::settle());
    QVERIFY(!outcome->done);
    clock.advance(1);
    QVERIFY(test::waitUntil([&] { return outcome->done; }));
    QVERIFY2(outcome->error.contains(QLatin1String("600 s")), qPrintable(outcome->error));
    QCOMPARE(filesInCache(), QStringList());
    QCOMPARE(cache.downloadsInFlight(), 0);
}

void TestRemoteMedia::closingTheCacheFailsItsWaiters()
{
    // Held by pointer so that it can be destroyed while its download is still stalled.
    auto cache = std::make_unique<RemoteMediaCache>(directory_);
    const QString url = server_->url(QStringLiteral("/media/photo.jpg"));
    server_->setMode(MediaHttpServer::Mode::stall);
    Fetches fetches;
    const auto outcome = fetches.start(*cache, url);
    QVERIFY(test::waitUntil([&] { return server_->stalled() == 1; }));

    cache.reset();
    QVERIFY(test::waitUntil([&] { return outcome->done; }));
    QVERIFY(!outcome->error.isEmpty());
    // The server answers only after the cache is gone. Events get time to run, so a late write
    // into the folder would be seen by the check that follows.
    server_->setMode(MediaHttpServer::Mode::serve);
    server_->release();
    QVERIFY(test::settle());
    QCOMPARE(filesInCache(), QStringList());
}

void TestRemoteMedia::urlsWithOneShortHashKeepTheirOwnFiles()
{
    // Two paths on this server whose whole URLs share a 32-bit FNV-1a value: a cache named by
    // that value would hand one chat's picture to the other.
    // Counting in base 62 over five letters finds one within about 720,000 names, whatever the
    // port; decimal names can run past millions.
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    QHash<quint32, QString> seen;
    QString first;
    QString second;
    // n is written in base 62 with the lowest digit first: 0 gives "aaaaa", 1 gives "baaaa" and 62
    // gives "abaaa". Five letters allow 916,132,832 names, far above the bound, so no name repeats
    // and a hit is a true collision of two paths.
    for (int n = 0; n < 4000000 && second.isEmpty(); ++n) {
        QString name;
        for (int k = n, i = 0; i < 5; ++i, k /= 62)
            name.append(alphabet.at(k % 62));
        const QString path = QStringLiteral("/media/") + name + QStringLiteral(".png");
        const quint32 hash = fnv1a(server_->url(path));
        if (const auto hit = seen.constFind(hash); hit != seen.constEnd()) {
            // Copied before the insert below, which replaces the entry under this hash.
            first = *hit;
            second = path;
        }
        seen.insert(hash, path);
    }
    QVERIFY(!second.isEmpty());
    server_->setBody(first, QByteArray("first picture"));
    server_->setBody(second, QByteArray("second picture"));

    RemoteMediaCache cache(directory_);
    const QString firstFile = fetchOrFail(cache, server_->url(first));
    const QString secondFile = fetchOrFail(cache, server_->url(second));
    // Both paths end in ".png", so the extension can't be what keeps the names apart. The files
    // are read after both fetches, which shows that the second didn't overwrite the first.
    QVERIFY(firstFile != secondFile);
    QCOMPARE(readAll(firstFile), QByteArray("first picture"));
    QCOMPARE(readAll(secondFile), QByteArray("second picture"));
    QCOMPARE(server_->requests(), 2);
}

void TestRemoteMedia::directoryIsPrivate()
{
    RemoteMediaCache cache(directory_);
    const QString file = fetchOrFail(cache, server_->url(QStringLiteral("/media/photo.jpg")));
    QCOMPARE(QFileInfo(file).absolutePath(), QFileInfo(directory_).absoluteFilePath());
    QCOMPARE(mode(directory_), 0700);

    // A folder left open by an older run is narrowed before anything is written into it.
    const QString older = root_->filePath(QStringLiteral("older"));
    QVERIFY(QDir().mkpath(older));
    // Gives mode 0705: others may list and enter the folder, so the cache has to take rights away
    // and not merely create a folder with the right mode.
    QVERIFY(QFile::setPermissions(older, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                             QFileDevice::ReadOther | QFileDevice::ExeOther));
    RemoteMediaCache reused(older);
    fetchOrFail(reused, server_->url(QStringLiteral("/media/photo.jpg")));
    QCOMPARE(mode(older), 0700);
}

// Builds only a QCoreApplication, so the test needs no display but still has the event loop that
// the network code runs on.
QTEST_GUILESS_MAIN(TestRemoteMedia)
#include "test_remote_media.moc"
