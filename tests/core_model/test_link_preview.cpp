// The link preview service against pages served on loopback: what each page yields, the
// fallback for pages that cannot be read, the 512 KiB cut, declared charsets, one request per
// URL in flight, two fetches at a time, the 8 s limit and the 40 ms pacing on a manual clock,
// the store's 7-day cache, and internal or non-web addresses refused by default.

#include "support/test_paths.h"
#include "varnel/core/media/link_preview_parser.h"
#include "varnel/core/media/link_preview_service.h"
#include "varnel/store/chat_database.h"

#include "support/loopback_http_server.h"
#include "support/manual_clock.h"
#include "support/wait.h"

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace {

// A file that cannot be opened ends the whole run. An empty result would be served as an empty
// page, and the failure would then look like a parser fault.
QByteArray fixture(const QString &name)
{
    QFile file(varnel::test::testDataPath(u"/link_preview/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// The fixtures are read as UTF-8 and turned into the bytes of the named charset here, so the
// expected texts in the rows can stay readable.
QByteArray encoded(const QByteArray &utf8, const char *charset)
{
    QStringEncoder encoder(charset);
    return encoder.encode(QString::fromUtf8(utf8));
}

// The preview as one comparable line.
QString describe(const LinkPreviewData &preview)
{
    return QStringList{preview.title, preview.description, preview.site, preview.imageUrl.value_or(QStringLiteral("-"))}
        .join(QStringLiteral(" | "));
}

// Holds the result of a fetch started without waiting for it.
struct Pending {
    // Stays empty until the fetch completes, so the tests poll it to learn whether a fetch is
    // still running.
    std::optional<LinkPreviewData> result;
    bool failed = false;
};

// Takes the task by value, so the coroutine itself keeps the fetch alive while it waits. The
// result goes through a raw pointer: the Pending must stay at its address until the coroutine
// ends. An exception is caught here and leaves the result empty.
QCoro::Task<> collect(QCoro::Task<LinkPreviewData> task, Pending *into)
{
    try {
        into->result = co_await std::move(task);
    } catch (...) {
        into->failed = true;
    }
}

} // namespace

// QtTest calls the private slots on one object, and a slot with a _data partner runs once per row.
// The clock and the two vectors therefore carry over from test to test: time moves forward through
// the run and is not reset, so the tests advance it by steps and do not rely on an absolute time.
class TestLinkPreview : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void page_data();
    void page();
    void firstLinkOfText_data();
    void firstLinkOfText();
    void redirects_data();
    void redirects();
    void refusedByDefault_data();
    void refusedByDefault();
    void internalAddresses_data();
    void internalAddresses();
    void oneRequestPerUrlInFlight();
    void twoFetchesAtATime();
    void slowPageTimesOut();
    void storeKeepsPreviewsSevenDays();
    void archiveLinksArePaced();

private:
    // The second field lets the service fetch from internal addresses. Without it the loopback
    // server used here would be refused, which is what refusedByDefault() checks by leaving it
    // out.
    LinkPreviewOptions testOptions() { return LinkPreviewOptions{&clock_, true}; }
    Pending *start(LinkPreviewService &service, const QString &url);

    ManualClock clock_;
    // Held by unique_ptr because start() hands out plain pointers: the vector may move its
    // elements as it grows, but the Pending objects stay where they are.
    std::vector<std::unique_ptr<Pending>> pending_;
    // Keeps the task handles of started fetches. It is declared after pending_ and so destroyed
    // before it, which drops the tasks ahead of the objects they write to.
    std::vector<QCoro::Task<>> running_;
};

// Starts a fetch and returns at once. The caller has to run the event loop, through waitUntil()
// for example, before the result can appear. The Pending is stored first because collect() needs
// its final address.
Pending *TestLinkPreview::start(LinkPreviewService &service, const QString &url)
{
    pending_.push_back(std::make_unique<Pending>());
    running_.push_back(collect(service.fetch(url), pending_.back().get()));
    return pending_.back().get();
}

void TestLinkPreview::page_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("expected"); // title | description | site | image; HOST and URL stand in

    const QByteArray html = "text/html";
    QTest::newRow("open graph wins over twitter and title")
        << "/og" << fixture("open_graph.html") << 200 << html
        << "Lighthouse keepers of the north | Stories from the coast | Coastal Weekly | "
           "https://cdn.example.org/keeper.jpg";
    QTest::newRow("twitter card tags, any case, unquoted values")
        << "/news/release" << fixture("twitter_card.html") << 200 << html
        << "Release 2.0 is out | Faster sync, fewer clicks | HOST | http://HOST/media/release.png";
    QTest::newRow("title element only, trimmed and entity-decoded")
        << "/plain" << fixture("title_only.html") << 200 << html << "Fish & Chips 'n' more | A plain page | HOST | -";
    QTest::newRow("relative og:image resolved; content before property; entities decoded once in order")
        << "/articles/today/tides.html" << fixture("relative_image.html") << 200 << html
        << "Tide tables | Times for <every> harbour | HOST | http://HOST/articles/img/tides.png?size=large";
    QTest::newRow("script image dropped")
        << "/script" << fixture("script_image.html") << 200 << html << "Nothing to load |  | HOST | -";
    // The body is the full Open Graph page of the first row. Expecting the URL as title shows that
    // the status decides, however good the markup is.
    QTest::newRow("404 gives the fallback")
        << "/gone" << fixture("open_graph.html") << 404 << html << "URL |  | HOST | -";
    QTest::newRow("500 gives the fallback")
        << "/broken" << fixture("open_graph.html") << 500 << html << "URL |  | HOST | -";
    QTest::newRow("empty page: the URL as title") << "/empty" << QByteArray() << 200 << html << "URL |  | HOST | -";

    // 2 MB whose description stands after the first 512 KiB: it is never read.
    QByteArray big = "<html><head><meta property=\"og:title\" content=\"Big page\">\n<!-- ";
    // 600 KiB is 614,400 bytes, more than the 524,288 of the cut. The title therefore lies before
    // the cut and the description after it, and a parser that read on would find the description
    // and fail the row.
    big += QByteArray(600 * 1024, 'x');
    big += " --><meta property=\"og:description\" content=\"beyond the cut\"></head>";
    // Spaces fill the page up to exactly 2,097,152 bytes, whatever the markup before took.
    big += QByteArray(2 * 1024 * 1024 - big.size(), ' ');
    QTest::newRow("2 MB page read only up to 512 KiB") << "/big" << big << 200 << html << "Big page |  | HOST | -";

    // The header says plain text/html, so the charset can come from the page's own declaration
    // alone. The next row is the reverse: its charset stands in the header, in quotes.
    QTest::newRow("meta-declared windows-1251") << "/ru" << encoded(fixture("cyrillic.html"), "windows-1251") << 200
                                                << html << "Привет, мир | Сховати все | HOST | -";
    QTest::newRow("charset from the Content-Type header")
        << "/koi" << encoded(fixture("undeclared_cyrillic.html"), "KOI8-R") << 200
        << QByteArray("text/html; charset=\"KOI8-R\"") << "Скрыть все |  | HOST | -";
    // A lone E9 byte is not valid UTF-8 and becomes U+FFFD, while the pairs C3 A9 decode to é. One
    // bad byte must not spoil the rest of the title.
    QTest::newRow("undeclared: UTF-8, malformed bytes replaced")
        << "/bad-utf8" << QByteArray("<title>caf\xe9 \xc3\xa9t\xc3\xa9</title>") << 200 << html
        << "caf\uFFFD été |  | HOST | -";
}

// Runs one page through the service and checks the preview, the request count and the memory
// cache. The same checks apply to fallbacks, so a page that cannot be read is not requested again
// either.
void TestLinkPreview::page()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, expected);

    LoopbackHttpServer server;
    server.setPage(path, {status, contentType, body});
    LinkPreviewService service(testOptions());
    const QString url = server.url(path);
    const LinkPreviewData preview = await(service.fetch(url));

    const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
    expected.replace(QStringLiteral("URL"), url);
    expected.replace(QStringLiteral("http://HOST"), QStringLiteral("http://") + host);
    expected.replace(QStringLiteral("HOST"), QStringLiteral("127.0.0.1"));
    QCOMPARE(describe(preview), expected);
    QCOMPARE(preview.url, url);
    QCOMPARE(server.requests(path), 1);
    QCOMPARE(server.lastUserAgent(), QByteArray("Varnel/1.0 LinkPreview"));
    // Cached in memory, fallbacks too: no second request.
    QCOMPARE(service.cached(url), std::optional<LinkPreviewData>(preview));
    QCOMPARE(await(service.fetch(url)), preview);
    QCOMPARE(server.requests(path), 1);
}

