// The call-signal codec: the stanza each kind is written as (compared as a peer reads it), every kind read back
// as it was written, the lenient forms peers send, and input that is no signal or does not read.
#include "varnel/calls/call_signal.h"

#include "sorvo/xml/xml_parser.h"
#include "support/xml_compare.h"

#include <QTest>

using varnel::calls::CallSignal;
using varnel::calls::CallSignaling;
using varnel::calls::CallSignalKind;

// Test tables carry each cell under its registered meta type, which addColumn and QFETCH look up.
// The macro has to stand at global scope, ahead of the first table that uses the type.
Q_DECLARE_METATYPE(CallSignal)
Q_DECLARE_METATYPE(std::optional<CallSignal>)

namespace {

// The stanza writes to before from, but encode takes the sender first. Both are plain QString
// arguments, so a swapped call would compile and only the comparisons below would show it.
const QString kFrom = QStringLiteral("alice@example.org");
const QString kTo = QStringLiteral("bob@example.org");

// Sets only what each kind needs: kind, id and session. Everything else keeps the type's own
// defaults, and id and session differ so that a codec mixing them up fails the comparison.
CallSignal signalOf(CallSignalKind kind)
{
    CallSignal signal;
    signal.kind = kind;
    signal.id = QStringLiteral("id-1");
    signal.session = QStringLiteral("sess-1");
    return signal;
}

// Applies one row's changes to a fresh base signal and returns it by value, so a row names just
// the fields in which it differs and no change leaks into another row.
template <typename F> CallSignal with(CallSignalKind kind, F change)
{
    CallSignal signal = signalOf(kind);
    change(signal);
    return signal;
}

// Gives the tests an element where they need one: parse takes an element while parseString takes
// text, and the outer message attributes can be checked only on the parsed tree.
sorvo::XmlElement xml(const QString &text)
{
    return sorvo::parseXmlDocument(text);
}

} // namespace

