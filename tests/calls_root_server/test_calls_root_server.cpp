// The calls of a signed-in account as the program wires them: the root's account gets a call
// session on the process's call controller, so a call to it rings; signing out while it rings
// ends the call for both parties (the caller is told before the stream goes), and the same
// controller rings again for the next sign-in instead of answering "busy". As the program wires
// it, nothing of the calls is open until the account's first call signal, which still rings.

#include "calls_session/call_session_fakes.h"
#include "calls_session_server/call_party.h"
#include "support/memory_root_host.h"
#include "support/server_available.h"
#include "test_turn_server.h"

#include "varnel/core/account/account_graph.h"
#include "varnel/core/start/root_state.h"
#include "varnel/ui/app/account_calls.h"
#include "varnel/ui/shell/options_host.h"

#include "sorvo/log/log.h"

#include <QMutex>
#include <QTest>

#include <algorithm>
#include <vector>

using namespace varnel;
using namespace varnel::test;
using varnel::calls::CallCubit;
using varnel::calls::CallPeer;
using varnel::test::calls::Party;
using varnel::test::calls::WatchedLink;

namespace {

constexpr std::chrono::milliseconds kWait{30000};

QString lastOutcome(const CallCubit &cubit)
{
    return cubit.log().isEmpty() ? QStringLiteral("none") : toString(cubit.log().first().outcome);
}

// One installation of the program's root with the program's call wiring; its controller runs on
// a manual clock and outlives the accounts, as the program's does.
struct Installation {
    // The session made with the account, or with its first call signal (as the program does),
    // from the calls library of that file name.
    enum class Wiring { withTheAccount, onFirstSignal };

    QTemporaryDir dir;
    // The profile's settings, which each account's call session follows.
    AppSettings settings{dir.path()};
    MemoryKeystore keystore;
    MemoryRootHost host;
    ManualClock clock;
    CallCubit cubit{clock};
    ui::ProgramCalls calls{cubit, nullptr};
    std::unique_ptr<RootState> root;