void TestLinkPreview::firstLinkOfText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("url");
    QTest::newRow("inside a sentence, trailing dot dropped") << "see https://example.org/a?b=1. thanks"
                                                             << "https://example.org/a?b=1";
    QTest::newRow("first of two") << "http://one.example/ and https://two.example/"
                                  << "http://one.example/";
    QTest::newRow("stops at <") << "https://example.org/x<br>"
                                << "https://example.org/x";
    QTest::newRow("closing parenthesis dropped") << "(https://example.org/page)"
                                                 << "https://example.org/page";
    // An empty string is how firstUrlInText() reports that it found no link.
    QTest::newRow("no scheme, no link") << "www.example.org"
                                        << "";
    QTest::newRow("scheme alone") << "https:// nothing"
                                  << "";
}

void TestLinkPreview::firstLinkOfText()
{
    QFETCH(QString, text);
    QFETCH(QString, url);
    QCOMPARE(firstUrlInText(text), url);
}

void TestLinkPreview::redirects_data()
{
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QString>("title"); // URL: the fallback
    QTest::newRow("followed to a web page") << QByteArray("/og") << "Lighthouse keepers of the north";
    QTest::newRow("to a file URL: refused") << QByteArray("file:///etc/hostname") << "URL";
    QTest::newRow("to an ftp URL: refused") << QByteArray("ftp://127.0.0.1/og") << "URL";
}

