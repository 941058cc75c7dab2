// The stanza model: readers and writers of message, iq, presence, error and the payloads of
// this layer, the payload dispatch, unique ids and equality.
#include "stanza_golden.h"
#include "support/test_paths.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "sorvo/plugins/delay.h"
#include "sorvo/plugins/forwarded.h"
#include "sorvo/plugins/id.h"
#include "sorvo/plugins/sm/sm_stanzas.h"
#include "sorvo/stanza/error_stanza.h"
#include "sorvo/stanza/iq.h"
#include "sorvo/stanza/message.h"
#include "sorvo/stanza/payload_table.h"
#include "sorvo/stanza/presence.h"
#include "sorvo/stanza/sorvo_utils.h"
#include "sorvo/stanza/value_parsing.h"
#include "sorvo/xml/xml_parser.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace sorvo;

// Checks the stanza readers and writers from both ends, with Qt Test slots fed by data tables or
// by objects built in place. Golden rows are parsed, given the namespace an inbound element would
// have, read into objects, flattened to one line by the describe functions and compared with the
// row, then written and read again. The other slots pin down what that round trip does not show:
// exception texts, payload dispatch, node sources, equality, id shape and integer parsing. Each
// slot builds its own objects; what they share is the log output, replaced once before the first
// test, and the library's own tables.
Q_DECLARE_METATYPE(sorvo::ErrorStanza)

class TestStanza : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void golden_data();
    void golden();
    void errorWrittenInRfcForm_data();
    void errorWrittenInRfcForm();
    void nodeWrittenOnce_data();
    void nodeWrittenOnce();
    void changedNodeWritesItsFields();
    void nestedNodesShareOneSourceCopy();
    void exceptionTexts_data();
    void exceptionTexts();
    void fromStringReadsAnyRoot();
    void attributeBlock_data();
    void attributeBlock();
    void dispatchUsesOwnXmlnsOnly();
    void keysAndAttributeLookups_data();
    void keysAndAttributeLookups();
    void dispatchTable();
    void nodeFromXml();
    void messageGetByClass();
    void iqMakeError();
    void equality();
    void uniqueIdShape();
    void integerValues_data();
    void integerValues();
};

void TestStanza::initTestCase()
{
    // Qt Test runs this slot before the others, and nothing here sets the output back, so log text
    // stays discarded for the whole run.
    Log::setOutput([](const QString &) {}); // the IQ reader's warnings are expected here
}

// --- describing objects for the golden table -------------------------------------------------

static void field(QStringList &out, const char *name, const std::optional<QString> &value)
{
    // An unset optional adds nothing, while a set but empty string adds "name=". The golden rows
    // can therefore tell an absent element from an empty one.
    if (value)
        out << QString::fromLatin1(name) + QLatin1Char('=') + *value;
}

// Uses the full form of the address, so a lost or altered resource part shows up in the
// comparison.
static void field(QStringList &out, const char *name, const std::optional<JabberID> &value)
{
    if (value)
        out << QString::fromLatin1(name) + QLatin1Char('=') + value->full();
}

// Takes the optional numbers such as code, h and priority. For QString and JabberID the plain
// overloads match equally well and are preferred over a template, so those never reach
// QString::number.
template <class N> static void field(QStringList &out, const char *name, const std::optional<N> &value)
{
    if (value)
        out << QString::fromLatin1(name) + QLatin1Char('=') + QString::number(*value);
}

// The order of the fields is fixed here and does not follow the XML. An error with type cancel,
// code 501 and reason x, but no text, gives "error(type=cancel code=501 reason=x)". Changing the
// order or the separators means changing the golden rows too.
static QString describeError(const ErrorStanza &error)
{
    QStringList out;
    field(out, "type", error.type);
    field(out, "code", error.code);
    field(out, "reason", error.reason);
    field(out, "text", error.text);
    return QStringLiteral("error(") + out.join(QLatin1Char(' ')) + QLatin1Char(')');
}

// Declared ahead because the two functions call each other: a message describes its payloads, and
// a forwarded payload describes the message inside it.
static QString describeMessage(const Message &message);

// Tries the known payload classes in turn. A payload of another class still gives its name with
// empty parentheses, so it shows up in the row but its content does not. The pointer must not be
// null, since the name is read from it at the end.
static QString describePayload(const StanzaPtr &payload)
{
    QStringList out;
    if (auto delay = std::dynamic_pointer_cast<DelayStanza>(payload)) {
        field(out, "from", delay->from);
        field(out, "stamp", delay->stamp);
        // Written even when the text is empty, unlike the optional fields above it, so a delay
        // without text still ends in "text=".
        out << QStringLiteral("text=") + delay->text;
    } else if (auto stanzaId = std::dynamic_pointer_cast<StanzaID>(payload)) {
        out << QStringLiteral("id=") + stanzaId->id;
        field(out, "by", stanzaId->by);
    } else if (auto originId = std::dynamic_pointer_cast<OriginID>(payload)) {
        out << QStringLiteral("id=") + originId->id;
    } else if (auto forwarded = std::dynamic_pointer_cast<Forwarded>(payload)) {
        // The nested delay is copied into a new shared pointer because describePayload takes one;
        // the forwarded object itself stays unchanged.
        if (forwarded->delay)
            out << describePayload(std::make_shared<DelayStanza>(*forwarded->delay));
        if (forwarded->message)
            out << describeMessage(*forwarded->message);
    }
    return payload->name() + QLatin1Char('(') + out.join(QLatin1Char(' ')) + QLatin1Char(')');
}

