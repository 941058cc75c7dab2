// The stanzas the service writes: exact texts, escaping of every value taken from outside, and
// a round trip of the message stanza through the library and the inbound parser.

#include "varnel/service/inbound/stanza_parser.h"
#include "varnel/service/outbound/outbound_stanzas.h"

#include "sorvo/stanza/message.h"
#include "sorvo/stanza/presence.h"
#include "sorvo/xml/xml_parser.h"

#include <QTest>

using namespace varnel;

// Compares the outgoing stanza builders with exact expected strings, since attribute order and
// escaping are part of what is checked. Where a _data function exists, it fills a table and the
// test of the same name runs once per row, taking the columns by name. The message, presence and
// small stanza tests also parse the written text again, and messageRoundTrip, presence and
// chatState pass the result to StanzaParser, so writer and reader are held to the same format. The
// metatype declaration lets an OutboundMessage travel through the table as a column value.
Q_DECLARE_METATYPE(varnel::OutboundMessage)

namespace {

// The default id L1 is the one built into the head and tail strings of message_data. A row that
// passes another id has to spell out its whole expected text.
OutboundMessage text(const QString &to, const QString &body, const QString &id = QStringLiteral("L1"))
{
    OutboundMessage m;
    m.to = to;
    m.body = body;
    m.id = id;
    return m;
}

// Keeps "absent" and "present but empty" apart: nullptr gives an empty optional, while "" gives an
// optional holding an empty string. The presence rows depend on that difference.
std::optional<QString> opt(const char *text)
{
    return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
}

QString shown(const std::optional<QString> &value)
{
    return value.value_or(QStringLiteral("<none>"));
}

} // namespace

class TestServiceFormats : public QObject {
    Q_OBJECT

private slots:
    void message_data();
    void message();
    void messageWithBadForwardedCopyFails();
    void messageRoundTrip();

    void fileName_data();
    void fileName();

    void presence_data();
    void presence();

    void chatState();
    void smallStanzas_data();
    void smallStanzas();
};