void TestLinkPreview::redirects()
{
    QFETCH(QByteArray, location);
    QFETCH(QString, title);
    LoopbackHttpServer server;
    // The target exists on the same server, so the first row succeeds by following the redirect,
    // and the refused rows fail because of their scheme.
    server.setPage(QStringLiteral("/og"), {200, "text/html", fixture("open_graph.html")});
    server.setPage(QStringLiteral("/moved"), {302, "text/html", QByteArray(), false, location});
    LinkPreviewService service(testOptions());
    const QString url = server.url(QStringLiteral("/moved"));
    // The fallback title is the address first asked for, /moved, and not the target of the
    // redirect. Rows that name a real title contain no URL and pass through unchanged.
    title.replace(QStringLiteral("URL"), url);
    QCOMPARE(await(service.fetch(url)).title, title);
}

void TestLinkPreview::refusedByDefault_data()
{
    QTest::addColumn<QString>("url"); // PORT stands for the fixture server's port
    QTest::newRow("loopback address") << "http://127.0.0.1:PORT/og";
    QTest::newRow("loopback by name") << "http://localhost:PORT/og";
    QTest::newRow("IPv6 loopback") << "http://[::1]:PORT/og";
    QTest::newRow("IPv4-mapped loopback") << "http://[::ffff:127.0.0.1]:PORT/og";
    QTest::newRow("private network") << "http://192.168.1.10:PORT/og";
    // Has no PORT, so the replacement leaves it as it is. The check for this row rests on the
    // fallback, since such a request would not reach the fixture server.
    QTest::newRow("link-local metadata address") << "http://169.254.169.254/latest/meta-data/";
    QTest::newRow("file URL") << "file:///etc/passwd";
    QTest::newRow("ftp URL") << "ftp://127.0.0.1:PORT/og";
}

void TestLinkPreview::refusedByDefault()
{
    QFETCH(QString, url);
    LoopbackHttpServer server;
    // The page is really there, so a request that slipped through would be counted and would yield
    // a real title instead of the fallback.
    server.setPage(QStringLiteral("/og"), {200, "text/html", fixture("open_graph.html")});
    url.replace(QStringLiteral("PORT"), QString::number(server.port()));

    // The one place where the options leave out the second field, so the service runs with its
    // default refusal of internal addresses.
    LinkPreviewService service(LinkPreviewOptions{&clock_});
    const LinkPreviewData preview = await(service.fetch(url));
    QCOMPARE(preview, fallbackPreview(url));
    // The count comes after settling, so that a request sent late would still show up.
    QVERIFY(settle());
    QCOMPARE(server.totalRequests(), 0);
}

