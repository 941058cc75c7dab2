// Signing in over the scripted transport on a manual clock: which mechanism is chosen and what
// happens when none can start or each fails, a SCRAM exchange through to a bound resource and
// kStreamNegotiatedEvent, a server proof that is missing or wrong, STARTTLS offers, binding
// outcomes, the awaited-send timer and ordering rules, and whose IQ replies count.
#include "auth_rig.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/handler/router.h"
#include "sorvo/log/log_capture.h"
#include "sorvo/plugins/sm/sm_stanzas.h"
#include "sorvo/sasl/byte_strings.h"

#include <QRegularExpression>
#include <QTest>

using namespace sorvo;

namespace {

// RFC 5802 section 5.
const QByteArray kRfcNonce = QByteArrayLiteral("fyko+d2lbbFgONRv9qkxdawL");
// The opening message for the name "user" with kRfcNonce; the client sends it in base64 inside the
// auth element.
const QByteArray kRfcClientFirst = QByteArrayLiteral("n,,n=user,r=fyko+d2lbbFgONRv9qkxdawL");
// The server's nonce begins with the client's and adds its own part; the salt and the iteration
// count follow.
const QByteArray kRfcServerFirst =
    QByteArrayLiteral("r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096");
// The proof p fits only this name, the password "pencil", this nonce and the server message above.
// Change one of them and the exchange test no longer matches.
const QByteArray kRfcClientFinal =
    QByteArrayLiteral("c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=");
// The server's signature over the same exchange, by which the client checks that the server knows
// the password too.
const QByteArray kRfcServerFinal = QByteArrayLiteral("v=rmF9pqV8S7suAoZWja4dJRkFsKQ=");

// Builds a SASL element with its data in base64. Null data, the default, leaves the element empty,
// as the "no data" row of the server proof test needs.
QString sasl(const char *element, const QByteArray &data = {})
{
    return QStringLiteral("<%1 xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>%2</%1>")
        .arg(QString::fromLatin1(element), data.isNull() ? QString() : bytes::btoa(data));
}

// Without a text the client has no reason to quote and reports the mechanism instead, as in
// "SCRAM-SHA-256 failed".
QString notAuthorized(const QString &text = QString())
{
    return QStringLiteral("<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/>%1</failure>")
        .arg(text.isEmpty() ? QString() : QStringLiteral("<text>%1</text>").arg(text));
}

// What the rig records for a kFailedAuthenticationEvent.
QString authFailed(const QString &text)
{
    // Has to match the rig's form, the key, one space and the text, because the tests compare
    // whole strings.
    return kFailedAuthenticationEvent.key() + QLatin1Char(' ') + text;
}

// Takes the first id attribute in double quotes, the way the client writes them, and gives an
// empty string when there is none. Replies must echo this id to be matched to their request.
QString idOf(const QString &frame)
{
    return QRegularExpression(QStringLiteral("id=\"([^\"]+)\"")).match(frame).captured(1);
}

// What an awaited call came to. value stays unset when the call threw; for a packet it can be set
// and still hold a null pointer, which is how a wait that ended without an answer shows.
template <class T> struct Outcome {
    std::optional<T> value;
    QString error;
    bool done = false;
    int order = 0;
};

// Shared by all collect() calls in the process, so a test that looks at order has to reset it
// first.
int deliveries = 0;

// Keeps the task in its own frame and runs beside the test, which may drop the Task returned here.
// A SorvoException becomes text in out; done and order are set either way, with order counting
// from 1. out must outlive the call.
template <class T> QCoro::Task<> collect(QCoro::Task<T> task, Outcome<T> *out)
{
    try {
        out->value = co_await task;
    } catch (const SorvoException &e) {
        out->error = e.toString();
    }
    out->done = true;
    out->order = ++deliveries;
}

} // namespace

// The tests that talk to a server each build their own AuthRig, so no connection state passes
// between them. They go in steps: receive() plays a server frame, the client reacts, and
// takeSent() hands over what it has sent since the last call. Time moves only through pump(),
// which makes the deadlines exact.
class TestAuthFeature : public QObject {
    Q_OBJECT

private slots:
    // Mechanism choice and the ways authentication cannot start.

