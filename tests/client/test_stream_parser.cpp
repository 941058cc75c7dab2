// The stream parser (texts to stream objects, split markup, the old stream:stream framing,
// refused constructs and the caps) and the packet decoding by namespace.
#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/parser/packet_parser.h"
#include "sorvo/parser/stream_parser.h"
#include "sorvo/session/stream_features.h"
#include "sorvo/stanza/message.h"
#include "sorvo/stanza/sorvo_utils.h"

#include <QTest>

using namespace sorvo;

namespace {

// Turns each parsed object into one string, so that a test can compare kind, content and order in
// a single list. Header attributes come out in key order, not in the order of the text: version
// precedes xmlns in the legacy root test although it was written last.
QStringList describe(const std::vector<StreamObject> &objects)
{
    QStringList out;
    for (const StreamObject &object : objects) {
        if (const auto *header = std::get_if<StreamHeader>(&object)) {
            QStringList pairs;
            for (auto it = header->attributes.begin(); it != header->attributes.end(); ++it)
                pairs.append(it.key() + QLatin1Char('=') + it.value());
            out.append(QStringLiteral("header(") + pairs.join(QLatin1Char(',')) + QLatin1Char(')'));
        } else if (std::holds_alternative<StreamFooter>(object)) {
            out.append(QStringLiteral("footer"));
        } else {
            // Whatever is neither header nor footer must be an element; for any other kind
            // std::get would throw, and the test would fail rather than skip the object.
            out.append(std::get<StreamElement>(object).element.toString());
        }
    }
    return out;
}

// Gives the parser's reason for refusing the text, or an empty string if it was accepted. Objects
// returned by a successful feed are discarded, and exceptions of other types pass through to the
// test.
QString errorOf(StreamParser &parser, const QString &text)
{
    try {
        parser.feed(text);
    } catch (const XmlParseError &e) {
        return e.reason();
    }
    return QString();
}

} // namespace

// The first half drives StreamParser, which keeps state from one feed to the next. The decoding
// tests below bypass it: they parse a complete document into an element and hand that to XMLParser
// or StreamFeatures.
class TestStreamParser : public QObject {
    Q_OBJECT

private slots:
    void elementSplitAcrossTexts()
    {
        StreamParser parser;
        // The cut falls inside a tag name, so the parser must keep the unfinished markup itself.
        // It returns nothing yet and counts the text as pending.
        QVERIFY(parser.feed(QStringLiteral("<message to='a@b'><bo")).empty());
        QVERIFY(parser.pendingBytes() > 0);
        // Elements are compared in written-out form, which uses double quotes whatever the input
        // had.
        QCOMPARE(describe(parser.feed(QStringLiteral("dy>hi</body></message>"))),
                 QStringList{"<message to=\"a@b\"><body>hi</body></message>"});
        // A finished element leaves the pending count, which would otherwise grow over the life of
        // a stream.
        QCOMPARE(parser.pendingBytes(), 0);
    }

    void severalElementsInOneText()
    {
        StreamParser parser;
        // Whitespace between stanzas produces no object, and the stanzas need no common root
        // around them.
        QCOMPARE(describe(parser.feed(
                     QStringLiteral("<presence/>\n  <message><body>1</body></message> <iq type='get' id='x'/>"))),
                 (QStringList{"<presence/>", "<message><body>1</body></message>", "<iq type=\"get\" id=\"x\"/>"}));
    }

    void framingElementsAreElements()
    {
        StreamParser parser;
        const auto objects = parser.feed(QStringLiteral("<open xmlns='urn:ietf:params:xml:ns:xmpp-framing' "
                                                        "from='localhost' id='s1' version='1.0' xml:lang='en'/>"));
        QCOMPARE(objects.size(), std::size_t(1));
        // The opening frame of the WebSocket framing arrives as an ordinary element, not as a
        // StreamHeader; std::get would throw if it were one.
        const XmlElement &open = std::get<StreamElement>(objects.front()).element;
        QStringList names;
        for (const XmlAttribute &attribute : open.attributes())
            names.append(attribute.name);
        // Namespace declarations stay in the list as plain attributes, prefixed names keep their
        // prefix, and the order is that of the text.
        QCOMPARE(names, (QStringList{"xmlns", "from", "id", "version", "xml:lang"}));
    }