void TestLinkPreview::internalAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("internal");
    QTest::newRow("public IPv4") << "93.184.216.34" << false;
    QTest::newRow("loopback IPv4") << "127.0.0.1" << true;
    QTest::newRow("carrier-grade NAT") << "100.64.0.1" << true;
    QTest::newRow("public IPv6") << "2606:4700::1111" << false;
    QTest::newRow("IPv6 loopback") << "::1" << true;
    QTest::newRow("unique local") << "fd00::1" << true;
    QTest::newRow("mapped loopback") << "::ffff:127.0.0.1" << true;
    QTest::newRow("mapped public") << "::ffff:8.8.8.8" << false;
    QTest::newRow("compatible loopback") << "::127.0.0.1" << true;
    QTest::newRow("compatible private") << "::10.1.2.3" << true;
    QTest::newRow("compatible public") << "::8.8.8.8" << false;
    QTest::newRow("SIIT loopback") << "::ffff:0:7f00:1" << true;
    QTest::newRow("SIIT public") << "::ffff:0:808:808" << false;
    QTest::newRow("NAT64 loopback") << "64:ff9b::7f00:1" << true;
    QTest::newRow("NAT64 link-local metadata") << "64:ff9b::a9fe:a9fe" << true;
    QTest::newRow("NAT64 public") << "64:ff9b::808:808" << false;
    QTest::newRow("local NAT64 private") << "64:ff9b:1::c0a8:101" << true;
    QTest::newRow("local NAT64 public") << "64:ff9b:1::808:808" << false;
    // Here the IPv4 bits follow the prefix directly instead of standing at the end. The group
    // after 64:ff9b:1 is 7f00, so the inner address begins with 127.0 and is loopback.
    QTest::newRow("local NAT64 in another layout") << "64:ff9b:1:7f00:1::" << true;
    // 6to4 puts the IPv4 address right after 2002, in the second and third groups; the last group
    // plays no part in the answer.
    QTest::newRow("6to4 loopback") << "2002:7f00:1::1" << true;
    QTest::newRow("6to4 private") << "2002:c0a8:101::1" << true;
    QTest::newRow("6to4 public") << "2002:808:808::1" << false;
    // Teredo keeps its client's address inverted: 80ff:fffe is 127.0.0.1, f7f7:f7f7 is 8.8.8.8.
    QTest::newRow("Teredo loopback client") << "2001:0:4136:e378:8000:63bf:80ff:fffe" << true;
    // Flipping the bits of f7f7 gives 0808, so the two last groups hold 8.8.8.8. Read without
    // flipping they would be 247.247.247.247.
    QTest::newRow("Teredo public client") << "2001:0:4136:e378:8000:63bf:f7f7:f7f7" << false;
}

void TestLinkPreview::internalAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, internal);
    const QHostAddress parsed(address);
    // QHostAddress is null for text it cannot parse. This stops a mistyped row from testing a null
    // address instead of the one it names.
    QVERIFY(!parsed.isNull());
    QCOMPARE(LinkPreviewService::isInternalAddress(parsed), internal);
}

void TestLinkPreview::oneRequestPerUrlInFlight()
{
    LoopbackHttpServer server;
    // Holding the answer keeps the first fetch in flight for as long as the test needs, so the
    // second one is sure to meet it.
    server.setPage(QStringLiteral("/slow"), {200, "text/html", fixture("open_graph.html"), true});
    LinkPreviewService service(testOptions());
    const QString url = server.url(QStringLiteral("/slow"));

    Pending *first = start(service, url);
    Pending *second = start(service, url);
    // Both fetches were started before the loop ran. Once the request is at the server and still
    // unanswered, the in-flight state can be checked without a race.
    QVERIFY(waitUntil([&] { return server.requests(QStringLiteral("/slow")) == 1; }));
    QVERIFY(service.isInFlight(url));
    server.release(QStringLiteral("/slow"));
    QVERIFY(waitUntil([&] { return first->result && second->result; }));
    QCOMPARE(*first->result, *second->result);
    QCOMPARE(first->result->title, QStringLiteral("Lighthouse keepers of the north"));
    QCOMPARE(server.requests(QStringLiteral("/slow")), 1);
    QVERIFY(!service.isInFlight(url));
}

