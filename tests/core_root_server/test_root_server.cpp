// The root state on the real account graph against a throwaway Prosody: a first sign-in runs
// the encryption bootstrap to a new recovery phrase and reaches the signed-in window, a wrong
// password ends at the sign-in screen with its message, signing out then in as someone else on
// the same profile builds a fresh account, and an invite token minted on the server registers a
// new account that signs straight in, once.

#include "service_device.h"
#include "support/memory_root_host.h"
#include "support/server_available.h"

#include "varnel/core/account/account_graph.h"
#include "varnel/core/invite/invite_link_bus.h"
#include "varnel/core/invite/invite_registration.h"
#include "varnel/core/start/root_state.h"

#include <QSignalSpy>
#include <QTest>

using namespace varnel;
using namespace varnel::test;

namespace {

constexpr std::chrono::milliseconds kWait{20000};

// The host registers with the test server's invite endpoint, as the program's does with the
// service's.
class InvitingRootHost : public MemoryRootHost {
public:
    InviteRegistrationOptions invites;

    QCoro::Task<QString> registerWithInvite(QString userName, QString password, QString token) override
    {
        QCoro::Task<QString> registering = varnel::registerWithInvite(userName, password, token, invites);
        co_return co_await registering;
    }
    std::optional<QString> inviteTokenFromText(const QString &text, bool allowBare) const override
    {
        return varnel::inviteTokenFromText(text, allowBare);
    }
};

struct Installation {
    QTemporaryDir dir;
    MemoryKeystore keystore;
    InvitingRootHost host;
    std::unique_ptr<RootState> root;

    // A named profile starts at the sign-in screen at once; the default one reads its
    // credentials first.
    explicit Installation(const TestServer &server, const QString &profile = QString())
    {
        host.invites.endpoint =
            QUrl(QStringLiteral("https://localhost:%1/varnel-invite/register").arg(server.httpsPort()));
        host.invites.testCaFile = server.caCertificatePath();
        AccountGraphOptions options;
        options.dataDirectory = dir.path();
        options.settings = testServiceSettings(server);
        options.keystore = &keystore;
        RootOptions rootOptions;
        rootOptions.dataDirectory = dir.path();
        rootOptions.serviceDomain = server.domain();
        rootOptions.instanceProfile = profile;
        root = std::make_unique<RootState>(host, accountFactory(options), rootOptions);
    }

    ~Installation()
    {
        await(root->teardownConnection());
        root.reset();
        settle();
    }
};

} // namespace

class TestRootServer : public QObject {
    Q_OBJECT

    TestServer server_;

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        logWhenAsked();
        QVERIFY2(server_.start(serviceServerOptions({"alice", "bob"})), qPrintable(server_.errorString()));
    }

    void firstSignInReachesTheWindowWithARecoveryPhrase()
    {
        Installation one(server_);
        QSignalSpy phrases(one.root.get(), &RootState::keyBackupRequired);
        one.root->onLogin(QStringLiteral("alice@localhost"), QStringLiteral("secret-alice"), server_.domain());
        QVERIFY(waitUntil([&] { return one.root->busy(); }, kWait));
        QVERIFY(!one.root->signedIn()); // a manual sign-in waits for the server
        QVERIFY(waitUntil([&] { return one.root->screen() == RootScreen::shell; }, kWait));
        QVERIFY(!one.root->busy());
        QVERIFY(!one.root->signInError());
        // Accepted credentials are kept for the next start.
        QVERIFY(waitUntil([&] { return one.host.stored.has_value(); }, kWait));
        QCOMPARE(one.host.stored->jid, QStringLiteral("alice@localhost"));
        // The account's first device makes its keys and shows the new recovery phrase once.
        QVERIFY(waitUntil([&] { return phrases.size() == 1; }, kWait));
        const QString phrase = phrases.first().first().toString();
        QVERIFY(!phrase.isEmpty());
        QCOMPARE(await(one.keystore.recoveryPhrase(QStringLiteral("alice@localhost"))), std::optional<QString>(phrase));
    }

    void wrongPasswordShowsItsMessage()
    {
        Installation one(server_);
        one.root->onLogin(QStringLiteral("bob@localhost"), QStringLiteral("not bob's"), server_.domain());
        QVERIFY(waitUntil([&] { return one.root->loginError().has_value(); }, kWait));
        QVERIFY(waitUntil([&] { return !one.root->tearingDown(); }, kWait));
        settle();
        QCOMPARE(one.root->screen(), RootScreen::signIn);
        QCOMPARE(one.root->signInError(), std::optional<QString>(QStringLiteral("Incorrect username or password.")));
        QVERIFY(!one.root->busy());
        QVERIFY(!one.host.stored);
    }

    void signOutThenAnotherAccountOnTheSameProfile()
    {
        Installation one(server_);
        one.root->onLogin(QStringLiteral("alice@localhost"), QStringLiteral("secret-alice"), server_.domain());
        QVERIFY(waitUntil([&] { return one.root->screen() == RootScreen::shell; }, kWait));
        await(one.root->onSignOut());
        QCOMPARE(one.root->screen(), RootScreen::signIn);
        QVERIFY(!one.host.stored);

        one.root->onLogin(QStringLiteral("bob@localhost"), QStringLiteral("secret-bob"), server_.domain());
        QVERIFY(waitUntil([&] { return one.root->screen() == RootScreen::shell; }, kWait));
        QCOMPARE(one.root->service()->ownBareJid(), QStringLiteral("bob@localhost"));
        QCOMPARE(one.host.stored->jid, QStringLiteral("bob@localhost"));
    }

    // The token comes the way a user gets it: a link minted on the server, opened by the
    // program. It registers once; the second registration with it is refused with its text and
    // leaves the sign-in screen usable.
    void inviteTokenRegistersOnce()
    {
        const std::optional<QString> link = server_.generateInvite();
        QVERIFY2(link, qPrintable(server_.errorString()));
        Installation one(server_);
        one.root->applyInviteLink(*link);
        QVERIFY(one.root->inviteToken());
        const QString token = *one.root->inviteToken();

        one.root->onRegister(QStringLiteral("carol"), QStringLiteral("long enough pw"), token);
        QVERIFY(waitUntil([&] { return one.root->screen() == RootScreen::shell; }, kWait));
        QVERIFY(!one.root->busy());
        QVERIFY(!one.root->signInError());
        QVERIFY(!one.root->inviteToken()); // the invite screen is done with
        QCOMPARE(one.root->service()->ownBareJid(), QStringLiteral("carol@") + server_.domain());
        QVERIFY(waitUntil([&] { return one.host.stored.has_value(); }, kWait));
        QCOMPARE(one.host.stored->jid, QStringLiteral("carol@") + server_.domain());
        await(one.root->onSignOut());

        Installation two(server_, QStringLiteral("second"));
        await(two.root->bootstrap());
        QCOMPARE(two.root->screen(), RootScreen::signIn);
        two.root->applyInviteLink(*link);
        QCOMPARE(two.root->inviteToken(), std::optional<QString>(token));
        two.root->onRegister(QStringLiteral("dave"), QStringLiteral("long enough pw"), token);
        QVERIFY(waitUntil([&] { return two.root->loginError().has_value(); }, kWait));
        QCOMPARE(two.root->signInError(),
                 std::optional<QString>(QStringLiteral("This invite has expired or was already used.")));
        QVERIFY(!two.root->busy());
        QCOMPARE(two.root->screen(), RootScreen::signIn);
        QVERIFY(!two.root->service());
    }
};

QTEST_GUILESS_MAIN(TestRootServer)
#include "test_root_server.moc"
