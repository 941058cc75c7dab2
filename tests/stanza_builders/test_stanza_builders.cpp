// Values that need escaping, or that XML cannot carry, go through each stanza builder of the app
// and are read back with the library's parser. What XML can carry comes back unchanged (carriage
// returns and tabs included); each unit it cannot carry (C0 controls but tab, LF and CR, U+FFFE,
// U+FFFF, an unpaired surrogate) comes back as U+FFFD, as the writer documents.

#include "varnel/calls/call_signal.h"
#include "varnel/core/notify/push_bridge.h"
#include "varnel/e2e/e2e_backup_client.h"
#include "varnel/e2e/e2e_envelope.h"
#include "varnel/e2e/e2e_key_directory.h"
#include "varnel/e2e/e2e_linking.h"
#include "varnel/e2e/e2e_otk_client.h"
#include "varnel/e2e/e2e_secret_storage_client.h"
#include "varnel/service/admin/xmpp_admin_service.h"
#include "varnel/service/connection/iq_requests.h"
#include "varnel/service/e2e/e2e_manager.h"

#include "sorvo/xml/xml_element.h"
#include "sorvo/xml/xml_parser.h"
#include "sorvo/xml/xml_writer.h"

#include <QTest>

using namespace varnel;

namespace {

// The writer's rule, restated by hand so that the test does not read its answer from the writer.
QString carried(const QString &value)
{
    // The result has as many units as the input, since each unit is copied or replaced one for
    // one. For x, the nine controls U+0000 to U+0008 and y, that gives x, nine U+FFFD and y.
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t unit = value.at(i).unicode();
        // A high surrogate is kept only when a low one follows directly; the bound check stops
        // at(i + 1) from reading past the end. In a, D83D, b the next unit is b, so the surrogate
        // falls through to the replacement branch and b is copied in its own round.
        if (QChar::isHighSurrogate(unit) && i + 1 < value.size() && QChar::isLowSurrogate(value.at(i + 1).unicode())) {
            out += value.mid(i, 2);
            // Skips the low half, which the next round would otherwise see as unpaired and
            // replace.
            ++i;
        } else if (QChar::isSurrogate(unit) || (unit < 0x20 && unit != u'\t' && unit != u'\n' && unit != u'\r') ||
                   unit == 0xFFFE || unit == 0xFFFF) {
            out += QChar(0xFFFD);
        } else {
            out += QChar(unit);
        }
    }
    return out;
}

// Copies the units without checking them, so a row can hold a lone surrogate, or U+0000 in the
// middle of the string.
QString units(std::initializer_list<char16_t> list)
{
    QString out;
    for (const char16_t unit : list)
        out += QChar(unit);
    return out;
}

// The result refers into the tree of parent, so callers keep the parsed document in a local
// variable while they use it. A path that finds nothing ends the whole test program through
// qFatal, and the rows after it do not run.
const sorvo::XmlElement &child(const sorvo::XmlElement &parent, QStringView path)
{
    const sorvo::XmlElement *found = parent.selectFirst(path);
    if (!found)
        qFatal("no %s in %s", qPrintable(path.toString()), qPrintable(parent.toString()));
    return *found;
}

// Elements and attributes in the whole tree: a value that opened markup would add to them.
int markupCount(const sorvo::XmlElement &element)
{
    // One for the element itself plus its attributes, then the same for each child: an element
    // with one attribute and one bare child counts 1 + 1 + 1 = 3. Text is not counted, so two
    // documents from the same builder differ here only when a value has turned into markup.
    int count = 1 + int(element.attributes().size());
    for (const sorvo::XmlElement *child : element.childElements())
        count += markupCount(*child);
    return count;
}

// Holds nothing that needs escaping or replacing, so a document built from it gives the count that
// markupCount must also find for the test value.
const QString kPlain = QStringLiteral("plain");

