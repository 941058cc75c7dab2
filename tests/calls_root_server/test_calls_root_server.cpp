// The calls of a signed-in account as the program wires them: the root's account gets a call
// session on the process's call controller, so a call to it rings; signing out while it rings
// ends the call for both parties (the caller is told before the stream goes), and the same
// controller rings again for the next sign-in instead of answering "busy".

#include "calls_session_server/call_party.h"
#include "support/memory_root_host.h"
#include "test_turn_server.h"

#include "varnel/core/account_graph.h"
#include "varnel/core/root_state.h"
#include "varnel/ui/app/account_calls.h"
#include "varnel/ui/shell/options_host.h"

#include <QTest>

using namespace varnel;
using namespace varnel::test;
using varnel::calls::CallCubit;
using varnel::calls::CallPeer;
using varnel::test::calls::Party;

namespace {

constexpr std::chrono::milliseconds kWait{30000};

QString lastOutcome(const CallCubit &cubit)
{
    return cubit.log().isEmpty() ? QStringLiteral("none") : toString(cubit.log().first().outcome);
}

// One installation of the program's root with the program's call wiring; its controller runs on
// a manual clock and outlives the accounts, as the program's does.
struct Installation {
    QTemporaryDir dir;
    MemoryKeystore keystore;
    MemoryRootHost host;
    ManualClock clock;
    CallCubit cubit{clock};
    std::unique_ptr<RootState> root;

    explicit Installation(const TestServer &server)
    {
        AccountGraphOptions options;
        options.dataDirectory = dir.path();
        options.settings = testServiceSettings(server);
        options.keystore = &keystore;
        RootOptions rootOptions;
        rootOptions.dataDirectory = dir.path();
        rootOptions.serviceDomain = server.domain();
        rootOptions.instanceProfile = QStringLiteral("calls");
        root = std::make_unique<RootState>(host, ui::withCallSession(accountFactory(options), cubit), rootOptions);
    }
    ~Installation()
    {
        await(root->teardownConnection());
        root.reset();
        settle();
    }

    void signIn(const QString &jid, const QString &password, const QString &domain)
    {
        root->onLogin(jid, password, domain);
    }
    bool online() const
    {
        return root->screen() == RootScreen::shell && root->service() && bootstrapEnded(*root->service());
    }
};

} // namespace

class TestCallsRootServer : public QObject {
    Q_OBJECT

    TestServer server_;

private slots:
    void initTestCase()
    {
        if (!insideLoopbackNetns())
            QSKIP(qPrintable(QStringLiteral("needs a network namespace with only loopback up: ") +
                             loopbackNetnsUnavailableReason()));
        if (!TestServer::isAvailable())
            QSKIP("Prosody is not installed");
        logWhenAsked();
        QVERIFY2(server_.start(serviceServerOptions(
                     {"alice", "bob", "carol", "dave", "erin", "frank", "gina", "hank", "ivan", "judy"})),
                 qPrintable(server_.errorString()));
    }

    void signingOutEndsTheRingingCall()
    {
        Installation alice(server_);
        Party bob(server_, QStringLiteral("bob"));
        const QString aliceJid = QStringLiteral("alice@") + server_.domain();
        alice.signIn(aliceJid, QStringLiteral("secret-alice"), server_.domain());
        QVERIFY(waitUntil([&] { return alice.online() && bob.ready(); }, kWait));

        await(bob.session->call(CallPeer::of(aliceJid, QStringLiteral("Alice"))));
        QVERIFY2(waitUntil([&] { return alice.cubit.state().isIncomingRinging(); }, kWait),
                 "the signed-in account has no call session");
        QCOMPARE(alice.cubit.state().peer.jid(), bob.bare());

        await(alice.root->onSignOut());
        QVERIFY(alice.cubit.state().isEnded());
        QCOMPARE(lastOutcome(alice.cubit), toString(varnel::calls::CallOutcome::missed));
        QVERIFY2(waitUntil([&] { return bob.state().isEnded(); }, kWait), "the caller was not told");
        QCOMPARE(lastOutcome(bob.cubit), toString(varnel::calls::CallOutcome::canceled));

        // The next sign-in's session rings on the same controller.
        alice.signIn(aliceJid, QStringLiteral("secret-alice"), server_.domain());
        QVERIFY(waitUntil([&] { return alice.online(); }, kWait));
        await(bob.session->call(CallPeer::of(aliceJid, QStringLiteral("Alice"))));
        QVERIFY2(waitUntil([&] { return alice.cubit.state().isIncomingRinging(); }, kWait),
                 "the second sign-in's session did not ring");
        QVERIFY(!bob.state().isEnded());
        QVERIFY(!bob.link->kinds().contains(varnel::calls::CallSignalKind::reject));
        bob.session->end();
        QVERIFY(waitUntil([&] { return alice.cubit.state().isEnded(); }, kWait));
    }

