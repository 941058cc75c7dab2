// The payload classes: read through the payload dispatch, written again, and the paths that
// use them (archive filter, event notifications, captured server traffic, sorvo-tool xml).
#include "payload_describe.h"
#include "support/test_paths.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/plugins/delay.h"
#include "sorvo/plugins/disco.h"
#include "sorvo/plugins/form.h"
#include "sorvo/plugins/id.h"
#include "sorvo/plugins/mam.h"
#include "sorvo/plugins/mood.h"
#include "sorvo/plugins/pubsub.h"
#include "sorvo/stanza/iq.h"
#include "sorvo/stanza/message.h"
#include "sorvo/stanza/presence.h"
#include "sorvo/stanza/sorvo_utils.h"
#include "sorvo/stanza/value_parsing.h"
#include "sorvo/xml/xml_parser.h"

#include <QProcess>
#include <QTest>

using namespace sorvo;

namespace {

// Checks payload reading and writing mostly from data. loadGolden turns a text table into rows;
// golden puts each row through dispatch, describePayload and toXMLString, and
// everyClassRoundTripsThroughTool sends the readable rows as messages through a separate
// sorvo-tool process. The remaining tests build or parse single payloads and stanzas in place, or
// read captured server frames with readLines and received, and pin the exact text, order and error
// that results. A row expects either a failure or a description with its written forms, never
// both.
struct GoldenRow {
    QString name;
    QString input;
    QString fields;
    QString written;
    QString rewritten; // the written form read and written again
    QString failure;
};

// Reads the table line by line: "## name" opens a row, and each later line is a marker character,
// a space and a value that goes to the last opened row. Lines with an unknown marker are ignored,
// and a repeated marker overwrites the earlier value. A file that can't be opened gives an empty
// list, which the row count check in golden_data turns into a failure.
QList<GoldenRow> loadGolden()
{
    QFile file(varnel::test::testDataPath(u"/payloads/golden.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QList<GoldenRow> rows;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("## "))) {
            rows.append({line.mid(3), {}, {}, {}, {}, {}});
            continue;
        }
        // Skips text before the first heading, blank lines and lines without a space in second
        // place. The empty check also protects rows.last() below, and the size check must come
        // before at(1).
        if (rows.isEmpty() || line.size() < 2 || line.at(1) != QLatin1Char(' '))
            continue;
        const QString value = line.mid(2);
        // The reference stays valid because nothing is appended to rows for the rest of this pass.
        GoldenRow &row = rows.last();
        switch (line.at(0).unicode()) {
        case '<':
            row.input = value;
            break;
        case '=':
            row.fields = value;
            break;
        case '>':
            // "same" stands for the input as the XML parser itself writes it, so quoting and
            // spacing in the table needn't match the writer's. This needs the '<' line to come
            // before the '>' line in a row, since row.input is parsed here.
            row.written = value == QLatin1String("same") ? parseXmlDocument(row.input).toString() : value;
            // By default the second writing must equal the first. Only a '~' line changes that,
            // and it has to follow the '>' line or this assignment overwrites it.
            row.rewritten = row.written;
            break;
        case '~':
            row.rewritten = value;
            break;
        case '!':
            // A row with this value is expected to throw, and golden then ignores its other
            // columns.
            row.failure = value;
            break;
        }
    }
    return rows;
}

// Takes the same way in for all rows: the key is derived from the element, and payloadFromXML
// picks the reader by it. Exceptions pass through to the caller, so failureOf can wrap the call.
StanzaPtr dispatch(const XmlElement &element)
{
    return Stanza::payloadFromXML(SorvoUtils::generateNamespacedElement(element), element);
}

// The kind of failure a read ended with, as the golden table names it.
template <class F> QString failureOf(F &&read)
{
    // Handlers are tried from top to bottom and the first match wins, so the general
    // std::exception has to stay last, where it can't hide the types named above it. An empty
    // result means that nothing was thrown.
    try {
        read();
    } catch (const JabberIDException &) {
        return QStringLiteral("JabberIDException");
    } catch (const SorvoInternalException &e) {
        // The code is optional; without one the text ends at the colon, and the table must say the
        // same.
        return QStringLiteral("SorvoInternalException:") + e.code().value_or(QString());
    } catch (const SorvoException &e) {
        return QStringLiteral("SorvoException: ") + e.message();
    } catch (const FormatError &) {
        return QStringLiteral("FormatError");
    } catch (const MissingAttributeError &) {
        return QStringLiteral("MissingAttributeError");
    } catch (const std::exception &e) {
        return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
    return QString();
}

// Gives one captured stanza per line. Empty lines are dropped, so a final newline adds no frame.
// An unreadable file gives an empty list, which the callers' checks on the number of frames catch
// before they index into it.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A stanza as the inbound parser reads it: top-level stanzas without their own xmlns are in
// the client namespace.
XmlElement received(const QString &text)
{
    XmlElement element = parseXmlDocument(text);
    if (!element.hasAttribute(u"xmlns"))
        element.setAttribute(QStringLiteral("xmlns"), ns::kClient);
    return element;
}

// Feeds all lines to the tool at once and returns its output split into lines. If the tool doesn't
// start, exitCode is left untouched, so the caller must give it a value that can't pass for
// success.
QStringList runTool(const QStringList &lines, int *exitCode)
{
    QProcess tool;
    tool.start(varnel::test::binaryPath(u"/bin/sorvo-tool"), {QStringLiteral("xml")});
    if (!tool.waitForStarted())
        return {QStringLiteral("not started")};
    tool.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    // Closing the channel is what tells the tool that its input has ended. A tool that reads to
    // the end would otherwise go on waiting until waitForFinished gives up.
    tool.closeWriteChannel();
    tool.waitForFinished();
    *exitCode = tool.exitCode();
    // Splitting "a\nb\n" gives "a", "b" and an empty string. Only that last empty one is removed
    // below, so a blank line inside the output still counts and shows up as a difference.
    QStringList out = QString::fromUtf8(tool.readAllStandardOutput()).split(QLatin1Char('\n'));
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data runs
// before the slot of the same name and fills the table; the test then runs once per row and
// fetches its columns by name, so names and types in QFETCH must match those in addColumn.
class TestPayloads : public QObject {
    Q_OBJECT
private slots:
    void golden_data();
    void golden();
    void everyClassRoundTripsThroughTool();
    void wrongElementNames_data();
    void wrongElementNames();
    void valueEquality();
    void createFilter_data();
    void createFilter();
    void archiveQueryAsSent();
    void eventItems_data();
    void eventItems();
    void itemTextForm();
    void stanzasCarryPayloads();
    void delayDateTime_data();
    void delayDateTime();
    void delayDateTimeWithoutZoneIsLocal();
    void capturedArchivePage();
    void capturedPepNotification();
};

void TestPayloads::golden_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("rewritten");
    QTest::addColumn<QString>("failure");
    const QList<GoldenRow> rows = loadGolden();
    // Stops a missing or badly cut table from passing unnoticed: with no file the list is empty,
    // and at least 51 rows are needed.
    QVERIFY(rows.size() > 50);
    for (const GoldenRow &row : rows)
        QTest::newRow(qPrintable(row.name)) << row.input << row.fields << row.written << row.rewritten << row.failure;
}

void TestPayloads::golden()
{
    QFETCH(QString, input);
    QFETCH(QString, fields);
    QFETCH(QString, written);
    QFETCH(QString, rewritten);
    QFETCH(QString, failure);
    // Parsed outside failureOf, so input that isn't well-formed XML can't count as the payload
    // failure a row expects.
    const XmlElement element = parseXmlDocument(input);
    if (!failure.isEmpty()) {
        QCOMPARE(failureOf([&] { dispatch(element); }), failure);
        return;
    }
    StanzaPtr payload;
    // The lambda fills payload by reference. If dispatch throws, payload stays null, which is why
    // the failure is checked before the pointer is used.
    const QString failed = failureOf([&] { payload = dispatch(element); });
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QCOMPARE(describePayload(*payload), fields);
    QCOMPARE(payload->toXMLString(), written);
    // What is written reads back to the same class and writes a stable form.
    const StanzaPtr again = dispatch(parseXmlDocument(written));
    // For rows without a '~' line this is the same text as written, so reading and writing once
    // more must change nothing.
    QCOMPARE(again->toXMLString(), rewritten);
    QCOMPARE(again->name(), payload->name());
}

// Every class inside a received message, through the real tool: the message's payloads are
// written by the payload writers, so each line shows one class's round trip.
void TestPayloads::everyClassRoundTripsThroughTool()
{
    QStringList inputs;
    QStringList expected;
    QSet<QString> classes;
    for (const GoldenRow &row : loadGolden()) {
        // A row that must fail has no written form to expect from the tool.
        if (!row.failure.isEmpty())
            continue;
        // The input has no xmlns and single quotes, while the expected line has the client
        // namespace first and double quotes. Each message is one line, because the tool's output
        // is matched to the input line by line.
        inputs << QStringLiteral("<message to='bob@localhost' type='chat'>") + row.input + QStringLiteral("</message>");
        expected << QStringLiteral("<message xmlns=\"jabber:client\" to=\"bob@localhost\" type=\"chat\">") +
                        row.written + QStringLiteral("</message>");
        // The first word of the description is the class name: "Version softwareName=Psi os=-"
        // adds "Version". The set keeps one entry however many rows a class has.
        classes.insert(row.fields.section(QLatin1Char(' '), 0, 0));
    }
    // Every payload class this library reads and writes appears at least once.
    QCOMPARE(classes.size(), 24);
    // Stays -1 if the tool can't be started, so the last check fails then too.
    int exitCode = -1;
    const QStringList out = runTool(inputs, &exitCode);
    // Compared before the loop, which indexes expected by positions in out.
    QCOMPARE(out.size(), expected.size());
    for (qsizetype i = 0; i < out.size(); ++i)
        QVERIFY2(out[i] == expected[i],
                 qPrintable(QStringLiteral("   got: ") + out[i] + QStringLiteral("\nwanted: ") + expected[i]));
    QCOMPARE(exitCode, 0);
}

void TestPayloads::wrongElementNames_data()
{
    // The number picks the fromXML call in the switch of wrongElementNames: 0 Identity, 1 Feature,
    // 2 DiscoItem, 3 DiscoInformation, 4 DiscoItems. A new row with another reader needs a new
    // case there, or nothing is called.
    QTest::addColumn<int>("reader");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("message");
    QTest::newRow("identity reader on a feature") << 0 << "<feature var='x'/>"
                                                  << "Invalid XML node: found \"feature\" but expected \"identity\"";
    QTest::newRow("feature reader on an identity") << 1 << "<identity category='client'/>"
                                                   << "Invalid XML node: found \"identity\" but expected \"feature\"";
    QTest::newRow("disco item reader on a feature") << 2 << "<feature/>"
                                                    << "Invalid XML node: found \"feature\" but expected \"item\"";
    QTest::newRow("disco#info reader on another element")
        << 3 << "<info xmlns='http://jabber.org/protocol/disco#info'/>"
        << "Invalid XML node: found \"info\" but expected \"query\"";
    // An empty message means that no exception is expected. The item inside must still be read
    // although its parent is called "info".
    QTest::newRow("disco#items reader does not check the name")
        << 4 << "<info xmlns='http://jabber.org/protocol/disco#items'><item jid='a'/></info>"
        << "";
}

void TestPayloads::wrongElementNames()
{
    QFETCH(int, reader);
    QFETCH(QString, input);
    QFETCH(QString, message);
    const XmlElement element = parseXmlDocument(input);
    // Stays empty when nothing is thrown, so a reader that wrongly accepts its element fails the
    // comparison at the end against the row's message.
    QString thrown;
    try {
        switch (reader) {
        case 0:
            Identity::fromXML(element);
            break;
        case 1:
            Feature::fromXML(element);
            break;
        case 2:
            DiscoItem::fromXML(element);
            break;
        case 3:
            DiscoInformation::fromXML(element);
            break;
        case 4:
            QCOMPARE(DiscoItems::fromXML(element).items.size(), 1);
            break;
        }
    } catch (const SorvoInternalException &e) {
        QCOMPARE(e.code(), QStringLiteral("INVALID_NODE"));
        thrown = e.message();
    }
    QCOMPARE(thrown, message);
}

void TestPayloads::valueEquality()
{
    const Identity a{QStringLiteral("Varnel"), QStringLiteral("client"), QStringLiteral("pc")};
    Identity b = a;
    QCOMPARE(a, b);
    // Equal values must have equal hashes, or a hash container would treat them as different keys.
    QCOMPARE(qHash(a), qHash(b));
    b.name.reset();
    QVERIFY(!(a == b));
    // The extra parentheses keep the commas inside the braces from being taken as macro argument
    // separators.
    QCOMPARE(b, (Identity{std::nullopt, QStringLiteral("client"), QStringLiteral("pc")}));

    const FieldOption red{QStringLiteral("Red"), QStringLiteral("red")};
    QCOMPARE(red, (FieldOption{QStringLiteral("Red"), QStringLiteral("red")}));
    QCOMPARE(qHash(red), qHash(FieldOption{QStringLiteral("Red"), QStringLiteral("red")}));
    QVERIFY(!(red == FieldOption(QStringLiteral("Red"), std::nullopt)));
    // An unset first argument and an empty one are different values, even though both second
    // arguments are empty texts.
    QVERIFY(!(FieldOption(std::nullopt, QString()) == FieldOption(QString(), QString())));
}

void TestPayloads::createFilter_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("with");
    QTest::addColumn<QString>("written");
    // Every expected form starts with this field, so a row only adds the fields for the filters it
    // gives.
    const QString head =
        QStringLiteral("<x xmlns=\"jabber:x:data\" type=\"submit\"><field var=\"FORM_TYPE\" type=\"hidden\">"
                       "<value>urn:xmpp:mam:2</value></field>");
    // Null and "" take different ways: createFilter turns null into nullopt, while "" arrives as a
    // set but empty optional. The next two rows show that both lead to the same form.
    const QString null; // a filter not given
    QTest::newRow("nothing: FORM_TYPE alone") << null << null << null << head + "</x>";
    QTest::newRow("empty texts count as not given") << ""
                                                    << ""
                                                    << "" << head + "</x>";
    QTest::newRow("only the peer") << null << null << "bob@localhost"
                                   << head + "<field var=\"with\"><value>bob@localhost</value></field></x>";
    QTest::newRow("only the end") << null << "2024-01-02T00:00:00Z"
                                  << "" << head + "<field var=\"end\"><value>2024-01-02T00:00:00Z</value></field></x>";
    // The order is fixed by the writer. The comparison is on the whole text, so swapping two
    // fields fails this row.
    QTest::newRow("all three in the order start, end, with")
        << "2024-01-01T00:00:00Z"
        << "2024-01-02T00:00:00Z"
        << "bob@localhost"
        << head + "<field var=\"start\"><value>2024-01-01T00:00:00Z</value></field>"
                  "<field var=\"end\"><value>2024-01-02T00:00:00Z</value></field>"
                  "<field var=\"with\"><value>bob@localhost</value></field></x>";
}

void TestPayloads::createFilter()
{
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, with);
    QFETCH(QString, written);
    // Only null becomes "not given". Testing isEmpty here instead would hide the case where an
    // empty text reaches MAM::createFilter.
    auto given = [](const QString &text) { return text.isNull() ? std::nullopt : std::optional<QString>(text); };
    const Form form = MAM::createFilter({.start = given(start), .end = given(end), .with = given(with)});
    QVERIFY(form.type == FormType::submit);
    // The first field is FORM_TYPE, the only hidden one. The loop starts after it and doesn't run
    // at all when no filter was given.
    QVERIFY(form.fields.first().type == FieldType::hidden);
    for (qsizetype i = 1; i < form.fields.size(); ++i) {
        QVERIFY(!form.fields[i].type);
        QCOMPARE(form.fields[i].values.size(), 1);
    }
    QCOMPARE(form.toXMLString(), written);
}