// Shared by all five tests, so a row added here runs through each of them. The column name and
// type must match the QFETCH calls. No row begins or ends with white space, which keeps trimming
// in a builder from changing the expected value.
void addValueRows()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("markup and quotes") << QStringLiteral("a & b < c > d \" e ' f");
    // If the ampersands were written as they stand, the parser would turn this text into an
    // ampersand, a carriage return and a tag. The sequence at the end may not stand unescaped in
    // XML character data.
    QTest::newRow("entities as text") << QStringLiteral("&amp; &#13; &lt;x/&gt; ]]>");
    // Left unescaped in a double-quoted attribute, this would end the value and its tag, add an
    // element with one attribute and open another, which markupCount would notice.
    QTest::newRow("attribute and element injection") << QStringLiteral("x\"/><evil a=\"1\"/><y z='w'>");
    // Shaped for the data forms of adminCommand: as markup it would close the current value and
    // field and start a second field named admin.
    QTest::newRow("closing tag injection") << QStringLiteral("</value></field><field var=\"admin\"><value>1");
    // An XML parser turns a bare CR and a CR LF into one LF, and in attributes turns line breaks
    // into spaces. The text comes back unchanged only when the writer uses character references
    // for them.
    QTest::newRow("CR, LF and CR LF") << QStringLiteral("one\r\ntwo\rthree\nfour");
    // Attribute values are the hard case here, because a parser reads a literal tab in them as a
    // space.
    QTest::newRow("tab") << QStringLiteral("a\tb");
    QTest::newRow("C0 controls U+0000..U+0008")
        << QStringLiteral("x") + units({0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8}) + QStringLiteral("y");
    QTest::newRow("vertical tab, form feed, escape") << units({u'a', 0xB, 0xC, 0x1B, u'b'});
    QTest::newRow("U+FFFE and U+FFFF") << units({u'a', 0xFFFE, 0xFFFF, u'b'});
    // The high surrogate is followed by an ordinary letter, so the lookahead in carried has a next
    // unit but no pair.
    QTest::newRow("lone high surrogate") << units({u'a', 0xD83D, u'b'});
    QTest::newRow("lone low surrogate at the end") << units({u'a', 0xDE00});
    // Both halves are present but in the wrong order, so the expected value is two U+FFFD and not
    // one character.
    QTest::newRow("low before high") << units({0xDE00, 0xD83D});
    // D83D DE00 is the pair for U+1F600; it must come back as the same two units.
    QTest::newRow("pair kept") << units({u'a', 0xD83D, 0xDE00, u'b'});
}

} // namespace

// Qt Test calls each test slot once per row of the slot with the same name and the suffix _data.
// The tests follow one pattern: put the value into the string arguments of a builder, parse the
// result, and compare what was read with carried(value).
class TestStanzaBuilders : public QObject {
    Q_OBJECT

private slots:
    void valuesSurviveEachBuilder_data() { addValueRows(); }

    void valuesSurviveEachBuilder()
    {
        QFETCH(QString, value);
        const QString expected = carried(value);

        // The value fills both string arguments at once, while the fixed 3 shows that a number
        // beside it is not disturbed.
        const sorvo::XmlElement read = sorvo::parseXmlDocument(VarnelPush::syncReadIq(3, value, value));
        QCOMPARE(read.attributeValue(u"id"), expected);
        QCOMPARE(child(read, u"sync/read").attributeValue(u"jid"), expected);
        QCOMPARE(child(read, u"sync/read").attributeValue(u"badge"), QStringLiteral("3"));

        // The prefix puts a space inside the version, ahead of the value, so the check below also
        // shows that trimming leaves inner white space alone.
        const sorvo::XmlElement registration =
            sorvo::parseXmlDocument(VarnelPush::registerIq(value, true, value, QStringLiteral("1.2 ") + value));
        QCOMPARE(registration.attributeValue(u"id"), expected);
        QCOMPARE(child(registration, u"register/token").text(), expected);
        QCOMPARE(child(registration, u"register/sandbox").text(), QStringLiteral("true"));
        // The version is sent trimmed.
        QCOMPARE(child(registration, u"register/version").text(), carried((QStringLiteral("1.2 ") + value).trimmed()));

        // This builder's result goes through XmlWriter::write first, whereas the push builders'
        // results are parsed directly. Attributes and element text are both checked, since they
        // have different escaping needs.
        const sorvo::XmlElement search =
            sorvo::parseXmlDocument(sorvo::XmlWriter::write(IqRequests::searchRequest(value, value, value)));
        QCOMPARE(search.attributeValue(u"id"), expected);
        QCOMPARE(search.attributeValue(u"to"), expected);
        QCOMPARE(child(search, u"query/nick").text(), expected);
        QCOMPARE(child(search, u"query/email").text(), expected);
        QCOMPARE(child(search, u"query").namespaceUri(), QStringLiteral("jabber:iq:search"));
    }

