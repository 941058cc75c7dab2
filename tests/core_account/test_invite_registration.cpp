// Registering with an invite against a loopback endpoint of the test's own: the request's
// exact shape, the server's answers and error codes, bodies that do not decode, a server that
// is not there and one that never answers (the 20 s limit, on the manual clock).

#include "varnel/core/invite/invite_registration.h"

#include "support/loopback_http_server.h"
#include "support/manual_clock.h"
#include "support/wait.h"

#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace {

// Where the server takes invite registrations.
const QString kInvitePath = QStringLiteral("/varnel-invite/register");

// What a registration ended with, as one comparable text: "jid:…", "refused:CODE",
// "transport:timeout" or "transport:error".
struct Ending {
    bool done = false;
    QString text;
};

// Sends fixed credentials, so tests vary only the options and the endpoint's answer. The options
// are copied into the coroutine's frame; the ending, and a clock the options point to, must
// outlive the run.
QCoro::Task<> runRegistration(Ending &ending, InviteRegistrationOptions options)
{
    try {
        // The umlauts and the quote in the password make UTF-8 encoding and JSON escaping visible
        // in the request body that requestShape() compares.
        QCoro::Task<QString> registering = registerWithInvite(QStringLiteral("new.user"), QStringLiteral("pässwörd\"1"),
                                                              QStringLiteral("Tok3n_abcdef"), options);
        const QString jid = co_await std::move(registering);
        ending.text = QStringLiteral("jid:") + jid;
    } catch (const InviteRegisterException &refused) {
        ending.text = QStringLiteral("refused:") + refused.code();
    } catch (const InviteTransportError &error) {
        // The two transport failures share one exception type; timedOut() is what tells the time
        // limit from a failed connection.
        ending.text = error.timedOut() ? QStringLiteral("transport:timeout") : QStringLiteral("transport:error");
    }
    ending.done = true;
}

} // namespace

// The network tests share one pattern: set up an endpoint, start runRegistration(), which runs
// until it first has to wait, then turn the event loop with waitUntil() until the ending is done.
// Client and endpoint live in the same thread's event loop, so blocking instead of waiting that
// way would stall both. decoding() and exceptionText() need no network.
class TestInviteRegistration : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestShape();
    void answers_data();
    void answers();
    void decoding_data();
    void decoding();
    void unreachableServerIsTheTransportsError();
    void silentServerTimesOutAfterTwentySeconds();
    void exceptionText();
};

void TestInviteRegistration::requestShape()
{
    LoopbackHttpServer endpoint;
    endpoint.setPage(kInvitePath, {200, "application/json", "{\"ok\":true,\"jid\":\"new.user@varnel.example\"}"});
    Ending ending;
    QCoro::Task<> running = runRegistration(ending, {.endpoint = QUrl(endpoint.url(kInvitePath))});
    QVERIFY(waitUntil([&] { return ending.done; }));
    QCOMPARE(ending.text, QStringLiteral("jid:new.user@varnel.example"));
    // Exactly one request: a registration is not sent twice, which matters because a token works
    // once.
    QCOMPARE(endpoint.requests().size(), 1);
    const LoopbackHttpServer::Request request = endpoint.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, kInvitePath);
    QCOMPARE(request.contentType, QByteArray("application/json"));
    QCOMPARE(
        QString::fromUtf8(request.body),
        QString::fromUtf8("{\"username\":\"new.user\",\"password\":\"pässwörd\\\"1\",\"token\":\"Tok3n_abcdef\"}"));

    // The address built for a real domain: HTTPS, no port, and the same path the loopback endpoint
    // uses.
    QCOMPARE(inviteRegisterUrl(QStringLiteral("varnel.example")).toString(),
             QStringLiteral("https://varnel.example/varnel-invite/register"));
}