// The archive page request exactly as the history sync sends it.
void TestPayloads::archiveQueryAsSent()
{
    auto query = std::make_shared<MAMQuery>();
    query->form = MAM::createFilter({.with = QStringLiteral("bob@localhost")});
    // Assigned first, because the next lines reach into the set through the arrow.
    query->set = RSMSet{};
    query->set->max = 50;
    query->set->after = QStringLiteral("24jVz8z1Yt8CDx0JdNXcONE0");
    query->flipPage = true;
    // The expected text takes the id from iq itself through %1, so the test doesn't depend on
    // which id the object carries.
    IQ iq(true);
    iq.type = QStringLiteral("set");
    iq.payload = query;
    QCOMPARE(
        iq.toXMLString(),
        QStringLiteral(
            "<iq type=\"set\" id=\"%1\"><query xmlns=\"urn:xmpp:mam:2\">"
            "<x xmlns=\"jabber:x:data\" type=\"submit\"><field var=\"FORM_TYPE\" "
            "type=\"hidden\"><value>urn:xmpp:mam:2</value></field>"
            "<field var=\"with\"><value>bob@localhost</value></field></x>"
            "<set xmlns=\"http://jabber.org/protocol/rsm\"><max>50</max><after>24jVz8z1Yt8CDx0JdNXcONE0</after></set>"
            "<flip-page/></query></iq>")
            .arg(*iq.id));

    // With a query id, the archived messages of this query carry it; an empty one is left out.
    query->queryId = QString();
    // The id is set here but empty, which must write no attribute at all rather than queryid="".
    QVERIFY(!query->toXML().hasAttribute(u"queryid"));
    query->queryId = *iq.id;
    QVERIFY(query->toXMLString().startsWith(
        QStringLiteral("<query xmlns=\"urn:xmpp:mam:2\" queryid=\"%1\"><x xmlns=\"jabber:x:data\"").arg(*iq.id)));
}