    void mechanismChoice_data()
    {
        QTest::addColumn<QString>("jid");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("secure");
        QTest::addColumn<QStringList>("offered");
        // The mechanisms of the auth elements really sent. One that fails before sending anything
        // shows up only in events.
        QTest::addColumn<QStringList>("auths");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("connected");
        const QString alice = QStringLiteral("alice@localhost/desk");
        const QString secret = QStringLiteral("secret");
        // PLAIN is offered first, so the choice follows the client's ranking and not the order of
        // the offer.
        QTest::newRow("SCRAM-SHA-1 ranks above SHA-256 and PLAIN")
            << alice << secret << true << QStringList{"PLAIN", "SCRAM-SHA-256", "SCRAM-SHA-1"}
            << QStringList{"SCRAM-SHA-1"} << QStringList{} << true;
        QTest::newRow("SCRAM-SHA-256 above PLAIN and an unknown name")
            << alice << secret << true << QStringList{"PLAIN", "SCRAM-SHA-256", "X-UNKNOWN"}
            << QStringList{"SCRAM-SHA-256"} << QStringList{} << true;
        QTest::newRow("PLAIN over an encrypted connection")
            << alice << secret << true << QStringList{"PLAIN"} << QStringList{"PLAIN"} << QStringList{} << true;
        // The password would cross the wire readable, so no auth element goes out, and with
        // nothing else to try the connection is dropped.
        QTest::newRow("PLAIN refused on an unencrypted connection")
            << alice << secret << false << QStringList{"PLAIN"} << QStringList{}
            << QStringList{authFailed("PLAIN without encryption")} << false;
        // SCRAM-SHA-1 and PLAIN each fail for want of a password. ANONYMOUS is left over but does
        // not suit an account with a node, so the search ends with no appropriate mechanism and
        // the connection goes.
        QTest::newRow("no password: never ANONYMOUS for an account with a node")
            << alice << QString() << true << QStringList{"SCRAM-SHA-1", "PLAIN", "ANONYMOUS"} << QStringList{}
            << QStringList{authFailed("SCRAM-SHA-1 failed"), authFailed("PLAIN failed"),
                           authFailed("No appropriate SASL mechanism was found")}
            << false;
        // Here the only mechanism offered has been used up, which is reported differently from
        // finding no suitable one, and the connection stays open.
        QTest::newRow("no password, SCRAM only: all mechanisms failed")
            << alice << QString() << true << QStringList{"SCRAM-SHA-1"} << QStringList{}
            << QStringList{authFailed("All mechanisms failed")} << true;
        // SCRAM still ranks first and fails without a password, hence the one event before
        // ANONYMOUS goes out.
        QTest::newRow("a JID without a node signs in anonymously")
            << "anon.localhost" << QString() << true << QStringList{"SCRAM-SHA-1", "ANONYMOUS"}
            << QStringList{"ANONYMOUS"} << QStringList{authFailed("SCRAM-SHA-1 failed")} << true;
        // The -PLUS variant counts as unknown: it is not taken for SCRAM-SHA-1.
        QTest::newRow("only unknown mechanisms")
            << alice << secret << true << QStringList{"X-ONE", "SCRAM-SHA-1-PLUS"} << QStringList{}
            << QStringList{authFailed("No appropriate SASL mechanism was found")} << false;
    }

    void mechanismChoice()
    {
        QFETCH(QString, jid);
        QFETCH(QString, password);
        QFETCH(bool, secure);
        QFETCH(QStringList, offered);
        QFETCH(QStringList, auths);
        QFETCH(QStringList, events);
        QFETCH(bool, connected);
        LogCapture capture;
        AuthRig rig(jid, password, secure);
        // Receiving the features is what starts authentication, so the auth element or the failure
        // events are there when open() returns.
        rig.open(featuresWith(offered));
        const QStringList sent = rig.takeSent();
        QCOMPARE(AuthRig::authMechanisms(sent), auths);
        if (auths == QStringList{"ANONYMOUS"})
            QVERIFY(sent.filter(QStringLiteral(">QW5vbnltb3Vz</auth>")).size() == 1); // "Anonymous"
        QCOMPARE(rig.events, events); // never kStreamNegotiatedEvent before authentication
        QCOMPARE(rig.connected(), connected);
    }

