// The encryption layer's stanza texts and replies: the envelope, the encrypted element and
// outer message, reading a received encrypted stanza, the key directory documents, and the
// one-time-key, secret-storage and backup requests against a scripted server.

#include "varnel/e2e/e2e_backup_client.h"
#include "varnel/e2e/e2e_envelope.h"
#include "varnel/e2e/e2e_errors.h"
#include "varnel/e2e/e2e_key_directory.h"
#include "varnel/e2e/e2e_otk_client.h"
#include "varnel/e2e/e2e_secret_storage.h"
#include "varnel/e2e/e2e_secret_storage_client.h"

#include "support/wait.h"
#include "support/xml_compare.h"

#include "sorvo/xml/xml_parser.h"

#include <QCryptographicHash>
#include <QTest>

using namespace varnel::e2e;
using namespace varnel::test;

namespace {

// Checks the texts this layer writes and reads, and how its clients act on replies. The pure
// functions are called directly, and their XML is compared after canonicalXml or by reading it
// back through the matching parser. The client tests hand a FakeServer's rawIq() to a client, set
// a script, wait for the returned task with await, and then look at the reply and at the recorded
// requests. The script can be replaced between calls on the same client, while the request list
// grows until a test clears it. Table-driven tests keep a column for the expected outcome, so
// accepted and refused input share one body.
sorvo::XmlElement parseXml(const QString &text)
{
    return sorvo::parseXmlDocument(text);
}

// Answers every request with what the script says; records requests and their ids.
struct FakeServer {
    // The request is kept both as sent and as parsed, so a script can choose its reply from the
    // element tree while the raw text stays at hand.
    struct Request {
        QString iq;
        QString id;
        sorvo::XmlElement parsed;
    };
    // In sending order, and appended to before the script runs. Tests that count or index requests
    // after a second upload clear it first.
    QList<Request> requests;
    // An unset script, or one returning nullopt, stands for no reply at all. That is a different
    // case from an error reply, which is a stanza the client receives and parses.
    std::function<std::optional<QString>(const Request &)> script;

    // The strings are taken by value because a coroutine may outlive the caller's arguments, and
    // reference parameters would then dangle.
    QCoro::Task<std::optional<sorvo::XmlElement>> send(QString iq, QString id)
    {
        requests.append({iq, id, parseXml(iq)});
        // The script receives a reference into the list, so it must not add to or clear requests
        // while it still uses that reference.
        const std::optional<QString> reply = script ? script(requests.last()) : std::nullopt;
        if (!reply)
            co_return std::nullopt;
        co_return parseXml(*reply);
    }

    // The returned function captures this, so the server must outlive any client built from it.
    // The tests declare the server before the client, which makes the client go first on
    // destruction.
    E2eRawIq rawIq()
    {
        return [this](QString iq, QString id) { return send(std::move(iq), std::move(id)); };
    }

    // The request's only child element.
    static const sorvo::XmlElement &payload(const Request &r) { return *r.parsed.firstChildElement(); }
};

// The inner text is inserted as markup, unescaped, so callers pass well-formed XML. The
// two-argument form of arg() substitutes both places in one pass, so a percent sign in the id
// cannot disturb the inner text.
QString result(const QString &id, const QString &inner = QString())
{
    return QStringLiteral("<iq type='result' id='%1'>%2</iq>").arg(id, inner);
}

// A well-formed refusal that carries the request's id. Clients must treat it as a failure even
// though a reply did arrive.
QString error(const QString &id)
{
    return QStringLiteral("<iq type='error' id='%1'><error type='cancel'/></iq>").arg(id);
}

// A 32-byte key in base64, one for every name.
QString keyOf(const char *name)
{
    // Hashing the name makes the key repeatable: a data function and its test body both call
    // keyOf("e2") and get the same text, so a search string built in one is found in the document
    // built in the other.
    return QString::fromLatin1(QCryptographicHash::hash(name, QCryptographicHash::Sha256).toBase64());
}

// The envelope check compares the session key with the second value, CURVE, so a matching row must
// use exactly that spelling.
const E2eDeviceEntry kSender{7, QStringLiteral("CURVE"), QStringLiteral("ED")};

} // namespace

// Qt Test runs the private slots in the order declared here. A slot named like a test with _data
// appended runs before it and supplies its rows, and the test body then runs once for each row.
// There are no data members, so a test leaves no state in this object for the next one.
class TestE2eWire : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void envelopeText();
    void envelopeRoundTrip();
    void envelopeParsing_data();
    void envelopeParsing();
    void envelopeContentElementsReadAsTheirText_data();
    void envelopeContentElementsReadAsTheirText();
    void envelopeCheck_data();
    void envelopeCheck();
    void encryptedElementAndStanza();
    void stanzaContext_data();
    void stanzaContext();
    void stanzaContextDetails();

    void deviceListDocument();
    void deviceListFromTheWire_data();
    void deviceListFromTheWire();
    void bundleDocument();

    void otkRequests();
    void otkReplies();
    void secretStorage();
    void backupRequests();
    void backupWholeOrChunked_data();
    void backupWholeOrChunked();
    void backupResumesOnlyTheSameBlob();
    void backupStopsAtARefusedChunk();
    void backupStatusAndRead();
};

void TestE2eWire::envelopeText()
{
    // Content, sender, id and recipient are all strings, with the kind between id and recipient,
    // so swapped arguments would still compile. The distinct values a@x, b@x and id1 expose such a
    // swap in the expected text.
    QCOMPARE(canonicalXml(buildEnvelope(QStringLiteral("<body>hi</body>"), QStringLiteral("a@x"), QStringLiteral("id1"),
                                        E2eKind::receipt, QStringLiteral("b@x"), 1700000000123)),
             canonicalXml(QStringLiteral(
                 "<envelope xmlns='urn:varnel:e2e:0' v='1'><meta from='a@x' to='b@x' id='id1' ts='1700000000123' "
                 "kind='receipt'/><content><body>hi</body></content></envelope>")));
    // The two conversions are not inverses: the string form has the prefix "E2eKind.", while the
    // parser takes the bare word, as the kind attribute does on the wire.
    QCOMPARE(e2eKindToString(E2eKind::call), QStringLiteral("E2eKind.call"));
    QCOMPARE(e2eKindParse(QStringLiteral("reaction")), E2eKind::reaction);
}

void TestE2eWire::envelopeRoundTrip()
{
    // The addresses hold both kinds of quote, an ampersand and angle brackets, so whichever quote
    // the writer puts around attributes, one of the values would break out of it if left
    // unescaped.
    const QString from = QStringLiteral("o'brien&co@example.org");
    const QString to = QStringLiteral("\"quoted\"<x>@example.org");
    // The content is already XML text and must be embedded as it is. Escaping it again would turn
    // &amp; into &amp;amp;, and the comparison at the end would fail.
    const QString content =
        QStringLiteral("<body xmlns=\"jabber:client\">a &amp; b &lt; c</body><reply id=\"r1\"/>tail");
    const QString text = buildEnvelope(content, from, QStringLiteral("id'2"), E2eKind::edit, to, 5);
    // Reads the attribute with the general parser first, so an escaping mistake in the writer
    // cannot be cancelled out by a matching mistake in parseEnvelope.
    QCOMPARE(parseXml(text).firstChildElement(u"meta")->attributeValue(u"from"), from);
    const E2eEnvelope envelope = parseEnvelope(text);
    // The time stamp 5 is written but is not among the values expected back in the meta.
    QCOMPARE(envelope.meta, (E2eEnvelopeMeta{from, to, QStringLiteral("id'2"), E2eKind::edit}));
    // Compared as plain text, so the double quotes, the references, the self-closing reply and the
    // trailing "tail" must return character for character.
    QCOMPARE(envelope.content, content);
}