void TestPayloads::eventItems_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("events"); // "node -> payload name"
    // Each row places its items elements between open and close, so rows differ only in what the
    // event holds.
    const QString open = QStringLiteral("<message from='alice@localhost' type='headline'>"
                                        "<event xmlns='http://jabber.org/protocol/pubsub#event'>");
    const QString close = QStringLiteral("</event></message>");
    QTest::newRow("device list is not recognised: nothing emitted")
        << open +
               "<items node='urn:varnel:e2e:devices:0'><item id='current'><devices "
               "xmlns='urn:varnel:e2e:0'/></item></items>" +
               close
        << QStringList{};
    QTest::newRow("recognised payload emitted under its node")
        << open +
               "<items node='urn:xmpp:vcard4'><item id='1'><vcard "
               "xmlns='urn:ietf:params:xml:ns:vcard-4.0'/></item></items>" +
               close
        << QStringList{"urn:xmpp:vcard4 -> vcard"};
    // Node A has a recognised origin-id first but an unknown element last, so it emits nothing;
    // the earlier item is no substitute. Node B is the other way round and emits its data form,
    // whose payload name is "dataforms" although the element is called x.
    QTest::newRow("only the last item of a node counts")
        << open +
               "<items node='A'><item><origin-id xmlns='urn:xmpp:sid:0' id='o'/></item><item><odd "
               "xmlns='urn:x'/></item></items>"
               "<items node='B'><item><odd xmlns='urn:x'/></item><item><x xmlns='jabber:x:data' "
               "type='result'/></item></items>" +
               close
        << QStringList{"B -> dataforms"};
    // B comes before A in the message and must do so in the result, which an alphabetically sorted
    // container of nodes would break.
    QTest::newRow("nodes in order of first appearance")
        << open +
               "<items node='B'><item><origin-id xmlns='urn:xmpp:sid:0' id='o'/></item></items>"
               "<items node='A'><item><stanza-id xmlns='urn:xmpp:sid:0' id='s'/></item></items>" +
               close
        << QStringList{"B -> origin-id", "A -> stanza-id"};
    // Tune and mood have places of their own in a PubSubItem, apart from the general stanza, as
    // itemTextForm shows. These items are therefore read but lead to no node event.
    QTest::newRow("tune and mood items emit nothing")
        << open +
               "<items node='http://jabber.org/protocol/tune'><item><tune "
               "xmlns='http://jabber.org/protocol/tune'/></item></items>"
               "<items node='http://jabber.org/protocol/mood'><item><mood "
               "xmlns='http://jabber.org/protocol/mood'><happy/></mood></item></items>" +
               close
        << QStringList{};
    // A retract is not an item, and an items element without children has no last item to look at.
    QTest::newRow("retractions and empty items emit nothing")
        << open + "<items node='A'><retract id='x'/></items><items node='B'/>" + close << QStringList{};
    QTest::newRow("message without an event") << QStringLiteral("<message><body>hi</body></message>") << QStringList{};
}