// Shows the name and the attributes but neither text nor children, as in "a{x=1,y=}". A difference
// deeper in the node is left to the comparison of the written form.
static QString describeNode(const Node &node)
{
    QStringList attributes;
    for (const auto &[key, value] : node.attributes())
        attributes << key + QLatin1Char('=') + value;
    return node.name() + QLatin1Char('{') + attributes.join(QLatin1Char(',')) + QLatin1Char('}');
}

static void describeAttributes(QStringList &out, const Attributes &attributes)
{
    field(out, "xmlns", attributes.xmlns);
    field(out, "type", attributes.type);
    field(out, "id", attributes.id);
    field(out, "from", attributes.from);
    field(out, "to", attributes.to);
    field(out, "lang", attributes.lang);
}

// Joins the described items in list order, so the order in which a reader stored them is tested as
// well. A message holding one stanza-id with id s and no by gives "payloads=[stanza-id(id=s)]".
template <class List, class F> static QString listOf(const char *name, const List &list, F describe)
{
    QStringList items;
    for (const auto &item : list)
        items << describe(item);
    return QString::fromLatin1(name) + QStringLiteral("=[") + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

static QString describeMessage(const Message &message)
{
    QStringList out{QStringLiteral("message")};
    describeAttributes(out, message);
    field(out, "subject", message.subject);
    field(out, "body", message.body);
    field(out, "thread", message.thread);
    field(out, "nick", message.nick);
    if (message.error)
        out << describeError(*message.error);
    // An empty list is left out altogether, so a row without "payloads=" states that nothing was
    // dispatched as a payload.
    if (!message.payloads.isEmpty())
        out << listOf("payloads", message.payloads, describePayload);
    if (!message.extensions.isEmpty())
        out << listOf("extensions", message.extensions, [](const MessageExtensionPtr &e) { return describeNode(*e); });
    return out.join(QLatin1Char(' '));
}

// Picks the description by the runtime class of the packet. Messages return at once through
// describeMessage, the same helper that forwarded payloads use, so both are described alike.
static QString describe(const Packet &packet)
{
    QStringList out;
    if (const auto *message = dynamic_cast<const Message *>(&packet))
        return describeMessage(*message);
    if (const auto *iq = dynamic_cast<const IQ *>(&packet)) {
        out << QStringLiteral("iq");
        describeAttributes(out, *iq);
        if (iq->payload)
            out << QStringLiteral("payload=") + describePayload(iq->payload);
        if (iq->any)
            out << QStringLiteral("any=") + describeNode(*iq->any);
        if (iq->error)
            out << describeError(*iq->error);
        // The count is printed even when it is 0, so each iq row also fixes how many children were
        // kept as they were read.
        out << QStringLiteral("raw=%1").arg(iq->rawChildren.size());
    } else if (const auto *presence = dynamic_cast<const Presence *>(&packet)) {
        out << QStringLiteral("presence");
        describeAttributes(out, *presence);
        field(out, "show", presence->show);
        field(out, "status", presence->status);
        field(out, "nick", presence->nick);
        field(out, "priority", presence->priority);
        if (presence->error)
            out << describeError(*presence->error);
        if (!presence->extensions.isEmpty())
            out << listOf("extensions", presence->extensions,
                          [](const MessageExtensionPtr &e) { return describeNode(*e); });
    } else if (const auto *error = dynamic_cast<const ErrorStanza *>(&packet)) {
        out << describeError(*error);
    } else if (const auto *answer = dynamic_cast<const SMAnswer *>(&packet)) {
        out << packet.name();
        field(out, "h", answer->h);
    } else if (const auto *enabled = dynamic_cast<const SMEnabled *>(&packet)) {
        out << packet.name();
        field(out, "id", enabled->id);
        field(out, "location", enabled->location);
        field(out, "resume", enabled->resume);
        field(out, "max", enabled->max);
    } else if (const auto *resumed = dynamic_cast<const SMResumed *>(&packet)) {
        out << packet.name();
        field(out, "previd", resumed->previd);
        field(out, "h", resumed->h);
    } else if (const auto *failed = dynamic_cast<const SMFailed *>(&packet)) {
        out << packet.name();
        if (failed->condition)
            out << QStringLiteral("condition=") + describeNode(*failed->condition);
    } else {
        // A packet of a class not handled above is reduced to its element name. A new packet class
        // with fields needs its own branch, or wrong field values would pass this comparison
        // unnoticed.
        out << packet.name();
    }
    return out.join(QLatin1Char(' '));
}

// Reads an element the way the inbound path hands it over: a stanza without its own xmlns
// gets the client namespace, anything else the streams namespace.
static std::shared_ptr<Packet> readReceived(XmlElement element)
{
    // The element is taken by value because an xmlns may be added to it below; the caller's
    // element is not changed. The local name decides, so a prefixed root is read like a plain one.
    const QString local = element.localName();
    const bool stanza = local == u"message" || local == u"presence" || local == u"iq";
    // This has to come before the readers run, since they take xmlns from the element. The added
    // value then appears in the described fields and in the written form.
    if (!element.hasAttribute(u"xmlns"))
        element.setAttribute(QStringLiteral("xmlns"), stanza ? ns::kClient : ns::kStreams);
    if (local == u"message")
        return std::make_shared<Message>(Message::fromXML(element));
    if (local == u"presence")
        return std::make_shared<Presence>(Presence::fromXML(element));
    if (local == u"iq")
        return std::make_shared<IQ>(IQ::fromXML(element));
    if (local == u"error")
        return std::make_shared<ErrorStanza>(ErrorStanza::fromXML(element));
    // Any root that is not a stanza or an error ends up here, and an element unknown to stream
    // management makes the parser throw.
    return StreamManagement::parse(element);
}

// --- tests -----------------------------------------------------------------------------------

void TestStanza::golden_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QString>("written");
    const QList<GoldenRow> rows = loadGolden(varnel::test::testDataPath(u"/stanza/golden.txt"));
    // loadGolden returns an empty list when the file cannot be opened. This check turns that, or a
    // badly shortened file, into a failure instead of a run with few or no rows. The count
    // includes the failure rows skipped below.
    QVERIFY(rows.size() > 30);
    for (const GoldenRow &row : rows) {
        if (!row.fields.isEmpty()) // failure rows run through sorvo-tool (test_stanza_tool)
            QTest::newRow(qPrintable(row.name)) << row.input << row.fields << row.written;
    }
}