// CallSignaling is reached through static functions alone and the class has no members, so the
// tests share no state. QTest runs each slot once per row of the slot with the same name plus
// _data.
class TestCallSignaling : public QObject {
    Q_OBJECT

private slots:
    void encodesTheExactStanza_data()
    {
        QTest::addColumn<CallSignal>("signal");
        QTest::addColumn<QString>("text");
        // The envelope is the same for every kind. Its id repeats the signal's id, which the
        // payload carries as well, so a reader can find it in either place.
        const QString head =
            QStringLiteral(R"(<message to="bob@example.org" from="alice@example.org" type="chat" id="id-1">)");
        // The row sets no media, yet the description says audio. Propose and reject are written in
        // the jingle-message namespace with this description child; offer, candidate, fingerprint
        // and terminate use the call namespace and have none.
        QTest::newRow("propose: jingle message with its description")
            << signalOf(CallSignalKind::propose)
            << head + R"(<propose xmlns="urn:xmpp:jingle-message:0" id="id-1" session="sess-1">)"
                      R"(<description xmlns="urn:xmpp:jingle:apps:rtp:1" media="audio"/></propose></message>)";
        QTest::newRow("reject busy: reason closes the start tag")
            << with(CallSignalKind::reject, [](CallSignal &s) { s.reason = QStringLiteral("busy"); })
            << head + R"(<reject xmlns="urn:xmpp:jingle-message:0" id="id-1" session="sess-1" reason="busy">)"
                      R"(<description xmlns="urn:xmpp:jingle:apps:rtp:1" media="audio"/></reject></message>)";
        // In the expected text the CR becomes &#13; while the LF stays a literal line break, hence
        // an ordinary string literal here and not a raw one. Both quote characters are escaped in
        // element text too, not only in attributes.
        QTest::newRow("offer: sdp child, text escaped")
            << with(CallSignalKind::offer, [](CallSignal &s) { s.sdp = QStringLiteral("v=0\r\na=x:<&>\"'"); })
            << head +
                   "<offer xmlns=\"urn:varnel:call:0\" id=\"id-1\" session=\"sess-1\"><sdp xmlns=\"urn:varnel:call:0\">"
                   "v=0&#13;\na=x:&lt;&amp;&gt;&quot;&apos;</sdp></offer></message>";
        // The payload and its child share the name candidate: the outer one holds id and session,
        // the inner one the ICE line. An mline of 0 must be written, so the writer has to test
        // whether it is set, not whether it is non-zero.
        QTest::newRow("candidate: line, mid, mline in order")
            << with(CallSignalKind::candidate,
                    [](CallSignal &s) {
                        s.candidate = QStringLiteral("candidate:1 1 UDP 2122 127.0.0.1 5000 typ host");
                        s.mid = QStringLiteral("0");
                        s.mline = 0;
                    })
            << head + R"(<candidate xmlns="urn:varnel:call:0" id="id-1" session="sess-1"><candidate )"
                      R"(xmlns="urn:varnel:call:0" candidate="candidate:1 1 UDP 2122 127.0.0.1 5000 typ host" mid="0" )"
                      R"(mline="0"/></candidate></message>)";
        // The three optional fields differ when unset: candidate still appears as an empty
        // attribute, while mid and mline are left out. Reading this back therefore gives an empty
        // candidate, which the round-trip test allows for.
        QTest::newRow("candidate without a line: empty attribute, no mid or mline")
            << signalOf(CallSignalKind::candidate)
            << head + R"(<candidate xmlns="urn:varnel:call:0" id="id-1" session="sess-1"><candidate )"
                      R"(xmlns="urn:varnel:call:0" candidate=""/></candidate></message>)";
        QTest::newRow("fingerprint: value after the reason")
            << with(CallSignalKind::fingerprint,
                    [](CallSignal &s) {
                        s.reason = QStringLiteral("r");
                        s.value = QStringLiteral("abcd");
                    })
            << head + R"(<fingerprint xmlns="urn:varnel:call:0" id="id-1" session="sess-1" reason="r" value="abcd">)"
                      R"(</fingerprint></message>)";
        // The value field belongs to fingerprint alone. Set on a terminate it is dropped without
        // an error, so encoding such a signal and reading it back would lose it.
        QTest::newRow("value of another kind is not written")
            << with(CallSignalKind::terminate,
                    [](CallSignal &s) {
                        s.reason = QStringLiteral("success");
                        s.value = QStringLiteral("abcd");
                    })
            << head + R"(<terminate xmlns="urn:varnel:call:0" id="id-1" session="sess-1" reason="success">)"
                      R"(</terminate></message>)";
        // The session already contains the text &lt; to pin the order. With & replaced first it
        // becomes &amp;lt; and the bare < becomes &lt;. With & replaced last, the & of that new
        // &lt; would be escaped again and a reader would get the wrong text.
        QTest::newRow("attributes escaped & first, then < > \" '")
            << with(CallSignalKind::terminate, [](CallSignal &s) { s.session = QStringLiteral("&lt;<>\"'"); })
            << head + R"(<terminate xmlns="urn:varnel:call:0" id="id-1" session="&amp;lt;&lt;&gt;&quot;&apos;">)"
                      R"(</terminate></message>)";
    }

    // Both sides go through canonicalXml, so the expected text is treated in the same way as the
    // encoder's output before the two are compared.
    void encodesTheExactStanza()
    {
        QFETCH(CallSignal, signal);
        QFETCH(QString, text);
        QCOMPARE(varnel::test::canonicalXml(CallSignaling::encode(signal, kFrom, kTo)),
                 varnel::test::canonicalXml(text));
    }