void TestPayloads::eventItems()
{
    QFETCH(QString, message);
    QFETCH(QStringList, events);
    const Message parsed = Message::fromString(message);
    QStringList emitted;
    // The handler runs once for each emitted node, during the call, so emitted is complete when it
    // returns. The result says whether it ran at all.
    const bool any = PubSub::handleEventItems(parsed, [&](const QString &node, const StanzaPtr &payload) {
        emitted << node + QStringLiteral(" -> ") + payload->name();
    });
    QCOMPARE(emitted, events);
    // When no node event went out, the message must still reach the "message" listeners.
    QCOMPARE(any, !events.isEmpty());
    // The handler is empty here, which works because a message without an event has nothing to
    // pass to it.
    QVERIFY(!PubSub::handleEventItems(Message(), {}));
}

void TestPayloads::itemTextForm()
{
    // The mood stands before the tune in the input, but the text form has the fixed order stanza,
    // tune, mood. The trailing space after the closing bracket belongs to the expected text.
    const PubSubItem item = PubSubItem::fromXML(parseXmlDocument(
        QStringLiteral("<item id='1' publisher='p'><origin-id xmlns='urn:xmpp:sid:0' id='o'/><mood "
                       "xmlns='http://jabber.org/protocol/mood'><happy/></mood>"
                       "<tune xmlns='http://jabber.org/protocol/tune'><title>T</title></tune></item>")));
    QCOMPARE(item.toString(),
             QStringLiteral("PubSub Item (id: 1, publisher: p, stanza: <origin-id xmlns=\"urn:xmpp:sid:0\" id=\"o\"/>, "
                            "tune: <tune xmlns=\"http://jabber.org/protocol/tune\"><title>T</title></tune>, "
                            "mood: <mood xmlns=\"http://jabber.org/protocol/mood\"><happy/></mood>) "));
    QCOMPARE(PubSubItem().toString(),
             QStringLiteral("PubSub Item (id: null, publisher: null, stanza: null, tune: null, mood: null) "));
}