void TestStanza::golden()
{
    QFETCH(QString, input);
    QFETCH(QString, fields);
    QFETCH(QString, written);
    const std::shared_ptr<Packet> packet = readReceived(parseXmlDocument(input));
    // The fields are compared before the written form, and QCOMPARE leaves the function on a
    // mismatch. A reading mistake is therefore reported as such and not as a writing one.
    QCOMPARE(describe(*packet), fields);
    QCOMPARE(packet->toXMLString(), written);
    // The written form reads back to the same written form.
    QCOMPARE(readReceived(parseXmlDocument(written))->toXMLString(), written);
}

void TestStanza::errorWrittenInRfcForm_data()
{
    // A column of this type depends on the metatype declaration at the top of the test. The names
    // and types used here must match those in the QFETCH lines of the test function.
    QTest::addColumn<ErrorStanza>("error");
    QTest::addColumn<QString>("written");

    QTest::newRow("type, code, condition and text")
        << ErrorStanza(501, QStringLiteral("cancel"), QStringLiteral("feature-not-implemented"), QStringLiteral("x<y"))
        << "<error type=\"cancel\" code=\"501\"><feature-not-implemented "
           "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>"
           "<text xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\">x&lt;y</text></error>";
    QTest::newRow("condition only")
        << ErrorStanza(std::nullopt, QStringLiteral("wait"), QStringLiteral("resource-constraint"))
        << "<error type=\"wait\"><resource-constraint xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error>";
    // Both texts are optionals that are set but hold an empty string, which the writer must treat
    // like unset ones. With code 0 dropped as well, nothing is left but the bare element.
    QTest::newRow("code 0 and empty texts left out")
        << ErrorStanza(0, std::nullopt, QString(), QString()) << "<error/>";
    QTest::newRow("negative code kept") << ErrorStanza(-1, std::nullopt, std::nullopt) << "<error code=\"-1\"/>";
    QTest::newRow("a condition that is no unprefixed name")
        << ErrorStanza(std::nullopt, QStringLiteral("cancel"), QStringLiteral("a:b:c"))
        << "<error type=\"cancel\"><undefined-condition xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error>";
}

void TestStanza::errorWrittenInRfcForm()
{
    QFETCH(ErrorStanza, error);
    QFETCH(QString, written);
    QCOMPARE(error.toXMLString(), written);
    // The reader reads back exactly what the writer wrote (empty texts and code 0 were not).
    ErrorStanza expected = error;
    // An unset optional does not compare equal to 0, so this clears a stored 0 alone. The row with
    // -1 keeps its code, matching the attribute that was written for it.
    if (expected.code == 0)
        expected.code.reset();
    // Walks over pointers to the two members so that the expected object is edited in place. The
    // first test asks whether the optional is set, the second whether its string is empty.
    for (auto *text : {&expected.reason, &expected.text}) {
        if (*text && (*text)->isEmpty())
            text->reset();
    }
    // Mirrors the writer's replacement for the row "a:b:c". A colon is all that is recognised
    // here, so a row with a condition unusable for another reason would need this test widened.
    if (expected.reason && expected.reason->contains(u':'))
        expected.reason = QStringLiteral("undefined-condition");
    QCOMPARE(ErrorStanza::fromXML(parseXmlDocument(written)), expected);
}

void TestStanza::nodeWrittenOnce_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("content");

    const QString nested = QStringLiteral("<a x=\"1\" y=\"\"><b>t</b>u</a>");
    const QString mixed = QStringLiteral("<a>p<b>q<c/>r</b><![CDATA[s]]></a>");
    // The content column is the text of the whole subtree in document order: "t" from inside b,
    // then "u" after it, gives "tu". The input column must appear unchanged in the output,
    // including the empty y attribute.
    QTest::newRow("node: text below and after a child") << "node" << nested << "tu";
    QTest::newRow("node: mixed text, empty child, cdata") << "node" << mixed << "pqrs";
    // The delay is a known payload, yet its place between the two texts must survive. Grouping
    // text, nodes and payloads separately would write "ab" ahead of the delay.
    QTest::newRow("node: payload child kept in place")
        << "node"
        << "<w>a<delay xmlns=\"urn:xmpp:delay\" stamp=\"s\">d</delay>b</w>"
        << "adb";
    QTest::newRow("sm failed condition with text")
        << "failed"
        << "<bad-request xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"><text xmlns=\"urn:x\">why</text></bad-request>"
        << "why";
    QTest::newRow("iq generic child built in code") << "iq" << nested << "tu";
}

