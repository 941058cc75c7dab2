// TURN credentials: the request written, replies read, who a reply may come from, and what a
// fetch gives for each answer of the raw-IQ road.
#include "varnel/calls/turn_credentials.h"

#include "support/manual_clock.h"
#include "support/wait.h"

#include "sorvo/xml/xml_parser.h"

#include <QTest>

using varnel::calls::TurnCredentials;
using varnel::calls::TurnCredentialsService;

// The expected column holds an optional, so one table can list both replies that give credentials
// and replies that give none.
Q_DECLARE_METATYPE(std::optional<TurnCredentials>)

namespace {

const QString kOwn = QStringLiteral("alice@example.org");

// The members are filled by position. Username and password are both strings, so reordering them
// in the struct would still compile and swap the two here.
TurnCredentials credentials(QString username, QString password, int ttl, QStringList urls)
{
    return TurnCredentials{std::move(username), std::move(password), ttl, std::move(urls)};
}

} // namespace

class TestTurnCredentials : public QObject {
    Q_OBJECT

private slots:
    // Compared as plain text, not through an XML comparison, so attribute order, quoting and the
    // self-closed child are all fixed by this test.
    void writesTheRequest()
    {
        QCOMPARE(TurnCredentialsService::requestXml(QStringLiteral("turn-1"), QStringLiteral("example.org")),
                 QStringLiteral(
                     R"(<iq type="get" id="turn-1" to="example.org"><credentials xmlns="urn:varnel:turn:0"/></iq>)"));
    }