void TestPayloads::stanzasCarryPayloads()
{
    // An archived message: the result payload and the forwarded message inside it.
    const Message archived = Message::fromXML(received(QStringLiteral(
        "<message to='bob@localhost/desk'><result xmlns='urn:xmpp:mam:2' id='a1'><forwarded xmlns='urn:xmpp:forward:0'>"
        "<message xmlns='jabber:client' from='alice@localhost/phone' type='chat'><body>Hi</body></message>"
        "<delay xmlns='urn:xmpp:delay' stamp='2024-01-01T00:00:00Z'/></forwarded></result></message>")));
    // Filters the payloads by class, so the count also shows that the result was recognised as a
    // MAMResult.
    const auto results = archived.get<MAMResult>();
    QCOMPARE(results.size(), 1);
    QCOMPARE(results[0]->forwarded->message->body, QStringLiteral("Hi"));

    // A presence with a mood, as the service reads it.
    const Presence presence = Presence::fromString(
        QStringLiteral("<presence from='alice@localhost/phone'><show>away</show><mood "
                       "xmlns='http://jabber.org/protocol/mood'><sleepy/><text>zz</text></mood></presence>"));
    QCOMPARE(presence.payloads.size(), 1);
    // The cast gives null for a payload of another class, so it is checked before the fields are
    // read.
    const auto mood = std::dynamic_pointer_cast<Mood>(presence.payloads.first());
    QVERIFY(mood);
    // The mood's value is the name of its child element, here sleepy, while text is a child with
    // content.
    QCOMPARE(mood->value, QStringLiteral("sleepy"));
    QCOMPARE(mood->text, QStringLiteral("zz"));

    // A payload that fails with a general error fails the message; one that fails with a
    // library error is kept as an extension.
    QVERIFY_THROWS_EXCEPTION(
        FormatError,
        Message::fromXML(received(QStringLiteral(
            "<message><tune xmlns='http://jabber.org/protocol/tune'><length>x</length></tune></message>"))));
    const Message kept = Message::fromXML(received(QStringLiteral(
        "<message><command xmlns='http://jabber.org/protocol/commands'><note>n</note></command></message>")));
    QVERIFY(kept.payloads.isEmpty());
    QCOMPARE(kept.extensions.size(), 1);

    // An IQ carrying a payload reads it typed and still writes its children exactly.
    const QString text = QStringLiteral("<iq xmlns=\"jabber:client\" type=\"result\" id=\"v1\"><query "
                                        "xmlns=\"jabber:iq:version\"><os>Linux</os><name>Prosody</name></query></iq>");
    const IQ iq = IQ::fromString(text);
    QCOMPARE(iq.payload->name(), QStringLiteral("query"));
    // The description names name, version and os in a fixed order and marks the absent version
    // with "-". The input has os before name, so the comparison below proves that writing keeps
    // the received order and doesn't rebuild the children from the typed payload.
    QCOMPARE(describePayload(*iq.payload), QStringLiteral("Version softwareName=Prosody version=- os=Linux"));
    QCOMPARE(iq.toXMLString(), text);
}

