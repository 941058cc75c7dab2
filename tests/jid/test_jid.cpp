/*
 * Checks how an address text is split, prepared, compared, hashed and refused, first in process
 * through JabberID and at the end through the sorvo-tool program. Most cases sit in one table
 * whose rows carry either the expected parts or the expected error, and one test body picks its
 * branch by whether the error is empty. The parser keeps a per-thread memo of recent addresses, so
 * tests repeat texts, parse on a second thread and cycle through a thousand addresses to reach
 * both remembered and fresh results. Error texts are compared whole, which also shows at which
 * stage a text was refused.
 */
#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/jid/jabber_id.h"
#include "support/test_paths.h"

#include <QProcess>
#include <QSet>
#include <QTest>
#include <thread>
#include <unordered_set>

using namespace sorvo;

namespace {

// The length is found by scanning to the first zero unit, so a literal holding U+0000 would be cut
// there. The returned string owns a copy of the units.
QString u16(const char16_t *text)
{
    return QStringView(text).toString();
}

// The result has unit.size() * times UTF-16 units, not times characters: 511 copies of kBoldA make
// 1022 units.
QString repeat(const QString &unit, int times)
{
    return unit.repeated(times);
}

// U+10400 DESERET CAPITAL LONG I: outside the BMP (two code units), case-folds to U+10428.
const QString kDeseretCapital = QString::fromUcs4(U"\U00010400");
// Also two code units, so folding the capital form leaves the length of a node unchanged.
const QString kDeseretSmall = QString::fromUcs4(U"\U00010428");
// U+1D400 MATHEMATICAL BOLD CAPITAL A: two code units, NFKC gives "A".
const QString kBoldA = QString::fromUcs4(U"\U0001D400");

} // namespace

// Qt Test pairs a slot with the slot of the same name ending in _data and runs it once for each
// row added there.
class TestJid : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void manyAddressesStayRight();
    void equalityFollowsPreparedParts();
    void bareDropsOnlyTheResource();
    void withoutPartsIsEmptyAndThrowsNothing();
    void tryParseReportsTextForm();
    void longInputIsRejectedQuickly_data();
    void longInputIsRejectedQuickly();
    void tool_data();
    void tool();
};