void TestServiceFormats::message_data()
{
    // The column names and types have to match the QFETCH lines in message(), because Qt Test
    // looks columns up by name and checks the type at run time.
    QTest::addColumn<OutboundMessage>("message");
    QTest::addColumn<QString>("expected");

    // The origin id repeats the id of the message, so both are L1. The receipt request closes the
    // stanza, and anything optional is expected before this tail or, for the restore element,
    // inside it.
    const QString tail = QStringLiteral(
        "<origin-id xmlns=\"urn:xmpp:sid:0\" id=\"L1\"/><request xmlns=\"urn:xmpp:receipts\"/></message>");
    const QString head = QStringLiteral("<message to=\"bob@example.com\" type=\"chat\" id=\"L1\">");

    // In element text the quotes stay as they are and &, < and > are replaced. Attribute values,
    // seen in later rows, must also replace the double quote because it would end the attribute.
    QTest::newRow("body escapes & < > and keeps quotes")
        << text(QStringLiteral("bob@example.com"), QStringLiteral("a & b <i> \"q\" 'a'"))
        << head + "<body>a &amp; b &lt;i&gt; \"q\" 'a'</body>" + tail;
    // Nothing may stand between head and tail: an empty body leaves out the element rather than
    // writing an empty one.
    QTest::newRow("empty body gives no body element")
        << text(QStringLiteral("bob@example.com"), QString()) << head + tail;
    // The body counts as present by length, not by trimmed content, so three spaces are written.
    // The parse in message() must return the same three spaces.
    QTest::newRow("blank body is sent as given")
        << text(QStringLiteral("bob@example.com"), QStringLiteral("   ")) << head + "<body>   </body>" + tail;

    // A size of 0 means unknown: the width disappears while the height of 480 is written. The
    // image type in the mime value selects the image element, which carries no name attribute, and
    // the media element goes before the body.
    OutboundMessage image = text(QStringLiteral("bob@example.com"), QStringLiteral("pic"));
    image.media = Attachment{.url = QStringLiteral("https://up.example.com/a.png"),
                             .mime = QStringLiteral("image/png"),
                             .width = 0,
                             .height = 480};
    QTest::newRow("image: zero width left out, no name")
        << image
        << head +
               "<image url=\"https://up.example.com/a.png\" xmlns=\"varnel:media\" mime=\"image/png\" height=\"480\"/>"
               "<body>pic</body>" +
               tail;

    // Without a mime value the attachment becomes a file element with a name taken from the URL.
    // The last segment Q%22%3C.pdf decodes to Q"<.pdf and is then escaped to Q&quot;&lt;.pdf,
    // while the url attribute keeps its percent encoding.
    OutboundMessage file = text(QStringLiteral("bob@example.com"), QString());
    file.media = Attachment{.url = QStringLiteral("https://up.example.com/d/Q%22%3C.pdf")};
    QTest::newRow("file without mime: decoded name escaped")
        << file
        << head +
               "<file url=\"https://up.example.com/d/Q%22%3C.pdf\" xmlns=\"varnel:media\" name=\"Q&quot;&lt;.pdf\"/>" +
               tail;

    // Fixes the order body, reply, replace, and then the common tail. The reply element takes its
    // to address from the message itself, so the row sets just the two ids.
    OutboundMessage reply = text(QStringLiteral("bob@example.com"), QStringLiteral("yes"));
    reply.replyToStanzaId = QStringLiteral("r\"1");
    reply.editOfStanzaId = QStringLiteral("e<1");
    QTest::newRow("reply and correction ids escaped")
        << reply
        << head +
               "<body>yes</body><reply to=\"bob@example.com\" id=\"r&quot;1\" xmlns=\"urn:xmpp:message-reply:0\"/>"
               "<replace id=\"e&lt;1\" xmlns=\"urn:xmpp:message-correct:0\"/>" +
               tail;

    // The address and the id both contain a quote that would end their attribute and let the rest
    // be read as markup. The id is written twice, on the message and in origin-id, so both places
    // have to escape it.
    OutboundMessage hostile = text(QStringLiteral("bob@example.com\" type=\"groupchat"), QStringLiteral("x"),
                                   QStringLiteral("id\"/><body>forged</body><x a=\""));
    // The mime value still begins with image/png, so the image element is expected even though the
    // rest of the value is markup. Neither value may be dropped or shortened; they must come out
    // whole, in escaped form.
    hostile.media =
        Attachment{.url = QStringLiteral("https://u/\"><evil/>"), .mime = QStringLiteral("image/png\"/><evil a=\"")};
    QTest::newRow("address, id, url and mime cannot open markup")
        << hostile
        << QStringLiteral(
               "<message to=\"bob@example.com&quot; type=&quot;groupchat\" type=\"chat\" "
               "id=\"id&quot;/&gt;&lt;body&gt;forged&lt;/body&gt;&lt;x a=&quot;\">"
               "<image url=\"https://u/&quot;&gt;&lt;evil/&gt;\" xmlns=\"varnel:media\" "
               "mime=\"image/png&quot;/&gt;&lt;evil a=&quot;\"/><body>x</body>"
               "<origin-id xmlns=\"urn:xmpp:sid:0\" id=\"id&quot;/&gt;&lt;body&gt;forged&lt;/body&gt;&lt;x a=&quot;\"/>"
               "<request xmlns=\"urn:xmpp:receipts\"/></message>");

    // The restore element stands between origin-id and the receipt request, in the middle of what
    // tail holds as one string. That is why this row writes out its full text instead of using
    // head and tail.
    OutboundMessage feedback = text(QStringLiteral("feedback@example.com"), QStringLiteral("report"));
    feedback.restoreConversation = true;
    QTest::newRow("feedback inbox: restore element and receipt request")
        << feedback
        << QStringLiteral("<message to=\"feedback@example.com\" type=\"chat\" id=\"L1\"><body>report</body>"
                          "<origin-id xmlns=\"urn:xmpp:sid:0\" id=\"L1\"/>"
                          "<conversation-restore xmlns=\"urn:yourapp:conversation-delete:1\"/>"
                          "<request xmlns=\"urn:xmpp:receipts\"/></message>");

    // The copy goes in with single-quoted attributes and comes out with double quotes, so it is
    // parsed and written again rather than pasted in. Its &amp; must stay a single escape and not
    // turn into &amp;amp;.
    OutboundMessage forward = text(QStringLiteral("bob@example.com"), QString());
    forward.forwardedXml =
        QStringLiteral("<forwarded xmlns='urn:xmpp:forward:0'><message xmlns='jabber:client' type='chat' id='o'>"
                       "<body>fwd &amp; more</body></message></forwarded>");
    QTest::newRow("forwarded copy inserted")
        << forward
        << head +
               "<forwarded xmlns=\"urn:xmpp:forward:0\"><message xmlns=\"jabber:client\" type=\"chat\" id=\"o\">"
               "<body>fwd &amp; more</body></message></forwarded>" +
               tail;
}