void TestStanza::nodeWrittenOnce()
{
    QFETCH(QString, holder);
    QFETCH(QString, input);
    QFETCH(QString, content);
    const NodePtr node = Node::fromXML(parseXmlDocument(input));
    QCOMPARE(node->content().value_or(QString()), content);
    // The holder column chooses what writes the node: the node itself, a failed element or an iq.
    // In each case the input must occur exactly once, so a holder that added the text or children
    // again would fail.
    if (holder == u"node") {
        QCOMPARE(node->toString(), input);
    } else if (holder == u"failed") {
        SMFailed failed;
        failed.condition = node;
        QCOMPARE(failed.toXMLString(), QStringLiteral("<failed xmlns=\"urn:xmpp:sm:3\">") + input + "</failed>");
    } else {
        IQ iq;
        iq.type = QStringLiteral("result");
        iq.any = node;
        QCOMPARE(iq.toXMLString(), QStringLiteral("<iq type=\"result\">") + input + "</iq>");
    }
}

void TestStanza::nestedNodesShareOneSourceCopy()
{
    const XmlElement message =
        parseXmlDocument(QStringLiteral("<message xmlns:p='urn:p'><p:a>x<p:b k='1'>y<c>z</c></p:b></p:a></message>"));
    // Read from the child and not from the root, so the declaration of the prefix p lies on an
    // ancestor outside the node. Writing the node therefore has to add that declaration, as the
    // expected texts below show.
    const NodePtr a = Node::fromXML(*message.firstChildElement());
    const NodePtr b = a->nodes().first();
    const NodePtr c = b->nodes().first();
    // One copy of the tree holds every level's source.
    QCOMPARE(c->source()->parent(), b->source());
    QCOMPARE(b->source()->parent(), a->source());
    // Each level writes its own subtree once, its prefixes still bound.
    QCOMPARE(a->toString(), QStringLiteral("<p:a xmlns:p=\"urn:p\">x<p:b k=\"1\">y<c>z</c></p:b></p:a>"));
    // Written on its own, b needs the declaration of p again, although inside a it did not. The c
    // element uses no prefix and so gets none.
    QCOMPARE(b->toString(), QStringLiteral("<p:b k=\"1\" xmlns:p=\"urn:p\">y<c>z</c></p:b>"));
    QCOMPARE(c->toString(), QStringLiteral("<c>z</c>"));
    QCOMPARE(b->content(), QStringLiteral("yz"));
}

void TestStanza::changedNodeWritesItsFields()
{
    const NodePtr node = Node::fromXML(parseXmlDocument(QStringLiteral("<a x='1'><b k='v'/></a>")));
    QVERIFY(node->source());
    // Changing a field drops the stored source. If it were kept, toString would go on writing the
    // old x of 1, whereas it must now build the text from the fields and give 2.
    node->setAttribute(QStringLiteral("x"), QStringLiteral("2"));
    QVERIFY(!node->source());
    QCOMPARE(node->toString(), QStringLiteral("<a x=\"2\"><b k=\"v\"/></a>"));

    // This node never had a source, so its output comes from the fields alone. The calls below
    // show how the two setters differ: addAttribute keeps an existing value, while setAttribute
    // replaced one above.
    Node built(QStringLiteral("item"), QStringLiteral("text"));
    built.addAttribute(QStringLiteral("id"), QStringLiteral("1"));
    built.addAttribute(QStringLiteral("id"), QStringLiteral("2")); // the first value stays
    built.addAttribute(QStringLiteral("empty"), QString());        // skipped
    built.setAttribute(QString(), QStringLiteral("skipped on writing"));
    built.appendNode(std::make_shared<Node>(QStringLiteral("child")));
    built.appendStanza(std::make_shared<OriginID>(QStringLiteral("o")));
    QCOMPARE(built.toString(), QStringLiteral("<item id=\"1\">text<child/><origin-id xmlns=\"urn:xmpp:sid:0\" "
                                              "id=\"o\"/></item>"));
}

using Thrower = std::function<void()>;
// Lets a data row carry code as a column value. The lambdas are merely stored while the rows are
// built and run later inside the try block of the test.
Q_DECLARE_METATYPE(Thrower)