// The rows pin one rule. Success takes status 200, ok as the boolean true and jid as a string,
// together. Otherwise a non-empty string in error becomes the code, and whatever is left becomes
// "failed".
void TestInviteRegistration::answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("ending");

    QTest::newRow("ok") << 200 << QByteArray("application/json") << QByteArray("{\"ok\":true,\"jid\":\"a@b\"}")
                        << "jid:a@b";
    QTest::newRow("invalid token") << 403 << QByteArray("application/json")
                                   << QByteArray("{\"ok\":false,\"error\":\"invalid_token\"}")
                                   << "refused:invalid_token";
    // There is no ok field in this body; the error code is enough for a refusal.
    QTest::newRow("username taken") << 409 << QByteArray("application/json")
                                    << QByteArray("{\"error\":\"username_taken\"}") << "refused:username_taken";
    QTest::newRow("weak password") << 400 << QByteArray("application/json")
                                   << QByteArray("{\"error\":\"weak_password\"}") << "refused:weak_password";
    QTest::newRow("invalid username") << 400 << QByteArray("application/json")
                                      << QByteArray("{\"error\":\"invalid_username\"}") << "refused:invalid_username";
    // Codes are not checked against a list, so a server can add one and the caller still receives
    // it.
    QTest::newRow("unknown code passes through")
        << 500 << QByteArray("application/json") << QByteArray("{\"error\":\"rate_limited\"}")
        << "refused:rate_limited";
    QTest::newRow("ok without jid") << 200 << QByteArray("application/json") << QByteArray("{\"ok\":true}")
                                    << "refused:failed";
    QTest::newRow("jid not a string") << 200 << QByteArray("application/json") << QByteArray("{\"ok\":true,\"jid\":7}")
                                      << "refused:failed";
    // The text "true" is not the boolean true, and no conversion is made, although the jid beside
    // it is usable.
    QTest::newRow("ok is the text true") << 200 << QByteArray("application/json")
                                         << QByteArray("{\"ok\":\"true\",\"jid\":\"a@b\"}") << "refused:failed";
    // The body is that of a success, so the status alone turns it into a failure: 200 is required,
    // not any 2xx.
    QTest::newRow("ok but status 201") << 201 << QByteArray("application/json")
                                       << QByteArray("{\"ok\":true,\"jid\":\"a@b\"}") << "refused:failed";
    // An empty code would tell the caller nothing, so it is replaced by "failed" as if the field
    // were absent.
    QTest::newRow("empty error code") << 400 << QByteArray("application/json") << QByteArray("{\"error\":\"\"}")
                                      << "refused:failed";
    QTest::newRow("error code not a string")
        << 400 << QByteArray("application/json") << QByteArray("{\"error\":5}") << "refused:failed";
    // Cut off after the jid key. A body that does not parse ends as a refusal with a code, not as
    // a transport error.
    QTest::newRow("malformed json") << 200 << QByteArray("application/json") << QByteArray("{\"ok\":true,\"jid\":")
                                    << "refused:failed";
    QTest::newRow("json array") << 200 << QByteArray("application/json") << QByteArray("[{\"ok\":true}]")
                                << "refused:failed";
    QTest::newRow("html error page") << 502 << QByteArray("text/html")
                                     << QByteArray("<html><body>Bad Gateway</body></html>") << "refused:failed";
    // A status of 200 does not hide the error code; the code is read whatever the status.
    QTest::newRow("error code on a 200") << 200 << QByteArray("application/json")
                                         << QByteArray("{\"ok\":false,\"error\":\"username_taken\"}")
                                         << "refused:username_taken";
}

void TestInviteRegistration::answers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, ending);
    LoopbackHttpServer endpoint;
    endpoint.setPage(kInvitePath, {status, contentType, body});
    Ending result;
    QCoro::Task<> running = runRegistration(result, {.endpoint = QUrl(endpoint.url(kInvitePath))});
    QVERIFY(waitUntil([&] { return result.done; }));
    QCOMPARE(result.text, ending);
}