void TestLinkPreview::twoFetchesAtATime()
{
    LoopbackHttpServer server;
    // With all three pages held, no fetch can finish early and free a slot before the limit has
    // been checked.
    for (const char *path : {"/a", "/b", "/c"})
        server.setPage(QString::fromLatin1(path), {200, "text/html", fixture("title_only.html"), true});
    LinkPreviewService service(testOptions());

    Pending *a = start(service, server.url(QStringLiteral("/a")));
    Pending *b = start(service, server.url(QStringLiteral("/b")));
    Pending *c = start(service, server.url(QStringLiteral("/c")));
    QVERIFY(
        waitUntil([&] { return server.requests(QStringLiteral("/a")) + server.requests(QStringLiteral("/b")) == 2; }));
    // A third request might arrive a little later than the first two, so the zero for /c is
    // checked only after settling.
    QVERIFY(settle());
    QCOMPARE(service.runningFetches(), 2);
    QCOMPARE(server.requests(QStringLiteral("/c")), 0);

    // The second fetch is released and not the first, which shows that a slot is freed by
    // whichever fetch ends.
    server.release(QStringLiteral("/b"));
    QVERIFY(waitUntil([&] { return b->result.has_value(); }));
    // b's slot goes to c.
    server.release(QStringLiteral("/c"));
    QVERIFY(waitUntil([&] { return c->result.has_value(); }));
    QCOMPARE(server.requests(QStringLiteral("/c")), 1);
    // The page /a is still held, so c got through on the slot of b while a kept its own.
    QVERIFY(!a->result);
    server.release(QStringLiteral("/a"));
    QVERIFY(waitUntil([&] { return a->result.has_value(); }));
    QCOMPARE(service.runningFetches(), 0);
}

void TestLinkPreview::slowPageTimesOut()
{
    LoopbackHttpServer server;
    server.setPage(QStringLiteral("/never"), {200, "text/html", fixture("open_graph.html"), true});
    LinkPreviewService service(testOptions());
    const QString url = server.url(QStringLiteral("/never"));
    Pending *fetch = start(service, url);
    // The clock moves only once the request has arrived, so the fetch is under way and its time
    // limit can be measured from there.
    QVERIFY(waitUntil([&] { return server.requests(QStringLiteral("/never")) == 1; }));

    // 7999 ms is one short of the limit of 8000. The fetch must still be open here, and the single
    // millisecond below must end it.
    clock_.advance(std::chrono::milliseconds(7999));
    QVERIFY(settle());
    QVERIFY(!fetch->result);
    clock_.advance(std::chrono::milliseconds(1));
    QVERIFY(waitUntil([&] { return fetch->result.has_value(); }));
    QCOMPARE(*fetch->result, fallbackPreview(url));
    // The fallback is what the cards show from now on.
    QCOMPARE(service.cached(url), std::optional<LinkPreviewData>(fallbackPreview(url)));
}