// Rows are streamed in column order, so a new column must be added to both lambdas below as well
// as to the list here.
void TestJid::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("resource");
    QTest::addColumn<QString>("bare");
    QTest::addColumn<QString>("full");
    QTest::addColumn<QString>("error"); // message of the JabberIDException, empty when the text parses

    // Leaves the error column empty, which is what sends parse() down its success branch.
    auto ok = [](const char *name, const QString &text, const QString &node, const QString &domain,
                 const QString &resource, const QString &bare, const QString &full) {
        QTest::newRow(name) << text << node << domain << resource << bare << full << QString();
    };
    // The five part columns are filled with null strings just to complete the row; parse() returns
    // before fetching them.
    auto bad = [](const char *name, const QString &text, const QString &error) {
        QTest::newRow(name) << text << QString() << QString() << QString() << QString() << QString() << error;
    };
    // Message of the grammar stage. A row expecting another message has passed the grammar and
    // failed in a later step.
    const QString unparsable = "JID could not be parsed";

    // Shapes of the address.
    ok("node, domain, resource", "u@host/desk", "u", "host", "desk", "u@host", "u@host/desk");
    ok("domain alone", "host", "", "host", "", "host", "host");
    ok("domain and resource", "host/r", "", "host", "r", "host", "host/r");
    ok("node folded, domain case kept", "User@Host", "user", "Host", "", "user@Host", "user@Host");
    ok("resource case and blanks kept", "u@h/My Desk", "u", "h", "My Desk", "u@h", "u@h/My Desk");
    // The first slash ends the domain, so a later slash or at sign is plain resource text. Without
    // a slash before it, a second at sign is refused, as in "a@b@c" below.
    ok("resource holds slash and at", "u@d/a/b@c", "u", "d", "a/b@c", "u@d", "u@d/a/b@c");
    ok("backslash allowed in node", "a\\b@h", "a\\b", "h", "", "a\\b@h", "a\\b@h");
    // One unit becomes two here: U+00DF turns into "ss". Preparation can therefore lengthen a
    // node, which the length rows below rely on.
    ok("nodeprep expands sharp s", u16(u"Stra\u00DFe@h"), "strasse", "h", "", "strasse@h", "strasse@h");
    bad("two at signs", "a@b@c", unparsable);
    bad("empty node", "@host", unparsable);
    bad("empty resource", "u@host/", unparsable);
    bad("empty domain", "u@", unparsable);
    bad("empty domain before resource", "u@/r", unparsable);
    bad("empty text", "", unparsable);
    // Line terminators are refused by the grammar itself, while U+0007 further down gets past it
    // and fails in resource preparation.
    bad("line feed in resource", "u@h/a\nb", unparsable);
    bad("carriage return in resource", "u@h/a\rb", unparsable);
    bad("line separator in resource", u16(u"u@h/a\u2028b"), unparsable);
    bad("colon in node", "a:b@h", unparsable);
    bad("double quote in node", "a\"b@h", unparsable);
    bad("angle bracket in node", "a<b@h", unparsable);

    // Lengths are UTF-16 code units, checked by the grammar before and by each part after preparation.
    const QString n1023 = repeat("n", 1023);
    ok("node of 1023 units", n1023 + "@h", n1023, "h", "", n1023 + "@h", n1023 + "@h");
    bad("node of 1024 units", repeat("n", 1024) + "@h", unparsable);
    const QString d1023 = repeat("d", 1023);
    ok("domain of 1023 units", d1023, "", d1023, "", d1023, d1023);
    bad("domain of 1024 units", repeat("d", 1024), unparsable);
    const QString r1023 = repeat("r", 1023);
    ok("resource of 1023 units", "h/" + r1023, "", "h", r1023, "h", "h/" + r1023);
    bad("resource of 1024 units", "h/" + repeat("r", 1024), unparsable);
    // The limit applies to each part on its own: the whole text is 1023 + 1 + 1023 + 1 + 1023 =
    // 3071 units.
    ok("all three parts at their longest", n1023 + "@" + d1023 + "/" + r1023, n1023, d1023, r1023, n1023 + "@" + d1023,
       n1023 + "@" + d1023 + "/" + r1023);
    // 511 pairs plus one letter give 511 * 2 + 1 = 1023 units, the longest node accepted.
    const QString folded = repeat(kDeseretSmall, 511) + "a";
    ok("supplementary characters count twice: 1023 units", repeat(kDeseretCapital, 511) + "a@h", folded, "h", "",
       folded + "@h", folded + "@h");
    // 512 * 2 = 1024 units, one too many although there are just 512 characters.
    bad("supplementary characters count twice: 1024 units", repeat(kDeseretCapital, 512) + "@h", unparsable);
    // 1023 units go in and 512 come out, since each pair becomes a single "A".
    ok("resource of 1023 units shrinks under NFKC", "h/" + repeat(kBoldA, 511) + "x", "", "h", repeat("A", 511) + "x",
       "h", "h/" + repeat("A", 511) + "x");
    // Would shrink to 512 units, but the grammar counts the raw text first and sees 1024.
    bad("resource of 512 supplementary characters", "h/" + repeat(kBoldA, 512), unparsable);
    // The raw node has 1023 units and passes the grammar; doubled to 2046 by "ss" it fails the
    // second length check, hence the different message.
    bad("node growing past 1023 under nodeprep", repeat(u16(u"\u00DF"), 1023) + "@h",
        "Localpart must be less than 1024 bytes");
    // The ligature U+FB03 becomes the three letters "ffi", so 1023 units grow to 3069.
    bad("resource growing past 1023 under resourceprep", "h/" + repeat(u16(u"\uFB03"), 1023),
        "Resource must be less than 1024 bytes");

    // String preparation.
    bad("blank in node", "a b@host", "Nodeprep failed");
    // Stringprep is tied to Unicode 3.2, where U+0221 is not assigned, although later Unicode
    // versions define it.
    bad("unassigned code point in node", u16(u"a\u0221@host"), "Nodeprep failed");
    // The message is compared letter for letter, so its spelling here has to match the one the
    // library throws.
    bad("control character in resource", u16(u"u@h/a\u0007b"), "Resouceprep failed");
    bad("unassigned code point in resource", u16(u"u@h/a\u0221"), "Resouceprep failed");
    // The soft hyphen U+00AD is deleted by preparation. The grammar sees a node of one unit, so
    // the emptiness shows up afterwards and has its own message, unlike "@host" above.
    bad("node mapped to nothing", u16(u"\u00AD@host"), "Localpart must not be 0 bytes");
    bad("resource mapped to nothing", u16(u"host/\u00AD"), "Resource must not be 0 bytes");

    // Domain literals, dots, ports and dashes.
    ok("IPv4 literal", "127.0.0.1", "", "127.0.0.1", "", "127.0.0.1", "127.0.0.1");
    ok("bracketed IPv6 literal kept with brackets", "u@[::1]/r", "u", "[::1]", "r", "u@[::1]", "u@[::1]/r");
    ok("full IPv6 literal", "[2001:db8::8:800:200c:417a]", "", "[2001:db8::8:800:200c:417a]", "",
       "[2001:db8::8:800:200c:417a]", "[2001:db8::8:800:200c:417a]");
    // 256 does not fit an octet, so this is no IPv4 literal and goes through the ordinary label
    // checks, which digits pass.
    ok("out-of-range dotted quad is a plain name", "256.1.1.1", "", "256.1.1.1", "", "256.1.1.1", "256.1.1.1");
    ok("one trailing dot dropped", "a@b.c.", "a", "b.c", "", "a@b.c", "a@b.c");
    // Dropping one dot from "a.b.." leaves "a.b.", whose last label is empty; the message shows
    // the text after the drop.
    bad("second trailing dot kept and refused", "u@a.b..", "Domain containing too many dots: a.b.");
    bad("empty inner label", "a..b", "Domain containing too many dots: a..b");
    bad("leading dot", ".a", "Domain containing too many dots: .a");
    // The lone dot is the trailing dot that gets dropped, so nothing follows the colon in the
    // message.
    bad("domain of a lone dot", "u@.", "Domain containing too many dots: ");
    bad("port refused", "a.b:5222", "Domain containing a port: a.b:5222");
    bad("unbracketed IPv6 is a port", "::1", "Domain containing a port: ::1");
    bad("unclosed bracket", "[::1", "Domain containing a port: [::1");
    // Brackets alone do not make a literal. Content that is not an IPv6 address falls through to
    // the colon check.
    bad("bracketed garbage", "[x:y]", "Domain containing a port: [x:y]");
    bad("label starting with dash", "-a.b", "Domain starting or ending with -: -a.b");
    bad("label ending with dash", "a-.b", "Domain starting or ending with -: a-.b");
    // Labels are examined from the left: "-a" fails for its dash before the empty label after it
    // is reached.
    bad("first bad label decides", "-a..b", "Domain starting or ending with -: -a..b");
    ok("inner dash allowed", "a-b.c", "", "a-b.c", "", "a-b.c", "a-b.c");

    // Percent-decoding is the only internationalised-domain handling.
    ok("percent-encoded UTF-8 decoded", "caf%C3%A9.b", "", u16(u"caf\u00E9.b"), "", u16(u"caf\u00E9.b"),
       u16(u"caf\u00E9.b"));
    ok("raw non-ASCII domain kept", u16(u"caf\u00E9.b"), "", u16(u"caf\u00E9.b"), "", u16(u"caf\u00E9.b"),
       u16(u"caf\u00E9.b"));
    ok("plus kept, escaped dot decoded", "a+b%2Ex", "", "a+b.x", "", "a+b.x", "a+b.x");
    // The message quotes the domain as written, because no decoded form exists to show.
    bad("invalid UTF-8 shows undecoded domain", "%FF.b", "idna validation failed: %FF.b");
    // The trailing dot is gone from the message, so it is removed before decoding is tried.
    bad("undecoded domain without its trailing dot", "%FF.b.", "idna validation failed: %FF.b");
    // C0 AF is a two-byte spelling of "/", which strict UTF-8 forbids.
    bad("overlong UTF-8", "%C0%AF.b", "idna validation failed: %C0%AF.b");
    // ED A0 80 would decode to U+D800, half of a surrogate pair, which is not valid in UTF-8.
    bad("encoded surrogate", "%ED%A0%80.b", "idna validation failed: %ED%A0%80.b");
    bad("truncated UTF-8 sequence", "a%C3", "idna validation failed: a%C3");
    bad("truncated escape", "a%4", "idna validation failed: a%4");
    bad("escape without hex digits", "a%zz.b", "idna validation failed: a%zz.b");
    // A raw non-ASCII letter is accepted alone, as in the row further up, but not in a domain that
    // also holds an escape.
    bad("non-ASCII beside an escape", u16(u"\u00E9%41.b"), u16(u"idna validation failed: \u00E9%41.b"));
    // The port check sees the decoded text: "a%3A1" has become "a:1", which is also what the
    // message quotes.
    bad("escaped colon is still a port", "a%3A1", "Domain containing a port: a:1");
    bad("escaped dots still checked", "%2E%2Ea", "Domain containing too many dots: ..a");
    // Decoded, these would be written as another address: "a@b/c", "@x", "A".
    bad("escaped slash in the domain", "a@b%2Fc", "idna validation failed: b%2Fc");
    bad("escaped at sign in the domain", "%40x", "idna validation failed: %40x");
    // One decoding gives "%41", and parsing that again would give "A". The printed form would then
    // no longer lead back to the same address, a rule that parse() checks for accepted texts.
    bad("escaped percent sign in the domain", "%2541", "idna validation failed: %2541");

    // Order of checks: node, then domain, then resource.
    bad("node failure before domain failure", "a b@-x", "Nodeprep failed");
    bad("domain failure before resource failure", u16(u"u@-x/\u0007"), "Domain starting or ending with -: -x");
}