    void callSignal_data() { addValueRows(); }

    void callSignal()
    {
        QFETCH(QString, value);
        const QString expected = carried(value);
        // Builds the signal for the test value and for kPlain alike, so the two messages can
        // differ only through the strings. The kind and mline stay fixed.
        const auto signalWith = [](const QString &v) {
            varnel::calls::CallSignal signal;
            signal.kind = varnel::calls::CallSignalKind::candidate;
            signal.id = v;
            signal.session = v;
            signal.reason = v;
            signal.sdp = v;
            signal.candidate = v;
            signal.mid = v;
            signal.mline = 2;
            return signal;
        };
        const sorvo::XmlElement message =
            sorvo::parseXmlDocument(varnel::calls::CallSignaling::encode(signalWith(value), value, value));
        // Compared before the fields are read: an injected element could leave every field looking
        // right and would still raise the count.
        QCOMPARE(markupCount(message), markupCount(sorvo::parseXmlDocument(
                                           varnel::calls::CallSignaling::encode(signalWith(kPlain), kPlain, kPlain))));
        QCOMPARE(message.attributeValue(u"to"), expected);
        QCOMPARE(message.attributeValue(u"from"), expected);
        // Reads the message with the app's own parser, so the test also holds encode and parse to
        // the same places for each field.
        const std::optional<varnel::calls::CallSignal> read = varnel::calls::CallSignaling::parse(message);
        // QVERIFY leaves the function on failure, so the optional is not dereferenced when it is
        // empty.
        QVERIFY(read);
        QCOMPARE(read->id, expected);
        QCOMPARE(read->session, expected);
        QCOMPARE(read->reason, expected);
        QCOMPARE(read->sdp, expected);
        QCOMPARE(read->candidate, expected);
        QCOMPARE(read->mid, expected);
        QCOMPARE(read->mline, 2);
    }

    void adminCommand_data() { addValueRows(); }

    void adminCommand()
    {
        QFETCH(QString, value);
        const QString expected = carried(value);
        // The value becomes the form type, a field name, single field values and both entries of a
        // multi-value field, besides the attributes of the iq and the command. The sender is the
        // exception: it gets a fixed admin@ in front, which must come back too.
        const auto request = [](const QString &v) {
            const XmppAdminService service(QStringLiteral("admin@") + v, {});
            const sorvo::XmlElement form =
                XmppAdminService::buildForm(v, {{v, v}, {QStringLiteral("second"), v}}, {{v, {v, v}}});
            return sorvo::parseXmlDocument(service.buildCommandIq(v, v, v, form, v));
        };
        const sorvo::XmlElement iq = request(value);
        QCOMPARE(markupCount(iq), markupCount(request(kPlain)));
        QCOMPARE(iq.attributeValue(u"id"), expected);
        QCOMPARE(iq.attributeValue(u"from"), QStringLiteral("admin@") + expected);
        const sorvo::XmlElement &command = child(iq, u"command");
        QCOMPARE(command.namespaceUri(), QStringLiteral("http://jabber.org/protocol/commands"));
        for (const QStringView name : {u"node", u"action", u"sessionid"})
            QCOMPARE(command.attributeValue(name), expected);
        const QList<const sorvo::XmlElement *> fields = child(command, u"x").childElements(u"field");
        // One FORM_TYPE field, two single-value fields and one multi-value field make four, in
        // that order. The check also guards the indexing below, because a mismatch leaves the
        // function.
        QCOMPARE(fields.size(), 4);
        QCOMPARE(fields[0]->attributeValue(u"var"), QStringLiteral("FORM_TYPE"));
        QCOMPARE(fields[0]->text(), expected);
        QCOMPARE(fields[1]->attributeValue(u"var"), expected);
        QCOMPARE(fields[1]->text(), expected);
        QCOMPARE(fields[2]->text(), expected);
        QCOMPARE(fields[3]->attributeValue(u"var"), expected);
        // The two entries are equal on purpose here; both must be written, not merged into one.
        QCOMPARE(fields[3]->childElements(u"value").size(), 2);
        QCOMPARE(fields[3]->childElements(u"value").last()->text(), expected);
    }