    // "Who can call me" as the options window commits it: a proposal from a sender it leaves out is
    // declined before anything rings on the callee, and both logs keep the declined call; one it
    // lets in rings as before. "Contacts" are the callee's one-to-one conversations.
    void whoCanCallMe_data()
    {
        // Each row its own pair: an account's first device makes its keys, a second would link.
        QTest::addColumn<QString>("callee");
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("callerInRoster");
        QTest::addColumn<bool>("rings");
        QTest::newRow("nobody") << "carol"
                                << "dave"
                                << "nobody" << true << false;
        QTest::newRow("contacts, caller unknown") << "erin"
                                                  << "frank"
                                                  << "contacts" << false << false;
        QTest::newRow("contacts, caller in the roster") << "gina"
                                                        << "hank"
                                                        << "contacts" << true << true;
        QTest::newRow("everyone") << "ivan"
                                  << "judy"
                                  << "everyone" << false << true;
    }
    void whoCanCallMe()
    {
        QFETCH(QString, callee);
        QFETCH(QString, caller);
        QFETCH(QString, who);
        QFETCH(bool, callerInRoster);
        QFETCH(bool, rings);
        Installation alice(server_);
        Party bob(server_, caller);
        const QString aliceJid = callee + QLatin1Char('@') + server_.domain();
        alice.signIn(aliceJid, QStringLiteral("secret-") + callee, server_.domain());
        QVERIFY(waitUntil([&] { return alice.online() && bob.ready(); }, kWait));
        if (callerInRoster) {
            alice.root->bloc()->dispatch(ChatEvent(CreateChat{bob.bare()}));
            QVERIFY(waitUntil(
                [&] {
                    const SessionList &sessions = alice.root->bloc()->state().sessions;
                    return sessions && std::any_of(sessions->begin(), sessions->end(),
                                                   [&](const ChatSession &s) { return s.remoteJid == bob.bare(); });
                },
                kWait));
        }

        // The window's Calls tab: the choice, then OK.
        ui::ShellOptionsHost options(QStringLiteral("en"), {});
        options.open(false);
        options.edit(options.shown().copyWith({.callsWho = who}));
        QCOMPARE(varnel::calls::CallAccess::value(), QStringLiteral("everyone"));
        options.save();
        QCOMPARE(varnel::calls::CallAccess::value(), who);

        bool rang = false;
        QObject::connect(&alice.cubit, &CallCubit::stateChanged, &alice.cubit,
                         [&](const varnel::calls::CallState &state) { rang = rang || state.isIncomingRinging(); });
        await(bob.session->call(CallPeer::of(aliceJid, QStringLiteral("Alice"))));
        if (rings) {
            QVERIFY2(waitUntil([&] { return alice.cubit.state().isIncomingRinging(); }, kWait), "it did not ring");
            bob.session->end();
            QVERIFY(waitUntil([&] { return alice.cubit.state().isEnded(); }, kWait));
        } else {
            QVERIFY2(waitUntil([&] { return bob.state().isEnded(); }, kWait), "the caller was not turned away");
            QCOMPARE(lastOutcome(bob.cubit), toString(varnel::calls::CallOutcome::declined));
            QVERIFY(waitUntil([&] { return !alice.cubit.log().isEmpty(); }, kWait));
            QVERIFY2(!rang, "it rang");
            QCOMPARE(lastOutcome(alice.cubit), toString(varnel::calls::CallOutcome::declined));
            QCOMPARE(alice.cubit.log().first().peer.jid(), bob.bare());
            QVERIFY(alice.cubit.log().first().direction == varnel::calls::CallDirection::incoming);
        }
        varnel::calls::CallAccess::setValue(QStringLiteral("everyone"));
    }
};

QTEST_GUILESS_MAIN(TestCallsRootServer)
#include "test_calls_root_server.moc"