void TestE2eWire::envelopeParsing_data()
{
    QTest::addColumn<QString>("text");
    // The beginning of the expected message, or empty when the envelope must be accepted. For
    // refused rows the kind and content columns are fillers that the test does not reach.
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("content");
    QTest::newRow("no version attribute") << "<envelope><meta id='1'/><content>x</content></envelope>"
                                          << "" << 0 << "x";
    // A version that is present must be a supported one, while a missing version, as in the row
    // before, is accepted. The refused value appears in the message.
    QTest::newRow("version 2 refused") << "<envelope v='2'><meta/></envelope>"
                                       << "E2E: unsupported envelope version 2" << 0 << "";
    QTest::newRow("missing kind is msg") << "<envelope v='1'><meta id='1'/></envelope>"
                                         << "" << 0 << "";
    // A kind this build does not know falls back to msg, number 0, so the envelope is still read
    // rather than refused.
    QTest::newRow("unknown kind is msg") << "<envelope v='1'><meta kind='poke'/></envelope>"
                                         << "" << 0 << "";
    // The number is the enumerator's position, so inserting a kind before call changes this row.
    QTest::newRow("kind call") << "<envelope v='1'><meta kind='call'/></envelope>"
                               << "" << 6 << "";
    QTest::newRow("no content is empty") << "<envelope><meta/></envelope>"
                                         << "" << 0 << "";
    QTest::newRow("no meta refused") << "<envelope><content/></envelope>"
                                     << "E2E: envelope has no <meta>" << 0 << "";
    // A prefix bound to another namespace keeps the child from counting as meta, so this fails
    // with the same message as an envelope that has none.
    QTest::newRow("prefixed meta is not meta") << "<envelope xmlns:p='u'><p:meta/></envelope>"
                                               << "E2E: envelope has no <meta>" << 0 << "";
    QTest::newRow("another root refused") << "<message><meta/></message>"
                                          << "E2E: not an envelope" << 0 << "";
    // The root is looser than its children: its local name decides, so a prefix and a foreign
    // namespace are both accepted here.
    QTest::newRow("namespace not checked") << "<e:envelope xmlns:e='other'><meta/></e:envelope>"
                                           << "" << 0 << "";
    // The parser's own words follow this prefix. The row leaves them out so that it does not
    // depend on how the parser phrases its errors.
    QTest::newRow("malformed refused") << "<envelope><meta></envelope>"
                                       << "E2E: malformed envelope: " << 0 << "";
    // The entity is declared but not used, and the document is refused all the same, so the
    // declaration alone is enough and no entity ever needs expanding.
    QTest::newRow("entity declarations refused") << "<!DOCTYPE e [<!ENTITY x 'y'>]><envelope><meta/></envelope>"
                                                 << "E2E: malformed envelope: " << 0 << "";
}

void TestE2eWire::envelopeParsing()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    QFETCH(int, kind);
    QFETCH(QString, content);
    if (!error.isEmpty()) {
        try {
            parseEnvelope(text);
            // Reached only if nothing was thrown. QFAIL records the failure and returns, so an
            // envelope accepted by mistake cannot pass as a refusal.
            QFAIL("the envelope must be refused");
        } catch (const E2eFormatError &e) {
            // The message is passed as the failure text, because a failed startsWith would
            // otherwise show only false.
            QVERIFY2(e.message().startsWith(error), qPrintable(e.message()));
        }
        return;
    }
    const E2eEnvelope envelope = parseEnvelope(text);
    QCOMPARE(int(envelope.meta.kind), kind);
    QCOMPARE(envelope.content, content);
}

void TestE2eWire::envelopeContentElementsReadAsTheirText_data()
{
    QTest::addColumn<QString>("text");
    // Left unclosed on purpose: each row that uses it adds its own content and the closing tag.
    const QString open = QStringLiteral("<envelope xmlns='urn:varnel:e2e:0' v='1'><meta id='1'/>");
    QTest::newRow("plain body") << open + "<content><body>hi</body></content></envelope>";
    // The prefix r is declared outside the content, so the content's text must bring the
    // declaration along. Without it the text could not be read alone with the same namespaces.
    QTest::newRow("prefix declared on the envelope")
        << "<envelope xmlns='urn:varnel:e2e:0' xmlns:r='urn:xmpp:reply:0' v='1'><meta/>"
           "<content><body>hi</body><r:reply id='x' to='a@x'/></content></envelope>";
    // The prefix is used on a nested element and on an attribute, so looking only at the names of
    // the top-level children would miss that its declaration is needed.
    QTest::newRow("prefix declared on content, used deep down")
        << open + "<content xmlns:m='urn:m'><x xmlns='jabber:x:oob'><m:url m:k='v'>u</m:url></x></content></envelope>";
    // Different spellings of the same data: a reference, a numeric character, a CDATA section, and
    // the long and short forms of an empty element. Both ways of reading must agree on what they
    // mean.
    QTest::newRow("own namespaces, references, CDATA and empty forms")
        << open + "<content><body xmlns='jabber:client'>a &amp; b &#x263A; <![CDATA[<c>]]></body><e></e><f/>"
                  "</content></envelope>";
    // Text directly inside content is dropped by both sides of the comparison, since only child
    // elements are collected. The row shows that such text does not disturb the elements around
    // it.
    QTest::newRow("text between elements") << open + "<content>x<body>y</body>z\n<b2/></content></envelope>";
    // Expects no content element at all. The body inside p:content must not reach a reader through
    // either path.
    QTest::newRow("prefixed content element is not content")
        << "<envelope xmlns:p='u' v='1'><meta/><p:content><body>no</body></p:content></envelope>";
    QTest::newRow("no content") << open + "</envelope>";
}

void TestE2eWire::envelopeContentElementsReadAsTheirText()
{
    // The elements a reader takes from the parsed content are those the content's text reads
    // back as, with the namespaces they have wherever they are put.
    QFETCH(QString, text);
    const E2eEnvelope envelope = parseEnvelope(text);
    // The text has no single root of its own, so it is parsed as the inside of an element given
    // the name content.
    const sorvo::XmlElement fromText = sorvo::parseXmlContent(QStringLiteral("content"), envelope.content);
    const QList<const sorvo::XmlElement *> expected = fromText.childElements();
    // A plain substring test that serves these rows: "<p:content" does not contain "<content", so
    // the prefixed row and the row without content both expect a null pointer.
    QCOMPARE(envelope.contentElement != nullptr, text.contains(QStringLiteral("<content")));
    if (!envelope.contentElement) {
        QVERIFY(expected.isEmpty());
        // The rest dereferences the content element, so the rows without one end here, once the
        // text has also given no elements.
        return;
    }
    // Both sets of children are placed under a fresh parent with a default namespace of its own. A
    // child that merely inherited its namespace from the envelope would show a difference there.
    sorvo::XmlElement fromTree(QStringLiteral("message"), QStringLiteral("jabber:client"));
    sorvo::XmlElement fromReadBack(QStringLiteral("message"), QStringLiteral("jabber:client"));
    for (const sorvo::XmlElement *child : envelope.contentElement->childElements())
        fromTree.appendElement(child->detachedCopy());
    for (const sorvo::XmlElement *child : expected)
        fromReadBack.appendElement(*child);
    // The texts are compared first because a mismatch then prints both sides. The tree comparison
    // after it can only say that they differ.
    QCOMPARE(fromTree.toString(), fromReadBack.toString());
    QVERIFY(fromTree == fromReadBack);
    const QList<const sorvo::XmlElement *> treeChildren = std::as_const(fromTree).childElements();
    const QList<const sorvo::XmlElement *> readBackChildren = std::as_const(fromReadBack).childElements();
    // The same index can be used for both lists because the trees were found equal just above.
    for (qsizetype i = 0; i < treeChildren.size(); ++i) {
        QCOMPARE(treeChildren[i]->namespaceUri(), readBackChildren[i]->namespaceUri());
        // Goes one level further down, which is where the m:url row has its prefixed element. The
        // partner is found by local name and is the first of that name, so a new row should not
        // give one parent two children with equal names.
        for (const sorvo::XmlElement *inner : treeChildren[i]->childElements())
            QCOMPARE(inner->namespaceUri(), readBackChildren[i]->firstChildElement(inner->localName())->namespaceUri());
    }
    // Copies of the envelope share the parsed content, and equality looks at the text alone.
    E2eEnvelope copy = envelope;
    copy.contentElement.reset();
    QVERIFY(copy == envelope);
}