    void encryptionRequests_data() { addValueRows(); }

    void encryptionRequests()
    {
        QFETCH(QString, value);
        const QString expected = carried(value);
        using namespace varnel::e2e;
        // Each request: its text for the value, its text for a plain value, and the one payload
        // child whose attributes and text all carry the value.
        const QList<std::function<QString(const QString &)>> requests{
            [](const QString &v) { return backupPutIq(v, v, v, 7); },
            [](const QString &v) { return backupChunkIq(v, v, true, 1, v, 2, 7); },
            [](const QString &v) { return secretStoragePutIq(v, v, v); },
            [](const QString &v) {
                // One key whose three strings are all the value; they are read back below as its
                // id, its signature and its text.
                return otkUploadIq(v, {{v, v, v}}, v, v);
            },
            [](const QString &v) {
                return otkClaimIq(v, {{v, v}}, v);
            },
            [](const QString &v) { return backupStatusIq(v, v); },
            [](const QString &v) { return secretStorageGetIq(v, v); },
            [](const QString &v) { return E2eManager::pepConfigureIq(v, v, v); },
            [](const QString &v) {
                // The device list is already XML text when it is handed over. It must be escaped
                // by its own builder and then placed as markup, since the check below looks for a
                // devices element inside the item.
                return E2eManager::pepPublishRawIq(v, v, v, buildDeviceListXml({{3, v, v}}, v, v, 1));
            },
        };
        // Checks what the nine requests have in common; the payloads are looked at one by one
        // afterwards.
        for (const auto &build : requests) {
            const sorvo::XmlElement iq = sorvo::parseXmlDocument(build(value));
            QCOMPARE(markupCount(iq), markupCount(sorvo::parseXmlDocument(build(kPlain))));
            QCOMPARE(iq.attributeValue(u"id"), expected);
            QCOMPARE(iq.attributeValue(u"to"), expected);
        }
        // The requests are picked by position from here on: 1 is the backup chunk, 3 the key
        // upload, 4 the claim, 7 the node configuration and 8 the publish. Inserting a request
        // before one of these shifts the numbers, so add new ones at the end.
        const sorvo::XmlElement backup = sorvo::parseXmlDocument(requests[1](value));
        QCOMPARE(child(backup, u"backup-chunk").text(), expected);
        QCOMPARE(child(backup, u"backup-chunk").namespaceUri(), xml::kNamespace);
        const sorvo::XmlElement upload = sorvo::parseXmlDocument(requests[3](value));
        QCOMPARE(child(upload, u"otk-upload").attributeValue(u"rid"), expected);
        QCOMPARE(child(upload, u"otk-upload/key").attributeValue(u"id"), expected);
        QCOMPARE(child(upload, u"otk-upload/key").attributeValue(u"sig"), expected);
        QCOMPARE(child(upload, u"otk-upload/key").text(), expected);
        const sorvo::XmlElement claim = sorvo::parseXmlDocument(requests[4](value));
        QCOMPARE(child(claim, u"otk-claim/device").attributeValue(u"jid"), expected);
        QCOMPARE(child(claim, u"otk-claim/device").attributeValue(u"rid"), expected);
        const sorvo::XmlElement configure = sorvo::parseXmlDocument(requests[7](value));
        QCOMPARE(child(configure, u"pubsub/configure").attributeValue(u"node"), expected);
        const sorvo::XmlElement publish = sorvo::parseXmlDocument(requests[8](value));
        QCOMPARE(child(publish, u"pubsub/publish").attributeValue(u"node"), expected);
        // The element is written out again and parsed a second time. That must not change the
        // value any further, which holds because U+FFFD is itself a character that XML can carry.
        const E2eDeviceList list = parseDeviceListXml(child(publish, u"pubsub/publish/item/devices").toString());
        QCOMPARE(list, (E2eDeviceList{{{3, expected, expected}}, expected, expected, 1}));
    }