// The stamp's time as its readers take it: XEP-0082 date and time to the microsecond.
void TestPayloads::delayDateTime_data()
{
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<qint64>("micros"); // -1 marks "unreadable"
    // A separate column, because -1 is itself a possible result: one microsecond before the epoch.
    QTest::addColumn<bool>("readable");
    QTest::newRow("UTC with millis") << "2024-01-02T03:04:05.678Z" << Q_INT64_C(1704164645678000) << true;
    QTest::newRow("microseconds kept") << "1970-01-01T00:00:00.000123Z" << Q_INT64_C(123) << true;
    // 1.0000019 seconds are 1000001.9 microseconds. The rest is cut, giving 1000001, not rounded
    // to 1000002.
    QTest::newRow("digits past micros cut") << "1970-01-01T00:00:01.0000019Z" << Q_INT64_C(1000001) << true;
    // 22:04:05 at five hours behind UTC is 03:04:05 UTC on the next day, the same second as in the
    // first row without its 678 milliseconds.
    QTest::newRow("negative offset") << "2024-01-01T22:04:05-05:00" << Q_INT64_C(1704164645000000) << true;
    // 08:34:05 less 5 hours 30 minutes is again 03:04:05 UTC.
    QTest::newRow("offset without colon") << "2024-01-02T08:34:05+0530" << Q_INT64_C(1704164645000000) << true;
    QTest::newRow("before the epoch") << "1969-12-31T23:59:59Z" << Q_INT64_C(-1000000) << true;
    QTest::newRow("garbage") << "yesterday" << Q_INT64_C(-1) << false;
    QTest::newRow("month 13") << "2024-13-01T00:00:00Z" << Q_INT64_C(-1) << false;
    QTest::newRow("trailing junk") << "2024-01-01T00:00:00Zjunk" << Q_INT64_C(-1) << false;
    QTest::newRow("empty") << "" << Q_INT64_C(-1) << false;
}