void TestServiceFormats::message()
{
    QFETCH(OutboundMessage, message);
    QFETCH(QString, expected);
    const QString written = buildMessageText(message);
    // The exact comparison comes first, so a changed format shows up as a text difference before
    // the parsed fields are looked at.
    QCOMPARE(written, expected);
    // Whatever went in, the text is one well-formed message the library reads back.
    const sorvo::Message parsed = sorvo::Message::fromString(written);
    // Escaping has to be reversible: in the row with markup in its id, the parser must return the
    // original characters, quotes and brackets included.
    QCOMPARE(parsed.id.value_or(QString()), message.id);
    // A missing body element is treated as an empty string, which covers rows without a body. In
    // the forwarded row it also shows that the body of the inner message is not taken for that of
    // the outer one.
    QCOMPARE(parsed.body.value_or(QString()), message.body);
}

void TestServiceFormats::messageWithBadForwardedCopyFails()
{
    OutboundMessage m = text(QStringLiteral("bob@example.com"), QString());
    // Both elements are left open, so the copy cannot be parsed. The builder has to throw
    // OutboundStanzaError; returning text or throwing an unrelated type fails the test.
    m.forwardedXml = QStringLiteral("<forwarded><message>");
    QVERIFY_THROWS_EXCEPTION(OutboundStanzaError, buildMessageText(m));
}

void TestServiceFormats::messageRoundTrip()
{
    // What this account sends, read back as the copy another device of it receives.
    OutboundMessage m = text(QStringLiteral("bob@example.com"), QStringLiteral("hi <there>"), QStringLiteral("uuid-1"));
    m.media = Attachment{.url = QStringLiteral("https://up.example.com/f/report%20v2.pdf"),
                         .mime = QStringLiteral("application/pdf")};
    m.replyToStanzaId = QStringLiteral("prev");
    // buildMessage gives the message object instead of text, which lets the test set the sender
    // before handing it to the parser.
    sorvo::Message sent = buildMessage(m);
    // The sender is the account itself with a resource, while the context below names the bare
    // address. The parser has to ignore /desk to recognise the message as its own.
    sent.from = sorvo::JabberID(QStringLiteral("me@example.com/desk"));
    const auto event = StanzaParser::fromMessage(sent, InboundContext{QStringLiteral("me@example.com"), nullptr});
    // QVERIFY leaves the test function on failure, so the dereferences below are reached only with
    // an event present.
    QVERIFY(event);
    QCOMPARE(xmppEventTypeName(event->type), QStringLiteral("message"));
    // For a message sent by the account, jid names the other side of the chat, so it is the
    // recipient bob and not the sender me.
    QCOMPARE(shown(event->jid), QStringLiteral("bob@example.com"));
    QVERIFY(event->outgoing);
    QCOMPARE(shown(event->body), QStringLiteral("hi <there>"));
    QCOMPARE(shown(event->originId), QStringLiteral("uuid-1"));
    QCOMPARE(shown(event->replyTo), QStringLiteral("prev"));
    // The URL must come back with %20 intact, while the name in the next check is the decoded
    // form, report v2.pdf.
    QCOMPARE(shown(event->attachment.url), shown(m.media->url));
    QCOMPARE(shown(event->attachment.name), QStringLiteral("report v2.pdf"));
    QVERIFY(event->receiptRequested);
}

