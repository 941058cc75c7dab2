// The update check: which release of a feed is the newest and whether it is newer than the
// running version, and the updater against a feed that the test serves on loopback, on the
// manual clock (first check at init, then every 8 hours, the answer limit, a changed feed).

#include "support/loopback_http_server.h"
#include "support/manual_clock.h"
#include "support/wait.h"
#include "varnel/core/start/app_updater.h"

#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTest>

#include <map>

using namespace varnel;
using namespace std::chrono_literals;
using varnel::test::await;
using varnel::test::LoopbackHttpServer;
using varnel::test::ManualClock;
using varnel::test::waitUntil;

namespace {

// Wraps items in a complete feed. The XML declaration has to be the very first bytes, so nothing
// may go in front of it, and the xmlns:sparkle attribute is what makes the sparkle: prefix in the
// items legal.
QByteArray appcast(const QByteArray &items)
{
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
<channel><title>Varnel</title>)" +
           items + "</channel></rss>";
}

// One release with its version in a child element. The link is left out when none is given, and
// the enclosure carries no version, so the element is the only source of it.
QByteArray item(const QByteArray &version, const QByteArray &link = {})
{
    QByteArray text = "<item><title>Varnel " + version + "</title><sparkle:version>" + version + "</sparkle:version>";
    if (!link.isEmpty())
        text += "<link>" + link + "</link>";
    return text + "<enclosure url=\"https://dl.example.org/varnel.msi\" length=\"1\"/></item>";
}

// An updater at version 1.2.0 with everything it depends on. The order of the members matters: the
// updater is built from the clock and reads feedUrl through a lambda, and the spies attach to the
// updater. Destruction runs in reverse, so the updater goes before what it uses. The lambda holds
// this, so a Rig must stay where it was built.
struct Rig {
    // The default limit is taken from the real settings, so just the test that passes its own
    // number changes it.
    explicit Rig(qint64 maxFeedBytes = AppcastUpdaterSettings().maxFeedBytes)
        : updater(AppcastUpdaterSettings{.feedUrl = [this] { return feedUrl; },
                                         .currentVersion = QStringLiteral("1.2.0"),
                                         .maxFeedBytes = maxFeedBytes},
                  clock)
    {
    }

    ManualClock clock;
    // A path without a page gets no answer, which is how "/silent.xml" stands for a feed that
    // hangs. A test that wants an error status has to set a page for it.
    LoopbackHttpServer server{LoopbackHttpServer::Unknown::unanswered};
    // Read through the lambda, not copied at construction, so a test can set or change it after
    // the updater exists.
    QString feedUrl;
    AppcastUpdater updater;
    QSignalSpy checking{&updater, &AppUpdater::checkingForUpdate};
    QSignalSpy available{&updater, &AppUpdater::updateAvailable};
    QSignalSpy upToDate{&updater, &AppUpdater::updateNotAvailable};
    QSignalSpy failed{&updater, &AppUpdater::updateError};

    // Counts finished checks whatever their result. Waiting on this sum rather than on one signal
    // lets the wait end on a wrong outcome too, and the comparison after it then shows which one
    // came.
    int answers() const { return int(available.size() + upToDate.size() + failed.size()); }
};

} // namespace

// The tests up to releasePageIsWebOnly call the version and feed functions directly, without
// network or clock. Those after them, except the one for the feed setting, each build a Rig: the
// server answers over real sockets, so answers are awaited, while time moves only through the
// manual clock.
class TestAppUpdater : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests. A proxy set up on the machine could otherwise take the requests
    // meant for the loopback server.
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    void compareVersions_data();
    void compareVersions();
    void verdict_data();
    void verdict();
    void newestIsByVersionNotOrder();
    void releasePageIsWebOnly();

    void checksAtInitThenEveryEightHours();
    void checkNowReadsTheFeedAgain();
    void checkNowWithoutFeedFails();
    void initWithoutFeedOnlyLogs();
    void unansweredCheckEndsAtTheLimit();
    void serverErrorIsAnError();
    void oversizedFeedIsRefused();
    void newerCheckDropsTheRunningOne();
    void feedSettingAndItsOverride_data();
    void feedSettingAndItsOverride();
};