    void everyKindReadsBackAsWritten_data()
    {
        QTest::addColumn<CallSignal>("signal");
        // The loop relies on the kinds being numbered without gaps from 0 and on terminate being
        // the last. A kind added after terminate would be left out of this test without any
        // failure.
        for (int kind = 0; kind <= int(CallSignalKind::terminate); ++kind) {
            const auto k = CallSignalKind(kind);
            CallSignal plain = signalOf(k);
            QTest::addRow("%s plain", qPrintable(varnel::calls::callSignalKindToString(k))) << plain;
            CallSignal full = plain;
            // The SDP and the reason go on every kind, ringing and terminate included, so the
            // codec has to carry both whatever the kind. The line ends are bare LF here; CR LF has
            // its own test below.
            full.sdp = QStringLiteral("v=0\no=- 1 2 IN IP4 127.0.0.1\na=<&>\"'\n");
            full.reason = QStringLiteral("a \"reason\" & <more>");
            // The mid holds an & so that attribute escaping is undone on reading, and mline is 3,
            // so a reader falling back to 0 would fail.
            if (k == CallSignalKind::candidate) {
                full.candidate = QStringLiteral("candidate:1 1 UDP 1 127.0.0.1 9 typ host");
                full.mid = QStringLiteral("audio&0");
                full.mline = 3;
            }
            // Only this kind may get a value: the writer drops it from others, and the comparison
            // with the unchanged signal would then fail.
            if (k == CallSignalKind::fingerprint)
                full.value = QStringLiteral("00ff");
            QTest::addRow("%s with every field", qPrintable(varnel::calls::callSignalKindToString(k))) << full;
        }
    }

    void everyKindReadsBackAsWritten()
    {
        QFETCH(CallSignal, signal);
        const QString text = CallSignaling::encode(signal, kFrom, kTo);
        // The expected signal is the input itself except for two fields that cannot come back
        // unset. An optional holding an empty string is not equal to an empty optional, so both
        // cases must be adjusted before comparing.
        CallSignal expected = signal;
        // An unset candidate line is written as the empty attribute, and a fingerprint without a
        // value reads as the empty text.
        if (signal.kind == CallSignalKind::candidate && !signal.candidate)
            expected.candidate = QString();
        if (signal.kind == CallSignalKind::fingerprint && !signal.value)
            expected.value = QString();
        QCOMPARE(CallSignaling::parseString(text), std::optional<CallSignal>(expected));
        // The signal comparison does not cover the addressing, so the message is parsed once more
        // to check to, from and the outer id.
        const sorvo::XmlElement message = xml(text);
        QCOMPARE(message.attributeValue(u"to"), kTo);
        QCOMPARE(message.attributeValue(u"from"), kFrom);
        QCOMPARE(message.attributeValue(u"id"), signal.id);
    }

    void sdpLineEndsReadBackAsWritten()
    {
        // The writer keeps a CR as a character reference, so the reader's line-end normalisation
        // leaves an SDP's CR LF alone.
        CallSignal offer = signalOf(CallSignalKind::offer);
        // The SDP ends in CR LF as well, so the test also fails if the reader trims the text or
        // loses the last line end.
        offer.sdp = QStringLiteral("v=0\r\na=fingerprint:sha-256 AB:CD\r\n");
        const std::optional<CallSignal> read = CallSignaling::parseString(CallSignaling::encode(offer, kFrom, kTo));
        // QVERIFY leaves the test when nothing was read, which keeps the next line from
        // dereferencing an empty optional.
        QVERIFY(read);
        QCOMPARE(read->sdp, offer.sdp);
    }

