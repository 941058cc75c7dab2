// Invite tokens in every text that may carry one (command-line arguments, pasted texts, links
// handed over by the desktop), and the "varnel/invite" channel.

#include "varnel/core/invite/invite_link_bus.h"

#include "support/wait.h"

#include <QTest>
#include <QVariant>

using namespace varnel;
using namespace varnel::test;

namespace {
// Runs inviteTokenFromText over a table of texts and checks which token, if any, comes out, then
// drives InviteLinkBus by hand. The table calls pass this host explicitly, so their results do not
// depend on the configured domain; a separate test covers the default. The bus part works on raw
// links: the bus passes a link on as it came, and no token is extracted there.
const QString kWebHost = QStringLiteral("varnel.example");
// Mixed case, digits, an underscore and a hyphen, so a parser that folded case or stopped at
// punctuation would return a different text.
const QString kToken = QStringLiteral("Ab3_x-Yz9QrStUvWx012"); // 20 characters
} // namespace

class TestInviteLinks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tokenFromText_data();
    void tokenFromText();
    void defaultWebHostIsTheServiceDomain();
    void busHandsOverInitialAndLaterLinks();
};

void TestInviteLinks::tokenFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("allowBare");
    QTest::addColumn<QString>("token"); // null: none

    // A default-constructed QString is null, which tokenFromText() reads as "no token expected".
    const QString none;
    // 128 characters is the longest token accepted and 129 is one too many; the shortest is 8.
    const QString t128 = QString(128, QLatin1Char('a'));
    const QString t129 = QString(129, QLatin1Char('b'));

    // Form 1: preauth= anywhere.
    QTest::newRow("xmpp invite uri") << "xmpp:varnel.example?register;preauth=" + kToken << false << kToken;
    QTest::newRow("preauth inside prose") << "join me: preauth=" + kToken + " thanks" << false << kToken;
    QTest::newRow("preauth with 7 characters") << "preauth=abcdefg" << false << none;
    QTest::newRow("preauth with 8 characters") << "preauth=abcdefgh" << false << "abcdefgh";
    // A run after preauth= is cut at 128 characters, while an overlong token in the other forms is
    // refused whole, as the 129-character rows show.
    QTest::newRow("preauth run of 200 gives its first 128")
        << "preauth=" + QString(200, QLatin1Char('a')) << false << t128;
    // Both tokens are valid here, so the row fixes the order: preauth= is looked for before the
    // text is read as a link.
    QTest::newRow("preauth wins over a link's token")
        << "https://varnel.example/join/" + kToken + "?x=preauth=zzzzzzzz" << false << "zzzzzzzz";

    // Form 2: the app's own scheme.
    QTest::newRow("app scheme") << "varnel://join?token=" + kToken << false << kToken;
    // Scheme and host match in either case, but the token keeps its own.
    QTest::newRow("app scheme in capitals") << "VARNEL://JOIN?token=" + kToken << false << kToken;
    QTest::newRow("app scheme, other host") << "varnel://invite?token=" + kToken << false << none;
    QTest::newRow("app scheme, no token") << "varnel://join" << false << none;
    QTest::newRow("app scheme, 129 characters") << "varnel://join?token=" + t129 << false << none;
    QTest::newRow("app scheme, 128 characters") << "varnel://join?token=" + t128 << false << t128;
    // With 11 characters the value is long enough, so the slash alone gets it refused.
    QTest::newRow("app scheme, token with a slash") << "varnel://join?token=abcd/efghij" << false << none;
    // The query value is percent-decoded first and trimmed after; in the other order the blanks
    // would remain.
    QTest::newRow("app scheme, escaped spaces trimmed")
        << "varnel://join?token=%20" + kToken + "%20" << false << kToken;

    // Form 3: the web host.
    QTest::newRow("web path") << "https://varnel.example/join/" + kToken << false << kToken;
    QTest::newRow("web path, trailing slash") << "https://varnel.example/join/" + kToken + "/" << false << kToken;
    // The path splits into "", "join", "" and the token; without the empty parts, join is first
    // and the token second.
    QTest::newRow("web path, empty segments dropped") << "https://varnel.example//join//" + kToken << false << kToken;
    QTest::newRow("web path, more segments") << "https://varnel.example/join/" + kToken + "/extra" << false << kToken;
    QTest::newRow("web query") << "https://varnel.example/join?token=" + kToken << false << kToken;
    QTest::newRow("www subdomain over http") << "http://www.varnel.example/join/" + kToken << false << kToken;
    QTest::newRow("host in capitals") << "https://VARNEL.Example/join/" + kToken << false << kToken;
    QTest::newRow("first segment not join") << "https://varnel.example/invite/" + kToken << false << none;
    // The query counts when join is the sole segment. Here the second segment, "short", is taken
    // as the token, fails at 5 characters, and the valid query token is not tried instead.
    QTest::newRow("join with a query but two segments")
        << "https://varnel.example/join/short?token=" + kToken << false << none;
    QTest::newRow("other host") << "https://evil.example/join/" + kToken << false << none;
    // The host is compared as a whole; a test for how it begins would let this one through.
    QTest::newRow("look-alike host") << "https://varnel.example.evil.example/join/" + kToken << false << none;
    QTest::newRow("other subdomain") << "https://api.varnel.example/join/" + kToken << false << none;
    QTest::newRow("other scheme") << "ftp://varnel.example/join/" + kToken << false << none;
    // Bare tokens are allowed in this row, but the text is a link, and its last segment is not
    // picked out as a token.
    QTest::newRow("bare token in a link path is not bare") << "https://varnel.example/" + kToken << true << none;

    // Quotes and blanks.
    QTest::newRow("quoted link") << "  \"https://varnel.example/join/" + kToken + "\"  " << false << kToken;
    QTest::newRow("quoted bare token") << "\"" + kToken + "\"" << true << kToken;
    // Quotes come off as a pair. A lone one stays in the text and is not a token character.
    QTest::newRow("leading quote only stays") << "\"" + kToken << true << none;
    QTest::newRow("empty") << "" << true << none;
    QTest::newRow("only quotes") << "\"\"" << true << none;
    QTest::newRow("blank") << "   \n" << true << none;

    // Form 4: bare tokens, only when allowed.
    QTest::newRow("bare token refused") << kToken << false << none;
    QTest::newRow("bare token allowed") << kToken << true << kToken;
    QTest::newRow("bare token trimmed") << "\t" + kToken + " \n" << true << kToken;
    QTest::newRow("bare 7 characters") << "abcdefg" << true << none;
    QTest::newRow("bare 129 characters") << t129 << true << none;
    // Nine characters, so the space is the reason for the refusal and not the length.
    QTest::newRow("bare with a space inside") << "abcd efgh" << true << none;
    QTest::newRow("bare with a dot") << "abcd.efgh" << true << none;

    // Junk.
    QTest::newRow("prose") << "hello, how are you?" << true << none;
    // The unclosed IPv6 bracket makes the URL invalid.
    QTest::newRow("broken url") << "https://[::1/join/" + kToken << false << none;
    // Ten letters, within the length limits: token letters are ASCII, not whatever Unicode calls a
    // letter.
    QTest::newRow("non-latin letters") << QString::fromUtf8("токентокен") << true << none;
}