void TestStanza::exceptionTexts_data()
{
    QTest::addColumn<Thrower>("run");
    QTest::addColumn<QString>("text");

    // Shared by the fromString rows below: text that does not parse, a doctype, a payload lacking
    // its id, a wrong iq root and a bad priority are all reported with this one message.
    const QString invalidXml = QStringLiteral("Invalid XML - unable to parse XML document [Code: INVALID_XML]\n"
                                              "Suggestion: Check that the XML is well-formed and matches expected "
                                              "XMPP format");
    QTest::newRow("message text not well-formed")
        << Thrower([] { Message::fromString(QStringLiteral("<message>")); }) << invalidXml;
    QTest::newRow("message with a doctype")
        << Thrower([] { Message::fromString(QStringLiteral("<!DOCTYPE m><message/>")); }) << invalidXml;
    // Inside a message, one broken payload fails the whole stanza. Node::fromXML treats the same
    // element differently and keeps it as a nested node, as nodeFromXml checks.
    QTest::newRow("message whose payload lacks its id") << Thrower([] {
        Message::fromString(QStringLiteral("<message><origin-id xmlns='urn:xmpp:sid:0'/></message>"));
    }) << invalidXml;
    QTest::newRow("iq text with another root")
        << Thrower([] { IQ::fromString(QStringLiteral("<message/>")); }) << invalidXml;
    QTest::newRow("presence with a bad priority")
        << Thrower([] { Presence::fromString(QStringLiteral("<presence><priority>x</priority></presence>")); })
        << invalidXml;
    // Calling fromXML directly gives the specific error with both names in it, not the general
    // text that fromString reports.
    QTest::newRow("iq element with another name")
        << Thrower([] { IQ::fromXML(XmlElement(QStringLiteral("query"))); })
        << "Invalid XML node: found \"query\" but expected \"iq\" [Code: INVALID_NODE]\n"
           "Suggestion: Verify the XML structure matches the expected XMPP stanza format";
    QTest::newRow("error reader given a failure")
        << Thrower([] { ErrorStanza::fromXML(XmlElement(QStringLiteral("failure"))); })
        << "Invalid XML node: found \"failure\" but expected \"error\" [Code: INVALID_NODE]\n"
           "Suggestion: Verify the XML structure matches the expected XMPP stanza format";
    QTest::newRow("unknown payload key")
        << Thrower([] {
               // The key is computed from the element itself, giving "{urn:x}foo", which no row of
               // the table answers. The error text repeats both the local name and that key.
               const XmlElement foo(QStringLiteral("foo"), QStringLiteral("urn:x"));
               Stanza::payloadFromXML(SorvoUtils::generateNamespacedElement(foo), foo);
           })
        << "Unable to find foo stanza for XML tag: {urn:x}foo [Code: STANZA_NOT_FOUND]\n"
           "Suggestion: Verify the tag format and ensure the corresponding stanza handler is registered";
    // The text names the stream management namespace although the element carries none, and shows
    // the local name x without its prefix.
    QTest::newRow("unknown sm element")
        << Thrower([] { StreamManagement::parse(XmlElement(QStringLiteral("sm:x"))); })
        << "Unexpected XMPP packet: namespace \"urn:xmpp:sm:3\", element \"<x>\" [Code: UNEXPECTED_PACKET]\n"
           "Suggestion: This may indicate a protocol mismatch or unsupported XEP extension";
}

void TestStanza::exceptionTexts()
{
    QFETCH(Thrower, run);
    QFETCH(QString, text);
    // Just library exceptions are caught. A FormatError does not derive from SorvoException, so
    // one that escaped a fromString call unconverted would fail the row instead of being compared.
    try {
        run();
        QFAIL("no exception");
    } catch (const SorvoException &e) {
        QCOMPARE(e.toString(), text);
    }
}

void TestStanza::fromStringReadsAnyRoot()
{
    // Message.fromString does not check the root's name, and keeps the text's own xmlns.
    const Message message = Message::fromString(QStringLiteral("<iq id='i' lang='de'><body>b</body></iq>"));
    QCOMPARE(message.id, QStringLiteral("i"));
    QCOMPARE(message.body, QStringLiteral("b"));
    // Unlike readReceived, fromString adds no default namespace. This also decides the output
    // below, where the language is written as a plain lang attribute and not as xml:lang.
    QVERIFY(!message.xmlns);
    QCOMPARE(message.toXMLString(), QStringLiteral("<message lang=\"de\" id=\"i\"><body>b</body></message>"));

    const Presence presence = Presence::fromString(QStringLiteral("<presence><status>s</status></presence>"));
    QCOMPARE(presence.status, QStringLiteral("s"));
    // No payload reader is registered for this bind element, so the iq keeps it as its generic
    // child.
    const IQ iq = IQ::fromString(QStringLiteral("<iq type='set' id='1'><bind xmlns='urn:x'/></iq>"));
    QCOMPARE(iq.any->name(), QStringLiteral("bind"));
}

void TestStanza::attributeBlock_data()
{
    QTest::addColumn<QString>("xmlns");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("written");

    // Whether xmlns is set decides both the name and the place of the language attribute: xml:lang
    // at the very end with it, lang right after to without it.
    QTest::newRow("namespaced: xml:lang last")
        << "jabber:client"
        << "en"
        << "a@b/r"
        << "<message xmlns=\"jabber:client\" to=\"a@b/r\" from=\"me@b\" type=\"chat\" id=\"1\" xml:lang=\"en\"/>";
    QTest::newRow("no namespace: lang after to")
        << ""
        << "en"
        << "a@b"
        << "<message to=\"a@b\" lang=\"en\" from=\"me@b\" type=\"chat\" id=\"1\"/>";
    QTest::newRow("empty lang left out") << ""
                                         << ""
                                         << "a@b"
                                         << "<message to=\"a@b\" from=\"me@b\" type=\"chat\" id=\"1\"/>";
}

void TestStanza::attributeBlock()
{
    QFETCH(QString, xmlns);
    QFETCH(QString, lang);
    QFETCH(QString, to);
    QFETCH(QString, written);
    Message message;
    // An empty column means that xmlns stays unset. The language is assigned even when empty,
    // because leaving an empty value out is the writer's task.
    if (!xmlns.isEmpty())
        message.xmlns = xmlns;
    message.lang = lang;
    message.to = JabberID(to);
    message.from = JabberID(QStringLiteral("me@b"));
    message.type = QStringLiteral("chat");
    message.id = QStringLiteral("1");
    QCOMPARE(message.toXMLString(), written);
}