void TestE2eWire::envelopeCheck_data()
{
    // The columns origin, from, to and sessionKey are what is known from outside the envelope,
    // whose own values stay fixed. Each row after the first changes one of them, so the reason can
    // come from that value alone. An empty reason means the check passes.
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("sessionKey");
    QTest::addColumn<QString>("reason");
    QTest::newRow("all match") << "m1"
                               << "a@x"
                               << "b@x"
                               << "CURVE"
                               << "";
    // An absent id has its own reason and is not reported as a mismatch, which tells a stanza
    // without an origin id from one whose id was changed.
    QTest::newRow("no outer origin id") << ""
                                        << "a@x"
                                        << "b@x"
                                        << "CURVE"
                                        << "missing outer origin-id";
    QTest::newRow("another id") << "m2"
                                << "a@x"
                                << "b@x"
                                << "CURVE"
                                << "meta/@id != outer origin-id";
    // Differs only in the case of one letter, so addresses are compared exactly. Callers must pass
    // them in the same form as the envelope holds them.
    QTest::newRow("another sender") << "m1"
                                    << "A@x"
                                    << "b@x"
                                    << "CURVE"
                                    << "meta/@from mismatch";
    QTest::newRow("another recipient") << "m1"
                                       << "a@x"
                                       << "c@x"
                                       << "CURVE"
                                       << "meta/@to mismatch";
    // Again only the case differs. Base64 text is case-sensitive, so a comparison that ignored
    // case would treat different keys as equal.
    QTest::newRow("another device's session") << "m1"
                                              << "a@x"
                                              << "b@x"
                                              << "curve"
                                              << "session key != sender device key";
}

void TestE2eWire::envelopeCheck()
{
    QFETCH(QString, origin);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, sessionKey);
    QFETCH(QString, reason);
    const E2eEnvelope envelope{{QStringLiteral("a@x"), QStringLiteral("b@x"), QStringLiteral("m1"), E2eKind::msg},
                               QString()};
    // The sender comes before the origin id here, while the columns are declared the other way
    // round. Both are strings, so the compiler would not notice a swap.
    const E2eEnvelopeCheck check = checkEnvelope(envelope, from, origin, to, kSender, sessionKey);
    QCOMPARE(check.ok, reason.isEmpty());
    QCOMPARE(check.reason, reason);
}

void TestE2eWire::encryptedElementAndStanza()
{
    // With no payloads the element is still written, carrying the sending device's id.
    QCOMPARE(canonicalXml(buildEncryptedElement({}, 42)),
             canonicalXml(QStringLiteral("<encrypted xmlns=\"urn:varnel:e2e:0\" sid=\"42\"></encrypted>")));
    // The entries are the encrypted text, the receiving device and the type, which becomes the
    // attribute t. The second text is not valid base64; it is there to show that markup characters
    // are escaped.
    const sorvo::XmlElement encryptedElement =
        buildEncryptedElement({{QStringLiteral("AAA+/"), 5, 0}, {QStringLiteral("B<&"), 6, 1}}, 42);
    const QString encrypted = encryptedElement.toString();
    QCOMPARE(canonicalXml(encrypted),
             canonicalXml(QStringLiteral(
                 "<encrypted xmlns=\"urn:varnel:e2e:0\" sid=\"42\"><payload rid=\"5\" t=\"0\">AAA+/</payload>"
                 "<payload rid=\"6\" t=\"1\">B&lt;&amp;</payload></encrypted>")));
    // Without the push flag there is no hint element. The message id appears twice, as the
    // stanza's id and as the origin id, and extractE2eContext prefers the latter when reading.
    QCOMPARE(
        canonicalXml(buildE2eMessageStanza(encryptedElement, QStringLiteral("m1"), false, QStringLiteral("bob@x"))),
        canonicalXml(
            QStringLiteral(
                "<message to=\"bob@x\" type=\"chat\" id=\"m1\"><origin-id xmlns=\"urn:xmpp:sid:0\" id=\"m1\"/>") +
            encrypted + QStringLiteral("<store xmlns=\"urn:xmpp:hints\"/></message>")));
    // Both the id and the recipient try to close their attribute, and the recipient also tries to
    // open a new element. Unescaped, the result would have a different structure.
    const QString withHint =
        buildE2eMessageStanza(encryptedElement, QStringLiteral("m\"1"), true, QStringLiteral("bob@x\"><x"));
    QVERIFY(withHint.startsWith(QLatin1String("<message to=\"bob@x&quot;&gt;&lt;x\" type=\"chat\" id=\"m&quot;1\">")));
    QVERIFY(withHint.endsWith(
        QLatin1String("<hint xmlns=\"urn:varnel:e2e:0\" push=\"none\"/><store xmlns=\"urn:xmpp:hints\"/></message>")));
    // What we write, we read back.
    const auto context = extractE2eContext(parseXml(withHint), QStringLiteral("me@x"));
    // Stops here if nothing was found, because the lines below dereference the optional.
    QVERIFY(context);
    QCOMPARE(context->originId, QStringLiteral("m\"1"));
    QCOMPARE(context->senderDeviceId, 42);
    QVERIFY(context->pushNone);
    // Compared as parsed elements, so the extracted text may be spelled differently as long as it
    // means the same.
    QCOMPARE(parseXml(context->encryptedXml), parseXml(encrypted));
}