    void encryptionMessages_data() { addValueRows(); }

    void encryptionMessages()
    {
        QFETCH(QString, value);
        const QString expected = carried(value);
        using namespace varnel::e2e;

        // The body text is escaped when this element is written, so buildEnvelope receives
        // finished markup as its content and the plain value in its other string arguments.
        sorvo::XmlElement body(QStringLiteral("body"));
        body.appendText(value);
        const E2eEnvelope envelope =
            parseEnvelope(buildEnvelope(body.toString(), value, value, E2eKind::edit, value, 5));
        QCOMPARE(envelope.meta, (E2eEnvelopeMeta{expected, expected, expected, E2eKind::edit}));
        // The content comes back as markup, so it takes one more parse to reach the text of the
        // body.
        QCOMPARE(sorvo::parseXmlDocument(envelope.content).text(), expected);

        // The element from buildEncryptedElement is nested in the message stanza, so one parse
        // shows the escaping of both builders.
        const auto stanza = [](const QString &v) {
            return sorvo::parseXmlDocument(buildE2eMessageStanza(buildEncryptedElement({{v, 4, 1}}, 9), v, true, v));
        };
        const sorvo::XmlElement message = stanza(value);
        QCOMPARE(markupCount(message), markupCount(stanza(kPlain)));
        QCOMPARE(message.attributeValue(u"to"), expected);
        QCOMPARE(child(message, u"origin-id").attributeValue(u"id"), expected);
        QCOMPARE(child(message, u"encrypted/payload").text(), expected);

        const auto link = [](const QString &v) { return sorvo::parseXmlDocument(deviceLinkMessage(v, v, 4, v, v)); };
        const sorvo::XmlElement linkMessage = link(value);
        QCOMPARE(markupCount(linkMessage), markupCount(link(kPlain)));
        QCOMPARE(linkMessage.attributeValue(u"to"), expected);
        QCOMPARE(linkMessage.attributeValue(u"id"), expected);
        // The link is read twice, by the app's parser for eph and directly from the element for
        // its text.
        const std::optional<DeviceLink> read = parseDeviceLink(linkMessage);
        QVERIFY(read);
        QCOMPARE(read->eph, expected);
        QCOMPARE(child(linkMessage, u"link").text(), expected);
        const std::optional<DeviceLinkRequest> request =
            parseDeviceLinkRequest(sorvo::parseXmlDocument(deviceLinkRequestMessage(value, value, 4, 5, value)));
        QVERIFY(request);
        QCOMPARE(request->eph, expected);

        // Six strings, each checked below: one as the id attribute of the fallback key and five as
        // element text.
        const E2eBundle bundle{value, value, value, value, value, value};
        const sorvo::XmlElement written = sorvo::parseXmlDocument(buildBundleXml(bundle, 4));
        QCOMPARE(markupCount(written), markupCount(sorvo::parseXmlDocument(
                                           buildBundleXml({kPlain, kPlain, kPlain, kPlain, kPlain, kPlain}, 4))));
        QCOMPARE(child(written, u"fallback_key").attributeValue(u"id"), expected);
        for (const QStringView path :
             {u"curve25519", u"ed25519", u"fallback_key/key", u"fallback_key/signature", u"signature"})
            QCOMPARE(child(written, path).text(), expected);
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc file is included after it because
// the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestStanzaBuilders)
#include "test_stanza_builders.moc"