void TestPayloads::delayDateTime()
{
    QFETCH(QString, stamp);
    QFETCH(qint64, micros);
    QFETCH(bool, readable);
    const std::optional<qint64> parsed = DelayStanza::parseDateTime(stamp);
    QCOMPARE(parsed.has_value(), readable);
    // The value may only be taken when there is one, and for unreadable stamps micros is just a
    // filler.
    if (readable)
        QCOMPARE(*parsed, micros);
}

void TestPayloads::delayDateTimeWithoutZoneIsLocal()
{
    // The expected time is built in the machine's own zone, so the test holds wherever it runs.
    // QDateTime counts milliseconds, hence the factor 1000 to reach microseconds.
    const QDateTime local(QDate(2023, 7, 14), QTime(12, 30, 15, 250), Qt::LocalTime);
    QCOMPARE(DelayStanza::parseDateTime(QStringLiteral("2023-07-14T12:30:15.250")), local.toMSecsSinceEpoch() * 1000);
}

// One archive page exactly as Prosody 0.12 sent it for a flipped query of two messages.
void TestPayloads::capturedArchivePage()
{
    const QStringList frames = readLines(varnel::test::testDataPath(u"/payloads/prosody-mam-page.xml"));
    QCOMPARE(frames.size(), 3);

    QStringList bodies;
    QStringList archiveIds;
    // The first two frames are the archived messages in the order they arrived; the third is the
    // IQ that ends the page.
    for (const QString &frame : frames.mid(0, 2)) {
        const Message message = Message::fromXML(received(frame));
        const auto results = message.get<MAMResult>();
        QCOMPARE(results.size(), 1);
        const MAMResult &result = *results.first();
        QVERIFY(!result.queryId); // the query carried none
        // Checked in this order because the lines below go through forwarded to its delay and
        // message.
        QVERIFY(result.forwarded && result.forwarded->delay && result.forwarded->message);
        QVERIFY(result.forwarded->delay->stamp->endsWith(QLatin1Char('Z')));
        const Message &inner = *result.forwarded->message;
        QCOMPARE(inner.from->bare(), QStringLiteral("alice@localhost"));
        QCOMPARE(inner.get<OriginID>().size(), 1);
        bodies << *inner.body;
        archiveIds << *result.id;
        // The service reads the written form: result, forwarded, delay, then the message.
        const XmlElement written = message.toXML();
        const XmlElement *forwarded = written.selectFirst(u"result/forwarded");
        QVERIFY(forwarded);
        QCOMPARE(forwarded->childElements()[0]->localName(), QStringLiteral("delay"));
        QCOMPARE(forwarded->childElements()[1]->localName(), QStringLiteral("message"));
        QCOMPARE(written.selectFirst(u"result")->attributeValue(u"id"), *result.id);
    }
    // The later message arrives first because the page was flipped. The body is the plain text,
    // with its XML escapes already resolved.
    QCOMPARE(bodies, (QStringList{QStringLiteral("Second & <third>"), QStringLiteral("First")}));

    const IQ iq = IQ::fromXML(received(frames[2]));
    const auto fin = std::dynamic_pointer_cast<MAMFin>(iq.payload);
    QVERIFY(fin);
    QVERIFY(!fin->complete); // Prosody leaves the attribute out on a partial page
    QVERIFY(!fin->stable);
    QVERIFY(fin->set);
    // Flipping turns round the messages but not the page's bounds: first is the id of the message
    // that arrived last, and last is the id of the one that arrived first. Code that took the
    // cursor from the order of arrival would page in the wrong direction.
    QCOMPARE(fin->set->first, archiveIds.last());
    QCOMPARE(fin->set->last, archiveIds.first()); // the cursor of the next page
    QVERIFY(!fin->set->firstIndex);
    // Written again from the objects, the page cursor survives.
    const XmlElement finWritten = fin->toXML();
    QCOMPARE(finWritten.selectFirst(u"set/last")->text(), archiveIds.first());
    QCOMPARE(finWritten.selectFirst(u"set/first")->text(), archiveIds.last());
}