void TestE2eWire::stanzaContext_data()
{
    QTest::addColumn<QString>("stanza");
    // When this is false the test stops after checking that nothing was extracted, so the
    // remaining columns of such rows are fillers.
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("originId");
    QTest::addColumn<QString>("archiveId");
    QTest::addColumn<qint64>("stamp"); // -1: none
    // Shared by the rows that carry a readable element. Its sid of 9 is the sender device the test
    // expects in every row that is found.
    const QString enc =
        QStringLiteral("<encrypted xmlns='urn:varnel:e2e:0' sid='9'><payload rid='1' t='1'>QQ==</payload></encrypted>");
    // The sender is reduced to its bare address, a@x/r to a@x. The origin id o1 is preferred to
    // the message id m1, and the stanza id assigned by b@x becomes the archive id.
    QTest::newRow("direct message") << "<message xmlns='jabber:client' from='a@x/r' to='b@x/s' id='m1'><origin-id "
                                       "xmlns='urn:xmpp:sid:0' id='o1'/>" +
                                           enc + "<stanza-id xmlns='urn:xmpp:sid:0' by='b@x' id='s1'/></message>"
                                    << true << "a@x"
                                    << "o1"
                                    << "s1" << qint64(-1);
    // The outer message comes from the account's own address, which is what allows the copy to be
    // opened. Sender and id are then taken from the inner message, not from the wrapper.
    QTest::newRow("carbon copy: the inner message")
        << "<message from='b@x' to='b@x/s'><received xmlns='urn:xmpp:carbons:2'><forwarded xmlns='urn:xmpp:forward:0'>"
           "<message from='c@x/p' to='b@x' id='inner'>" +
               enc + "</message></forwarded></received></message>"
        << true << "c@x"
        << "inner"
        << "" << qint64(-1);
    // The outer sender has a resource here, so it is the bare part that must equal the own
    // address.
    QTest::newRow("carbon copy sent by another own device")
        << "<message from='b@x/laptop' to='b@x/s'><sent xmlns='urn:xmpp:carbons:2'><forwarded "
           "xmlns='urn:xmpp:forward:0'><message from='b@x/laptop' to='c@x' id='mine'>" +
               enc + "</message></forwarded></sent></message>"
        << true << "b@x"
        << "mine"
        << "" << qint64(-1);
    // Anyone can send a message shaped like a copy. The outer sender c@x is not the own account,
    // so the inner message must not be attributed to d@x.
    QTest::newRow("forged carbon from a peer")
        << "<message from='c@x/p' to='b@x/s'><received xmlns='urn:xmpp:carbons:2'><forwarded "
           "xmlns='urn:xmpp:forward:0'><message from='d@x/q' to='b@x' id='inner'>" +
               enc + "</message></forwarded></received></message>"
        << false << ""
        << ""
        << "" << qint64(-1);
    // The inner message claims to come from the own account. That claim is worth nothing, because
    // the outer sender is checked and is c@x.
    QTest::newRow("forged sent carbon from a peer")
        << "<message from='c@x/p' to='b@x/s'><sent xmlns='urn:xmpp:carbons:2'><forwarded "
           "xmlns='urn:xmpp:forward:0'><message from='b@x/laptop' to='d@x' id='inner'>" +
               enc + "</message></forwarded></sent></message>"
        << false << ""
        << ""
        << "" << qint64(-1);
    // The wrapper is not recognised, so the stanza is treated as an ordinary message, and the
    // search for an encrypted element does not go down into it.
    QTest::newRow("carbon in another namespace: not a copy, and no encrypted element of its own")
        << "<message from='c@x/p' to='b@x/s'><received xmlns='urn:xmpp:carbons:1'><forwarded "
           "xmlns='urn:xmpp:forward:0'><message from='d@x/q' to='b@x' id='inner'>" +
               enc + "</message></forwarded></received></message>"
        << false << ""
        << ""
        << "" << qint64(-1);
    // The outer sender is valid here, so it is the extra x element alone that stops the
    // extraction: the message must be a direct child of forwarded.
    QTest::newRow("encrypted element nested deeper than a copy may carry it")
        << "<message from='b@x' to='b@x/s'><received xmlns='urn:xmpp:carbons:2'><forwarded "
           "xmlns='urn:xmpp:forward:0'><x><message from='d@x/q' to='b@x' id='inner'>" +
               enc + "</message></x></forwarded></received></message>"
        << false << ""
        << ""
        << "" << qint64(-1);
    // An outer message without a sender is accepted as an archive result. The archive id is the
    // result's id, arch1, and 10:00:00.250 at +02:00 is 08:00:00.250 UTC, which gives
    // 1709280000250.
    QTest::newRow("archive result: its id over the stanza id, stamp beside the message")
        << "<message to='b@x/s'><result xmlns='urn:xmpp:mam:2' queryid='q1' id='arch1'><forwarded "
           "xmlns='urn:xmpp:forward:0'>"
           "<delay xmlns='urn:xmpp:delay' stamp='2024-03-01T10:00:00.250+02:00'/>"
           "<message from='a@x' id='m2'><stanza-id id='s2'/>" +
               enc + "</message></forwarded></result></message>"
        << true << "a@x"
        << "m2"
        << "arch1" << qint64(1709280000250);
    // The inner stamp, 08:00 UTC, gives 1709280000000, while the one beside the message would give
    // 1709287200000, two hours later. Neither delay element declares the delay namespace, so it is
    // not required.
    QTest::newRow("delay inside the message wins")
        << "<message from='b@x'><result xmlns='urn:xmpp:mam:2' queryid='q1' id='r'><forwarded "
           "xmlns='urn:xmpp:forward:0'><delay stamp='2024-03-01T10:00:00Z'/>"
           "<message from='a@x' id='m3'><delay stamp='2024-03-01T08:00:00Z'/>" +
               enc + "</message></forwarded></result></message>"
        << true << "a@x"
        << "m3"
        << "r" << qint64(1709280000000);
    // The query id q1 is outstanding, so only the outer sender c@x is wrong. Knowing a valid query
    // id is not enough.
    QTest::newRow("forged archive result from a peer")
        << "<message from='c@x/p' to='b@x/s'><result xmlns='urn:xmpp:mam:2' queryid='q1' id='r'><forwarded "
           "xmlns='urn:xmpp:forward:0'><message from='d@x' id='m3'>" +
               enc + "</message></forwarded></result></message>"
        << false << ""
        << ""
        << "" << qint64(-1);
    // The opposite case: the outer message is acceptable, but q9 is not a query the test's
    // predicate knows, so the result is dropped.
    QTest::newRow("archive result for a query we never sent")
        << "<message to='b@x/s'><result xmlns='urn:xmpp:mam:2' queryid='q9' id='r'><forwarded "
           "xmlns='urn:xmpp:forward:0'><message from='a@x' id='m3'>" +
               enc + "</message></forwarded></result></message>"
        << false << ""
        << ""
        << "" << qint64(-1);
    QTest::newRow("archive result without a query id")
        << "<message to='b@x/s'><result xmlns='urn:xmpp:mam:2' id='r'><forwarded "
           "xmlns='urn:xmpp:forward:0'><message from='a@x' id='m3'>" +
               enc + "</message></forwarded></result></message>"
        << false << ""
        << ""
        << "" << qint64(-1);
    // Both ids name b@x as their author, so the author cannot tell them apart and position
    // decides: the later one is used.
    QTest::newRow("a peer's stanza id before the server's: the server's, the last by us")
        << "<message from='a@x/r' to='b@x/s' id='m9'><stanza-id xmlns='urn:xmpp:sid:0' by='b@x' id='planted'/>" + enc +
               "<stanza-id xmlns='urn:xmpp:sid:0' by='b@x' id='server'/></message>"
        << true << "a@x"
        << "m9"
        << "server" << qint64(-1);
    // Four near misses: the sender's address, a bare domain, the own address with a resource, and
    // the right address without the namespace. The author must equal the own bare address exactly.
    QTest::newRow("stanza ids by others, or outside their namespace: none")
        << "<message from='a@x/r' to='b@x/s' id='m10'><stanza-id xmlns='urn:xmpp:sid:0' by='a@x' id='s1'/>"
           "<stanza-id xmlns='urn:xmpp:sid:0' by='x' id='s2'/><stanza-id xmlns='urn:xmpp:sid:0' by='b@x/s' id='s3'/>"
           "<stanza-id by='b@x' id='s4'/>" +
               enc + "</message>"
        << true << "a@x"
        << "m10"
        << "" << qint64(-1);
    // A stamp that cannot be read costs only the stamp. The message itself is still extracted.
    QTest::newRow("unusable stamp: none")
        << "<message from='a@x' id='m4'><delay stamp='yesterday'/>" + enc + "</message>" << true << "a@x"
        << "m4"
        << "" << qint64(-1);
    // An empty id is skipped and does not end the search. The elements carry no namespace of their
    // own, so unlike for stanza ids it is not required.
    QTest::newRow("first origin id empty, second used")
        << "<message from='a@x' id='m5'><origin-id id=''/><origin-id id='o5'/>" + enc + "</message>" << true << "a@x"
        << "o5"
        << "" << qint64(-1);
    QTest::newRow("no usable origin id: the message id")
        << "<message from='a@x' id='m6'><origin-id/>" + enc + "</message>" << true << "a@x"
        << "m6"
        << "" << qint64(-1);
    // The element has the right local name and a sid, so the namespace alone must rule it out.
    QTest::newRow("encrypted element of another namespace")
        << "<message from='a@x' id='m7'><encrypted xmlns='eu.siacs.conversations.axolotl' sid='1'/></message>" << false
        << ""
        << ""
        << "" << qint64(-1);
    QTest::newRow("plain message") << "<message from='a@x' id='m8'><body>hi</body></message>" << false << ""
                                   << ""
                                   << "" << qint64(-1);
}