    void readsWhatPeersSend_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<CallSignal>("expected");
        // The payload need not be the first child: the receipt request before it is passed over.
        // Both elements have an id, and the payload's p1 wins over the message's m1.
        QTest::newRow("offer after a receipt request, id from the payload")
            << R"(<message id="m1"><request xmlns="urn:xmpp:receipts"/>)"
               R"(<offer xmlns="urn:varnel:call:0" id="p1" session="s"><sdp xmlns="urn:varnel:call:0">v=0</sdp></offer></message>)"
            << with(CallSignalKind::offer, [](CallSignal &s) {
                   s.id = QStringLiteral("p1");
                   s.session = QStringLiteral("s");
                   s.sdp = QStringLiteral("v=0");
               });
        QTest::newRow("payload without id takes the message's")
            << R"(<message id="m1"><offer xmlns="urn:varnel:call:0" session="s"/></message>)"
            << with(CallSignalKind::offer, [](CallSignal &s) {
                   s.id = QStringLiteral("m1");
                   s.session = QStringLiteral("s");
               });
        // Fallbacks chain: the id comes from the payload, else from the message, else is empty,
        // and a missing session then takes that id. Here both end up as p1.
        QTest::newRow("no session: the id is the session")
            << R"(<message><ringing xmlns="urn:xmpp:jingle-message:0" id="p1"/></message>)"
            << with(CallSignalKind::ringing, [](CallSignal &s) {
                   s.id = QStringLiteral("p1");
                   s.session = QStringLiteral("p1");
               });
        // With no id anywhere the signal is still accepted. The row has to clear both fields
        // because signalOf fills them in.
        QTest::newRow("neither id: empty id and session")
            << R"(<message><ringing xmlns="urn:xmpp:jingle-message:0"/></message>)"
            << with(CallSignalKind::ringing, [](CallSignal &s) {
                   s.id.clear();
                   s.session.clear();
               });
        QTest::newRow("offer with its SDP as own text")
            << R"(<message><offer xmlns="urn:varnel:call:0" id="i" session="s">v=0 &amp; more</offer></message>)"
            << with(CallSignalKind::offer, [](CallSignal &s) {
                   s.id = QStringLiteral("i");
                   s.session = QStringLiteral("s");
                   s.sdp = QStringLiteral("v=0 & more");
               });
        // Empty own text leaves the SDP unset, not set to an empty string. A fingerprint without a
        // value is treated the other way round, as a later row shows.
        QTest::newRow("offer with empty own text: no SDP")
            << R"(<message><offer xmlns="urn:varnel:call:0" id="i" session="s"></offer></message>)"
            << with(CallSignalKind::offer, [](CallSignal &s) {
                   s.id = QStringLiteral("i");
                   s.session = QStringLiteral("s");
               });
        // The flat form: without an inner candidate element, the same three attributes are taken
        // from the payload.
        QTest::newRow("candidate attributes on the payload itself")
            << R"(<message><candidate xmlns="urn:varnel:call:0" id="i" session="s" candidate="c" mid="0" mline="1"/></message>)"
            << with(CallSignalKind::candidate, [](CallSignal &s) {
                   s.id = QStringLiteral("i");
                   s.session = QStringLiteral("s");
                   s.candidate = QStringLiteral("c");
                   s.mid = QStringLiteral("0");
                   s.mline = 1;
               });
        // The whole attribute has to be a number: 1x does not read as 1 but leaves mline unset,
        // and the rest of the candidate is kept. The inner element has no xmlns of its own and
        // inherits the call namespace.
        QTest::newRow("mline that is no number")
            << R"(<message><candidate xmlns="urn:varnel:call:0" id="i" session="s"><candidate candidate="c" mline="1x"/></candidate></message>)"
            << with(CallSignalKind::candidate, [](CallSignal &s) {
                   s.id = QStringLiteral("i");
                   s.session = QStringLiteral("s");
                   s.candidate = QStringLiteral("c");
               });
        // Offer is written in the call namespace but also read in this one, and the next row does
        // the reverse for propose. The reader must not tie a kind to the namespace it is written
        // in.
        QTest::newRow("offer in the jingle-message namespace")
            << R"(<message><offer xmlns="urn:xmpp:jingle-message:0" id="i" session="s"/></message>)"
            << with(CallSignalKind::offer, [](CallSignal &s) {
                   s.id = QStringLiteral("i");
                   s.session = QStringLiteral("s");
               });
        QTest::newRow("propose in the call namespace, prefixed, video description")
            << R"(<message xmlns:c="urn:varnel:call:0"><c:propose id="i" session="s"><description xmlns="urn:xmpp:jingle:apps:rtp:1" media="video"/></c:propose></message>)"
            << with(CallSignalKind::propose, [](CallSignal &s) {
                   s.id = QStringLiteral("i");
                   s.session = QStringLiteral("s");
                   s.media = QStringLiteral("video");
               });
        // The value is set but empty, so a caller testing only whether it is set would take this
        // for a fingerprint. The id stays empty too: the session falls back to the id, but not the
        // id to the session.
        QTest::newRow("fingerprint without value or text: empty value")
            << R"(<message><fingerprint xmlns="urn:varnel:call:0" session="s"/></message>)"
            << with(CallSignalKind::fingerprint, [](CallSignal &s) {
                   s.id.clear();
                   s.session = QStringLiteral("s");
                   s.value = QString();
               });
        QTest::newRow("fingerprint value as text")
            << R"(<message><fingerprint xmlns="urn:varnel:call:0" session="s">ab12</fingerprint></message>)"
            << with(CallSignalKind::fingerprint, [](CallSignal &s) {
                   s.id.clear();
                   s.session = QStringLiteral("s");
                   s.value = QStringLiteral("ab12");
               });
        // The payload has neither prefix nor xmlns, so the namespace must be the one resolved from
        // its parent, not one read off the element's own attributes.
        QTest::newRow("namespace from the message's default")
            << R"(<message xmlns="urn:varnel:call:0"><terminate id="i" session="s" reason="failed"/></message>)"
            << with(CallSignalKind::terminate, [](CallSignal &s) {
                   s.id = QStringLiteral("i");
                   s.session = QStringLiteral("s");
                   s.reason = QStringLiteral("failed");
               });
    }

    void readsWhatPeersSend()
    {
        QFETCH(QString, text);
        QFETCH(CallSignal, expected);
        QCOMPARE(CallSignaling::parse(xml(text)), std::optional<CallSignal>(expected));
    }

    // Each row is XML that reads but holds no signal, for which parseString returns an empty
    // optional. Text that does not read throws instead, so callers have two outcomes to handle.
    void ignoresWhatIsNoSignal_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("chat message") << R"(<message><body>hi</body></message>)";
        QTest::newRow("foreign namespace") << R"(<message><offer xmlns="urn:example:call" id="i"/></message>)";
        QTest::newRow("no namespace at all") << R"(<message><offer id="i"/></message>)";
        QTest::newRow("unknown kind") << R"(<message><hold xmlns="urn:varnel:call:0" id="i"/></message>)";
        QTest::newRow("kind in another case") << R"(<message><Offer xmlns="urn:varnel:call:0" id="i"/></message>)";
        // An undeclared prefix is not a parse error here: the text reads, but the element is in no
        // known namespace and so is no signal.
        QTest::newRow("undeclared prefix") << R"(<message><c:offer id="i"/></message>)";
        // Only direct children of the message are looked at, so a signal wrapped in some other
        // element is not acted on.
        QTest::newRow("nested deeper than a child")
            << R"(<message><x xmlns="urn:example"><offer xmlns="urn:varnel:call:0" id="i"/></x></message>)";
    }

    void ignoresWhatIsNoSignal()
    {
        QFETCH(QString, text);
        QCOMPARE(CallSignaling::parseString(text), std::nullopt);
    }

    void refusesTextThatDoesNotRead_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("not well-formed") << R"(<message><offer xmlns="urn:varnel:call:0">)";
        QTest::newRow("two roots") << R"(<message/><message/>)";
        // The offer inside would be a valid signal by itself; the document type alone makes the
        // whole text fail.
        QTest::newRow("document type")
            << R"(<!DOCTYPE message><message><offer xmlns="urn:varnel:call:0" id="i"/></message>)";
        QTest::newRow("entity declaration")
            << R"(<!DOCTYPE m [<!ENTITY e "x">]><message><offer xmlns="urn:varnel:call:0" id="&e;"/></message>)";
        // Empty text has no root element, so it throws and does not count as a message without a
        // signal.
        QTest::newRow("empty") << QString();
    }

    void refusesTextThatDoesNotRead()
    {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(sorvo::XmlParseError, CallSignaling::parseString(text));
    }
};

// Runs the tests under a QCoreApplication, with no display needed. The .moc include below is
// required because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestCallSignaling)
#include "test_call_signaling.moc"