void TestInviteLinks::tokenFromText()
{
    QFETCH(QString, text);
    QFETCH(bool, allowBare);
    QFETCH(QString, token);
    const std::optional<QString> found = inviteTokenFromText(text, allowBare, kWebHost);
    QCOMPARE(found.value_or(QString()), token);
    // A null and an empty QString compare equal, so the line above cannot tell "no token" from an
    // empty token; this one can.
    QCOMPARE(found.has_value(), !token.isNull());
}

void TestInviteLinks::defaultWebHostIsTheServiceDomain()
{
    const QString link = QStringLiteral("https://%1/join/%2").arg(QStringLiteral(VARNEL_TEST_DOMAIN), kToken);
    // Leaves out the last two arguments, so the host must come from the function's own default.
    QCOMPARE(inviteTokenFromText(link), std::optional<QString>(kToken));
    QCOMPARE(inviteTokenFromText(QStringLiteral("https://elsewhere.invalid/join/") + kToken), std::nullopt);
}

void TestInviteLinks::busHandsOverInitialAndLaterLinks()
{
    InviteLinkBus bus;
    QCOMPARE(await(bus.initial()), std::nullopt);
    bus.setInitialLink(QStringLiteral("varnel://join?token=") + kToken);
    QCOMPARE(await(bus.initial()), std::optional<QString>(QStringLiteral("varnel://join?token=") + kToken));

    // Before a handler: dropped.
    QVERIFY(bus.deliver(QStringLiteral("onLink"), QStringLiteral("early")).isNull());

    QStringList first;
    QStringList second;
    bus.listen([&](const QString &link) { first.append(link); });
    bus.deliver(QStringLiteral("onLink"), QStringLiteral("one"));
    // A QVariant holding 42 could be converted to the text "42"; the bus passes on strings and
    // drops this.
    bus.deliver(QStringLiteral("onLink"), 42);
    bus.deliver(QStringLiteral("getInitialLink"), QStringLiteral("not a link call"));
    // A second listen() replaces the first handler, so "two" must reach the second list and not
    // the first.
    bus.listen([&](const QString &link) { second.append(link); });
    QVERIFY(bus.deliver(QStringLiteral("onLink"), QStringLiteral("two")).isNull());

    // The exact comparison also shows that "early" was dropped and not queued for the first
    // handler.
    QCOMPARE(first, QStringList{QStringLiteral("one")});
    QCOMPARE(second, QStringList{QStringLiteral("two")});
}

QTEST_GUILESS_MAIN(TestInviteLinks)
#include "test_invite_links.moc"