// Runs one row, either as a refusal or as a full comparison of the parts, the printed forms and
// the repeated parses.
void TestJid::parse()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    if (!error.isEmpty()) {
        // Twice: a failure is never remembered as anything else.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                JabberID jid(text);
                // Reached when no exception came. QFAIL records the failure and leaves the
                // function, so the loop does not go on.
                QFAIL(qPrintable("parsed as " + jid.full()));
            } catch (const JabberIDException &e) {
                QCOMPARE(e.message(), error);
                QCOMPARE(e.toString(), "Sorvo Exception: " + error);
            }
        }
        return;
    }
    QFETCH(QString, node);
    QFETCH(QString, domain);
    QFETCH(QString, resource);
    QFETCH(QString, bare);
    QFETCH(QString, full);
    const JabberID jid(text);
    QCOMPARE(jid.node(), node);
    QCOMPARE(jid.domain(), domain);
    QCOMPARE(jid.resource(), resource);
    QCOMPARE(jid.bare(), bare);
    QCOMPARE(jid.full(), full);
    QCOMPARE(jid.toString(), full);
    // The printed form parses back to the same address.
    QCOMPARE(JabberID(jid.full()), jid);
    // A text parsed again comes from the thread's memo of recent addresses; a new thread, whose
    // memo is empty, parses it afresh. All three agree part by part.
    const JabberID again(text);
    // Declared outside the thread so the result outlives it. join() comes before the first read,
    // which keeps the two threads from touching it at once. The text has already parsed above; an
    // exception escaping the thread would end the process.
    JabberID fresh;
    std::thread([&] { fresh = JabberID(text); }).join();
    for (const JabberID &other : {again, fresh}) {
        QCOMPARE(other.node(), node);
        QCOMPARE(other.domain(), domain);
        QCOMPARE(other.resource(), resource);
        QCOMPARE(other.bare(), bare);
        QCOMPARE(other.full(), full);
    }
}