    void everyFailureTriesTheNextMechanismUntilNoneIsLeft()
    {
        LogCapture capture;
        AuthRig rig(QStringLiteral("alice@localhost/desk"), QStringLiteral("secret"));
        rig.open(featuresWith({"SCRAM-SHA-1", "SCRAM-SHA-256", "PLAIN"}));
        QCOMPARE(AuthRig::authMechanisms(rig.takeSent()), QStringList{"SCRAM-SHA-1"});
        // The server's text goes into the event word for word, and the refusal itself sends the
        // next auth element without new features.
        rig.receive(notAuthorized(QStringLiteral("Unable to authorize you")));
        QCOMPARE(AuthRig::authMechanisms(rig.takeSent()), QStringList{"SCRAM-SHA-256"});
        rig.receive(notAuthorized());
        QCOMPARE(AuthRig::authMechanisms(rig.takeSent()), QStringList{"PLAIN"});
        // The last refusal is reported as "All mechanisms failed" and not as "PLAIN failed";
        // nothing more is sent.
        rig.receive(notAuthorized());
        QVERIFY(rig.takeSent().isEmpty());
        QCOMPARE(rig.events, (QStringList{authFailed("Unable to authorize you"), authFailed("SCRAM-SHA-256 failed"),
                                          authFailed("All mechanisms failed")}));
        // The log names each mechanism with its place among the three offered, including PLAIN,
        // whose own failure the events do not mention.
        const QStringList log = capture.hookTexts();
        QVERIFY(log.contains(QStringLiteral(
            "warning Authentication failed: Unable to authorize you, mechanism: SCRAM-SHA-1 (attempt 1/3)")));
        QVERIFY(log.contains(
            QStringLiteral("warning Authentication failed: unknown reason, mechanism: PLAIN (attempt 3/3)")));
        QVERIFY(log.contains(
            QStringLiteral("error All available SASL mechanisms have been attempted. Authentication cannot proceed.")));
        // The exchange has to be over, or the features of the next connection could not begin a
        // new one.
        QVERIFY(!rig.client->mechanisms().inProgress());

        // The next connection tries every mechanism again.
        rig.transport().disconnect(false);
        // Lets the disconnect finish before the rig connects again.
        rig.pump();
        rig.events.clear();
        rig.open(featuresWith({"SCRAM-SHA-1", "PLAIN"}));
        // SCRAM-SHA-1 was refused on the last connection, so choosing it again shows that the
        // record of failed mechanisms does not outlive a connection.
        QCOMPARE(AuthRig::authMechanisms(rig.takeSent()), QStringList{"SCRAM-SHA-1"});
        QVERIFY(rig.events.isEmpty());
    }

    void unsolicitedSaslElementsAreIgnored()
    {
        AuthRig rig(QStringLiteral("alice@localhost"), QStringLiteral("secret"));
        // open() is not used here because it would also deliver features, and those would start
        // the very exchange that must be missing.
        rig.client->connect();
        rig.pump();
        rig.receive(kFramingOpen);
        // No auth element was sent, so this challenge has no exchange to belong to and must draw
        // no response; the failure after it must raise no event.
        rig.receive(sasl("challenge", kRfcServerFirst));
        rig.receive(notAuthorized());
        QVERIFY(rig.takeSent().filter(QStringLiteral("<response")).isEmpty());
        QVERIFY(rig.events.isEmpty());
    }

    // The whole way in: SCRAM, the restarted stream, binding, the ready stream.