void TestServiceFormats::fileName_data()
{
    // Both columns are QString. The plain literals streamed into the rows are converted by Qt
    // Test.
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::newRow("last segment") << "https://h/a/b/c.txt"
                                  << "c.txt";
    QTest::newRow("decoded") << "https://h/a%20b.png"
                             << "a b.png";
    // The text after the last slash is empty here, so there is no name to show and the full URL
    // serves instead. The two rows below end in the same fallback for a missing path and for a URL
    // that cannot be parsed.
    QTest::newRow("trailing slash gives the url") << "https://h/dir/"
                                                  << "https://h/dir/";
    QTest::newRow("no path gives the url") << "https://h"
                                           << "https://h";
    // The opening bracket starts an IPv6 host that is never closed, which makes the URL invalid
    // although it seems to end in a segment x.
    QTest::newRow("unparsable gives the url") << "http://[bad/x"
                                              << "http://[bad/x";
}

void TestServiceFormats::fileName()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QCOMPARE(fileNameFromUrl(url), name);
}

void TestServiceFormats::presence_data()
{
    // A streamed value must have exactly the type of its column. This is why the rows use
    // opt(nullptr), which returns the optional type, and not a bare std::nullopt.
    QTest::addColumn<std::optional<QString>>("show");
    QTest::addColumn<std::optional<QString>>("standardId");
    QTest::addColumn<std::optional<QString>>("statusText");
    QTest::addColumn<bool>("birthday");
    QTest::addColumn<std::optional<QString>>("xstatusDesc");
    QTest::addColumn<std::optional<QString>>("xstatusId");
    QTest::addColumn<QString>("expected");

    // With no choice made, an explicit clear is sent, so that a receiver can drop an extended
    // status it got earlier instead of keeping it.
    QTest::newRow("nothing chosen: clearing element")
        << opt(nullptr) << opt(nullptr) << opt(nullptr) << false << opt(nullptr) << opt(nullptr)
        << "<presence><xstatus xmlns=\"varnel:xstatus\" clear=\"true\"/></presence>";
    // The birthday flag alone is enough to need an xstatus element, and that element then replaces
    // the clearing one.
    QTest::newRow("only birthday: no clearing element")
        << opt(nullptr) << opt(nullptr) << opt(nullptr) << true << opt(nullptr) << opt(nullptr)
        << "<presence><xstatus xmlns=\"varnel:xstatus\" birthday=\"true\"/></presence>";
    // Presence of the optional decides whether the element is written, and its content decides the
    // attributes. Both values are present but empty, so xstatus appears with neither id nor desc,
    // and without clear.
    QTest::newRow("empty extended id still writes xstatus without id")
        << opt(nullptr) << opt(nullptr) << opt(nullptr) << false << opt("") << opt("")
        << "<presence><xstatus xmlns=\"varnel:xstatus\"/></presence>";
    // XMPP has no show value for plain availability, so "online" leaves out the show element. The
    // standard id is a separate value and is still written, in an attribute that happens to be
    // called show.
    QTest::newRow("online show is not written")
        << opt("online") << opt("online") << opt(nullptr) << false << opt(nullptr) << opt(nullptr)
        << "<presence><standard xmlns=\"varnel:standard\" show=\"online\"/></presence>";
    // Fixes the order show, status, standard, xstatus. The same quote character stays plain in the
    // status text and becomes &quot; in the attributes.
    QTest::newRow("everything, escaped")
        << opt("dnd") << opt("busy\"x") << opt("At <work> & \"busy\"") << true << opt("a\"b") << opt("7")
        << "<presence><show>dnd</show><status>At &lt;work&gt; &amp; \"busy\"</status>"
           "<standard xmlns=\"varnel:standard\" show=\"busy&quot;x\"/>"
           "<xstatus xmlns=\"varnel:xstatus\" id=\"7\" birthday=\"true\" desc=\"a&quot;b\"/></presence>";
    // Neither a standard id nor an extended status is set, yet no clearing element is expected,
    // because a show value and a status text are present.
    QTest::newRow("status text alone does not clear")
        << opt("away") << opt(nullptr) << opt("brb") << false << opt(nullptr) << opt(nullptr)
        << "<presence><show>away</show><status>brb</status></presence>";
}