// More distinct addresses than the memo holds, twice over: what falls out and comes back in
// is still parsed right.
void TestJid::manyAddressesStayRight()
{
    // The first round fills the memo and pushes entries out; the second asks again for addresses
    // that have since been displaced.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 1000; ++i) {
            const QString n = QString::number(i);
            const JabberID jid("User" + n + "@Host" + n + ".example/Desk " + n);
            QCOMPARE(jid.node(), "user" + n);
            QCOMPARE(jid.domain(), "Host" + n + ".example");
            QCOMPARE(jid.resource(), "Desk " + n);
            QCOMPARE(jid.bare(), "user" + n + "@Host" + n + ".example");
            QCOMPARE(jid.full(), "user" + n + "@Host" + n + ".example/Desk " + n);
        }
    }
}

void TestJid::equalityFollowsPreparedParts()
{
    const JabberID a("User@Host/R");
    QCOMPARE(a, JabberID("user@Host/R"));
    // Equal addresses must hash alike, or the sets below would keep both.
    QCOMPARE(qHash(a), qHash(JabberID("user@Host/R")));
    QVERIFY(a != JabberID("user@host/R")); // the domain is not folded
    QVERIFY(a != JabberID("user@Host/r")); // nor is the resource
    QVERIFY(a != JabberID("user@Host"));
    // The same two strings in different places: "r" is a resource on one side and a node on the
    // other, so equality has to compare part by part.
    QVERIFY(JabberID("h/r") != JabberID("r@h"));

    // The first two entries both prepare to "user@Host/R", so three insertions leave two elements.
    QSet<JabberID> set{a, JabberID("USER@Host/R"), JabberID("user@Host")};
    QCOMPARE(set.size(), 2);
    // Goes through std::hash rather than qHash, so this covers the second hashing path.
    std::unordered_set<JabberID> stdSet{a, JabberID("uSeR@Host/R")};
    QCOMPARE(stdSet.size(), std::size_t(1));
}