void TestE2eWire::stanzaContext()
{
    QFETCH(QString, stanza);
    QFETCH(bool, found);
    QFETCH(QString, from);
    QFETCH(QString, originId);
    QFETCH(QString, archiveId);
    QFETCH(qint64, stamp);
    // Stands in for the list of archive queries still running. The archive rows depend on q1 being
    // the only id it accepts.
    const auto outstanding = [](const QString &queryId) { return queryId == QLatin1String("q1"); };
    const auto context = extractE2eContext(parseXml(stanza), QStringLiteral("b@x"), outstanding);
    QCOMPARE(context.has_value(), found);
    if (!found)
        return;
    QCOMPARE(context->from, from);
    QCOMPARE(context->originId, originId);
    QCOMPARE(context->archiveId, archiveId);
    QCOMPARE(context->senderDeviceId, 9);
    // The data uses -1 because a column holds a plain number. It is turned back into an empty
    // optional here, so a missing stamp cannot be confused with time zero.
    QCOMPARE(context->serverStampMs, stamp < 0 ? std::nullopt : std::optional<qint64>(stamp));
}

void TestE2eWire::stanzaContextDetails()
{
    const auto own = extractE2eContext(
        parseXml(
            QStringLiteral("<message from='me@x/laptop' to='me@x' id='1'><hint xmlns='urn:varnel:e2e:0' push='none'/>"
                           "<encrypted xmlns='urn:varnel:e2e:0' sid='12x'/></message>")),
        QStringLiteral("me@x"));
    QVERIFY(own);
    QVERIFY(own->fromSelf);
    QVERIFY(own->pushNone);
    QCOMPARE(own->to, QStringLiteral("me@x"));
    // The value 12x must not be read as 12, which would attribute the message to some other
    // device.
    QCOMPARE(own->senderDeviceId, 0); // not a decimal number
    // The hint must be in the encryption namespace; the namespace may be inherited.
    const auto inherited = extractE2eContext(
        parseXml(QStringLiteral(
            "<message xmlns='urn:varnel:e2e:0' from='a@x'><hint push='none'/><encrypted sid='3'/></message>")),
        QStringLiteral("me@x"));
    // Testing the optional first keeps the later dereferences valid when nothing was extracted.
    // Neither the hint nor the encrypted element has a namespace of its own here; both take it
    // from the message.
    QVERIFY(inherited && inherited->pushNone && !inherited->fromSelf);
    const auto otherHint =
        extractE2eContext(parseXml(QStringLiteral("<message from='a@x'><hint xmlns='urn:other' push='none'/><encrypted "
                                                  "xmlns='urn:varnel:e2e:0'/></message>")),
                          QStringLiteral("me@x"));
    QVERIFY(otherHint && !otherHint->pushNone);
    // A stamp in UTC and the same instant with an offset agree.
    const auto utc = extractE2eContext(
        parseXml(QStringLiteral(
            "<message><delay stamp='2024-01-01T00:00:00Z'/><encrypted xmlns='urn:varnel:e2e:0'/></message>")),
        QString());
    const auto offset = extractE2eContext(
        parseXml(QStringLiteral(
            "<message><delay stamp='2024-01-01T05:30:00+05:30'/><encrypted xmlns='urn:varnel:e2e:0'/></message>")),
        QString());
    QCOMPARE(utc->serverStampMs, offset->serverStampMs);
    // The comparison before would also hold if both stamps were missing. The fixed value rules
    // that out: 05:30 at +05:30 is midnight UTC, 1704067200000 milliseconds.
    QCOMPARE(utc->serverStampMs, std::optional<qint64>(1704067200000));
}

void TestE2eWire::deviceListDocument()
{
    // Device 9 is listed before device 2 on purpose, so a writer or reader that sorted the devices
    // would be noticed.
    const QList<E2eDeviceEntry> devices{{9, QStringLiteral("c9"), QStringLiteral("e9")},
                                        {2, QStringLiteral("c2"), QStringLiteral("e2")}};
    const QString text = buildDeviceListXml(devices, QStringLiteral("MSK"), QStringLiteral("SIG"), 3);
    QCOMPARE(canonicalXml(text),
             canonicalXml(QStringLiteral("<devices xmlns=\"urn:varnel:e2e:0\" version=\"3\"><msk>MSK</msk>"
                                         "<device rid=\"9\"><curve25519>c9</curve25519><ed25519>e9</ed25519></device>"
                                         "<device rid=\"2\"><curve25519>c2</curve25519><ed25519>e2</ed25519></device>"
                                         "<signature>SIG</signature></devices>")));
    QCOMPARE(parseDeviceListXml(text), (E2eDeviceList{devices, QStringLiteral("MSK"), QStringLiteral("SIG"), 3}));
    // Missing parts are filled in and do not cause a refusal: version 0, device id 0 and an empty
    // curve key. That differs from an id that is present but not decimal, which is refused.
    const E2eDeviceList sparse =
        parseDeviceListXml(QStringLiteral("<devices><device><ed25519>e</ed25519></device></devices>"));
    QCOMPARE(sparse.version, 0);
    QCOMPARE(sparse.devices, (QList<E2eDeviceEntry>{{0, QString(), QStringLiteral("e")}}));
    try {
        parseDeviceListXml(QStringLiteral("<bundle/>"));
        QFAIL("another root must be refused");
    } catch (const E2eFormatError &e) {
        QCOMPARE(e.message(), QStringLiteral("E2E: not a device list"));
    }
    // Here the XML itself is broken, since the root is never closed. Only the exception type is
    // fixed, so the wording may change.
    QVERIFY_THROWS_EXCEPTION(E2eFormatError, parseDeviceListXml(QStringLiteral("<devices>")));
}

void TestE2eWire::deviceListFromTheWire_data()
{
    // The tampering is a text replacement in the finished document, so this must match the
    // writer's output exactly, down to the double quotes. The plain row leaves it empty and
    // changes nothing.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("verifies");
    QTest::addColumn<QString>("parseError");
    const QString c2 = keyOf("c2"), e1 = keyOf("e1"), e2 = keyOf("e2");
    QTest::newRow("as published") << ""
                                  << "" << true << "";
    QTest::newRow("a device key swapped") << "<ed25519>" + e2 + "</ed25519>"
                                          << "<ed25519>" + keyOf("evil") + "</ed25519>" << false << "";
    // The number is covered by the signature, so an old version number cannot be put on a list
    // signed as version 5.
    QTest::newRow("version rolled back") << "version=\"5\""
                                         << "version=\"4\"" << false << "";
    // The new device stands after the signature element. The list must still parse, and the added
    // device must make verification fail, not be passed over in silence.
    QTest::newRow("a device slipped in") << "</signature>"
                                         << "</signature><device rid=\"66\"><curve25519>" + keyOf("x") +
                                                "</curve25519><ed25519>" + keyOf("y") + "</ed25519></device>"
                                         << false << "";
    // The key text must not be trimmed here, since trimming would hide the change and the list
    // would verify. One-time keys are treated differently and lose their surrounding white space.
    QTest::newRow("white space around the master key") << "<msk>"
                                                       << "<msk> " << false << "";
    // Same canonical text, one device fewer: whoever writes the node could drop a device.
    QTest::newRow("a device folded into its neighbour's key text")
        << "<ed25519>" + e1 + "</ed25519></device><device rid=\"2\"><curve25519>" + c2 + "</curve25519><ed25519>" + e2 +
               "</ed25519>"
        << "<ed25519>" + e1 + "\n2\n" + c2 + "\n" + e2 + "</ed25519>" << false << "";
    // The message repeats the id with its trailing space. A lenient number conversion would read
    // 2, and the changed text would go unnoticed.
    QTest::newRow("a device id that is not decimal")
        << "rid=\"2\""
        << "rid=\"2 \"" << false << "E2E: device list: rid is not decimal: 2 ";
    // The same rule for a sign: only digits are accepted, so one device id has no second spelling.
    QTest::newRow("a device id with a sign") << "rid=\"2\""
                                             << "rid=\"+2\"" << false << "E2E: device list: rid is not decimal: +2";
}

