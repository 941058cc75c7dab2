// The messaging service's call-signal reader: which road a received signal came by, who sent it
// and who the call is with, which wrappers are believed, and decrypted content that does not read.
#include "varnel/calls/call_signal.h"
#include "varnel/service/inbound/call_signal_parser.h"
#include "varnel/service/xmpp_service.h"

#include "sorvo/xml/xml_parser.h"

#include <QTest>

using varnel::CallSignalParser;
using varnel::InboundContext;
using varnel::IncomingCallSignal;
using varnel::calls::CallSignaling;

namespace {

// The account that every parser context here stands for. Wrapper senders are judged against it: an
// outer sender equal to this bare JID passes, "mallory@localhost" does not.
const QString kOwn = QStringLiteral("alice@localhost");

// Wraps a stanza as a result of an archive query. An empty stanzaFrom leaves the from attribute
// out altogether, which is a different case from one naming the account. The wrapper's own id "a1"
// never shows up in an expected value, so a parser that took it for the signal's id would fail the
// rows.
QString archived(const QString &queryId, const QString &stanzaFrom, const QString &inner)
{
    // The from attribute brings its own trailing space, so the tag stays well-formed with or
    // without it. All three values go into one arg call, which fills them in a single pass: a
    // percent sign inside the inner stanza is not taken for a placeholder.
    return QStringLiteral(
               R"(<message %1to="alice@localhost/r"><result xmlns="urn:xmpp:mam:2" queryid="%2" id="a1">)"
               R"(<forwarded xmlns="urn:xmpp:forward:0"><delay xmlns="urn:xmpp:delay" stamp="2026-01-01T00:00:00Z"/>)"
               R"(%3</forwarded></result></message>)")
        .arg(stanzaFrom.isEmpty() ? QString() : QStringLiteral("from=\"%1\" ").arg(stanzaFrom), queryId, inner);
}

// Wraps a stanza as a carbon copy. The wrapper is the element name itself, "sent" or "received",
// and lands in both the start and the end tag. Unlike the archive helper, this one always writes
// the outer sender.
QString carbon(const QString &wrapper, const QString &stanzaFrom, const QString &inner)
{
    return QStringLiteral(R"(<message from="%1" to="alice@localhost/r"><%2 xmlns="urn:xmpp:carbons:2">)"
                          R"(<forwarded xmlns="urn:xmpp:forward:0">%3</forwarded></%2></message>)")
        .arg(stanzaFrom, wrapper, inner);
}

// The offer has no id of its own, only its message has one. Rows that forward it therefore expect
// "m1", which proves the fallback to the id of the copied message.
const QString kOfferToAlice = QStringLiteral(
    R"(<message xmlns="jabber:client" from="bob@localhost/desk" to="alice@localhost" id="m1">)"
    R"(<offer xmlns="urn:varnel:call:0" session="s1"><sdp xmlns="urn:varnel:call:0">v=0</sdp></offer></message>)");
// Sent by another device of the own account. Payload and message carry different ids, so the
// expected "p2" shows that the payload's id wins over "m2".
const QString kProposeToCarol =
    QStringLiteral(R"(<message xmlns="jabber:client" from="alice@localhost/phone" to="carol@localhost" id="m2">)"
                   R"(<propose xmlns="urn:xmpp:jingle-message:0" id="p2" session="s2"/></message>)");

} // namespace