    void scramSignsInBindsAndNegotiates()
    {
        // Name and password belong to the kRfc messages above; the resource "desk" comes back in
        // the bind request.
        AuthRig rig(QStringLiteral("user@localhost/desk"), QStringLiteral("pencil"));
        // Has to be set before open(), since the features start SCRAM at once. With a random nonce
        // neither the first message nor the proof could be compared.
        rig.client->mechanisms().setNonceSource([] { return kRfcNonce; });
        rig.open(featuresWith({"SCRAM-SHA-1", "PLAIN"}));
        const QStringList first = rig.takeSent();
        QCOMPARE(first.filter(QStringLiteral("<auth ")).size(), 1);
        QVERIFY(first.filter(QStringLiteral("<auth "))
                    .first()
                    .contains(QStringLiteral(">") + bytes::btoa(kRfcClientFirst) + QStringLiteral("</auth>")));
        // The challenge alone brings the answer: the client works out the proof from the password,
        // the salt and 4096 iterations.
        rig.receive(sasl("challenge", kRfcServerFirst));
        const QStringList response = rig.takeSent();
        QCOMPARE(response.size(), 1);
        QVERIFY2(response.first().contains(QStringLiteral(">") + bytes::btoa(kRfcClientFinal) +
                                           QStringLiteral("</response>")),
                 qPrintable(response.first()));
        // The signature matches, so the client opens the stream anew, and that header is all it
        // sends.
        rig.receive(sasl("success", kRfcServerFinal));
        QCOMPARE(rig.takeSent(),
                 QStringList{Sorvo::streamHeaderFor(QStringLiteral("localhost"), QStringLiteral("en"))});
        // This entry marks the stream as authenticated. Binding and session features wait for it,
        // which is why other tests insert it by hand.
        QVERIFY(rig.transport().supportedFeatures().contains(QStringLiteral("mechanisms")));

        rig.receive(kFramingOpen);
        rig.receive(kBoundFeatures);
        // The features now offer only binding, and the client asks for the resource of its own
        // JID.
        const QStringList bindRequest = rig.takeSent();
        QCOMPARE(bindRequest.size(), 1);
        QVERIFY2(bindRequest.first().contains(QStringLiteral("<resource>desk</resource>")),
                 qPrintable(bindRequest.first()));
        // Authentication alone announces nothing; the session starts with the server's answer to
        // the bind.
        QVERIFY(rig.events.isEmpty());
        rig.receive(QStringLiteral("<iq type='result' id='%1'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                                   "<jid>user@localhost/desk</jid></bind></iq>")
                        .arg(idOf(bindRequest.first())));
        // The order matters: the session has started by the time the stream is reported as
        // negotiated.
        QCOMPARE(rig.events, (QStringList{kStartSessionEvent.key(), kStreamNegotiatedEvent.key()}));
        QCOMPARE(rig.client->session()->boundJid->full(), QStringLiteral("user@localhost/desk"));
        QVERIFY(rig.transport().sessionStarted());

        // Another features element on the authenticated stream starts no second exchange.
        rig.receive(featuresWith({"SCRAM-SHA-1"}));
        QVERIFY(AuthRig::authMechanisms(rig.takeSent()).isEmpty());
    }

    void serverProofThatFailsDropsTheConnection_data()
    {
        QTest::addColumn<QString>("success");
        // The element carries no signature, so the server has proved nothing.
        QTest::newRow("no data") << sasl("success");
        // Has the form of a signature but not the value this exchange calls for.
        QTest::newRow("another signature") << sasl("success", QByteArrayLiteral("v=AAAAAAAAAAAAAAAAAAAAAAAAAAA="));
        QTest::newRow("an error instead of v") << sasl("success", QByteArrayLiteral("e=invalid-proof"));
        // Written out by hand, because sasl() would encode the data and make it valid base64.
        QTest::newRow("not base64") << QStringLiteral(
            "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>v=%%%</success>");
    }

    void serverProofThatFailsDropsTheConnection()
    {
        QFETCH(QString, success);
        LogCapture capture;
        AuthRig rig(QStringLiteral("user@localhost"), QStringLiteral("pencil"));
        rig.client->mechanisms().setNonceSource([] { return kRfcNonce; });
        rig.open(featuresWith({"SCRAM-SHA-1"}));
        rig.receive(sasl("challenge", kRfcServerFirst));
        // Throws away the auth element and the response, so the check below sees only what follows
        // the success element.
        rig.takeSent();
        rig.receive(success);
        // Despite the word success the client does not restart the stream.
        QVERIFY(!rig.takeSent().contains(Sorvo::streamHeaderFor(QStringLiteral("localhost"), QStringLiteral("en"))));
        // Without the mark no binding could follow, even if features arrived before the close is
        // done.
        QVERIFY(!rig.transport().supportedFeatures().contains(QStringLiteral("mechanisms")));
        rig.pump(20000); // a clean close gives up waiting for the server
        QVERIFY(!rig.connected());
        QVERIFY(rig.events.isEmpty()); // not a wrong password, and nothing negotiated
    }

    // The client repeats its key derivation as often as the server asks, so the work grows with
    // this number. The ceiling stops a server from keeping it busy for long.
    void iterationCountAboveTheCeilingDropsTheConnection()
    {
        LogCapture capture;
        AuthRig rig(QStringLiteral("user@localhost"), QStringLiteral("pencil"));
        rig.client->mechanisms().setNonceSource([] { return kRfcNonce; });
        rig.open(featuresWith({"SCRAM-SHA-1"}));
        rig.takeSent();
        // The nonce rightly extends the client's by an "x", so the count of 1000001 is what is
        // wrong with this challenge.
        rig.receive(sasl("challenge", QByteArrayLiteral("r=fyko+d2lbbFgONRv9qkxdawLx,s=QSXCR+Q6sek8bf92,i=1000001")));
        // The refusal comes before the proof: no response goes out.
        QVERIFY(rig.takeSent().filter(QStringLiteral("<response")).isEmpty());
        rig.pump(20000);
        QVERIFY(!rig.connected());
    }

    // STARTTLS on a WebSocket.

    void startTls_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<bool>("required");
        QTest::addColumn<bool>("authStarts");
        QTest::newRow("wss, offered") << true << false << true;
        QTest::newRow("wss, required") << true << true << true;
        // The offer may be passed over, and SCRAM, unlike PLAIN, may run without encryption.
        QTest::newRow("ws, offered") << false << false << true;
        // TLS cannot be started inside a WebSocket, so this demand cannot be met and signing in
        // stops.
        QTest::newRow("ws, required: the connection fails") << false << true << false;
    }