void TestE2eWire::deviceListFromTheWire()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, verifies);
    QFETCH(QString, parseError);
    // Static, because this body runs once for every row and a single key pair is enough for all of
    // them.
    static const E2eAccountKeys keys = newAccountKeys();
    const QList<E2eDeviceEntry> devices{{1, keyOf("c1"), keyOf("e1")}, {2, keyOf("c2"), keyOf("e2")}};
    // The signature and the document are both given version 5. They are separate arguments, and a
    // difference between them would make even the untouched list fail.
    QString text = buildDeviceListXml(devices, keys.mskPub, signDeviceList(devices, keys.mskPub, keys.msk, 5), 5);
    if (!from.isEmpty()) {
        // If the writer's output changes, a replacement would silently do nothing. This reports
        // the stale search text directly, not as a puzzling verification result.
        QVERIFY(text.contains(from));
        text.replace(from, to);
    }
    if (!parseError.isEmpty()) {
        try {
            parseDeviceListXml(text);
            QFAIL("the list must be refused");
        } catch (const E2eFormatError &e) {
            QCOMPARE(e.message(), parseError);
        }
        return;
    }
    const E2eDeviceList list = parseDeviceListXml(text);
    // Verification uses what the parser returned, not the original values, so whatever the parser
    // drops, trims or adds decides the outcome.
    QCOMPARE(verifyDeviceList(list.devices, list.msk, list.signature, list.version), verifies);
}

void TestE2eWire::bundleDocument()
{
    // Six strings filled in by position: the two device keys, then the fallback key's id, text and
    // signature, then the bundle's own signature. The two signatures have different values, FS and
    // S, so exchanging them shows.
    const E2eBundle bundle{QStringLiteral("C"), QStringLiteral("E"),  QStringLiteral("AAAAAQ"),
                           QStringLiteral("K"), QStringLiteral("FS"), QStringLiteral("S")};
    QCOMPARE(canonicalXml(buildBundleXml(bundle, 7)),
             canonicalXml(QStringLiteral(
                 "<bundle xmlns=\"urn:varnel:e2e:0\" rid=\"7\"><curve25519>C</curve25519><ed25519>E</ed25519>"
                 "<fallback_key id=\"AAAAAQ\"><key>K</key><signature>FS</signature></fallback_key>"
                 "<signature>S</signature></bundle>")));
    // The node name ends in the device id, so each device's bundle has a node of its own.
    QCOMPARE(e2eBundleNode(7), QStringLiteral("urn:varnel:e2e:bundle:7"));
}

void TestE2eWire::otkRequests()
{
    QCOMPARE(canonicalXml(otkUploadIq(QStringLiteral("u1"),
                                      {{QStringLiteral("AAAAAQ"), QStringLiteral("key1"), QStringLiteral("sig\"1")}},
                                      QStringLiteral("42"), QStringLiteral("me@x"))),
             canonicalXml(QStringLiteral(
                 "<iq type=\"set\" id=\"u1\" to=\"me@x\"><otk-upload xmlns=\"urn:varnel:e2e:0\" rid=\"42\">"
                 "<key id=\"AAAAAQ\" sig=\"sig&quot;1\">key1</key></otk-upload></iq>")));
    // An empty list still produces the request element with its device id, so the request stays
    // valid with nothing to upload.
    QCOMPARE(
        canonicalXml(otkUploadIq(QStringLiteral("u2"), {}, QStringLiteral("42"), QStringLiteral("me@x"))),
        canonicalXml(QStringLiteral("<iq type=\"set\" id=\"u2\" to=\"me@x\"><otk-upload xmlns=\"urn:varnel:e2e:0\" "
                                    "rid=\"42\"></otk-upload></iq>")));
    // One request can name devices of several accounts. It is therefore addressed to x, while each
    // device element carries its own address.
    QCOMPARE(canonicalXml(otkClaimIq(
                 QStringLiteral("c1"),
                 {{QStringLiteral("a@x"), QStringLiteral("1")}, {QStringLiteral("b@x"), QStringLiteral("2")}},
                 QStringLiteral("x"))),
             canonicalXml(
                 QStringLiteral("<iq type=\"get\" id=\"c1\" to=\"x\"><otk-claim xmlns=\"urn:varnel:e2e:0\">"
                                "<device jid=\"a@x\" rid=\"1\"/><device jid=\"b@x\" rid=\"2\"/></otk-claim></iq>")));
}

void TestE2eWire::otkReplies()
{
    FakeServer server;
    E2eOtkClient client(server.rawIq());
    // No script is set, so no reply comes. The result is -1, which keeps a failed upload apart
    // from a server that reports 0 keys left.
    QCOMPARE(await(client.upload(QStringLiteral("u1"), {}, QStringLiteral("1"), QStringLiteral("me@x"))), -1);
    server.script = [](const FakeServer::Request &r) -> std::optional<QString> {
        if (r.parsed.firstChildElement()->localName() == QLatin1String("otk-upload"))
            return result(r.id, QStringLiteral("<otk-count xmlns='urn:varnel:e2e:0' remaining='73'/>"));
        // Four entries for the four cases: a normal key with white space around it, a missing one,
        // one whose fallback flag is in capitals, and a fallback key without a signature.
        return result(r.id, QStringLiteral("<otk-keys xmlns='urn:varnel:e2e:0'>"
                                           "<key jid='a@x' rid='1' id='k1' sig='s1'>\n  KEY1 \n</key>"
                                           "<key jid='a@x' rid='2' missing='true'/>"
                                           "<key jid='b@x' rid='3' id='f' sig='s3' fallback='TRUE'>KEY3</key>"
                                           "<key jid='c@x' rid='4' id='f4' fallback='true'>KEY4</key></otk-keys>"));
    };
    QCOMPARE(await(client.upload(QStringLiteral("u2"), {}, QStringLiteral("1"), QStringLiteral("me@x"))), 73);
    QCOMPARE(server.requests.last().id, QStringLiteral("u2"));
    const QList<E2eClaimedKey> keys = await(client.claim(QStringLiteral("c1"), {}, QStringLiteral("x")));
    // The entry marked missing is left out, not returned as an empty key, so the result can be
    // shorter than the list of devices asked for.
    QCOMPARE(keys.size(), 3);
    // The values are fallback, id, address, key, device and signature. The key text has lost the
    // line breaks and spaces around it.
    QCOMPARE(keys[0], (E2eClaimedKey{false, "k1", "a@x", "KEY1", "1", "s1"}));
    QVERIFY(!keys[1].fallback); // only "true" counts
    QCOMPARE(keys[2], (E2eClaimedKey{true, "f4", "c@x", "KEY4", "4", ""}));

    // An element of the right name in another namespace is ignored and the count is 0, while the
    // prefixed form in the next check is found, so the namespace decides and not the prefix.
    QCOMPARE(parseOtkCount(parseXml(QStringLiteral("<iq><otk-count xmlns='urn:other' remaining='5'/></iq>"))), 0);
    QCOMPARE(
        parseOtkCount(parseXml(QStringLiteral("<iq xmlns:e='urn:varnel:e2e:0'><e:otk-count remaining='5'/></iq>"))), 5);
    // The parser answers an error reply with 0. The -1 seen above comes from the client when no
    // reply arrives.
    QCOMPARE(parseOtkCount(parseXml(error(QStringLiteral("x")))), 0);
    QVERIFY(parseOtkClaimResult(parseXml(error(QStringLiteral("x")))).isEmpty());
}