void TestServiceFormats::presence()
{
    QFETCH(std::optional<QString>, show);
    QFETCH(std::optional<QString>, standardId);
    QFETCH(std::optional<QString>, statusText);
    QFETCH(bool, birthday);
    QFETCH(std::optional<QString>, xstatusDesc);
    QFETCH(std::optional<QString>, xstatusId);
    QFETCH(QString, expected);
    const QString xml = buildPresenceXml(show, standardId, statusText, birthday, xstatusDesc, xstatusId);
    QCOMPARE(xml, expected);

    // A contact receiving it reads back what was chosen.
    sorvo::Presence received = sorvo::Presence::fromString(xml);
    // The written presence has no from address, as the builder does not add one, so the test
    // supplies the sender before parsing.
    received.from = sorvo::JabberID(QStringLiteral("me@example.com/desk"));
    const auto update = StanzaParser::fromPresence(received);
    QVERIFY(update);
    QVERIFY(update->online);
    QCOMPARE(update->birthday, birthday);
    // The parser reports a missing status as absent, so an empty status text on the sending side
    // is expected back as absent too.
    QCOMPARE(shown(update->statusText), shown(statusText && !statusText->isEmpty() ? statusText : std::nullopt));
    // Rows without a standard id make no claim about what the parser reports in that field.
    if (standardId && !standardId->isEmpty())
        QCOMPARE(shown(update->standardId), shown(standardId));
}

void TestServiceFormats::chatState()
{
    const auto composing =
        buildChatStateElement(QStringLiteral("bob@example.com"), QStringLiteral("composing"), QStringLiteral("S1"));
    // The builder may return nothing, as the last check of this test shows, so the result is
    // tested before it is dereferenced.
    QVERIFY(composing);
    // This element is expected with line breaks and an indent of two spaces, unlike the
    // single-line texts in smallStanzas_data. The whitespace is part of the comparison.
    QCOMPARE(stanzaText(*composing),
             QStringLiteral("<message to=\"bob@example.com\" type=\"chat\" id=\"S1\">\n"
                            "  <composing xmlns=\"http://jabber.org/protocol/chatstates\"/>\n</message>"));
    // The context names bob as the owner, so the stanza is read from the receiving side. The name
    // of the state arrives in the event's body field.
    const auto event =
        StanzaParser::fromElement(*composing, InboundContext{QStringLiteral("bob@example.com"), nullptr});
    QVERIFY(event);
    QCOMPARE(xmppEventTypeName(event->type), QStringLiteral("chatState"));
    QCOMPARE(shown(event->body), QStringLiteral("composing"));
    // The state becomes an element name, where escaping is not possible. An unknown state
    // therefore has to give no element at all.
    QVERIFY(
        !buildChatStateElement(QStringLiteral("bob@example.com"), QStringLiteral("typing><x"), QStringLiteral("S2")));
}