void TestLinkPreview::storeKeepsPreviewsSevenDays()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ChatDatabaseOptions storeOptions;
    // The store and the service share one clock, so advancing it ages the stored previews as well
    // as the service's view of them.
    storeOptions.clock = &clock_;
    auto database = await(ChatDatabase::open(dir.path(), QStringLiteral("varnel_v2_previews"), storeOptions));

    LoopbackHttpServer server;
    server.setPage(QStringLiteral("/og"), {200, "text/html", fixture("open_graph.html")});
    server.setPage(QStringLiteral("/gone"), {404, "text/html", QByteArray()});
    const QString page = server.url(QStringLiteral("/og"));
    const QString gone = server.url(QStringLiteral("/gone"));
    {
        // The block ends the first service, as closing the program would. What the second one
        // knows can then come from the database alone.
        LinkPreviewService service(testOptions());
        service.attachDatabase(database.get());
        await(service.fetch(page));
        await(service.fetch(gone));
        // Detaching empties the memory.
        service.attachDatabase(nullptr);
        QCOMPARE(service.cached(page), std::nullopt);
    }
    QCOMPARE(server.requests(QStringLiteral("/og")), 1);

    // The next session: warmed from the store, fallbacks included, nothing fetched again.
    LinkPreviewService service(testOptions());
    service.attachDatabase(database.get());
    // Attaching returns before the stored previews are in memory, so the test waits for both.
    QVERIFY(waitUntil([&] { return service.cached(page) && service.cached(gone); }));
    QCOMPARE(service.cached(page)->title, QStringLiteral("Lighthouse keepers of the north"));
    QCOMPARE(*service.cached(gone), fallbackPreview(gone));

    // Seven days on, the stored ones are stale: a new attach warms nothing and fetches again.
    clock_.advance(std::chrono::milliseconds(kLinkPreviewTtlMs + 1));
    // Attaching the same database again drops what memory held: the check below finds nothing for
    // a page that was cached a moment ago.
    service.attachDatabase(database.get());
    QVERIFY(settle());
    QCOMPARE(service.cached(page), std::nullopt);
    QCOMPARE(await(service.fetch(page)).title, QStringLiteral("Lighthouse keepers of the north"));
    QCOMPARE(server.requests(QStringLiteral("/og")), 2);
    // Still one: attaching fetches nothing by itself, and only /og was asked for after the
    // previews went stale.
    QCOMPARE(server.requests(QStringLiteral("/gone")), 1);

    // The service holds a plain pointer to the database, so it is detached before the database
    // closes.
    service.attachDatabase(nullptr);
    await(database->close());
}

void TestLinkPreview::archiveLinksArePaced()
{
    LoopbackHttpServer server;
    for (const char *path : {"/1", "/2", "/3"})
        server.setPage(QString::fromLatin1(path), {200, "text/html", fixture("title_only.html")});
    LinkPreviewService service(testOptions());
    const auto link = [&](const char *path) { return server.url(QString::fromLatin1(path)); };

    // With true the link joins the paced queue; the last part of the test passes false for a live
    // message.
    service.prefetchFromText(QStringLiteral("from the archive: ") + link("/1"), true);
    service.prefetchFromText(link("/2") + QStringLiteral(" later"), true);
    service.prefetchFromText(QStringLiteral("again ") + link("/1"), true); // queued twice, fetched once
    service.prefetchFromText(link("/3"), true);
    // The pause after each fetch is a 40 ms timer on the clock.
    const auto pausing = [&] { return clock_.pendingDelays() == QList<int>{40}; };
    QVERIFY(waitUntil([&] { return service.cached(link("/1")).has_value(); }));
    // The whole list is compared, so the 40 ms pause must be the sole timer left. This also shows
    // that the time limit of the finished fetch is gone.
    QVERIFY(waitUntil(pausing));
    QCOMPARE(server.requests(QStringLiteral("/2")), 0);

    // 39 ms must not start /2 and the one after it must, which pins the pause to exactly 40 ms.
    clock_.advance(std::chrono::milliseconds(39));
    QVERIFY(settle());
    QCOMPARE(server.requests(QStringLiteral("/2")), 0);
    clock_.advance(std::chrono::milliseconds(1));
    QVERIFY(waitUntil([&] { return service.cached(link("/2")).has_value(); }));
    QVERIFY(waitUntil(pausing));
    // The duplicate of /1 is skipped: /3 follows 40 ms after /2.
    clock_.advance(std::chrono::milliseconds(40));
    QVERIFY(waitUntil([&] { return service.cached(link("/3")).has_value(); }));
    QCOMPARE(server.requests(QStringLiteral("/1")), 1);
    // Four links were queued and three requests made, one for each different page.
    QCOMPARE(server.totalRequests(), 3);

    // A live message fetches at once, without the queue.
    server.setPage(QStringLiteral("/live"), {200, "text/html", fixture("title_only.html")});
    // The clock is not advanced from here on, so a preview that arrives did not wait for a pause.
    service.prefetchFromText(link("/live"), false);
    QVERIFY(waitUntil([&] { return service.cached(link("/live")).has_value(); }));
}

// The service needs an event loop but no window, so the test runs on a core application without a
// display. The moc file is included below because the class with Q_OBJECT is declared in this
// source file.
QTEST_GUILESS_MAIN(TestLinkPreview)
#include "test_link_preview.moc"