void TestJid::bareDropsOnlyTheResource()
{
    const JabberID full("Alice@Example.org/phone");
    // toBare() returns a new address and must leave its source as it was, which the last check of
    // this test confirms.
    const JabberID bare = full.toBare();
    QCOMPARE(bare, JabberID("alice@Example.org"));
    QCOMPARE(bare.full(), "alice@Example.org");
    QCOMPARE(bare.bare(), full.bare());
    QVERIFY(bare.isBare());
    QVERIFY(!full.isBare());
    QCOMPARE(full.full(), "alice@Example.org/phone"); // the original is untouched
}

void TestJid::withoutPartsIsEmptyAndThrowsNothing()
{
    // No text at all gives the empty address, whereas a text that is present goes through the
    // parser.
    const JabberID none = JabberID::fromOptional(std::nullopt);
    QVERIFY(none.isEmpty());
    QCOMPARE(none, JabberID());
    QCOMPARE(none.full(), QString());
    QCOMPARE(none.bare(), QString());
    QVERIFY(none != JabberID("h"));
    QCOMPARE(JabberID::fromOptional(QStringLiteral("U@h")).node(), "u");
    // An optional holding a null string still counts as a text, so it is parsed and refused like
    // "".
    QVERIFY_THROWS_EXCEPTION(JabberIDException, JabberID::fromOptional(QString()));
}

void TestJid::tryParseReportsTextForm()
{
    QString error;
    QVERIFY(!JabberID::tryParse("a@b@c", &error));
    // The out parameter receives the toString() form with its prefix, not the bare message().
    QCOMPARE(error, "Sorvo Exception: JID could not be parsed");
    const auto jid = JabberID::tryParse("u@h/r", &error);
    QVERIFY(jid);
    QCOMPARE(jid->full(), "u@h/r");
    // A JID failure is a library failure.
    try {
        // The exception is caught below through the base class, so callers handling SorvoException
        // also get address failures with their full text.
        JabberID("a.b:1");
        QFAIL("accepted a port");
    } catch (const SorvoException &e) {
        QCOMPARE(e.toString(), "Sorvo Exception: Domain containing a port: a.b:1");
    }
}

void TestJid::longInputIsRejectedQuickly_data()
{
    QTest::addColumn<QString>("text");
    // 1048576 units. Rows with two-unit pieces repeat them mega / 2 times to reach the same size.
    const int mega = 1 << 20;
    QTest::newRow("1 MB domain") << repeat("a", mega);
    QTest::newRow("1 MB node") << repeat("a", mega) + "@h";
    QTest::newRow("1 MB resource") << "u@h/" + repeat("r", mega);
    QTest::newRow("1 MB of at signs") << repeat("@", mega);
    QTest::newRow("1 MB of slashes") << repeat("/", mega);
    // No at sign appears until the very end, so a grammar that tried many ways of splitting the
    // text would be slow here.
    QTest::newRow("1 MB alternating node and dots") << repeat("a.", mega / 2) + "@h";
    QTest::newRow("1 MB surrogate pairs in resource") << "u@h/" + repeat(kBoldA, mega / 2);
}

void TestJid::longInputIsRejectedQuickly()
{
    QFETCH(QString, text);
    // Braces are needed: written as a statement, JabberID(text) would declare a new variable
    // called text instead of parsing the fetched one.
    QVERIFY_THROWS_EXCEPTION(JabberIDException, JabberID{text});
}

void TestJid::tool_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("full address") << "User@Host/desk" << 0
                                  << QStringList{"node=user", "domain=Host", "resource=desk", "bare=user@Host",
                                                 "full=user@Host/desk"};
    // A missing part keeps its line with nothing after the equals sign, so the output still has
    // five lines.
    QTest::newRow("absent parts print empty")
        << "host" << 0 << QStringList{"node=", "domain=host", "resource=", "bare=host", "full=host"};
    // The error is expected on standard output, the one stream tool() reads, together with exit
    // code 1.
    QTest::newRow("failure prints the text form")
        << "a.b:5222" << 1 << QStringList{"error: Sorvo Exception: Domain containing a port: a.b:5222"};
}

void TestJid::tool()
{
    QFETCH(QString, text);
    QFETCH(int, exitCode);
    QFETCH(QStringList, lines);
    QProcess tool;
    tool.start(varnel::test::binaryPath(u"/bin/sorvo-tool"), {"jid", text});
    QVERIFY(tool.waitForFinished(30000));
    // Checked before the exit code, which has no meaning for a process that crashed.
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), exitCode);
    // Skipping empty parts drops the piece after the final line feed. A line such as "node=" is
    // not empty and stays.
    QCOMPARE(QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts), lines);
}

QTEST_GUILESS_MAIN(TestJid)
#include "test_jid.moc"
