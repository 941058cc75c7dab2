// Pictures that others name, fetched for real: inside a network namespace where only loopback is
// up and 198.51.100.7 (a public address) stands on it, so one server plays a public host and
// another, on 127.0.0.1, plays this machine.
//
// - A link card's picture that never ends stops at the card's 8 MiB, far short of the cache's
//   512 MiB, and a later showing of the card does not download it again.
// - A peer's picture comes from the account's own host or a public address only: a loopback
//   address, a name that resolves to one, or a public host's redirect to one never reaches the
//   loopback server, which serves the account's own host name all the same.

#include "support/loopback_http_server.h"
#include "support/ui_rigs.h"
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/core/media/picture_source.h"
#include "varnel/core/media/url_file_cache.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/message/kav_link_preview.h"
#include "varnel/ui/message/kav_when_visible.h"

#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using namespace varnel::ui;
using varnel::test::LoopbackHttpServer;

namespace {

const QString kPublicAddress = QStringLiteral("198.51.100.7");
// The card keeps at most this much of a picture.
constexpr qint64 kCardLimit = 8 * 1024 * 1024;

QByteArray pngBytes()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Stands the public address on loopback; why not, when it cannot.
QString standPublicAddressOnLoopback()
{
    if (qEnvironmentVariable("VARNEL_LOOPBACK_NETNS") != u"1")
        return qEnvironmentVariable("VARNEL_LOOPBACK_NETNS_UNAVAILABLE", QStringLiteral("not in a namespace"));
    QProcess ip;
    ip.start(QStringLiteral("ip"),
             {QStringLiteral("addr"), QStringLiteral("replace"), kPublicAddress + QStringLiteral("/32"),
              QStringLiteral("dev"), QStringLiteral("lo")});
    if (!ip.waitForFinished() || ip.exitCode() != 0)
        return QStringLiteral("ip addr: ") + QString::fromLocal8Bit(ip.readAllStandardError());
    return {};
}

// Names as DNS would give them: one that leads to this machine, one to the public host.
QCoro::Task<QList<QHostAddress>> resolve(QString host)
{
    QList<QHostAddress> addresses;
    if (host == u"pictures.example")
        addresses.append(QHostAddress(QHostAddress::LocalHost));
    else if (host == u"cdn.example")
        addresses.append(QHostAddress(kPublicAddress));
    co_return addresses;
}

void pumpFrames()
{
    while (KavFrameScheduler::instance().pump() > 0) {
    }
}

} // namespace

class TestRemoteMedia : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void cardPictureStopsAtTheCardsLimit();
    void peerPicturesComeFromOwnOrPublicHosts_data();
    void peerPicturesComeFromOwnOrPublicHosts();

private:
    varnel::test::MotionGuard motion_{varnel::test::MotionGuard::Frames::manual};
    QTemporaryDir dir_;
};

