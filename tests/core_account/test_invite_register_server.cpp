// Invite registration end to end against a real Prosody with the product's invite endpoint
// (server/prosody/modules/mod_varnel_invite_register.lua): a token minted on the server makes
// an account the new user signs in with; the server's refusals come back as their codes and
// leave the token usable; a used token is refused.

#include "support/server_available.h"
#include "varnel/core/invite/invite_link_bus.h"
#include "varnel/core/invite/invite_registration.h"

#include "raw_xmpp_session.h"
#include "support/wait.h"
#include "test_server.h"

#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace {

// "jid:…", "refused:CODE" or "transport:…", as one comparable text.
struct Ending {
    // Kept apart from the text so that a waiting test has one flag to watch, whatever the outcome.
    bool done = false;
    QString text;
};

// Username, password, token and options are taken by value, so the coroutine's frame holds copies
// across its suspension. The ending is a reference, and the caller's object has to outlive the
// run.
QCoro::Task<> runRegistration(Ending &ending, QString username, QString password, QString token,
                              InviteRegistrationOptions options)
{
    try {
        QCoro::Task<QString> registering = registerWithInvite(username, password, token, options);
        const QString jid = co_await std::move(registering);
        ending.text = QStringLiteral("jid:") + jid;
    } catch (const InviteRegisterException &refused) {
        ending.text = QStringLiteral("refused:") + refused.code();
    } catch (const InviteTransportError &error) {
        ending.text = QStringLiteral("transport:") + QString::fromUtf8(error.what());
    }
    // Set last, after the text is written, so whoever sees done also sees the finished text.
    ending.done = true;
}

} // namespace

// One server serves the whole class, and accounts made by one test or data row are still there for
// the next. A new test therefore needs usernames of its own, and a token of its own unless it is
// testing reuse.
class TestInviteRegisterServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void registersAndSignsIn();
    void refusals_data();
    void refusals();

private:
    QString mintToken();
    QString registerAccount(const QString &username, const QString &password, const QString &token);

    TestServer server_;
    // Numbers the accounts made by refusals(). The test object lives across the data rows, so the
    // names run after1, after2 and so on without colliding on the shared server.
    int accounts_ = 0;
};

void TestInviteRegisterServer::initTestCase()
{
    // Stands before the server is set up, since starting it needs Prosody on the machine.
    VARNEL_SKIP_WITHOUT_PROSODY();
    TestServerOptions options;
    // The existing account that the "username taken" rows collide with.
    options.accounts = {{QStringLiteral("taken"), QStringLiteral("pw-taken")}};
    options.extraModules = TestServer::serviceModules();
    QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
}

// Gives an empty string both when the server makes no invite and when no token can be read from
// its text; callers check for that before registering.
QString TestInviteRegisterServer::mintToken()
{
    const std::optional<QString> invite = server_.generateInvite();
    if (!invite)
        return {};
    // The server's invite URI, read the way a pasted link is.
    return inviteTokenFromText(*invite).value_or(QString());
}

QString TestInviteRegisterServer::registerAccount(const QString &username, const QString &password,
                                                  const QString &token)
{
    InviteRegistrationOptions options;
    options.endpoint = QUrl(QStringLiteral("https://localhost:%1/varnel-invite/register").arg(server_.httpsPort()));
    // The HTTPS connection is checked against the test server's own CA certificate.
    options.testCaFile = server_.caCertificatePath();
    Ending ending;
    QCoro::Task<> running = runRegistration(ending, username, password, token, options);
    // Runs on real time. Thirty seconds is longer than the registration's own 20 s limit, so a
    // silent server shows up as "transport:" and "no answer" remains for a run that did not end at
    // all.
    if (!waitUntil([&] { return ending.done; }, std::chrono::seconds(30)))
        return QStringLiteral("no answer");
    return ending.text;
}

void TestInviteRegisterServer::registersAndSignsIn()
{
    const QString token = mintToken();
    QVERIFY2(!token.isEmpty(), qPrintable(server_.errorString()));

    // The name is sent as "Newbie" and comes back in lower case; the sign-in below uses the
    // lower-case form.
    QCOMPARE(registerAccount(QStringLiteral("Newbie"), QStringLiteral("long enough pw"), token),
             QStringLiteral("jid:newbie@localhost"));

    RawXmppSession session;
    // A jid in the answer does not prove that an account exists. Signing in over a separate raw
    // session shows that the server stored the account with this password.
    QVERIFY2(session.signIn(server_.httpPort(), server_.domain(), QStringLiteral("newbie"),
                            QStringLiteral("long enough pw"), QStringLiteral("desk")),
             qPrintable(session.error()));

    // Used once: the token is gone.
    QCOMPARE(registerAccount(QStringLiteral("another"), QStringLiteral("long enough pw"), token),
             QStringLiteral("refused:invalid_token"));
}

void TestInviteRegisterServer::refusals_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("code");

    QTest::newRow("username taken") << "taken"
                                    << "long enough pw"
                                    << "username_taken";
    // Names are compared after case folding; otherwise TAKEN would become a second account beside
    // taken.
    QTest::newRow("username taken in other case") << "TAKEN"
                                                  << "long enough pw"
                                                  << "username_taken";
    QTest::newRow("short password") << "fresh"
                                    << "short"
                                    << "weak_password";
    // The two differ in case alone, so the password is compared with the username without regard
    // to case.
    QTest::newRow("password is the username") << "fresh.name"
                                              << "Fresh.Name"
                                              << "weak_password";
    QTest::newRow("username with @") << "bad@name"
                                     << "long enough pw"
                                     << "invalid_username";
    QTest::newRow("username with a slash") << "bad/name"
                                           << "long enough pw"
                                           << "invalid_username";
    QTest::newRow("empty username") << ""
                                    << "long enough pw"
                                    << "invalid_username";
    // Every character is a legal "u", which leaves the length as the reason for the refusal.
    QTest::newRow("username too long") << QString(65, QLatin1Char('u')) << "long enough pw"
                                       << "invalid_username";
}

void TestInviteRegisterServer::refusals()
{
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(QString, code);
    // Each row needs a fresh token, because its last step uses the token up.
    const QString token = mintToken();
    QVERIFY(!token.isEmpty());
    QCOMPARE(registerAccount(username, password, token), QStringLiteral("refused:") + code);
    // Name and password are acceptable here, so the unknown token is the one thing left to refuse.
    QCOMPARE(
        registerAccount(QStringLiteral("nobody"), QStringLiteral("long enough pw"), QStringLiteral("NoSuchToken1")),
        QStringLiteral("refused:invalid_token"));

    // A refusal leaves the token for the next try.
    const QString name = QStringLiteral("after") + QString::number(++accounts_);
    // Succeeds only if the refusal at the start of this row did not consume the token.
    QCOMPARE(registerAccount(name, QStringLiteral("long enough pw"), token),
             QStringLiteral("jid:") + name + QStringLiteral("@localhost"));
}

QTEST_GUILESS_MAIN(TestInviteRegisterServer)
#include "test_invite_register_server.moc"