    explicit Installation(const TestServer &server, Wiring wiring = Wiring::withTheAccount,
                          const QString &library = ui::ProgramCalls::kLibraryFileName)
    {
        AccountGraphOptions options;
        options.dataDirectory = dir.path();
        options.settings = testServiceSettings(server);
        options.keystore = &keystore;
        RootOptions rootOptions;
        rootOptions.dataDirectory = dir.path();
        rootOptions.serviceDomain = server.domain();
        rootOptions.instanceProfile = QStringLiteral("calls");
        calls.setLibraryFileName(library);
        ui::AccountCallsOptions callOptions;
        callOptions.settings = &settings;
        AccountFactory factory = wiring == Wiring::onFirstSignal
                                     ? ui::withCallsOnDemand(accountFactory(options), calls, callOptions)
                                     : ui::withCallSession(accountFactory(options), cubit, callOptions);
        root = std::make_unique<RootState>(host, std::move(factory), rootOptions);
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
        VARNEL_SKIP_WITHOUT_PROSODY();
        logWhenAsked();
        QVERIFY2(server_.start(serviceServerOptions({"alice", "bob",  "carol", "dave", "erin", "frank", "gina",
                                                     "hank",  "ivan", "judy",  "kate", "liam", "mona",  "nick",
                                                     "olga",  "pete", "quin",  "rita", "sam",  "tara",  "uma"})),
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
        ui::ShellOptionsHost options(ui::KavSettingsValues(), alice.settings);
        options.open(false);
        options.edit(options.shown().copyWith({.callsWho = who}));
        QCOMPARE(alice.settings.callsWho(), QStringLiteral("everyone"));
        options.save();
        QCOMPARE(alice.settings.callsWho(), who);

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
    }

    // The program's wiring: nothing of the calls is open until the account's first call signal,
    // which opens them and rings as before, once; a proposal right behind it meets the session
    // (busy). Without the calls library the signal is dropped with a warning line, nothing rings
    // and nothing breaks.
    void firstCallSignalOpensTheCalls_data()
    {
        QTest::addColumn<QString>("callee");
        QTest::addColumn<QStringList>("callers");
        QTest::addColumn<bool>("libraryThere");
        QTest::newRow("the first signal a proposal") << "kate" << QStringList{"liam"} << true;
        QTest::newRow("a second proposal right behind") << "mona" << QStringList{"nick", "olga"} << true;
        QTest::newRow("the library missing") << "pete" << QStringList{"quin"} << false;
    }
    void firstCallSignalOpensTheCalls()
    {
        QFETCH(QString, callee);
        QFETCH(QStringList, callers);
        QFETCH(bool, libraryThere);
        Installation alice(server_, Installation::Wiring::onFirstSignal,
                           libraryThere ? ui::ProgramCalls::kLibraryFileName
                                        : QStringLiteral("libvarnel_ui_account_calls_absent.so"));
        std::vector<std::unique_ptr<Party>> parties;
        for (const QString &caller : callers)
            parties.push_back(std::make_unique<Party>(server_, caller));
        const QString aliceJid = callee + QLatin1Char('@') + server_.domain();
        alice.signIn(aliceJid, QStringLiteral("secret-") + callee, server_.domain());
        QVERIFY(waitUntil(
            [&] {
                return alice.online() &&
                       std::all_of(parties.begin(), parties.end(), [](const auto &party) { return party->ready(); });
            },
            kWait));
        QVERIFY2(!alice.calls.isOpen(), "the calls opened before any call");

        // The network thread logs too.
        QMutex warningsLock;
        QStringList warnings;
        auto warned = [&](const QString &what) {
            const QMutexLocker locker(&warningsLock);
            return !warnings.filter(what).isEmpty();
        };
        const sorvo::Log::Hook previousHook = sorvo::Log::appHook();
        sorvo::Log::setAppHook([&](const QString &text) {
            const QMutexLocker locker(&warningsLock);
            if (text.startsWith(QLatin1String("warning")))
                warnings.append(text);
        });
        int rings = 0;
        bool ringing = false;
        QObject::connect(&alice.cubit, &CallCubit::stateChanged, &alice.cubit,
                         [&](const varnel::calls::CallState &state) {
                             rings += state.isIncomingRinging() && !ringing ? 1 : 0;
                             ringing = state.isIncomingRinging();
                         });
        // Every proposal leaves before the first is answered.
        std::vector<QCoro::Task<>> calling;
        for (const auto &party : parties)
            calling.push_back(party->session->call(CallPeer::of(aliceJid, QStringLiteral("Alice"))));
        for (QCoro::Task<> &call : calling)
            await(call);

        auto heardBusy = [](const Party &party) {
            return std::any_of(party.link->heard.begin(), party.link->heard.end(), [](const WatchedLink::Heard &h) {
                return h.signal.kind == varnel::calls::CallSignalKind::reject && h.signal.reason == u"busy";
            });
        };
        if (!libraryThere) {
            const bool told = waitUntil(
                [&] {
                    return warned(QStringLiteral("[call] calls not available")) &&
                           warned(QStringLiteral("[call] a call signal was dropped"));
                },
                kWait);
            sorvo::Log::setAppHook(previousHook);
            QVERIFY2(told, qPrintable(warnings.join(QLatin1Char('\n'))));
            QVERIFY(!alice.calls.isOpen());
            QVERIFY(!alice.cubit.state().active);
            QCOMPARE(rings, 0);
            QVERIFY(!parties.front()->state().isEnded());
            parties.front()->session->end();
            return;
        }
        sorvo::Log::setAppHook(previousHook);
        QVERIFY2(waitUntil([&] { return alice.cubit.state().isIncomingRinging(); }, kWait), "it did not ring");
        QVERIFY(alice.calls.isOpen());
        Party *rung = nullptr;
        for (const auto &party : parties) {
            if (party->bare() == alice.cubit.state().peer.jid())
                rung = party.get();
        }
        QVERIFY(rung);
        for (const auto &party : parties) {
            if (party.get() != rung)
                QVERIFY2(waitUntil([&] { return heardBusy(*party); }, kWait), "the second caller was not told busy");
        }
        // The signal that opened the calls was handled once: the ringing caller is still calling.
        QCOMPARE(rings, 1);
        QVERIFY(!heardBusy(*rung));
        QVERIFY(!rung->state().isEnded());
        QVERIFY(alice.cubit.state().isIncomingRinging());
        rung->session->end();
        QVERIFY(waitUntil([&] { return alice.cubit.state().isEnded(); }, kWait));
    }

    // The same with the signals handed in as the account's service hands them on, so which comes
    // first is fixed: a proposal that opens the calls rings; a second proposal arriving while they
    // open reaches the new session once (its caller hears busy once); without the library it is
    // dropped with a warning line.
    void signalWhileTheCallsOpen_data()
    {
        QTest::addColumn<QString>("callee");
        QTest::addColumn<bool>("secondWhileOpening");
        QTest::addColumn<bool>("libraryThere");
        QTest::newRow("a proposal first") << "rita" << false << true;
        QTest::newRow("a second proposal while opening") << "tara" << true << true;
        QTest::newRow("the library missing") << "uma" << false << false;
    }
    void signalWhileTheCallsOpen()
    {
        QFETCH(QString, callee);
        QFETCH(bool, secondWhileOpening);
        QFETCH(bool, libraryThere);
        using varnel::calls::CallSignalKind;
        using varnel::test::calls::Arrival;
        using varnel::test::calls::incoming;
        using varnel::test::calls::signalOf;
        Installation alice(server_, Installation::Wiring::onFirstSignal,
                           libraryThere ? ui::ProgramCalls::kLibraryFileName
                                        : QStringLiteral("libvarnel_ui_account_calls_absent.so"));
        Party sam(server_, QStringLiteral("sam"));
        const QString aliceJid = callee + QLatin1Char('@') + server_.domain();
        alice.signIn(aliceJid, QStringLiteral("secret-") + callee, server_.domain());
        QVERIFY(waitUntil([&] { return alice.online() && sam.ready(); }, kWait));
        QPointer<XmppService> service = alice.root->service();
        QVERIFY(service && !alice.calls.isOpen());

        QStringList warnings;
        const sorvo::Log::Hook previousHook = sorvo::Log::appHook();
        QMutex warningsLock;
        sorvo::Log::setAppHook([&](const QString &text) {
            const QMutexLocker locker(&warningsLock);
            if (text.startsWith(QLatin1String("warning")))
                warnings.append(text);
        });
        const QString caller = QStringLiteral("caller@") + server_.domain();
        if (secondWhileOpening) {
            QObject::connect(&alice.calls, &ui::ProgramCalls::opened, service, [&] {
                Arrival second;
                second.from = sam.bare();
                second.to = aliceJid;
                emit service->callSignals(
                    incoming(signalOf(CallSignalKind::propose, QStringLiteral("second")), second));
            });
        }
        Arrival first;
        first.from = caller;
        first.to = aliceJid;
        emit service->callSignals(incoming(signalOf(CallSignalKind::propose, QStringLiteral("first")), first));
        {
            const QMutexLocker locker(&warningsLock);
            sorvo::Log::setAppHook(previousHook);
        }

        if (!libraryThere) {
            QVERIFY(!warnings.filter(QStringLiteral("[call] calls not available")).isEmpty());
            QVERIFY2(!warnings.filter(QStringLiteral("[call] a call signal was dropped")).isEmpty(),
                     qPrintable(warnings.join(QLatin1Char('\n'))));
            QVERIFY(!alice.calls.isOpen());
            QVERIFY(!alice.cubit.state().active);
            return;
        }
        QVERIFY(alice.calls.isOpen());
        QVERIFY(alice.cubit.state().isIncomingRinging());
        QCOMPARE(alice.cubit.state().peer.jid(), caller);
        if (secondWhileOpening) {
            // A mark sent behind whatever the session answered: once it is in, so is everything
            // before it on the same stream.
            service->sendSignal(varnel::calls::CallSignaling::encode(
                signalOf(CallSignalKind::ringing, QStringLiteral("mark")), aliceJid, sam.bare()));
            auto heard = [&](CallSignalKind kind, const QString &reason) {
                return std::count_if(sam.link->heard.begin(), sam.link->heard.end(), [&](const WatchedLink::Heard &h) {
                    return h.signal.kind == kind && h.signal.reason.value_or(QString()) == reason;
                });
            };
            QVERIFY2(waitUntil([&] { return heard(CallSignalKind::ringing, QString()) >= 1; }, kWait),
                     "the mark did not come");
            QCOMPARE(heard(CallSignalKind::reject, QStringLiteral("busy")), 1);
        }
        alice.cubit.end();
    }
};

QTEST_GUILESS_MAIN(TestCallsRootServer)
#include "test_calls_root_server.moc"