    void readsReplies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<std::optional<TurnCredentials>>("expected");
        // The start tag is left open on purpose: each row adds its own attributes and then closes
        // the element, as in username="u" password="p"/></iq>.
        const QString open = QStringLiteral(R"(<iq type="result" id="t"><credentials xmlns="urn:varnel:turn:0" )");
        QTest::newRow("full reply")
            << open +
                   R"(username="1:alice" password="pw" ttl="3600"><uri>turn:a:3478</uri><uri>stun:b</uri></credentials></iq>)"
            << std::optional(credentials("1:alice", "pw", 3600, {"turn:a:3478", "stun:b"}));
        // Only username and password are required. A missing ttl reads as 0 and missing uri
        // elements as an empty list, so users of the result must cope with both.
        QTest::newRow("no uri: empty list")
            << open + R"(username="u" password="p"/></iq>)" << std::optional(credentials("u", "p", 0, {}));
        // As with a missing ttl, 1h gives 0; the leading 1 is not used, and the credentials are
        // still returned.
        QTest::newRow("ttl not a number")
            << open + R"(username="u" password="p" ttl="1h"/></iq>)" << std::optional(credentials("u", "p", 0, {}));
        // Four uri elements give two entries: the first is trimmed to turn:a, the one holding a
        // space and the empty one are dropped, and turn:b stays. Order is kept.
        QTest::newRow("uris trimmed, blank ones dropped")
            << open +
                   R"(username="u" password="p"><uri>  turn:a  </uri><uri> </uri><uri/><uri>turn:b</uri></credentials></iq>)"
            << std::optional(credentials("u", "p", 0, {"turn:a", "turn:b"}));
        QTest::newRow("uri of another namespace ignored")
            << open + R"(username="u" password="p"><uri xmlns="urn:example">turn:x</uri></credentials></iq>)"
            << std::optional(credentials("u", "p", 0, {}));
        QTest::newRow("no password") << open + R"(username="u"/></iq>)" << std::optional<TurnCredentials>();
        QTest::newRow("no username") << open + R"(password="p"/></iq>)" << std::optional<TurnCredentials>();
        // A server may echo the request in its error, so finding a credentials element is not
        // enough: this one has neither username nor password.
        QTest::newRow("error repeating the request")
            << R"(<iq type="error" id="t"><credentials xmlns="urn:varnel:turn:0"/><error type="cancel"/></iq>)"
            << std::optional<TurnCredentials>();
        QTest::newRow("credentials of another namespace")
            << R"(<iq type="result"><credentials xmlns="urn:example" username="u" password="p"/></iq>)"
            << std::optional<TurnCredentials>();
    }

    void readsReplies()
    {
        QFETCH(QString, reply);
        QFETCH(std::optional<TurnCredentials>, expected);
        QCOMPARE(TurnCredentialsService::parseCredentials(sorvo::parseXmlDocument(reply)), expected);
    }

    void believesOnlyTheAddressee_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("believed");
        // A reply without from is accepted, but one with an empty from, in the last row, is not.
        // The two must be kept apart when the attribute is read.
        QTest::newRow("no from") << QString() << true;
        QTest::newRow("the domain") << "example.org" << true;
        QTest::newRow("the domain in capitals") << "EXAMPLE.org" << true;
        QTest::newRow("own bare JID") << "alice@example.org" << true;
        // Of the account's own addresses only the bare one is accepted; adding a resource is
        // enough for a refusal. The domain likewise has to match as a whole, though not in case.
        QTest::newRow("own full JID") << "alice@example.org/phone" << false;
        QTest::newRow("a contact") << "mallory@example.org" << false;
        QTest::newRow("another server") << "example.net" << false;
        QTest::newRow("a component of the domain") << "turn.example.org" << false;
        QTest::newRow("empty from") << "" << false;
    }

    void believesOnlyTheAddressee()
    {
        QFETCH(QString, from);
        QFETCH(bool, believed);
        // The row's name decides whether the attribute is set at all. If the row were renamed,
        // from would be set to an empty string and the case would turn into the refused one. The
        // QByteArray makes this compare text, not pointers.
        const bool noFrom = QTest::currentDataTag() == QByteArray("no from");
        sorvo::XmlElement reply(QStringLiteral("iq"));
        if (!noFrom)
            reply.setAttribute(QStringLiteral("from"), from);
        QCOMPARE(TurnCredentialsService::fromAddressee(reply, QStringLiteral("example.org"), kOwn), believed);

        // And a fetch gives the credentials only then.
        reply.setAttribute(QStringLiteral("type"), QStringLiteral("result"));
        // appendElement returns a reference to the child inside reply, so the attributes set below
        // end up in the reply. This must be done before the lambda copies it.
        sorvo::XmlElement &payload =
            reply.appendElement(sorvo::XmlElement(QStringLiteral("credentials"), QStringLiteral("urn:varnel:turn:0")));
        payload.setAttribute(QStringLiteral("username"), QStringLiteral("u"));
        payload.setAttribute(QStringLiteral("password"), QStringLiteral("p"));
        // The function given to the service stands in for the connection and answers at once. As a
        // coroutine it reads its captured reply from the lambda object, so the service has to
        // outlive the awaited fetch, as it does here.
        TurnCredentialsService service(
            kOwn, [reply](QString, QString) -> QCoro::Task<std::optional<sorvo::XmlElement>> { co_return reply; });
        QCOMPARE(varnel::test::await(service.fetch()).has_value(), believed);
    }

    void fetchAsksTheOwnDomainWithATimedId_data()
    {
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("domain");
        QTest::newRow("bare JID") << "alice@example.org"
                                  << "example.org";
        QTest::newRow("a JID without @") << "example.org"
                                         << "example.org";
        QTest::newRow("last @ wins") << "a@b@example.org"
                                     << "example.org";
    }

    void fetchAsksTheOwnDomainWithATimedId()
    {
        QFETCH(QString, own);
        QFETCH(QString, domain);
        // The clock stands still, so both fetches see the same millisecond. The ids count in
        // thousandths of it: 1700000000123 becomes 1700000000123000, and the second fetch takes
        // the next number, 1700000000123001, to stay distinct.
        varnel::test::ManualClock clock(1700000000123);
        QStringList sent;
        QStringList ids;
        TurnCredentialsService service(
            own,
            [&](QString xml, QString id) -> QCoro::Task<std::optional<sorvo::XmlElement>> {
                sent.append(xml);
                ids.append(id);
                co_return std::nullopt;
            },
            &clock);
        // No reply at all, an empty optional from the send function, also gives no credentials and
        // does not throw.
        QCOMPARE(varnel::test::await(service.fetch()), std::nullopt);
        QCOMPARE(varnel::test::await(service.fetch()), std::nullopt);
        QCOMPARE(ids, QStringList({QStringLiteral("turn-1700000000123000"), QStringLiteral("turn-1700000000123001")}));
        // The id inside the request must be the one handed over beside it, as the sender is given
        // both separately.
        QCOMPARE(sent.first(), TurnCredentialsService::requestXml(ids.first(), domain));
    }

    // Neither reply has a from, which the addressee check accepts, so the refusal must come from
    // the error itself. The first is a bare error element with no iq around it; the second has
    // complete credentials that must not be used.
    void fetchGivesNoneForErrors_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::newRow("error element") << R"(<error type="cancel"/>)";
        QTest::newRow("error reply with credentials")
            << R"(<iq type="error"><credentials xmlns="urn:varnel:turn:0" username="u" password="p"/></iq>)";
    }

    void fetchGivesNoneForErrors()
    {
        QFETCH(QString, reply);
        const sorvo::XmlElement element = sorvo::parseXmlDocument(reply);
        TurnCredentialsService service(
            kOwn, [element](QString, QString) -> QCoro::Task<std::optional<sorvo::XmlElement>> { co_return element; });
        QCOMPARE(varnel::test::await(service.fetch()), std::nullopt);
    }

    // The text gives the number of uris and the ttl only, so neither the username nor the password
    // reaches a log. A field added to the struct should stay out of it if it is secret.
    void logFormShowsNoSecret()
    {
        const TurnCredentials value = credentials("1:alice", "secret-password", 60, {"turn:a", "turn:b"});
        QCOMPARE(value.toString(), QStringLiteral("TurnCredentials(uris: 2, ttl: 60s)"));
    }
};

QTEST_GUILESS_MAIN(TestTurnCredentials)
#include "test_turn_credentials.moc"