void TestE2eWire::secretStorage()
{
    // The base64 characters +, / and = pass through unchanged, and a stored blob is always written
    // here with version 1.
    QCOMPARE(canonicalXml(secretStoragePutIq(QStringLiteral("QUJD+/=="), QStringLiteral("p1"), QStringLiteral("me@x"))),
             canonicalXml(QStringLiteral(
                 "<iq type=\"set\" id=\"p1\" to=\"me@x\"><secret-storage xmlns=\"urn:varnel:e2e:0\" version=\"1\">"
                 "QUJD+/==</secret-storage></iq>")));
    QCOMPARE(canonicalXml(secretStorageGetIq(QStringLiteral("g1"), QStringLiteral("me@x"))),
             canonicalXml(QStringLiteral(
                 "<iq type=\"get\" id=\"g1\" to=\"me@x\"><secret-storage xmlns=\"urn:varnel:e2e:0\"/></iq>")));

    FakeServer server;
    E2eSecretStorageClient client(server.rawIq());
    QVERIFY(!await(client.put(QStringLiteral("b"), QStringLiteral("p1"), QStringLiteral("me@x"))));
    // get gives an empty result when there is no reply, where getOrNull gives nullopt. A caller
    // that must tell a failed request from an empty store has to use getOrNull.
    QCOMPARE(await(client.get(QStringLiteral("g1"), QStringLiteral("me@x"))), E2eSecretStorageResult());
    QCOMPARE(await(client.getOrNull(QStringLiteral("g2"), QStringLiteral("me@x"))), std::nullopt);

    server.script = [](const FakeServer::Request &r) { return std::optional<QString>(error(r.id)); };
    QVERIFY(!await(client.put(QStringLiteral("b"), QStringLiteral("p2"), QStringLiteral("me@x"))));
    // A refusal counts the same as silence for both ways of reading.
    QCOMPARE(await(client.getOrNull(QStringLiteral("g3"), QStringLiteral("me@x"))), std::nullopt);
    QCOMPARE(await(client.get(QStringLiteral("g4"), QStringLiteral("me@x"))), E2eSecretStorageResult());

    server.script = [](const FakeServer::Request &r) {
        // The request id picks the reply, so the same script can also play a server that has
        // nothing stored.
        if (r.id == QLatin1String("empty"))
            return std::optional<QString>(result(r.id));
        return std::optional<QString>(result(
            r.id, QStringLiteral("<secret-storage xmlns='urn:varnel:e2e:0' version='4'>\n BLOB \n</secret-storage>")));
    };
    QVERIFY(await(client.put(QStringLiteral("b"), QStringLiteral("p3"), QStringLiteral("me@x"))));
    // The white space around the blob is removed, and the version is the server's 4, not the 1
    // that uploads carry.
    QCOMPARE(await(client.getOrNull(QStringLiteral("g5"), QStringLiteral("me@x"))),
             std::optional<E2eSecretStorageResult>({QStringLiteral("BLOB"), 4}));
    // Nothing stored yet (a reply without the element) is an empty blob, not a failure.
    QCOMPARE(await(client.getOrNull(QStringLiteral("empty"), QStringLiteral("me@x"))),
             std::optional<E2eSecretStorageResult>(E2eSecretStorageResult()));
    // The parser needs no namespace here, unlike the one for the key count, and a version that is
    // not a number becomes 0 while the blob is kept.
    QCOMPARE(
        parseSecretStorageResult(parseXml(QStringLiteral("<iq><secret-storage version='x'>B</secret-storage></iq>"))),
        (E2eSecretStorageResult{QStringLiteral("B"), 0}));
}

void TestE2eWire::backupRequests()
{
    QCOMPARE(canonicalXml(backupPutIq(QStringLiteral("BLOB"), QStringLiteral("i"), QStringLiteral("me@x"), 7)),
             canonicalXml(QStringLiteral("<iq type=\"set\" id=\"i\" to=\"me@x\"><backup xmlns=\"urn:varnel:e2e:0\" "
                                         "version=\"7\">BLOB</backup></iq>")));
    // Sequence numbers start at 0, so number 4 is the last of 5. The order of the arguments
    // differs from that of the attributes: last comes before the sequence number, and the
    // recipient stands between that and the total.
    QCOMPARE(
        canonicalXml(backupChunkIq(QStringLiteral("C"), QStringLiteral("i"), true, 4, QStringLiteral("me@x"), 5, 7)),
        canonicalXml(QStringLiteral(
            "<iq type=\"set\" id=\"i\" to=\"me@x\"><backup-chunk xmlns=\"urn:varnel:e2e:0\" version=\"7\" seq=\"4\" "
            "total=\"5\" last=\"1\">C</backup-chunk></iq>")));
    QCOMPARE(canonicalXml(backupStatusIq(QStringLiteral("i"), QStringLiteral("me@x"))),
             canonicalXml(QStringLiteral(
                 "<iq type=\"get\" id=\"i\" to=\"me@x\"><backup-status xmlns=\"urn:varnel:e2e:0\"/></iq>")));
    // Without a version the attribute is left out altogether. The next check passes 7 and expects
    // it to be written.
    QCOMPARE(canonicalXml(backupPieceIq(QStringLiteral("i"), QStringLiteral("me@x"), 0, std::nullopt)),
             canonicalXml(QStringLiteral(
                 "<iq type=\"get\" id=\"i\" to=\"me@x\"><backup xmlns=\"urn:varnel:e2e:0\" seq=\"0\"/></iq>")));
    QCOMPARE(canonicalXml(backupPieceIq(QStringLiteral("i"), QStringLiteral("me@x"), 4, 7)),
             canonicalXml(QStringLiteral("<iq type=\"get\" id=\"i\" to=\"me@x\"><backup xmlns=\"urn:varnel:e2e:0\" "
                                         "seq=\"4\" version=\"7\"/></iq>")));
}

void TestE2eWire::backupWholeOrChunked_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QStringList>("requests"); // local name, seq and last of each request
    // The limit is inclusive: exactly 32768 characters still fit in one plain backup request.
    QTest::newRow("32768 characters go whole") << 32768 << QStringList{"backup"};
    // One character over the limit gives chunks of 32768 and 1. The entry "backup-chunk 1 1 2"
    // reads as sequence number 1, last set to 1, and a total of 2.
    QTest::newRow("32769 characters go as two chunks")
        << 32769 << QStringList{"backup-chunk 0 0 2", "backup-chunk 1 1 2"};
}

void TestE2eWire::backupWholeOrChunked()
{
    QFETCH(int, length);
    QFETCH(QStringList, requests);
    FakeServer server;
    server.script = [](const FakeServer::Request &r) { return std::optional<QString>(result(r.id)); };
    E2eBackupClient client(server.rawIq());
    QList<QPair<qint64, qint64>> progress;
    const QString blob(length, QLatin1Char('Q'));
    QVERIFY(await(client.putChunked(
        blob, QStringLiteral("up"),
        [&](qint64 d, qint64 t) {
            progress.append({d, t});
        },
        QStringLiteral("me@x"), 3)));
    QStringList seen;
    QString joined;
    for (const auto &r : server.requests) {
        const sorvo::XmlElement &p = FakeServer::payload(r);
        // A whole backup has no chunk attributes, so only its name is recorded.
        seen.append(p.localName() == QLatin1String("backup")
                        ? p.localName()
                        : QStringLiteral("%1 %2 %3 %4")
                              .arg(p.localName(), p.attributeValue(u"seq"), p.attributeValue(u"last"),
                                   p.attributeValue(u"total")));
        // Joining the texts in sending order shows that no character is lost or repeated where the
        // blob is cut.
        joined += p.text();
    }
    QCOMPARE(seen, requests);
    QCOMPARE(joined, blob);
    if (requests.size() == 1)
        QVERIFY(progress.isEmpty());
    else
        QCOMPARE(progress, (QList<QPair<qint64, qint64>>{{0, 2}, {1, 2}, {2, 2}}));
}