    void startTls()
    {
        QFETCH(bool, secure);
        QFETCH(bool, required);
        QFETCH(bool, authStarts);
        LogCapture capture;
        AuthRig rig(QStringLiteral("alice@localhost"), QStringLiteral("secret"), secure);
        // starttls and the mechanism come in one features element, so the client has to settle the
        // first before it may start the second.
        rig.open(featuresWith(
            {"SCRAM-SHA-1"},
            required ? QStringLiteral("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>")
                     : QStringLiteral("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>")));
        const QStringList sent = rig.takeSent();
        QVERIFY(sent.filter(QStringLiteral("proceed")).isEmpty()); // a server's element, never the client's
        QVERIFY(sent.filter(QStringLiteral("starttls")).isEmpty());
        QCOMPARE(AuthRig::authMechanisms(sent).size(), authStarts ? 1 : 0);
        // Over wss the connection is encrypted already and the feature counts as fulfilled; over
        // ws it is left unmarked.
        QCOMPARE(rig.transport().supportedFeatures().contains(QStringLiteral("starttls")), secure);
        QCOMPARE(rig.connected(), authStarts);
        if (!authStarts) {
            // One event only, and it is a connection failure: the user is not told of a wrong
            // password.
            QCOMPARE(rig.events.size(), 1);
            QVERIFY(rig.events.first().startsWith(kConnectionFailureEvent.key() +
                                                  QStringLiteral(" The server requires STARTTLS")));
        }
    }

    // Binding.

    void bindOutcomes_data()
    {
        QTest::addColumn<QString>("reply"); // %1: the request's id; "" for none
        QTest::addColumn<int>("wait");
        QTest::addColumn<QString>("bound"); // "" when nothing is bound
        // The client named no resource, so "Desk-1" can only come from the reply and must be kept
        // as the server wrote it.
        QTest::newRow("result with the account's JID")
            << "<iq type='result' id='%1'><bind "
               "xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@localhost/Desk-1</jid></bind></iq>"
            << 0 << "alice@localhost/Desk-1";
        QTest::newRow("error reply") << "<iq type='error' id='%1'><error type='cancel'><conflict "
                                        "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"
                                     << 0 << "";
        // A result without a JID leaves nothing to bind, so it counts as a failure.
        QTest::newRow("result without a JID")
            << "<iq type='result' id='%1'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></iq>" << 0 << "";
        // The id matches, but the JID belongs to someone else and must not become the session's
        // own.
        QTest::newRow("result naming another account")
            << "<iq type='result' id='%1'><bind "
               "xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>mallory@localhost/x</jid></bind></iq>"
            << 0 << "";
        // The right id is not enough: the sender is wrong, so the reply is passed over and the
        // request runs to its timeout as in the next row.
        QTest::newRow("forged by another sender, then no reply")
            << "<iq type='result' id='%1' from='mallory@evil.example'><bind "
               "xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@localhost/r</jid></bind></iq>"
            << 5000 << "";
        QTest::newRow("no reply within 5 s") << "" << 5000 << "";
    }