    // The old framing wraps the whole session in one root that stays open, so the parser cannot
    // wait for its end. It reports the start tag as a header at once, each complete child as an
    // element, and the end tag as a footer. The second feed relies on the parser remembering that
    // the root is open.
    void legacyStreamRoot()
    {
        StreamParser parser;
        QCOMPARE(
            describe(parser.feed(QStringLiteral("<stream:stream xmlns='jabber:client' "
                                                "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>"
                                                "<stream:features><sm xmlns='urn:xmpp:sm:3'/></stream:features>"))),
            (QStringList{"header(version=1.0,xmlns=jabber:client,xmlns:stream=http://etherx.jabber.org/streams)",
                         "<stream:features><sm xmlns=\"urn:xmpp:sm:3\"/></stream:features>"}));
        QCOMPARE(describe(parser.feed(QStringLiteral("<presence/></stream:stream>"))),
                 (QStringList{"<presence/>", "footer"}));
    }

    // A root without attributes gives a footer before its header, while the root with attributes
    // in the test above gives a header alone. Callers have to expect a footer with no header
    // before it.
    void bareLegacyRootEndsTheStreamFirst()
    {
        StreamParser parser;
        QCOMPARE(describe(parser.feed(QStringLiteral("<stream:stream>"))), (QStringList{"footer", "header()"}));
    }