class TestCallSignalParser : public QObject {
    Q_OBJECT

private slots:
    // Rows with found set to false leave the remaining columns empty; the test returns before it
    // looks at them.
    void namesTheRoadAndTheSender_data()
    {
        QTest::addColumn<QString>("stanza");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("sentCarbon");
        QTest::addColumn<bool>("fromArchive");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("id");

        QTest::newRow("direct, from the sender's full JID")
            << R"(<message from="bob@localhost/desk" to="alice@localhost/r" id="m9"><ringing xmlns="urn:xmpp:jingle-message:0" id="r1" session="s1"/></message>)"
            << true << "bob@localhost"
            << "bob@localhost" << false << false << "ringing"
            << "r1";
        // The message has the id "m9", yet the expected id is empty: a direct signal does not
        // borrow its message's id, while the forwarded offers below do.
        QTest::newRow("direct without payload id: no fallback")
            << R"(<message from="bob@localhost/desk" id="m9"><terminate xmlns="urn:varnel:call:0" session="s1"/></message>)"
            << true << "bob@localhost"
            << "bob@localhost" << false << false << "terminate"
            << "";
        // The payload declares no namespace itself. It has to be recognised by the one it
        // inherits, and must still carry it once it is taken out of the message.
        QTest::newRow("direct, namespace from the message's default")
            << R"(<message xmlns="urn:varnel:call:0" from="bob@localhost"><answer id="a" session="s1"><sdp>v=0</sdp></answer></message>)"
            << true << "bob@localhost"
            << "bob@localhost" << false << false << "answer"
            << "a";
        QTest::newRow("direct, prefix declared on the message")
            << R"(<message xmlns:j="urn:xmpp:jingle-message:0" from="bob@localhost"><j:proceed id="p" session="s"/></message>)"
            << true << "bob@localhost"
            << "bob@localhost" << false << false << "proceed"
            << "p";
        QTest::newRow("direct, after another child")
            << R"(<message from="bob@localhost"><request xmlns="urn:xmpp:receipts"/><retract xmlns="urn:xmpp:jingle-message:0" id="x" session="s"/></message>)"
            << true << "bob@localhost"
            << "bob@localhost" << false << false << "retract"
            << "x";
        // For a copy of an own message the peer cannot be the sender, so it comes from the
        // addressee: carol is the peer and alice the sender. This is the one accepted road where
        // the two differ.
        QTest::newRow("sent carbon: the addressee is the peer, the account the sender")
            << carbon("sent", kOwn, kProposeToCarol) << true << "carol@localhost" << kOwn << true << false << "propose"
            << "p2";
        QTest::newRow("received carbon: the copied sender")
            << carbon("received", kOwn, kOfferToAlice) << true << "bob@localhost"
            << "bob@localhost" << false << false << "offer"
            << "m1";
        // The inner stanza is the same valid offer as in the row before. Only the outer sender
        // differs from the account, and that alone must discard the copy, or anyone could put
        // words in bob's mouth.
        QTest::newRow("carbon from a stranger is not believed")
            << carbon("received", "mallory@localhost", kOfferToAlice) << false << ""
            << "" << false << false << ""
            << "";
        QTest::newRow("received carbon without a sender is dropped")
            << carbon("received", kOwn,
                      R"(<message xmlns="jabber:client"><offer xmlns="urn:varnel:call:0" session="s"/></message>)")
            << false << ""
            << "" << false << false << ""
            << "";
        QTest::newRow("archive result of our query: the archived sender")
            << archived("q1", QString(), kOfferToAlice) << true << "bob@localhost"
            << "bob@localhost" << false << true << "offer"
            << "m1";
        QTest::newRow("archive result from the own bare JID")
            << archived("q1", kOwn, kOfferToAlice) << true << "bob@localhost"
            << "bob@localhost" << false << true << "offer"
            << "m1";
        // Contrast with the sent carbon of the same stanza: here the peer is the account itself,
        // not carol, and sentCarbon stays false. Code that handles archived signals cannot read
        // the addressee from peerJid.
        QTest::newRow("archived signal of our own names the account")
            << archived("q1", QString(), kProposeToCarol) << true << kOwn << kOwn << false << true << "propose"
            << "p2";
        // The test registers "q1" only, so a result naming "q2" is dropped although its content is
        // a valid offer.
        QTest::newRow("archive result of no query of ours") << archived("q2", QString(), kOfferToAlice) << false << ""
                                                            << "" << false << false << ""
                                                            << "";
        // A known query id is not enough: the outer sender has to be absent or the account as
        // well.
        QTest::newRow("archive result from a stranger")
            << archived("q1", "mallory@localhost", kOfferToAlice) << false << ""
            << "" << false << false << ""
            << "";
        QTest::newRow("archived chat message")
            << archived("q1", QString(), R"(<message from="bob@localhost"><body>hi</body></message>)") << false << ""
            << "" << false << false << ""
            << "";
        QTest::newRow("chat message") << R"(<message from="bob@localhost"><body>call me</body></message>)" << false
                                      << ""
                                      << "" << false << false << ""
                                      << "";
        // Only a direct child of the message counts as a payload. The offer has the right name and
        // namespace but sits one level too deep.
        QTest::newRow("payload below another element")
            << R"(<message from="bob@localhost"><x xmlns="urn:example"><offer xmlns="urn:varnel:call:0"/></x></message>)"
            << false << ""
            << "" << false << false << ""
            << "";
    }