void TestRemoteMedia::initTestCase()
{
    if (const QString reason = standPublicAddressOnLoopback(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    varnel::test::loadTestFont();
    UrlFileCache &cache = UrlFileCache::instance();
    cache.setLocation(dir_.filePath(QStringLiteral("url_files")), dir_.filePath(QStringLiteral("url_files.json")));
    cache.setResolver(resolve);
}

void TestRemoteMedia::cleanup()
{
    UrlFileCache::instance().setOwnHosts({});
    pumpFrames();
}

void TestRemoteMedia::cardPictureStopsAtTheCardsLimit()
{
    LoopbackHttpServer server(LoopbackHttpServer::Unknown::notFound, QHostAddress(kPublicAddress));
    QVERIFY(server.isListening());
    LoopbackHttpServer::Page endless{200, "image/png", QByteArray(64 * 1024, 'x')};
    endless.endless = true;
    server.setPage(QStringLiteral("/endless.png"), endless);
    LinkPreviewData data{QStringLiteral("https://news.example/story"), QStringLiteral("news.example"),
                         QStringLiteral("A story"), QStringLiteral("What the page says"),
                         server.url(QStringLiteral("/endless.png"))};
    UrlFileCache &cache = UrlFileCache::instance();
    const int started = cache.downloadsStarted();

    QWidget window;
    window.resize(420, 600);
    auto *list = new QWidget(&window);
    list->setGeometry(0, 0, 420, 600);
    KavScrollActivity::forScrollable(list);
    window.show();
    const auto showCard = [&] {
        auto *card = new KavLinkPreview(data, false, list);
        card->setGeometry(10, 20, 360, card->heightForWidth(360));
        card->show();
        pumpFrames();
        return card;
    };

    KavLinkPreview *card = showCard();
    QVERIFY(varnel::test::waitUntil(
        [&] { return server.requests(QStringLiteral("/endless.png")) == 1 && cache.downloadsInFlight() == 0; }));
    QVERIFY(!card->imageLoaded());
    // Cut at the card's limit: what is past it is only what the sockets held on the way (11 to 20 MB
    // here; the cache's own limit would have let 512 MiB through).
    QVERIFY2(server.endlessBytes() < kCardLimit + 64 * 1024 * 1024, qPrintable(QString::number(server.endlessBytes())));
    QCOMPARE(cache.downloadsStarted(), started + 1);

    // The card shown again asks the server nothing.
    delete card;
    card = showCard();
    QVERIFY(varnel::test::settle());
    QVERIFY(!card->imageLoaded());
    QCOMPARE(cache.downloadsStarted(), started + 1);
    QCOMPARE(server.connections(), 1);
}

void TestRemoteMedia::peerPicturesComeFromOwnOrPublicHosts_data()
{
    // LOOP is the loopback server's port, PUBLIC the public host's address and port.
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("ownHosts");
    QTest::addColumn<bool>("draws");
    QTest::addColumn<int>("loopbackRequests");
    QTest::newRow("a loopback address") << "http://127.0.0.1:LOOP/p.png" << QStringList() << false << 0;
    QTest::newRow("loopback inside IPv6") << "http://[::ffff:127.0.0.1]:LOOP/p.png" << QStringList() << false << 0;
    QTest::newRow("a name that resolves to loopback")
        << "http://pictures.example:LOOP/p.png" << QStringList() << false << 0;
    QTest::newRow("localhost when it is not the account's host")
        << "http://localhost:LOOP/p.png" << QStringList{"own.example"} << false << 0;
    QTest::newRow("a public host's redirect to loopback")
        << "http://PUBLIC/to-loopback.png" << QStringList() << false << 0;
    QTest::newRow("a public address") << "http://PUBLIC/p.png" << QStringList() << true << 0;
    QTest::newRow("a name of a public address") << "http://cdn.example:PORT/p.png" << QStringList() << true << 0;
    QTest::newRow("the account's own host") << "http://localhost:LOOP/p.png" << QStringList{"localhost"} << true << 1;
    QTest::newRow("a loopback address beside the account's own host")
        << "http://127.0.0.1:LOOP/p.png" << QStringList{"localhost"} << false << 0;
}

void TestRemoteMedia::peerPicturesComeFromOwnOrPublicHosts()
{
    QFETCH(QString, url);
    QFETCH(QStringList, ownHosts);
    QFETCH(bool, draws);
    QFETCH(int, loopbackRequests);
    LoopbackHttpServer loopback;
    LoopbackHttpServer publicHost(LoopbackHttpServer::Unknown::notFound, QHostAddress(kPublicAddress));
    QVERIFY(loopback.isListening() && publicHost.isListening());
    loopback.setPage(QStringLiteral("/p.png"), {200, "image/png", pngBytes()});
    publicHost.setPage(QStringLiteral("/p.png"), {200, "image/png", pngBytes()});
    publicHost.setPage(QStringLiteral("/to-loopback.png"),
                       {302, "text/plain", QByteArray(), false, loopback.url(QStringLiteral("/p.png")).toUtf8()});
    url.replace(QStringLiteral("LOOP"), QString::number(loopback.port()))
        .replace(QStringLiteral("PUBLIC"), kPublicAddress + u':' + QString::number(publicHost.port()))
        .replace(QStringLiteral("PORT"), QString::number(publicHost.port()));
    UrlFileCache::instance().setOwnHosts(ownHosts);

    PictureSource source;
    QSignalSpy loaded(&source, &PictureSource::loaded);
    PictureOrigin origin;
    origin.url = url;
    source.load(origin, PictureFit{});
    QVERIFY(varnel::test::waitUntil([&] { return loaded.count() == 1; }));
    QCOMPARE(!loaded.first().first().value<QImage>().isNull(), draws);
    QCOMPARE(loopback.totalRequests(), loopbackRequests);
}

QTEST_MAIN(TestRemoteMedia)
#include "test_remote_media.moc"