// The builders run here, while the table is being filled, and smallStanzas() receives finished
// text. A builder that throws would therefore fail in this function and not in a named row.
void TestServiceFormats::smallStanzas_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("expected");

    QTest::newRow("carbons enable") << stanzaText(buildCarbonsEnableElement(QStringLiteral("c1")))
                                    << "<iq type=\"set\" id=\"c1\"><enable xmlns=\"urn:xmpp:carbons:2\"/></iq>";
    QTest::newRow("subscription request escaped")
        << stanzaText(buildSubscriptionElement(QStringLiteral("a\"@b"), QStringLiteral("subscribe")))
        << "<presence to=\"a&quot;@b\" type=\"subscribe\"/>";
    // R1 identifies the retraction itself, while t"< identifies the message being withdrawn. The
    // target is written in retract and again in origin-id, so here origin-id does not repeat the
    // id of the stanza.
    QTest::newRow("retraction names the target twice")
        << stanzaText(
               buildRetractionElement(QStringLiteral("bob@example.com"), QStringLiteral("R1"), QStringLiteral("t\"<")))
        << "<message to=\"bob@example.com\" type=\"chat\" id=\"R1\"><retract xmlns=\"urn:xmpp:message-retract:1\" "
           "id=\"t&quot;&lt;\"/>"
           "<origin-id xmlns=\"urn:xmpp:sid:0\" id=\"t&quot;&lt;\"/></message>";
    // X1 is the id of this message and m"1 the one reacted to. The reactions keep their list
    // order, and "<3" must become &lt;3 or the text would not parse.
    QTest::newRow("reactions with an emoji holding <")
        << stanzaText(buildReactionsMessage(QStringLiteral("feedback@example.com"), QStringLiteral("X1"),
                                            QStringLiteral("m\"1"), {QStringLiteral("👍"), QStringLiteral("<3")}))
        << "<message to=\"feedback@example.com\" type=\"chat\" id=\"X1\"><reactions xmlns=\"urn:xmpp:reactions:0\" "
           "id=\"m&quot;1\">"
           "<reaction>👍</reaction><reaction>&lt;3</reaction></reactions><store xmlns=\"urn:xmpp:hints\"/></message>";
    // An empty list still yields the reactions element, which is how a withdrawal is expressed.
    // The exact text has a separate end tag, so a self-closing form would fail.
    QTest::newRow("all reactions taken back: start and end tag")
        << stanzaText(buildReactionsElement(QStringLiteral("m1"), {}))
        << "<reactions xmlns=\"urn:xmpp:reactions:0\" id=\"m1\"></reactions>";
    // The message has neither type nor id; the id inside received is that of the message being
    // confirmed.
    QTest::newRow("receipt for the feedback inbox: only to")
        << stanzaText(buildReceiptMessage(QStringLiteral("feedback@example.com"), QStringLiteral("id\"&")))
        << "<message to=\"feedback@example.com\"><received xmlns=\"urn:xmpp:receipts\" "
           "id=\"id&quot;&amp;\"/></message>";
    QTest::newRow("displayed marker") << stanzaText(buildDisplayedMessage(QStringLiteral("feedback@example.com"),
                                                                          QStringLiteral("D1"), QStringLiteral("m<1")))
                                      << "<message to=\"feedback@example.com\" type=\"chat\" id=\"D1\"><displayed "
                                         "xmlns=\"urn:xmpp:chat-markers:0\" id=\"m&lt;1\"/></message>";
    // The conversation id contains a quote and a closing bracket, which have to stay inside the
    // attribute so that scope remains an attribute of the same element.
    QTest::newRow("delete request escaped")
        << stanzaText(buildDeleteConversationIq(QStringLiteral("Q1"), QStringLiteral("me@example.com"),
                                                QStringLiteral("x\"/><y a=\"")))
        << "<iq type=\"set\" id=\"Q1\" to=\"me@example.com\"><delete-conversation "
           "xmlns=\"urn:yourapp:conversation-delete:1\" "
           "conversation-id=\"x&quot;/&gt;&lt;y a=&quot;\" scope=\"both\"/></iq>";
    // This request reads data and so has type get, whereas the delete request above changes data
    // and has type set.
    QTest::newRow("deletion sync request")
        << stanzaText(buildDeletedConversationsSyncIq(QStringLiteral("Q2"), QStringLiteral("me@example.com")))
        << "<iq type=\"get\" id=\"Q2\" to=\"me@example.com\"><deleted-conversations-sync "
           "xmlns=\"urn:yourapp:conversation-delete:1\"/></iq>";
}

void TestServiceFormats::smallStanzas()
{
    QFETCH(QString, written);
    QFETCH(QString, expected);
    QCOMPARE(written, expected);
    QVERIFY(!sorvo::parseXmlDocument(written).name().isEmpty()); // well-formed
}

// Runs without a GUI application object, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestServiceFormats)
#include "test_service_formats.moc"