    void namesTheRoadAndTheSender()
    {
        QFETCH(QString, stanza);
        QFETCH(bool, found);
        QFETCH(QString, peer);
        QFETCH(QString, sender);
        QFETCH(bool, sentCarbon);
        QFETCH(bool, fromArchive);
        QFETCH(QString, kind);
        QFETCH(QString, id);

        // The context takes the address of this object, so it has to be declared first and outlive
        // the parser call.
        varnel::OutstandingArchiveQueries queries;
        queries.add(QStringLiteral("q1"));
        const InboundContext context{kOwn, &queries};
        const std::optional<IncomingCallSignal> signal =
            CallSignalParser::fromStanza(sorvo::parseXmlDocument(stanza), context);
        // Checked before the early return, so a signal that is missing or unexpected fails here
        // and the dereferences below are reached only with a value.
        QCOMPARE(signal.has_value(), found);
        if (!signal)
            return;
        QCOMPARE(signal->peerJid, peer);
        QCOMPARE(signal->senderJid, sender);
        QCOMPARE(signal->sentCarbon, sentCarbon);
        QCOMPARE(signal->fromArchive, fromArchive);
        QVERIFY(!signal->encrypted);
        // The element travels alone, so it must read without the stanza around it.
        const std::optional<varnel::calls::CallSignal> decoded = CallSignaling::decode(IncomingCallSignal(*signal));
        // Written out and parsed again, the payload has lost the message and its id. That is why
        // the fallback id is handed over separately below: without it the forwarded offer would
        // read with an empty id instead of "m1", and the two results would differ.
        const sorvo::XmlElement reread = sorvo::parseXmlDocument(signal->signal.toString());
        QVERIFY(decoded);
        QCOMPARE(varnel::calls::callSignalKindToString(decoded->kind), kind);
        QCOMPARE(decoded->id, id);
        QCOMPARE(CallSignaling::parsePayload(reread, signal->fallbackId), decoded);
    }

    // A payload's children are read in the namespace they have in the stanza, whichever prefix
    // the payload carries and wherever the namespaces were declared.
    void prefixedPayloadKeepsItsChildrenNamespace_data()
    {
        QTest::addColumn<QString>("stanza");
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<QString>("mid");
        QTest::addColumn<QString>("sdp");

        // Payload and child share the local name "candidate". The values belong to the inner
        // element, which has no prefix but the same namespace through the message's default.
        QTest::newRow("candidate, children in the message's default namespace")
            << R"(<message xmlns="urn:varnel:call:0" from="bob@localhost"><c:candidate xmlns:c="urn:varnel:call:0" id="c" session="s">)"
               R"(<candidate candidate="cand:1" mid="0" mline="0"/></c:candidate></message>)"
            << "cand:1"
            << "0"
            << "";
        QTest::newRow("answer, children in the message's default namespace")
            << R"(<message xmlns="urn:varnel:call:0" from="bob@localhost"><c:answer xmlns:c="urn:varnel:call:0" id="a" session="s">)"
               R"(<sdp>v=0</sdp><note>not sdp</note></c:answer></message>)"
            << ""
            << ""
            << "v=0";
        // Two prefixes stand for one namespace, and both are declared outside the payload. The
        // note has no namespace at all here, so it must not be mistaken for the description.
        QTest::newRow("answer, prefixes declared on the message")
            << R"(<message xmlns:c="urn:varnel:call:0" xmlns:d="urn:varnel:call:0" from="bob@localhost"><c:answer id="a" session="s">)"
               R"(<d:sdp>v=0</d:sdp><note>not sdp</note></c:answer></message>)"
            << ""
            << ""
            << "v=0";
        // The inner element falls into "urn:example", so its values are ignored: the candidate
        // comes from the payload's own attribute, "outer", and mid stays unset rather than
        // becoming "9".
        QTest::newRow("candidate, child of another namespace by default is not read")
            << R"(<message xmlns="urn:example" from="bob@localhost"><c:candidate xmlns:c="urn:varnel:call:0" id="c" session="s" candidate="outer">)"
               R"(<candidate candidate="inner" mid="9"/></c:candidate></message>)"
            << "outer"
            << ""
            << "";
    }

    void prefixedPayloadKeepsItsChildrenNamespace()
    {
        QFETCH(QString, stanza);
        QFETCH(QString, candidate);
        QFETCH(QString, mid);
        QFETCH(QString, sdp);
        // These stanzas come directly, not from the archive, so the context needs no list of
        // outstanding queries.
        const std::optional<IncomingCallSignal> signal =
            CallSignalParser::fromStanza(sorvo::parseXmlDocument(stanza), InboundContext{kOwn, nullptr});
        QVERIFY(signal);
        // Each payload is read twice, as taken from the stanza and after a round trip through
        // text. The second pass fails if a namespace declaration was left behind on the message.
        for (const sorvo::XmlElement &payload : {signal->signal, sorvo::parseXmlDocument(signal->signal.toString())}) {
            const std::optional<varnel::calls::CallSignal> decoded = CallSignaling::parsePayload(payload, std::nullopt);
            QVERIFY(decoded);
            // An unset field and an empty one compare alike here, so an empty column means that no
            // value was read.
            QCOMPARE(decoded->candidate.value_or(QString()), candidate);
            QCOMPARE(decoded->mid.value_or(QString()), mid);
            QCOMPARE(decoded->sdp.value_or(QString()), sdp);
        }
    }