    void bindOutcomes()
    {
        QFETCH(QString, reply);
        QFETCH(int, wait);
        QFETCH(QString, bound);
        LogCapture capture;
        AuthRig rig(QStringLiteral("alice@localhost"), QStringLiteral("secret"));
        // Without this mark the client would not bind, and no request would go out below.
        rig.transport().supportedFeatures().insert(QStringLiteral("mechanisms")); // as after a SASL success
        rig.open(kBoundFeatures);
        // Leaves out the stream header, which is among the frames sent as well.
        const QStringList request = rig.takeSent().filter(QStringLiteral("<iq"));
        QCOMPARE(request.size(), 1);
        QVERIFY2(request.first().contains(QStringLiteral("<bind xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"/>")),
                 qPrintable(request.first())); // no resource configured: the server picks one
        if (!reply.isEmpty())
            rig.receive(reply.arg(idOf(request.first())));
        if (wait) {
            // After 4999 ms the client must still be waiting; the single millisecond that follows
            // reaches the limit of 5000.
            rig.pump(wait - 1);
            QVERIFY(rig.connected());
            rig.pump(1);
        }
        // Each failure ends the same way: no session, no JID and, once the close has run its
        // course, no connection.
        if (bound.isEmpty()) {
            QVERIFY(!rig.events.contains(kStreamNegotiatedEvent.key()));
            QVERIFY(!rig.events.contains(kStartSessionEvent.key()));
            QVERIFY(!rig.client->session()->boundJid);
            rig.pump(20000);
            QVERIFY(!rig.connected());
        } else {
            QCOMPARE(rig.events, (QStringList{kStartSessionEvent.key(), kStreamNegotiatedEvent.key()}));
            QCOMPARE(rig.client->session()->boundJid->full(), bound);
        }
    }

    void sessionFeatureSeam()
    {
        // Stream management plugs in at 100: when it starts the session, bind leaves it alone.
        AuthRig rig(QStringLiteral("alice@localhost/desk"), QStringLiteral("secret"));
        QStringList ran;
        rig.client->addSessionFeature(
            QStringLiteral("sm"),
            [&](std::shared_ptr<StreamFeatures>) -> QCoro::Task<bool> {
                ran.append(QStringLiteral("sm"));
                // This event, sent by the feature itself, is what stands for a started session;
                // after it no bind request may go out.
                rig.transport().emitEvent(kStartSessionEvent);
                co_return true;
            },
            100);
        const QString smAndBind = QStringLiteral(
            "<stream:features xmlns:stream='http://etherx.jabber.org/streams'>"
            "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/><sm xmlns='urn:xmpp:sm:3'/></stream:features>");
        // Not before authentication, even when offered.
        rig.open(smAndBind);
        QVERIFY(ran.isEmpty());
        rig.transport().supportedFeatures().insert(QStringLiteral("mechanisms"));
        // Drops the frames of the first round, so that the search for a bind request covers only
        // the second.
        rig.takeSent();
        rig.receive(smAndBind);
        // The same features element as before, now with the mark set: the feature has run exactly
        // once.
        QCOMPARE(ran, QStringList{"sm"});
        QVERIFY(rig.takeSent().filter(QStringLiteral("<iq")).isEmpty()); // no bind
        // Two in all for the two features elements, although the first did not run the feature.
        QCOMPARE(rig.events.filter(kStreamNegotiatedEvent.key()).size(), 2);
    }

    // Awaited sends.

    void awaitedResultsReachCallersInCallOrder()
    {
        AuthRig rig(QStringLiteral("alice@localhost"), QStringLiteral("secret"));
        // Empty features open the stream without starting authentication, so no other exchange
        // mixes with the awaited sends.
        rig.open(featuresWith({}));
        deliveries = 0;
        Outcome<PacketPtr> enable, resume;
        // Called first, so its result has to be handed over first, even though its limit of 5 s is
        // the longer one.
        collect(rig.transport().sendAwait(QStringLiteral("SM Enable Handler"), std::make_shared<SMEnable>(),
                                          QStringLiteral("sm:enabled"), std::chrono::seconds(5)),
                &enable);
        collect(rig.transport().sendAwait(QStringLiteral("SM Resume Handler"), std::make_shared<SMResume>(),
                                          QStringLiteral("sm:resumed"), std::chrono::seconds(2)),
                &resume);
        rig.receive(QStringLiteral("<resumed xmlns='urn:xmpp:sm:3' previd='p' h='0'/>"));
        QVERIFY(!resume.done); // answered, but the earlier wait has not handed over yet
        // This answer frees both callers within the one call: enable gets its packet, then resume
        // gets the one kept since the step before.
        rig.receive(QStringLiteral("<enabled xmlns='urn:xmpp:sm:3' id='s1' resume='true'/>"));
        QVERIFY(enable.done && resume.done);
        QCOMPARE(enable.order, 1);
        QCOMPARE(resume.order, 2);
        QCOMPARE((*enable.value)->name(), QStringLiteral("sm:enabled"));
        QCOMPARE((*resume.value)->name(), QStringLiteral("sm:resumed"));
        rig.pump(10000); // both timers find their waits done
    }

    // On the rig's clock the first send starts at 0 ms with its limit at 2000, the second at 1500
    // with its limit at 3500. The second takes over the name, which ends the first wait early
    // without an answer.
    void secondAwaitedSendUnderOneNameHasItsOwnTimer()
    {
        // A fast reconnect: the resume of the new stream must not wait for ever.
        AuthRig rig(QStringLiteral("alice@localhost"), QStringLiteral("secret"));
        rig.open(featuresWith({}));
        Outcome<PacketPtr> first, second;
        collect(rig.transport().sendAwait(QStringLiteral("SM Resume Handler"), std::make_shared<SMResume>(),
                                          QStringLiteral("sm:resumed"), std::chrono::seconds(2)),
                &first);
        rig.pump(1500);
        collect(rig.transport().sendAwait(QStringLiteral("SM Resume Handler"), std::make_shared<SMResume>(),
                                          QStringLiteral("sm:resumed"), std::chrono::seconds(2)),
                &second);
        rig.pump();
        QVERIFY(first.done);
        // value is set but holds a null packet: the wait ended with nothing and without an
        // exception.
        QVERIFY(!*first.value);
        // Now at 2500 ms. If the first timer still acted under the shared name, it would have
        // ended the second wait at 2000.
        rig.pump(1000); // past the first one's deadline: the second keeps waiting
        QVERIFY(!second.done);
        // Reaches 3500 ms, the second send's own limit.
        rig.pump(1000);
        QVERIFY(second.done);
        QVERIFY(!*second.value);
        // Neither the handler nor the timer may stay behind under the name, or they could meddle
        // with a later send.
        QVERIFY(!rig.client->router().hasHandler(QStringLiteral("SM Resume Handler")));
        QVERIFY(!rig.transport().isScheduled(QStringLiteral("SM Resume Handler")));
    }

    // Whose reply counts.

    void replySender_data()
    {
        // A request to the server may be answered without a from, by the domain or by the
        // account's own bare JID. One to any other address must be answered by exactly that
        // address.
        QTest::addColumn<QString>("from");      // "" for none
        QTest::addColumn<QString>("addressee"); // "" for the server
        QTest::addColumn<QString>("own");       // the client's own JID
        QTest::addColumn<bool>("accepted");
        const QString alice = QStringLiteral("alice@localhost/desk");
        QTest::newRow("server request, no from") << ""
                                                 << "" << alice << true;
        QTest::newRow("server request, from the domain") << "localhost"
                                                         << "" << alice << true;
        QTest::newRow("server request, from the own bare JID") << "alice@localhost"
                                                               << "" << alice << true;
        QTest::newRow("server request, from another user") << "bob@localhost"
                                                           << "" << alice << false;
        QTest::newRow("server request, from another domain") << "evil.example"
                                                             << "" << alice << false;
        // Sharing the domain is not enough: with a resource it is a different address.
        QTest::newRow("server request, from a resource of the domain") << "localhost/x"
                                                                       << "" << alice << false;
        QTest::newRow("to a service, from it") << "upload.localhost"
                                               << "upload.localhost" << alice << true;
        // A missing from speaks for the server or the own account, never for a service that was
        // asked by name.
        QTest::newRow("to a service, no from") << ""
                                               << "upload.localhost" << alice << false;
        QTest::newRow("to a service, from the server") << "localhost"
                                                       << "upload.localhost" << alice << false;
        // The server answers on behalf of the account's bare JID, so a missing from is accepted
        // here too.
        QTest::newRow("to the own bare JID, no from") << ""
                                                      << "alice@localhost" << alice << true;
        QTest::newRow("to a contact, from the contact") << "bob@localhost/phone"
                                                        << "bob@localhost/phone" << alice << true;
        // Full JIDs are compared with their resource: phone was asked, so pc may not answer.
        QTest::newRow("to a contact, from another of its resources") << "bob@localhost/pc"
                                                                     << "bob@localhost/phone" << alice << false;
        // An anonymous account, as bound: the server named it x1.
        const QString anonymous = QStringLiteral("x1@anon.localhost/r1");
        QTest::newRow("anonymous, server request, from the assigned bare JID") << "x1@anon.localhost"
                                                                               << "" << anonymous << true;
        QTest::newRow("anonymous, server request, from the domain") << "anon.localhost"
                                                                    << "" << anonymous << true;
        QTest::newRow("anonymous, server request, no from") << ""
                                                            << "" << anonymous << true;
        // Both users share the anonymous domain, so it is the node that tells them apart.
        QTest::newRow("anonymous, server request, from another anonymous user") << "x2@anon.localhost"
                                                                                << "" << anonymous << false;
        QTest::newRow("anonymous, to the assigned bare JID, no from") << ""
                                                                      << "x1@anon.localhost" << anonymous << true;
    }

    void replySender()
    {
        QFETCH(QString, from);
        QFETCH(QString, addressee);
        QFETCH(QString, own);
        QFETCH(bool, accepted);
        // The empty string of the table becomes "no JID at all", which is a different case from a
        // JID with empty parts.
        auto jid = [](const QString &text) {
            return text.isEmpty() ? std::nullopt : std::optional<JabberID>(JabberID(text));
        };
        QCOMPARE(IQIDMatcher::isReplySender(jid(from), jid(addressee), JabberID(own)), accepted);
    }

    // An anonymous account learns its node from the bind; the replies its requests get from
    // then on are checked against that JID, not against the node-less one it was configured with.
    void anonymousAccountTakesRepliesFromItsBoundJid_data()
    {
        QTest::addColumn<QString>("from"); // "" for none
        QTest::addColumn<bool>("accepted");
        QTest::newRow("no from") << "" << true;
        QTest::newRow("from the domain") << "anon.localhost" << true;
        QTest::newRow("from the assigned bare JID") << "x1@anon.localhost" << true;
        QTest::newRow("from another anonymous user") << "x2@anon.localhost" << false;
    }

    void anonymousAccountTakesRepliesFromItsBoundJid()
    {
        QFETCH(QString, from);
        QFETCH(bool, accepted);
        AuthRig rig(QStringLiteral("anon.localhost"), QString());
        // Goes straight to the bind, leaving out the ANONYMOUS exchange.
        rig.transport().supportedFeatures().insert(QStringLiteral("mechanisms")); // as after a SASL success
        rig.open(kBoundFeatures);
        const QStringList bind = rig.takeSent().filter(QStringLiteral("<iq"));
        QCOMPARE(bind.size(), 1);
        rig.receive(QStringLiteral("<iq type='result' id='%1'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                                   "<jid>x1@anon.localhost/r1</jid></bind></iq>")
                        .arg(idOf(bind.first())));
        // From here on the node x1 is known; the configured JID was only the domain.
        QCOMPARE(rig.transport().ownJid().full(), QStringLiteral("x1@anon.localhost/r1"));

        // No addressee is set, which makes it a request to the server: the rows follow the server
        // rules of replySender.
        auto request = std::make_shared<IQ>(true);
        request->type = QStringLiteral("get");
        Outcome<std::shared_ptr<IQ>> outcome;
        collect(rig.transport().sendIQ(request), &outcome);
        rig.pump();
        const QStringList sent = rig.takeSent().filter(QStringLiteral("<iq"));
        QCOMPARE(sent.size(), 1);
        // The attribute is left out altogether when the row names no sender; an empty from=''
        // would be another case.
        const QString fromAttribute = from.isEmpty() ? QString() : QStringLiteral(" from='%1'").arg(from);
        rig.receive(QStringLiteral("<iq type='result' id='%1'%2/>").arg(idOf(sent.first()), fromAttribute));
        // An accepted reply ends the wait inside receive(), before any time has passed.
        QCOMPARE(outcome.done, accepted);
        rig.pump(5000); // a reply that is not taken leaves the request to its timeout
        QVERIFY(outcome.done);
        // An error text must be there exactly when the reply was turned away, which shows that the
        // request ended by its timeout and not by a late acceptance.
        QCOMPARE(outcome.error.isEmpty(), accepted);
    }
};

// No window is needed: the server is scripted and its clock is moved by hand.
QTEST_GUILESS_MAIN(TestAuthFeature)
#include "test_auth_feature.moc"