void TestInviteRegistration::decoding_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("jid"); // null: the empty object

    QTest::newRow("json without charset is UTF-8")
        << QByteArray("application/json") << QByteArray("{\"jid\":\"\xc3\xa9@x\"}") << QString::fromUtf8("é@x");
    // A lone 0xE9 is é in Latin-1 but not valid UTF-8, so this row passes only if the declared
    // charset is used.
    QTest::newRow("declared latin-1") << QByteArray("application/json; charset=ISO-8859-1")
                                      << QByteArray("{\"jid\":\"\xe9@x\"}") << QString::fromUtf8("é@x");
    QTest::newRow("quoted charset") << QByteArray("application/json;charset=\"utf-8\"")
                                    << QByteArray("{\"jid\":\"\xc3\xa9@x\"}") << QString::fromUtf8("é@x");
    // Without a charset, types other than JSON are read one byte per character: C3 A9 becomes the
    // two characters Ã and ©, spelled here in UTF-8 as C3 83 C2 A9.
    QTest::newRow("other type read as latin-1") << QByteArray("text/plain") << QByteArray("{\"jid\":\"\xc3\xa9@x\"}")
                                                << QString::fromUtf8("\xc3\x83\xc2\xa9@x");
    // The byte 0xFF does not occur in UTF-8. The whole body is given up; no replacement character
    // ends up in the jid.
    QTest::newRow("invalid UTF-8") << QByteArray("application/json") << QByteArray("{\"jid\":\"\xff@x\"}") << QString();
    // The body is plain ASCII and would decode under nearly any charset, so the unknown name
    // itself is what empties the result.
    QTest::newRow("unknown charset") << QByteArray("application/json; charset=x-no-such")
                                     << QByteArray("{\"jid\":\"a@x\"}") << QString();
    // Valid JSON, but a string at the top level where an object is needed.
    QTest::newRow("not an object") << QByteArray("application/json") << QByteArray("\"a@x\"") << QString();
    QTest::newRow("empty body") << QByteArray("application/json") << QByteArray() << QString();
}

void TestInviteRegistration::decoding()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, jid);
    const QJsonObject decoded = decodeInviteResponse(body, contentType);
    // The whole object is compared, because looking up jid in an object without that key also
    // gives a null string and would miss other contents.
    if (jid.isNull())
        QCOMPARE(decoded, QJsonObject());
    else
        QCOMPARE(decoded.value(QStringLiteral("jid")).toString(), jid);
}

void TestInviteRegistration::unreachableServerIsTheTransportsError()
{
    quint16 closedPort = 0;
    {
        LoopbackHttpServer gone;
        // The system picked this port for a listening server. When the scope ends the server is
        // gone and the port is closed, so the connection below is refused at once.
        closedPort = gone.port();
    }
    Ending ending;
    InviteRegistrationOptions options;
    options.endpoint = QUrl(QStringLiteral("http://127.0.0.1:%1/varnel-invite/register").arg(closedPort));
    QCoro::Task<> running = runRegistration(ending, options);
    QVERIFY(waitUntil([&] { return ending.done; }));
    // No manual clock is needed: the refused connection ends the run, and it must not be reported
    // as a timeout.
    QCOMPARE(ending.text, QStringLiteral("transport:error"));
}

void TestInviteRegistration::silentServerTimesOutAfterTwentySeconds()
{
    LoopbackHttpServer endpoint;
    // The endpoint accepts the request and holds back its answer, so the time limit is the one
    // thing that can end this run.
    endpoint.setPage(kInvitePath, {.held = true});
    ManualClock clock;
    Ending ending;
    QCoro::Task<> running = runRegistration(ending, {.endpoint = QUrl(endpoint.url(kInvitePath)), .clock = &clock});
    // Waits until the request has arrived, so the timeout below is that of a silent server and not
    // of a connection still being made.
    QVERIFY(waitUntil([&] { return endpoint.requests().size() == 1; }));
    // A single timer, in milliseconds: 20 s for the whole exchange.
    QCOMPARE(clock.pendingDelays(), QList<int>{20000});

    clock.advance(19999);
    // Lets queued events run first; otherwise a run that ended too early might not have set done
    // yet, and the next check would pass wrongly.
    QVERIFY(settle());
    QVERIFY(!ending.done);
    // 19999 + 1 = 20000, the exact moment the limit falls due.
    clock.advance(1);
    QVERIFY(waitUntil([&] { return ending.done; }));
    QCOMPARE(ending.text, QStringLiteral("transport:timeout"));
}

void TestInviteRegistration::exceptionText()
{
    // code() gives the bare code, as the endings above use it; toString() and what() wrap it in
    // the class name and must agree with each other.
    const InviteRegisterException refused(QStringLiteral("username_taken"));
    QCOMPARE(refused.toString(), QStringLiteral("InviteRegisterException(username_taken)"));
    QCOMPARE(QByteArray(refused.what()), QByteArray("InviteRegisterException(username_taken)"));
}

QTEST_GUILESS_MAIN(TestInviteRegistration)
#include "test_invite_registration.moc"