// A device-list notification exactly as Prosody 0.12 pushed it to a subscriber.
void TestPayloads::capturedPepNotification()
{
    const QStringList frames = readLines(varnel::test::testDataPath(u"/payloads/prosody-pep-devices-notification.xml"));
    QCOMPARE(frames.size(), 1);
    const XmlElement element = received(frames.first());
    const Message message = Message::fromXML(element);
    const auto events = message.get<PubSubEvent>();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events[0]->items.keys(), QStringList{QStringLiteral("urn:varnel:e2e:devices:0")});
    // Taking the found entry without a check relies on the comparison of the keys just above. The
    // reference points into the event, which events keeps alive.
    const PubSubItem &item = events[0]->items.find(QStringLiteral("urn:varnel:e2e:devices:0"))->first();
    QCOMPARE(item.id, QStringLiteral("current"));
    QCOMPARE(item.publisher, QStringLiteral("alice@localhost"));
    // The devices element has no payload class here, so stanza stays unset and the element is kept
    // among the raw nodes instead. That is what lets it be written again below.
    QVERIFY(!item.stanza);
    QCOMPARE(item.nodes.size(), 1);

    // Not recognised: no node event, so the message goes on to the "message" listeners.
    QVERIFY(!PubSub::handleEventItems(message, {}));

    // The device list the encryption layer looks for is in the written message, unchanged.
    const XmlElement written = message.toXML();
    const XmlElement *devices = written.selectFirst(u"event/items/item/devices");
    QVERIFY(devices);
    QCOMPARE(written.selectFirst(u"event/items")->attributeValue(u"node"), QStringLiteral("urn:varnel:e2e:devices:0"));
    QCOMPARE(devices->toString(), element.selectFirst(u"event/items/item/devices")->detachedCopy().toString());
}

// Runs with a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestPayloads)
#include "test_payloads.moc"