void TestStanza::keysAndAttributeLookups_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("by"); // lastAttribute(element, "by"), "<none>" when absent
    QTest::newRow("plain") << "<stanza-id xmlns='urn:xmpp:sid:0' by='a@b' id='1'/>"
                           << "{urn:xmpp:sid:0}stanza-id"
                           << "a@b";
    // The key combines the local name with the element's own xmlns attribute. The prefix s is
    // bound to v, but the key still says u, so this is not ordinary namespace resolution.
    QTest::newRow("prefixed name keyed by its local name") << "<s:stanza-id xmlns='u' xmlns:s='v'/>"
                                                           << "{u}stanza-id"
                                                           << "<none>";
    // A missing xmlns is written into the key as the word null, while an empty one in the next row
    // leaves the braces empty. The two keys must stay different.
    QTest::newRow("no own xmlns") << "<delay by='x'/>"
                                  << "{null}delay"
                                  << "x";
    QTest::newRow("empty xmlns") << "<delay xmlns='' by='x'/>"
                                 << "{}delay"
                                 << "x";
    QTest::newRow("prefixed attribute counts, the last one wins") << "<a xmlns:p='u' by='1' p:by='2'/>"
                                                                  << "{null}a"
                                                                  << "2";
    QTest::newRow("declaration of a prefix named like it is skipped") << "<a xmlns:by='u'/>"
                                                                      << "{null}a"
                                                                      << "<none>";
    QTest::newRow("xmlns itself is an attribute") << "<a xmlns='u' by='3' xmlns:by='v'/>"
                                                  << "{u}a"
                                                  << "3";
}

// The payload key and the attribute reader that every received child goes through.
void TestStanza::keysAndAttributeLookups()
{
    QFETCH(QString, xml);
    QFETCH(QString, key);
    QFETCH(QString, by);
    const XmlElement element = parseXmlDocument(xml);
    QCOMPARE(SorvoUtils::generateNamespacedElement(element), key);
    // The buffer starts out longer than any key in the table, so text that was appended to or only
    // partly overwritten would leave a visible remainder.
    QString reused = QStringLiteral("left over from an earlier, much longer key");
    SorvoUtils::namespacedElementKey(element, reused);
    QCOMPARE(reused, key);
    QCOMPARE(lastAttribute(element, u"by").value_or(QStringLiteral("<none>")), by);
    QCOMPARE(lastAttribute(element, u"xmlns"), element.attribute(u"xmlns"));
}

void TestStanza::dispatchUsesOwnXmlnsOnly()
{
    // A delay inheriting its namespace from the parent has "null" in its key: an extension.
    const XmlElement parent = parseXmlDocument(
        QStringLiteral("<message xmlns='urn:xmpp:delay'><delay stamp='s'/><delay xmlns='urn:xmpp:delay' stamp='t'/>"
                       "</message>"));
    // The list holds pointers into the parent, which must stay alive and unchanged while they are
    // used.
    const QList<const XmlElement *> delays = parent.childElements();
    QCOMPARE(SorvoUtils::generateNamespacedElement(*delays[0]), QStringLiteral("{null}delay"));
    const Message message = Message::fromXML(parent);
    QCOMPARE(message.payloads.size(), 1);
    QCOMPARE(message.get<DelayStanza>().first()->stamp, QStringLiteral("t"));
    QCOMPARE(message.extensions.size(), 1);
    // Asking the extension for xmlns gives the inherited namespace, but writing it does not add
    // that attribute, as the next check shows.
    QCOMPARE(message.extensions.first()->attribute(u"xmlns"), QStringLiteral("urn:xmpp:delay"));
    QCOMPARE(message.extensions.first()->toString(), QStringLiteral("<delay stamp=\"s\"/>"));
}

void TestStanza::dispatchTable()
{
    QCOMPARE(SorvoUtils::getNamespace(QStringLiteral("inbox")), QStringLiteral("urn:xmpp:inbox:1"));
    QCOMPARE(SorvoUtils::getNamespace(QStringLiteral("INBOX")), QStringLiteral("urn:xmpp:inbox:1"));
    // The sizes are fixed on purpose here and for the payload rows below, so adding or removing an
    // entry requires changing these numbers as well.
    QCOMPARE(SorvoUtils::namespaceTable().size(), 28);
    QCOMPARE(SorvoUtils::pubsubOwnerTag(), QStringLiteral("{http://jabber.org/protocol/pubsub#owner}pubsub"));

    const PayloadTable &table = PayloadTable::instance();
    QCOMPARE(table.rows().size(), 29);
    QSet<QString> keys;
    for (const PayloadTable::Row &row : table.rows()) {
        keys.insert(row.key);
        QVERIFY2(row.read, qPrintable(row.key));
    }
    // As many distinct keys as rows means that no key is repeated. A repeated one would leave its
    // later row without effect, since the first row decides.
    QCOMPARE(keys.size(), 29);
    QCOMPARE(&PayloadTable::instance(), &table);

    // A table of its own: a row without a reader (a class the library does not have) answers
    // like an unknown key, and the first row of a repeated key decides.
    const QString key = QStringLiteral("{http://jabber.org/protocol/tune}tune");
    const QString other = QStringLiteral("{urn:test}extra");
    const XmlElement tune(QStringLiteral("tune"), QStringLiteral("http://jabber.org/protocol/tune"));
    // Builds readers that ignore their element and return an OriginID with a preset id. The id in
    // the result thus reveals which row was chosen.
    auto originId = [](const QString &id) {
        return [id](const XmlElement &) -> StanzaPtr { return std::make_shared<OriginID>(id); };
    };
    // The first key has an empty reader before a usable one, and the lookup must still come back
    // empty. For the second key "extra" has to win over "later".
    const PayloadTable own({{key, {}},
                            {key, originId(QStringLiteral("second"))},
                            {other, originId(QStringLiteral("extra"))},
                            {other, originId(QStringLiteral("later"))}});
    QVERIFY(!own.reader(key));
    QVERIFY(!own.reader(QStringLiteral("{urn:test}unknown")));
    QCOMPARE(std::dynamic_pointer_cast<OriginID>(own.reader(other)(tune))->id, QStringLiteral("extra"));
    // The rows are kept as given, repeated keys included; precedence is a matter of lookup alone.
    QCOMPARE(own.rows().size(), 4);
}