void TestE2eWire::backupResumesOnlyTheSameBlob()
{
    // Version 7 in five chunks; the server refuses the fourth chunk once, then reports 3 held.
    FakeServer server;
    // Captured by reference and cleared by the script itself, so the refusal happens once each
    // time the test sets it.
    bool refuseChunk3 = true;
    server.script = [&](const FakeServer::Request &r) -> std::optional<QString> {
        const sorvo::XmlElement &p = FakeServer::payload(r);
        if (p.localName() == QLatin1String("backup-status"))
            return result(
                r.id, QStringLiteral("<backup-status xmlns='urn:varnel:e2e:0' version='7' received='3' total='5'/>"));
        if (p.attributeValue(u"seq") == QLatin1String("3") && refuseChunk3) {
            refuseChunk3 = false;
            return error(r.id);
        }
        return result(r.id);
    };
    E2eBackupClient client(server.rawIq());
    // 131172 characters: four full chunks of 32768 and a fifth of 100.
    const QString blob = QString(4 * 32768 + 100, QLatin1Char('A'));
    QList<QPair<qint64, qint64>> progress;
    auto record = [&](qint64 d, qint64 t) { progress.append({d, t}); };
    // Chunks 0, 1 and 2 are accepted and number 3 is refused, so the upload reports failure. The
    // client object has to stay alive for the next call, because that is where the interrupted
    // upload is remembered.
    QVERIFY(!await(client.putChunked(blob, QStringLiteral("first"), record, QStringLiteral("me@x"), 7)));
    // No resume was possible, so no status was asked for.
    QCOMPARE(FakeServer::payload(server.requests.first()).localName(), QStringLiteral("backup-chunk"));

    // The same blob again: status first (with the caller's id), then chunks 3 and 4 only.
    server.requests.clear();
    progress.clear();
    QVERIFY(await(client.putChunked(blob, QStringLiteral("second"), record, QStringLiteral("me@x"), 7)));
    // One status request and two chunks. Starting again from the beginning would have taken at
    // least five requests.
    QCOMPARE(server.requests.size(), 3);
    QCOMPARE(FakeServer::payload(server.requests[0]).localName(), QStringLiteral("backup-status"));
    QCOMPARE(server.requests[0].id, QStringLiteral("second"));
    QCOMPARE(FakeServer::payload(server.requests[1]).attributeValue(u"seq"), QStringLiteral("3"));
    QCOMPARE(FakeServer::payload(server.requests[2]).attributeValue(u"seq"), QStringLiteral("4"));
    // Progress starts at the three chunks already held, so a display continues where it stopped
    // and does not fall back to 0.
    QCOMPARE(progress, (QList<QPair<qint64, qint64>>{{3, 5}, {4, 5}, {5, 5}}));
    // Every request of the upload has an id of its own.
    QSet<QString> ids;
    for (const auto &r : server.requests)
        ids.insert(r.id);
    // The status request took the caller's id, so the chunks need others. Equal ids would leave
    // the replies impossible to match to their requests.
    QCOMPARE(ids.size(), 3);

    // A new seal of the same size and version (another text) starts again at chunk 0, even though
    // the server still reports three chunks of the old one.
    refuseChunk3 = true;
    // Interrupts an upload of the old text once more, so that there is again something the next
    // call could wrongly resume.
    QVERIFY(!await(client.putChunked(blob, QStringLiteral("third"), record, QStringLiteral("me@x"), 7)));
    server.requests.clear();
    progress.clear();
    // Same length and same version as before, so only the text can tell the two apart. Resuming
    // would join chunks 0 to 2 of one seal to chunks 3 and 4 of another.
    const QString otherSeal = QString(4 * 32768 + 100, QLatin1Char('B'));
    QVERIFY(await(client.putChunked(otherSeal, QStringLiteral("fourth"), record, QStringLiteral("me@x"), 7)));
    // Five requests and sequence number 0 in the first: all chunks are sent, and the server is not
    // even asked for its status.
    QCOMPARE(server.requests.size(), 5);
    QCOMPARE(FakeServer::payload(server.requests[0]).attributeValue(u"seq"), QStringLiteral("0"));
    QCOMPARE(progress.first(), (QPair<qint64, qint64>{0, 5}));
}

void TestE2eWire::backupStopsAtARefusedChunk()
{
    FakeServer server;
    server.script = [](const FakeServer::Request &r) -> std::optional<QString> {
        if (FakeServer::payload(r).attributeValue(u"seq") == QLatin1String("1"))
            return error(r.id);
        return result(r.id);
    };
    E2eBackupClient client(server.rawIq());
    QList<QPair<qint64, qint64>> progress;
    QVERIFY(!await(client.putChunked(
        QString(3 * 32768, QLatin1Char('Z')), QStringLiteral("u"),
        [&](qint64 d, qint64 t) {
            progress.append({d, t});
        },
        QStringLiteral("me@x"), 1)));
    // The refused chunk adds no progress entry: the last is 1 of 3, for chunk 0.
    QCOMPARE(progress, (QList<QPair<qint64, qint64>>{{0, 3}, {1, 3}}));
    // Chunk 2 is not attempted after the refusal of chunk 1.
    QCOMPARE(server.requests.size(), 2);

    // A status request that gets no reply starts at chunk 0.
    server.requests.clear();
    server.script = [](const FakeServer::Request &r) -> std::optional<QString> {
        if (FakeServer::payload(r).localName() == QLatin1String("backup-status"))
            return std::nullopt;
        return result(r.id);
    };
    // The progress function may be empty, so the client has to check it before calling.
    QVERIFY(await(
        client.putChunked(QString(3 * 32768, QLatin1Char('Z')), QStringLiteral("v"), {}, QStringLiteral("me@x"), 1)));
    // One status request without a reply and then all three chunks. Losing the status costs
    // repeated chunks but does not fail the upload.
    QCOMPARE(server.requests.size(), 4);
    QCOMPARE(FakeServer::payload(server.requests[1]).attributeValue(u"seq"), QStringLiteral("0"));
}

void TestE2eWire::backupStatusAndRead()
{
    FakeServer server;
    E2eBackupClient client(server.rawIq());
    // Without a reply, status and get both return default values, so a failed request looks the
    // same as having no backup.
    QCOMPARE(await(client.status(QStringLiteral("s"), QStringLiteral("me@x"))), E2eBackupStatus());
    QCOMPARE(await(client.get(QStringLiteral("g"), QStringLiteral("me@x"))), E2eBackupResult());
    server.script = [](const FakeServer::Request &r) -> std::optional<QString> {
        if (FakeServer::payload(r).localName() == QLatin1String("backup-status"))
            return result(r.id, QStringLiteral("<backup-status version='9' received='x' total='4'/>"));
        return result(r.id, QStringLiteral("<backup xmlns='urn:varnel:e2e:0' version='9'> QkxPQg== </backup>"));
    };
    // The values are received, total and version. The unreadable count x becomes 0, which amounts
    // to nothing received, while the other two numbers are kept.
    QCOMPARE(await(client.status(QStringLiteral("s"), QStringLiteral("me@x"))), (E2eBackupStatus{0, 4, 9}));
    QCOMPARE(await(client.get(QStringLiteral("g"), QStringLiteral("me@x"))),
             (E2eBackupResult{QStringLiteral("QkxPQg=="), 9}));
    server.script = [](const FakeServer::Request &r) { return std::optional<QString>(error(r.id)); };
    QCOMPARE(await(client.get(QStringLiteral("g"), QStringLiteral("me@x"))), E2eBackupResult());
    // A single-piece upload also fails on an error reply, so success needs a result and not just
    // an answer.
    QVERIFY(!await(client.put(QStringLiteral("b"), QStringLiteral("p"), QStringLiteral("me@x"), 1)));
}

// Starts the tests with a core application object and no graphical platform. The include after it
// brings in the generated code that the class needs because Q_OBJECT stands in a source file.
QTEST_GUILESS_MAIN(TestE2eWire)
#include "test_e2e_wire.moc"