void TestAppUpdater::compareVersions_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    // The sign of a against b: 1 when a is newer, 0 when they are equal, -1 when a is older.
    QTest::addColumn<int>("order");
    QTest::newRow("patch newer") << "1.2.1"
                                 << "1.2.0" << 1;
    // Compared part by part as numbers, 10 is above 9. As text "1.10.0" would sort before "1.9.3"
    // and the newer release would be missed.
    QTest::newRow("numbers, not text") << "1.10.0"
                                       << "1.9.3" << 1;
    QTest::newRow("missing parts are zero") << "1.2"
                                            << "1.2.0" << 0;
    QTest::newRow("leading v") << "v2.0.0"
                               << "2.0.0" << 0;
    QTest::newRow("pre-release before release") << "2.0.0-beta.1"
                                                << "2.0.0" << -1;
    // The build numbers are numbers too: 7 is below 12, although "7" sorts after "12" as text.
    QTest::newRow("build numbers when both have one") << "1.2.0+7"
                                                      << "1.2.0+12" << -1;
    // So 1.2.0 equals both 1.2.0+7 and 1.2.0+12, while those two differ from each other. Keep this
    // in mind before sorting by this comparison.
    QTest::newRow("build ignored when one lacks it") << "1.2.0+7"
                                                     << "1.2.0" << 0;
    QTest::newRow("older") << "0.9"
                           << "1.0" << -1;
}

void TestAppUpdater::compareVersions()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    // The result is optional, so it is compared with a filled one: no result at all fails the row
    // instead of passing for "equal".
    QCOMPARE(compareAppVersions(a, b), std::optional<int>(order));
    // Swapping the arguments must turn the sign round, which checks each row from the other side;
    // 0 stays 0.
    QCOMPARE(compareAppVersions(b, a), std::optional<int>(-order));
}