void TestStanza::nodeFromXml()
{
    const NodePtr node = Node::fromXML(parseXmlDocument(
        QStringLiteral("<a x='1' y='' xmlns:p='urn:p' p:x='2'><b>t</b>u<origin-id xmlns='urn:xmpp:sid:0'/>"
                       "<stanza-id xmlns='urn:xmpp:sid:0' id='s'/></a>")));
    QCOMPARE(node->name(), QStringLiteral("a"));
    QCOMPARE(node->content(), QStringLiteral("tu"));
    // By local name, a later attribute replacing an earlier one in place; empty values kept.
    QCOMPARE(node->attributes(), (Node::AttributeMap{{"x", "2"}, {"y", ""}, {"p", "urn:p"}}));
    // The origin-id without its id fails its dispatch with a general error: a nested node.
    QCOMPARE(node->nodes().size(), 2);
    QCOMPARE(node->nodes()[0]->name(), QStringLiteral("b"));
    QCOMPARE(node->nodes()[0]->content(), QStringLiteral("t"));
    QCOMPARE(node->nodes()[1]->name(), QStringLiteral("origin-id"));
    QCOMPARE(node->stanzas().size(), 1);
    QCOMPARE(node->stanzas()[0]->name(), QStringLiteral("stanza-id"));

    // A null entry in the list is skipped, so two entries give one node.
    const Nodes nodes = Nodes::fromXML({node->source(), nullptr});
    QCOMPARE(nodes.nodes.size(), 1);
}

void TestStanza::messageGetByClass()
{
    const Message message = Message::fromString(
        QStringLiteral("<message><origin-id xmlns='urn:xmpp:sid:0' id='1'/><delay xmlns='urn:xmpp:delay'/>"
                       "<origin-id xmlns='urn:xmpp:sid:0' id='2'/></message>"));
    // Selects payloads by class and keeps their order in the document, although a delay stands
    // between the two. Without a class, get returns all three; a class with no match gives an
    // empty list.
    const QList<std::shared_ptr<OriginID>> ids = message.get<OriginID>();
    QCOMPARE(ids.size(), 2);
    QCOMPARE(ids[0]->id, QStringLiteral("1"));
    QCOMPARE(ids[1]->id, QStringLiteral("2"));
    QCOMPARE(message.get().size(), 3);
    QCOMPARE(message.get<StanzaID>().size(), 0);
}

void TestStanza::iqMakeError()
{
    const ErrorStanza notImplemented(501, QStringLiteral("cancel"), QStringLiteral("feature-not-implemented"));

    // Read from text: the children it was read with are written, the error is not.
    IQ read = IQ::fromString(QStringLiteral("<iq type='get' id='q' from='a@b/c'><ping xmlns='urn:xmpp:ping'/></iq>"));
    // Sets the type and stores the error but leaves the addresses alone: from is still the
    // original sender, so turning the iq into a reply to that sender is up to the caller.
    read.makeError(notImplemented);
    QCOMPARE(read.type, QStringLiteral("error"));
    QCOMPARE(read.from->full(), QStringLiteral("a@b/c"));
    QCOMPARE(read.toXMLString(),
             QStringLiteral("<iq from=\"a@b/c\" type=\"error\" id=\"q\"><ping xmlns=\"urn:xmpp:ping\"/></iq>"));

    // Built in code: payload, then error, then the generic child.
    IQ built(true);
    // The error is set before the payload, yet it is written after it. The output order does not
    // depend on the order of the assignments.
    built.makeError(notImplemented);
    built.payload = std::make_shared<OriginID>(QStringLiteral("o"));
    built.any = std::make_shared<Node>(QStringLiteral("any"));
    QVERIFY(built.id && built.id->size() == 24);
    QCOMPARE(built.toXMLString(),
             QStringLiteral("<iq type=\"error\" id=\"%1\"><origin-id xmlns=\"urn:xmpp:sid:0\" id=\"o\"/>"
                            "<error type=\"cancel\" code=\"501\"><feature-not-implemented "
                            "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error><any/></iq>")
                 .arg(*built.id));
    QVERIFY(built.handlerName.endsWith(QStringLiteral(":handler")));
}

