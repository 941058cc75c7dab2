/*
 * Pins the exact texts of the library's exceptions and the base class they share. A table pairs
 * small functions, each building one exception and returning its toString() or message(), with the
 * text expected, so a change in wording, punctuation or line breaks fails its own row. A second
 * test throws exceptions of several families and catches them all as SorvoException, where what()
 * must agree with toString().
 */
#include "sorvo/exceptions/sorvo_exception.h"

#include <QTest>
#include <functional>

using namespace sorvo;

class TestExceptions : public QObject {
    Q_OBJECT
private slots:
    void textForms_data();
    void textForms();
    void familyIsCatchableAsOneBase();
};

using Factory = std::function<QString()>;
// Test data columns store their values through Qt's meta-type system, so the function type has to
// be declared to it.
Q_DECLARE_METATYPE(Factory)

void TestExceptions::textForms_data()
{
    // The column holds a function and not a finished text, so each exception is built while its
    // own row runs.
    QTest::addColumn<Factory>("make");
    QTest::addColumn<QString>("text");

    // The full form: message, code in brackets, then the suggestion on a line of its own.
    QTest::newRow("invalid xml") << Factory([] { return SorvoInternalException::invalidXML().toString(); })
                                 << "Invalid XML - unable to parse XML document [Code: INVALID_XML]\n"
                                    "Suggestion: Check that the XML is well-formed and matches expected XMPP format";
    QTest::newRow("unknown namespace")
        << Factory([] { return SorvoInternalException::unknownNamespace("urn:x").toString(); })
        << "Unknown namespace \"urn:x\" while trying to parse element [Code: UNKNOWN_NAMESPACE]\n"
           "Suggestion: The namespace may require a plugin or XEP extension to be enabled";
    QTest::newRow("unexpected packet")
        << Factory([] { return SorvoInternalException::unexpectedPacket("jabber:client", "foo").toString(); })
        << "Unexpected XMPP packet: namespace \"jabber:client\", element \"<foo>\" [Code: UNEXPECTED_PACKET]\n"
           "Suggestion: This may indicate a protocol mismatch or unsupported XEP extension";
    // message() gives the bare sentence; code and suggestion are added only by toString().
    QTest::newRow("invalid node names quoted")
        << Factory([] { return SorvoInternalException::invalidNode("failure", "error").message(); })
        << "Invalid XML node: found \"failure\" but expected \"error\"";
    QTest::newRow("stanza not found") << Factory([] {
        return SorvoInternalException::stanzaNotFound("x", "jabber:x:data:x").message();
    }) << "Unable to find x stanza for XML tag: jabber:x:data:x";
    // With neither code nor suggestion nothing is appended, not even empty brackets.
    QTest::newRow("message only") << Factory([] {
        return SorvoInternalException("createNativeTransport returned null").toString();
    }) << "createNativeTransport returned null";
    // The text ends at the bracket, with no line break left over for the absent suggestion.
    QTest::newRow("code without suggestion")
        << Factory([] { return SorvoInternalException("boom", QStringLiteral("X")).toString(); }) << "boom [Code: X]";
    // Stanza errors have a form of their own: type and condition follow the message after a colon.
    // A timeout of 0 is still printed, as 0s.
    QTest::newRow("lost request") << Factory([] { return StanzaException::timeout(0).toString(); })
                                  << "Waiting for response from server timed out after 0s: Error Type: cancel, "
                                     "Condition: remote-server-timeout";
    QTest::newRow("jid base form") << Factory([] { return JabberIDException("Domain is empty").toString(); })
                                   << "Sorvo Exception: Domain is empty";
    QTest::newRow("authentication always both parts")
        << Factory([] { return AuthenticationException::disabledTLS().toString(); })
        << "TLS session requested but server doesn't support TLS [Code: TLS_NOT_SUPPORTED]\n"
           "Suggestion: Disable TLS (set useTLS to false and disableStartTLS to true) or use a server that supports "
           "TLS";
    QTest::newRow("sasl missing credential")
        << Factory([] { return SASLException::missingCredentials("password", "PLAIN").toString(); })
        << "Missing credential \"password\" required for PLAIN mechanism [Code: MISSING_CREDENTIAL]\n"
           "Suggestion: Provide the required credential in your SASL callback function";
    // The original error is printed on its own line even when the message already contains it; the
    // repetition is expected.
    QTest::newRow("database with original") << Factory([] {
        return DatabaseException("Failed to read SM state: disk I/O error", QStringLiteral("disk I/O error"))
            .toString();
    }) << "DatabaseException: Failed to read SM state: disk I/O error\nOriginal: disk I/O error";
    QTest::newRow("database without original")
        << Factory([] { return DatabaseException("Database not initialized. Call initialize() first.").toString(); })
        << "DatabaseException: Database not initialized. Call initialize() first.";
}

void TestExceptions::textForms()
{
    QFETCH(Factory, make);
    QFETCH(QString, text);
    QCOMPARE(make(), text);
}

void TestExceptions::familyIsCatchableAsOneBase()
{
    // One thrower for each of five exception types, each called inside the try block below.
    const std::function<void()> throwers[] = {
        [] { throw SorvoInternalException::invalidXML(); },
        [] { throw StanzaException::timeout(5); },
        [] { throw SASLException::cnonce(); },
        [] { throw JabberIDException("Domain is empty"); },
        [] { throw DatabaseException("x"); },
    };
    for (const auto &thrower : throwers) {
        // A type not derived from SorvoException would pass the catch and leave the test as an
        // unhandled exception, which fails it too. QFAIL covers the thrower that returns normally.
        try {
            thrower();
            QFAIL("nothing thrown");
        } catch (const SorvoException &e) {
            // what() carries the same text form as toString(), for generic std::exception handlers
            QCOMPARE(QString::fromUtf8(e.what()), e.toString());
        }
    }
}

QTEST_GUILESS_MAIN(TestExceptions)
#include "test_exceptions.moc"