void TestAppUpdater::verdict_data()
{
    QTest::addColumn<QByteArray>("feed");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("version");
    using Kind = AppcastVerdict::Kind;
    QTest::newRow("newer") << appcast(item("1.3.0", "https://example.org/releases/1.3.0")) << int(Kind::UpdateAvailable)
                           << "1.3.0";
    // The same version is not an update. The verdict still reports the feed's newest release, as
    // the next row shows with 1.1.9 against the running 1.2.0.
    QTest::newRow("same") << appcast(item("1.2.0")) << int(Kind::UpToDate) << "1.2.0";
    QTest::newRow("older") << appcast(item("1.1.9")) << int(Kind::UpToDate) << "1.1.9";
    // 412 would also count as newer than 1.2.0, so the kind alone proves nothing here; the version
    // column shows that the short version was taken.
    QTest::newRow("short version preferred")
        << appcast("<item><sparkle:version>412</sparkle:version>"
                   "<sparkle:shortVersionString>1.4.0</sparkle:shortVersionString></item>")
        << int(Kind::UpdateAvailable) << "1.4.0";
    QTest::newRow("version on the enclosure")
        << appcast(R"(<item><enclosure url="https://x.org/a" sparkle:version="1.2.5"/></item>)")
        << int(Kind::UpdateAvailable) << "1.2.5";
    // A well-formed feed with no releases is a valid answer and means up to date. Items that are
    // there but give no usable version are an error instead, as the rows further down expect.
    QTest::newRow("channel without items") << appcast({}) << int(Kind::UpToDate) << "";
    QTest::newRow("empty body") << QByteArray() << int(Kind::Invalid) << "";
    // The first 120 bytes end inside the rss start tag, so the parser runs out of input before it
    // reaches an item.
    QTest::newRow("cut short") << appcast(item("1.3.0")).left(120) << int(Kind::Invalid) << "";
    QTest::newRow("not XML") << QByteArray("{\"version\": \"9.9.9\"}") << int(Kind::Invalid) << "";
    QTest::newRow("items without a version")
        << appcast("<item><title>Varnel</title></item>") << int(Kind::Invalid) << "";
    // With no other item to fall back on, an unreadable version makes the feed invalid. Next to
    // readable ones it is just passed over, see newestIsByVersionNotOrder.
    QTest::newRow("version that is no version") << appcast(item("latest")) << int(Kind::Invalid) << "";
    // The version would be newer than 1.2.0, but the sparkle: prefix is not bound to a namespace,
    // so the XML itself is in error and nothing from it may be used.
    QTest::newRow("undeclared prefix") << QByteArray("<rss><channel><item><sparkle:version>2.0</sparkle:version>"
                                                     "</item></channel></rss>")
                                       << int(Kind::Invalid) << "";
}

void TestAppUpdater::verdict()
{
    QFETCH(QByteArray, feed);
    QFETCH(int, kind);
    QFETCH(QString, version);
    const AppcastVerdict verdict = evaluateAppcast(feed, QStringLiteral("1.2.0"));
    QCOMPARE(int(verdict.kind), kind);
    QCOMPARE(verdict.newest.version, version);
    // An error text is present exactly when the verdict is Invalid, so callers can rely on either
    // one.
    QCOMPARE(verdict.error.isEmpty(), kind != int(AppcastVerdict::Kind::Invalid));
}

void TestAppUpdater::newestIsByVersionNotOrder()
{
    // The newest release stands in the middle. Taking the first item would give 1.3.0, while
    // taking the last readable one or comparing as text would give 1.9.0. "bogus" must not spoil
    // the rest of the feed.
    const QByteArray feed = appcast(item("1.3.0", "https://example.org/1.3.0") +
                                    item("1.10.0", "https://example.org/1.10.0") + item("bogus") + item("1.9.0"));
    const std::optional<AppcastRelease> newest = parseAppcastNewest(feed);
    QVERIFY(newest);
    // The page has to come from the same item as the winning version.
    QCOMPARE(*newest, (AppcastRelease{QStringLiteral("1.10.0"), QUrl(QStringLiteral("https://example.org/1.10.0"))}));
}

void TestAppUpdater::releasePageIsWebOnly()
{
    const QByteArray script = appcast(item("2.0.0", "javascript:alert(1)"));
    // A link that is not a web address is dropped, but the release itself still counts: the result
    // holds a value, only its page is empty.
    QCOMPARE(parseAppcastNewest(script)->page, QUrl());
    const QByteArray file = appcast(item("2.0.0", "file:///etc/passwd"));
    QCOMPARE(parseAppcastNewest(file)->page, QUrl());
    // Without a link element the release notes address serves as the page.
    const QByteArray notes = appcast("<item><sparkle:version>2.0.0</sparkle:version><sparkle:releaseNotesLink>"
                                     "https://example.org/notes</sparkle:releaseNotesLink></item>");
    QCOMPARE(parseAppcastNewest(notes)->page, QUrl(QStringLiteral("https://example.org/notes")));
}

void TestAppUpdater::checksAtInitThenEveryEightHours()
{
    Rig rig;
    rig.server.setPage(QStringLiteral("/appcast.xml"),
                       {200, "application/xml", appcast(item("1.3.0", "https://example.org/releases/1.3.0"))});
    rig.feedUrl = rig.server.url(QStringLiteral("/appcast.xml"));

    // init() completes once the check has begun, not once it is answered; the answer arrives later
    // through the event loop, hence the wait below.
    await(rig.updater.init());
    QCOMPARE(rig.checking.size(), 1);
    QVERIFY(waitUntil([&] { return rig.answers() == 1; }));
    QCOMPARE(rig.available.size(), 1);
    QCOMPARE(rig.available[0][0].toString(), QStringLiteral("1.3.0"));
    QCOMPARE(rig.available[0][1].toUrl(), QUrl(QStringLiteral("https://example.org/releases/1.3.0")));

    // Exactly one timer is left, the one for the next check: the limit on the first check's answer
    // was removed when the answer came. Eight hours are 28,800,000 ms, which fits an int.
    QCOMPARE(rig.clock.pendingDelays(), QList<int>{int(std::chrono::milliseconds(AppUpdater::kCheckInterval).count())});
    // One second short of the interval nothing may happen yet. The second that is missing is added
    // below, after the page has changed, so the second check is sure to read the new feed.
    rig.clock.advance(AppUpdater::kCheckInterval - 1s);
    QCOMPARE(rig.checking.size(), 1);
    rig.server.setPage(QStringLiteral("/appcast.xml"), {200, "application/xml", appcast(item("1.2.0"))});
    rig.clock.advance(1s);
    QCOMPARE(rig.checking.size(), 2);
    QVERIFY(waitUntil([&] { return rig.answers() == 2; }));
    QCOMPARE(rig.upToDate.size(), 1);

    // A third check shows that the timer is set again after each round and does not fire just
    // once.
    rig.clock.advance(AppUpdater::kCheckInterval);
    QVERIFY(waitUntil([&] { return rig.answers() == 3; }));
    // One request per check: no retries and no extra reads.
    QCOMPARE(rig.server.totalRequests(), 3);
    QCOMPARE(rig.failed.size(), 0);
}

void TestAppUpdater::checkNowReadsTheFeedAgain()
{
    Rig rig;
    // The two feeds lead to different results, 1.3.0 to an update and 1.2.0 to up to date, so the
    // signal tells which of them was read.
    rig.server.setPage(QStringLiteral("/old.xml"), {200, "application/xml", appcast(item("1.3.0"))});
    rig.server.setPage(QStringLiteral("/new.xml"), {200, "application/xml", appcast(item("1.2.0"))});
    rig.feedUrl = rig.server.url(QStringLiteral("/old.xml"));
    await(rig.updater.init());
    QVERIFY(waitUntil([&] { return rig.answers() == 1; }));

    rig.feedUrl = rig.server.url(QStringLiteral("/new.xml"));
    await(rig.updater.checkNow());
    // feed() must report the address of the latest check, not the one that init() found.
    QCOMPARE(rig.updater.feed(), QUrl(rig.feedUrl));
    QVERIFY(waitUntil([&] { return rig.answers() == 2; }));
    QCOMPARE(rig.server.paths(), (QStringList{QStringLiteral("/old.xml"), QStringLiteral("/new.xml")}));
    QCOMPARE(rig.upToDate.size(), 1);
}

void TestAppUpdater::checkNowWithoutFeedFails()
{
    Rig rig;
    // An address with the wrong scheme and text that is no address are refused just like a feed
    // that is not set.
    for (const char *feed : {"", "ftp://example.org/appcast.xml", "not a url"}) {
        rig.feedUrl = QString::fromUtf8(feed);
        QVERIFY_THROWS_EXCEPTION(AppUpdaterError, await(rig.updater.checkNow()));
    }
    // The refusal comes before the check is announced, so listeners see no check that would never
    // end.
    QCOMPARE(rig.checking.size(), 0);
}

void TestAppUpdater::initWithoutFeedOnlyLogs()
{
    Rig rig;
    // Must come before init(). It also acts as a check: Qt Test fails the test if this exact
    // warning does not appear. Unlike checkNow(), init() reports the problem here and does not
    // throw.
    QTest::ignoreMessage(QtWarningMsg, "[updater] init failed: no update feed is configured");
    await(rig.updater.init());
    QCOMPARE(rig.checking.size(), 0);
    // Without a feed no repeated check is scheduled either.
    QCOMPARE(rig.clock.pendingDelays(), QList<int>());
}

void TestAppUpdater::unansweredCheckEndsAtTheLimit()
{
    Rig rig;
    rig.feedUrl = rig.server.url(QStringLiteral("/silent.xml"));
    await(rig.updater.checkNow());
    // The request travels over a real socket, so the test waits until it has arrived before moving
    // the clock; the check is then certainly under way.
    QVERIFY(waitUntil([&] { return rig.server.totalRequests() == 1; }));
    QVERIFY(rig.updater.isChecking());
    // The limit is 60 seconds: at 59 the check is still open, at 60 it fails. No wait is needed
    // after the second step, because the manual clock runs the due timer within advance().
    rig.clock.advance(59s);
    QCOMPARE(rig.answers(), 0);
    rig.clock.advance(1s);
    QCOMPARE(rig.failed.size(), 1);
    QCOMPARE(rig.failed[0][0].toString(), QStringLiteral("the update feed did not answer in time"));
    QVERIFY(!rig.updater.isChecking());
}

void TestAppUpdater::serverErrorIsAnError()
{
    Rig rig;
    // The page is set on purpose: a path the server does not know would get no answer at all and
    // would test the time limit instead.
    rig.server.setPage(QStringLiteral("/appcast.xml"), {404, "application/xml", "gone"});
    rig.feedUrl = rig.server.url(QStringLiteral("/appcast.xml"));
    await(rig.updater.checkNow());
    QVERIFY(waitUntil([&] { return rig.answers() == 1; }));
    QCOMPARE(rig.failed.size(), 1);
}

void TestAppUpdater::oversizedFeedIsRefused()
{
    Rig rig(256);
    // The 400 spaces alone exceed the limit of 256 bytes. Apart from its size the feed is well
    // formed and offers a newer version, so only the limit can turn it down.
    rig.server.setPage(QStringLiteral("/appcast.xml"),
                       {200, "application/xml", appcast(item("1.3.0") + QByteArray(400, ' '))});
    rig.feedUrl = rig.server.url(QStringLiteral("/appcast.xml"));
    await(rig.updater.checkNow());
    QVERIFY(waitUntil([&] { return rig.answers() == 1; }));
    QCOMPARE(rig.failed.size(), 1);
    QCOMPARE(rig.failed[0][0].toString(), QStringLiteral("the update feed is larger than 256 bytes"));
}

void TestAppUpdater::newerCheckDropsTheRunningOne()
{
    Rig rig;
    rig.server.setPage(QStringLiteral("/answered.xml"), {200, "application/xml", appcast(item("1.3.0"))});
    rig.feedUrl = rig.server.url(QStringLiteral("/silent.xml"));
    await(rig.updater.checkNow());
    // Makes sure that the first check is really waiting for its answer when the second one starts.
    QVERIFY(waitUntil([&] { return rig.server.totalRequests() == 1; }));
    rig.feedUrl = rig.server.url(QStringLiteral("/answered.xml"));
    await(rig.updater.checkNow());
    // The dropped check ends silently. If it reported an error of its own, the sum could reach 1
    // without the update that is expected next.
    QVERIFY(waitUntil([&] { return rig.answers() == 1; }));
    QCOMPARE(rig.available.size(), 1);
    // The dropped check's limit went with it.
    rig.clock.advance(120s);
    QCOMPARE(rig.answers(), 1);
}

// The feed is a build setting; the environment overrides it, and an empty override turns the
// checks off.
void TestAppUpdater::feedSettingAndItsOverride_data()
{
    // Separate from the value, because a variable that is not set and one that is set but empty
    // mean different things here.
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("feed");
    QTest::newRow("not set: the build's latest-release feed") << false << ""
                                                              << "build";
    QTest::newRow("set: that feed") << true << "http://127.0.0.1:9/appcast.xml"
                                    << "http://127.0.0.1:9/appcast.xml";
    QTest::newRow("set empty: no feed") << true << ""
                                        << "";
}

void TestAppUpdater::feedSettingAndItsOverride()
{
    QFETCH(bool, set);
    QFETCH(QString, value);
    QFETCH(QString, feed);
    // qgetenv gives an empty result both for an unset and for an empty variable, so whether it was
    // set is kept as well; otherwise the original state could not be restored.
    const QByteArray before = qgetenv("VARNEL_UPDATE_FEED");
    const bool wasSet = qEnvironmentVariableIsSet("VARNEL_UPDATE_FEED");
    if (set)
        qputenv("VARNEL_UPDATE_FEED", value.toUtf8());
    else
        qunsetenv("VARNEL_UPDATE_FEED");
    // Read while the override is in place. The environment is put back before anything is
    // compared, because a failed comparison returns from the test and would leave the override to
    // whatever runs next.
    const QString configured = AppcastUpdater::configuredFeedUrl();
    if (wasSet)
        qputenv("VARNEL_UPDATE_FEED", before);
    else
        qunsetenv("VARNEL_UPDATE_FEED");
    // The exact address depends on the build, so this row checks only its form: https and a path
    // that ends in /appcast.xml.
    if (feed == u"build") {
        const QUrl url(configured);
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QVERIFY2(url.path().endsWith(u"/appcast.xml"), qPrintable(configured));
    } else {
        QCOMPARE(configured, feed);
    }
}

// A QCoreApplication is enough: sockets, signals and awaits need an event loop but no display.
QTEST_GUILESS_MAIN(TestAppUpdater)
#include "test_app_updater.moc"