void TestStanza::equality()
{
    const ErrorStanza a(501, QStringLiteral("cancel"), QStringLiteral("x"), QStringLiteral("t"));
    ErrorStanza b = a;
    QCOMPARE(a, b);
    // Equal errors must have equal hashes, otherwise hashed containers would store or look up
    // equal values wrongly.
    QCOMPARE(qHash(a), qHash(b));
    QVERIFY(a.equals(b));
    b.text.reset();
    QVERIFY(!(a == b));

    // IQs: by type, id, error and payload value; the generic child by identity.
    IQ one, two;
    one.type = two.type = QStringLiteral("result");
    one.id = two.id = QStringLiteral("1");
    one.error = two.error = a;
    QVERIFY(one == two);
    // Two separate objects with the same content still leave the iqs equal. The two nodes below,
    // just as alike, do not, until both iqs share one of them.
    one.payload = std::make_shared<ErrorStanza>(a);
    two.payload = std::make_shared<ErrorStanza>(a);
    QVERIFY(one == two);
    one.any = std::make_shared<Node>(QStringLiteral("n"));
    two.any = std::make_shared<Node>(QStringLiteral("n"));
    QVERIFY(!(one == two));
    two.any = one.any;
    QVERIFY(one == two);
    two.payload = std::make_shared<OriginID>();
    QVERIFY(!(one == two));

    // Messages: payload and extension objects by identity, so only copies compare equal.
    const QString text = QStringLiteral("<message><body>b</body><origin-id xmlns='urn:xmpp:sid:0' id='1'/></message>");
    const Message first = Message::fromString(text);
    // The copy shares its payload pointers with the first message and is therefore equal to it.
    // Reading the same text again creates new payload objects, so that result differs.
    const Message copy = first;
    QVERIFY(first == copy);
    QVERIFY(!(first == Message::fromString(text)));
}

void TestStanza::uniqueIdShape()
{
    static const QRegularExpression shape(QStringLiteral("^[0-9a-f]{5}-2113-[89ab][0-9a-f]{3}-[0-9a-f]{8}$"));
    QSet<QString> seen;
    QSet<QChar> variants;
    for (int i = 0; i < 2000; ++i) {
        const QString id = SorvoUtils::generateUniqueID();
        QVERIFY2(shape.match(id).hasMatch(), qPrintable(id));
        // Position 11 is the first character of the third group, after 5 characters, a hyphen, 4
        // characters and another hyphen.
        variants.insert(id.at(11));
        seen.insert(id);
    }
    QCOMPARE(seen.size(), 2000);
    // If the four values are equally likely, the chance that one is missing after 2000 ids is
    // about 4 times 0.75 to the power of 2000, which is practically zero.
    QCOMPARE(variants.size(), 4); // 8, 9, a and b all occur

    const QString handler = SorvoUtils::generateUniqueID(QStringLiteral("handler"));
    // The 24 characters of the id, a colon and the 7 letters of "handler" make 32.
    QCOMPARE(handler.size(), 32);
    QVERIFY(handler.endsWith(QStringLiteral(":handler")));
    QCOMPARE(handler.mid(5, 6), QStringLiteral("-2113-"));
}

void TestStanza::integerValues_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qlonglong>("value");
    QTest::addColumn<bool>("valid");

    QTest::newRow("white space and plus") << " +42 " << 42LL << true;
    QTest::newRow("negative") << "-17" << -17LL << true;
    // The prefix selects base 16, so 1F is 16 + 15 = 31. The next row shows that the X may be
    // upper case and that a sign goes before the prefix.
    QTest::newRow("hexadecimal") << "0x1F" << 31LL << true;
    QTest::newRow("negative hexadecimal") << "-0X10" << -16LL << true;
    // This magnitude is one more than the largest positive value and fits only with the minus
    // sign. The following row has the same digits without the sign and must be rejected, not
    // wrapped around.
    QTest::newRow("smallest") << "-9223372036854775808" << std::numeric_limits<qlonglong>::min() << true;
    // In the rows marked false the value 0 is a mere filler; the test does not compare it.
    QTest::newRow("overflow") << "9223372036854775808" << 0LL << false;
    QTest::newRow("empty") << "" << 0LL << false;
    QTest::newRow("letters") << "12a" << 0LL << false;
    QTest::newRow("two signs") << "--1" << 0LL << false;
    QTest::newRow("inner blank") << "1 2" << 0LL << false;
    QTest::newRow("non-ASCII digits") << "\u0661" << 0LL << false;
}

void TestStanza::integerValues()
{
    QFETCH(QString, text);
    QFETCH(qlonglong, value);
    QFETCH(bool, valid);
    if (valid) {
        QCOMPARE(parseIntegerValue(text), value);
    } else {
        // The exception is viewed through its std::exception base before the dynamic cast, so that
        // the check is made on the object at run time and not settled from the static type.
        try {
            parseIntegerValue(text);
            QFAIL("parsed");
        } catch (const FormatError &e) {
            // A general error, not a library exception: readers let it fail the stanza.
            QVERIFY(!dynamic_cast<const SorvoException *>(static_cast<const std::exception *>(&e)));
        }
    }
}

// Starts the tests with a core application and without a GUI, so no display is needed. The moc
// file included after it is required because the test class is declared in this source file.
QTEST_GUILESS_MAIN(TestStanza)
#include "test_stanza.moc"