    void refusedInput_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        // Inside a stream a DOCTYPE is not even well-formed; either way nothing of it is used.
        QTest::newRow("document type") << "<!DOCTYPE message><message/>"
                                       << "not well-formed (invalid token)";
        QTest::newRow("entity declaration in a DOCTYPE") << "<!DOCTYPE m [<!ENTITY a 'aaaa'>]><m>&a;</m>"
                                                         << "not well-formed (invalid token)";
        // The presence is complete before the bad markup, but feed throws, so the caller does not
        // get it as a return value.
        QTest::newRow("document type after a stanza") << "<presence/><!DOCTYPE m [<!ENTITY a 'x'>]>"
                                                      << "not well-formed (invalid token)";
        QTest::newRow("mismatched end tag") << "<message><body>x</bdy></message>"
                                            << "mismatched tag";
        QTest::newRow("not well-formed") << "<message <body/>"
                                         << "not well-formed (invalid token)";
        // Only the entities predefined by XML are known without a declaration, and the rows above
        // show that declarations are refused.
        QTest::newRow("undefined entity") << "<message>&lol;</message>"
                                          << "undefined entity";
    }

    void refusedInput()
    {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        StreamParser parser;
        QCOMPARE(errorOf(parser, text), reason);
        // A failed parser stays failed until it is reset; then it reads again.
        QVERIFY(!errorOf(parser, QStringLiteral("<presence/>")).isEmpty());
        // The same object must become usable again, so reset has to clear both the recorded
        // failure and the leftovers of the broken text.
        parser.reset();
        QCOMPARE(describe(parser.feed(QStringLiteral("<presence/>"))), QStringList{"<presence/>"});
    }

    void caps_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        // The 65 tags are never closed, so the refusal must come from the start tag that goes too
        // deep, not from a check on the finished element.
        QString deep;
        for (int i = 0; i < 65; ++i)
            deep += QStringLiteral("<a>");
        QTest::newRow("65 levels") << deep << "elements nested deeper than 64";
        QString attributes = QStringLiteral("<message");
        // Numbering the names from a0 to a64 keeps them distinct. Repeated names would be refused
        // as malformed XML before the cap could be tested.
        for (int i = 0; i < 65; ++i)
            attributes += QStringLiteral(" a%1='v'").arg(i);
        attributes += QStringLiteral("/>");
        QTest::newRow("65 attributes") << attributes << "more than 64 attributes on one element";
        // The body alone is 4194304 characters, and the two start tags add 15 bytes, which takes
        // it over the cap. No end tag follows, so the size must be checked while the element is
        // still growing.
        QTest::newRow("a body over 4 MiB")
            << QStringLiteral("<message><body>") + QString(4 * 1024 * 1024, QLatin1Char('x'))
            << "element larger than 4194304 bytes";
    }

    void caps()
    {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        StreamParser parser;
        QCOMPARE(errorOf(parser, text), reason);
    }

    // The other side of the limits: exactly 64 levels pass, and a large stanza well below the size
    // cap survives being cut into pieces.
    void withinTheCaps()
    {
        StreamParser parser;
        QString deep;
        for (int i = 0; i < 64; ++i)
            deep += QStringLiteral("<a>");
        for (int i = 0; i < 64; ++i)
            deep += QStringLiteral("</a>");
        // Sixty-four nested elements count as one object, because only the outermost is reported
        // and the rest are its content.
        QCOMPARE(parser.feed(deep).size(), std::size_t(1));
        // One stanza of 1 MiB, in 4 KiB pieces.
        const QByteArray big = "<message><body>" + QByteArray(1024 * 1024, 'y') + "</body></message>";
        std::size_t elements = 0;
        // With its tags the stanza is 1048608 bytes: 256 full pieces and a last one of 32, for
        // which qMin shortens the slice. Without it, sliced would be asked to read past the end.
        for (qsizetype at = 0; at < big.size(); at += 4096)
            elements += parser.feed(QByteArrayView(big).sliced(at, qMin<qsizetype>(4096, big.size() - at))).size();
        // The sum over the pieces must be 1, so no piece may report a partial element and the
        // stanza may not be reported twice.
        QCOMPARE(elements, std::size_t(1));
    }

    // Decoding.

    void decodeByNamespace_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("xmlns"); // the value the transport passes; "-" for none
        QTest::addColumn<QString>("name");
        QTest::newRow("message, client") << "<message xmlns='jabber:client'><body>x</body></message>"
                                         << "jabber:client"
                                         << "message";
        // Neither the element nor the caller names a namespace here, and the packet is still
        // decoded as a client stanza.
        QTest::newRow("message without any namespace") << "<message/>"
                                                       << "-"
                                                       << "message";
        QTest::newRow("presence") << "<presence xmlns='jabber:client'/>"
                                  << "jabber:client"
                                  << "presence";
        QTest::newRow("iq") << "<iq xmlns='jabber:client' type='get' id='1'/>"
                            << "jabber:client"
                            << "iq";
        QTest::newRow("features, streams namespace added")
            << "<stream:features xmlns='http://etherx.jabber.org/streams'/>"
            << "http://etherx.jabber.org/streams"
            << "stream:features";
        QTest::newRow("features with a prefix declaration")
            << "<stream:features xmlns:stream='http://etherx.jabber.org/streams' "
               "xmlns='http://etherx.jabber.org/streams'/>"
            << "http://etherx.jabber.org/streams"
            << "stream:features";
        // The caller passes nothing and the root has only a prefix declaration, so the decoder
        // must recognise the error from the element itself. Its packet name has no prefix, unlike
        // that of the features.
        QTest::newRow("stream error") << "<stream:error xmlns:stream='http://etherx.jabber.org/streams'><conflict "
                                         "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"
                                      << "-"
                                      << "error";
        // Stream management tags are single letters, so the namespace is what gives them meaning.
        // The packet name differs from the tag: r becomes sm:request.
        QTest::newRow("sm request") << "<r xmlns='urn:xmpp:sm:3'/>"
                                    << "urn:xmpp:sm:3"
                                    << "sm:request";
        QTest::newRow("sm answer") << "<a xmlns='urn:xmpp:sm:3' h='3'/>"
                                   << "urn:xmpp:sm:3"
                                   << "sm:answer";
    }

    void decodeByNamespace()
    {
        QFETCH(QString, xml);
        QFETCH(QString, xmlns);
        QFETCH(QString, name);
        const XMLParser parser;
        // A QString column has no way to say that no value was passed, so the dash is turned into
        // an empty optional here. An empty string would be a value of its own.
        const PacketPtr packet =
            parser.nextPacket(parseXmlDocument(xml), xmlns == u"-" ? std::nullopt : std::optional(xmlns));
        QCOMPARE(packet->name(), name);
    }

    void decodeFailures_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown namespace") << "<x xmlns='urn:example:nobody'/>"
                                           << "UNKNOWN_NAMESPACE"
                                           << "Unknown namespace \"urn:example:nobody\" while trying to parse element";
        // The tag is known, but not in this namespace. It must be refused instead of being matched
        // by name, and with a different code from that of an unknown namespace.
        QTest::newRow("message in the streams namespace")
            << "<message xmlns='http://etherx.jabber.org/streams'/>"
            << "UNEXPECTED_PACKET"
            << "Unexpected XMPP packet: namespace \"http://etherx.jabber.org/streams\", element \"<message>\"";
        QTest::newRow("unknown client element")
            << "<thing xmlns='jabber:client'/>"
            << "UNEXPECTED_PACKET"
            << "Unexpected XMPP packet: namespace \"jabber:client\", element \"<thing>\"";
    }

    void decodeFailures()
    {
        QFETCH(QString, xml);
        QFETCH(QString, code);
        QFETCH(QString, message);
        const XMLParser parser;
        try {
            // No namespace is passed, so the one in the error text must come from the element's
            // own declaration.
            parser.nextPacket(parseXmlDocument(xml), std::nullopt);
            // Reached only if decoding succeeds, so a row cannot pass without an exception.
            QFAIL("no exception");
        } catch (const SorvoInternalException &e) {
            // An exception without a code compares as an empty string and fails the row, as each
            // row expects one.
            QCOMPARE(e.code().value_or(QString()), code);
            QCOMPARE(e.message(), message);
        }
    }

    void addedDecoder()
    {
        XMLParser parser;
        // A decoder is registered per namespace and receives whole elements of it. This one
        // returns a features packet for a success element, an odd pairing that proves the result
        // came from the added decoder.
        parser.setDecoder(ns::kSasl, [](const XmlElement &element, const QString &) -> PacketPtr {
            auto features = std::make_shared<StreamFeatures>();
            features->element = element;
            return features;
        });
        QCOMPARE(
            parser
                .nextPacket(parseXmlDocument(QStringLiteral("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>")),
                            std::nullopt)
                ->name(),
            QStringLiteral("stream:features"));
    }

    // Two details of the input matter: sm appears twice but is listed once, and ver sets no entry
    // in the advertised list although it is present. The required child of starttls sets a flag
    // separate from starttls itself.
    void streamFeatures()
    {
        const StreamFeatures features = StreamFeatures::fromXML(parseXmlDocument(QStringLiteral(
            "<stream:features xmlns:stream='http://etherx.jabber.org/streams'>"
            "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>"
            "<mechanisms "
            "xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>SCRAM-SHA-1</mechanism><mechanism>PLAIN</mechanism></"
            "mechanisms>"
            "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/><sm xmlns='urn:xmpp:sm:3'/><sm xmlns='urn:xmpp:sm:3'/>"
            "<ver xmlns='urn:xmpp:features:rosterver'/></stream:features>")));
        QVERIFY(features.starttls && features.starttlsRequired && features.sm && features.bind);
        QCOMPARE(features.mechanisms, (QStringList{"SCRAM-SHA-1", "PLAIN"}));
        QCOMPARE(features.advertised, (QStringList{"starttls", "mechanisms", "bind", "sm"}));
        // An element that does not qualify as stream features must throw, not yield an object with
        // nothing set, which would look like a server offering nothing.
        QVERIFY_THROWS_EXCEPTION(SorvoInternalException, StreamFeatures::fromXML(parseXmlDocument(QStringLiteral(
                                                             "<features><starttls xmlns='urn:x'/></features>"))));
    }
};

QTEST_GUILESS_MAIN(TestStreamParser)
#include "test_stream_parser.moc"