    void readsDecryptedContent_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("sender");
        // The session holds a quote and the value an angle bracket, so the content is readable
        // only if the builder escapes both.
        QTest::newRow("fingerprint as sent")
            << varnel::XmppService::callFingerprintContent(QStringLiteral("s\"1"), QStringLiteral("ab<cd"))
            << "bob@localhost" << true << "bob@localhost";
        // The sender is given beside the content, not in it. Surrounding spaces and the resource
        // are removed, leaving the bare JID.
        QTest::newRow("sender normalised") << R"(<terminate xmlns="urn:varnel:call:0" session="s"/>)"
                                           << " bob@localhost/x " << true << "bob@localhost";
        QTest::newRow("no call payload") << R"(<body>hi</body>)"
                                         << "bob@localhost" << false << "";
        // Empty content, like content without a call payload, gives no signal and does not throw.
        // Only content that fails to parse raises an exception, as the last test shows.
        QTest::newRow("empty content") << ""
                                       << "bob@localhost" << false << "";
    }

    void readsDecryptedContent()
    {
        QFETCH(QString, content);
        QFETCH(QString, from);
        QFETCH(bool, found);
        QFETCH(QString, sender);
        const std::optional<IncomingCallSignal> signal =
            CallSignalParser::fromEncryptedContent(content, from, InboundContext{kOwn, nullptr});
        QCOMPARE(signal.has_value(), found);
        if (!signal)
            return;
        QCOMPARE(signal->senderJid, sender);
        QCOMPARE(signal->peerJid, sender);
        QVERIFY(signal->encrypted);
        QVERIFY(!signal->fromArchive);
        QVERIFY(!signal->sentCarbon);
    }

    void fingerprintContentCarriesSessionAndValue()
    {
        // Pins the exact text, including attribute order and the escaped closing bracket, which
        // XML itself would accept unescaped.
        QCOMPARE(
            varnel::XmppService::callFingerprintContent(QStringLiteral("s\"1&"), QStringLiteral("ab<cd>")),
            QStringLiteral(R"(<fingerprint xmlns="urn:varnel:call:0" session="s&quot;1&amp;" value="ab&lt;cd&gt;"/>)"));
        const std::optional<IncomingCallSignal> signal = CallSignalParser::fromEncryptedContent(
            varnel::XmppService::callFingerprintContent(QStringLiteral("s\"1&"), QStringLiteral("ab<cd>")),
            QStringLiteral("bob@localhost"), InboundContext{kOwn, nullptr});
        QVERIFY(signal);
        const std::optional<varnel::calls::CallSignal> decoded = CallSignaling::decode(*signal);
        QVERIFY(decoded);
        QCOMPARE(decoded->kind, varnel::calls::CallSignalKind::fingerprint);
        QCOMPARE(decoded->session, QStringLiteral("s\"1&"));
        QCOMPARE(decoded->value, QStringLiteral("ab<cd>"));
        // Neither the payload nor the encrypted road supplies an id, so it stays empty.
        QCOMPARE(decoded->id, QString());
    }

    void refusesDecryptedContentThatDoesNotRead_data()
    {
        QTest::addColumn<QString>("content");
        QTest::newRow("not well-formed") << R"(<fingerprint xmlns="urn:varnel:call:0">)";
        // Between a message's start and end tags this text would balance into two messages. It has
        // to be refused all the same, so content cannot break out of an element put around it.
        QTest::newRow("closes the wrapper") << R"(</message><message>)";
        QTest::newRow("document type inside")
            << R"(<!DOCTYPE x><fingerprint xmlns="urn:varnel:call:0" session="s" value="v"/>)";
        // The entity is declared nowhere. The reference must fail the parse instead of being
        // dropped or passed on as text.
        QTest::newRow("entity reference") << R"(<fingerprint xmlns="urn:varnel:call:0" value="&xxe;"/>)";
    }

    void refusesDecryptedContentThatDoesNotRead()
    {
        QFETCH(QString, content);
        // Unreadable content is reported by an exception, not by an empty result, so a caller has
        // to handle both outcomes.
        QVERIFY_THROWS_EXCEPTION(sorvo::XmlParseError,
                                 CallSignalParser::fromEncryptedContent(content, QStringLiteral("bob@localhost"),
                                                                        InboundContext{kOwn, nullptr}));
    }
};

QTEST_GUILESS_MAIN(TestCallSignalParser)
#include "test_call_signal_parser.moc"
