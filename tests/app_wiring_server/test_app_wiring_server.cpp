// What the program wires around a signed-in account, against a throwaway Prosody with the
// product's modules (inside a network namespace with only loopback up, for the call's media):
// - a call to an account whose window has nothing to answer it with is turned away as busy at
//   once: the caller hears "busy" and ends, nothing rings here, and both call logs keep it, the
//   callee's in the caller's chat;
// - the version chip stands beside the roster's title and checks the configured feed, served on
//   loopback;
// - waking from sleep (the entry logind's signal calls) reconnects the account at once and tells
//   the foreground hook;
// - the application leaving the front delivers what waits in the outbox, and the chat model
//   hears whether the program is in front.

#include "calls_session_server/call_party.h"
#include "signed_in_root.h"
#include "support/loopback_http_server.h"
#include "support/server_available.h"
#include "test_turn_server.h"

#include "varnel/core/devices/system_wake.h"
#include "varnel/core/l10n/language_controller.h"
#include "varnel/core/start/app_updater.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/app_settings.h"
#include "varnel/store/chat_database.h"
#include "varnel/store/ui_prefs_store.h"
#include "varnel/ui/app/account_calls.h"
#include "varnel/ui/app/program_settings.h"
#include "varnel/ui/app/signed_in_shell.h"
#include "varnel/ui/app/system_wake_wiring.h"
#include "varnel/ui/desktop/desktop_integration.h"
#include "varnel/ui/notifications/notification_overlay_host.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/shell/kav_rail.h"
#include "varnel/ui/version/app_version.h"
#include "varnel/ui/version/version_badge.h"

#include <QGuiApplication>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;
using varnel::calls::CallCubit;
using varnel::calls::CallPeer;
using varnel::calls::CallSignalKind;
using varnel::test::calls::Party;
using varnel::test::calls::WatchedLink;

namespace {

constexpr std::chrono::milliseconds kWait{30000};

QString entryText(const varnel::calls::CallLogEntry &entry)
{
    return QStringLiteral("%1 %2 %3 %4")
        .arg(toString(entry.outcome), toString(entry.direction), entry.peer.jid())
        .arg(entry.durationSeconds);
}

// The program's signed-in content for the account, as the window holds it.
struct AccountWindow {
    AppSettings settings;
    LanguageController language;
    DesktopIntegration desktop{nullptr, nullptr};
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    SignedInShell made;

    AccountWindow(SignedInRoot &account, CallCubit *calls, AppUpdater *updater)
        : settings(account.dir.path()), language(settings, [] { return QLocale(QLocale::English); })
    {
        SignedInShellContext context;
        context.root = account.root.get();
        context.dataDirectory = account.dir.path();
        context.language = &language;
        context.settings = &settings;
        context.desktop = &desktop;
        context.calls = calls;
        context.updater = updater;
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        made = makeSignedInShell(context, window.get());
        layout->addWidget(made.frame);
        window->resize(1200, 800);
        window->show();
    }
};

std::optional<ChatMessage> callRecordIn(SignedInRoot &account, const QString &chat)
{
    ChatDatabase *database = account.root->database();
    if (!database)
        return std::nullopt;
    const QList<ChatMessage> messages = await(database->getMessages(chat, 20));
    for (const ChatMessage &message : messages) {
        if (message.callOutcome)
            return message;
    }
    return std::nullopt;
}

} // namespace

class TestAppWiringServer : public QObject {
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
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QVERIFY2(
            server_.start(serviceServerOptions({"alice", "bob", "carol", "dave", "erin", "frank", "gina", "hank"})),
            qPrintable(server_.errorString()));
    }

    void callNothingCanAnswerIsTurnedAwayAsBusy()
    {
        // The program's controller and call wiring, with no call view in the window.
        ManualClock clock;
        CallCubit cubit(clock);
        SignedInRoot alice(server_);
        alice.wrapFactory = [&cubit](AccountFactory base) {
            return withCallSession(std::move(base), cubit, [] { return false; });
        };
        const QString aliceJid = QStringLiteral("alice@") + server_.domain();
        alice.signIn(aliceJid, QStringLiteral("secret-alice"));
        Party bob(server_, QStringLiteral("bob"));
        QVERIFY(waitUntil([&] { return alice.ready() && bob.ready(); }, kWait));
        AccountWindow window(alice, &cubit, nullptr);

        // The rail's demo call rings on the program's controller; its end stays out of the chats.
        window.made.shell->setShowDemoChrome(true);
        KavRailButton *demo = window.made.shell->rail()->simulateCallButton();
        QVERIFY(demo->isVisibleTo(window.window.get()));
        QTest::mouseClick(demo, Qt::LeftButton);
        QVERIFY(cubit.state().isIncomingRinging());
        QCOMPARE(cubit.state().peer.jid(), QStringLiteral("demo"));
        cubit.decline();
        QCOMPARE(cubit.log().size(), 1);
        clock.advance(CallCubit::kIdleDelay);
        QVERIFY(!cubit.state().active);
        window.made.shell->setShowDemoChrome(false);

        QSignalSpy states(&cubit, &CallCubit::stateChanged);

        await(bob.session->call(CallPeer::of(aliceJid, QStringLiteral("Alice"))));
        QVERIFY2(waitUntil([&] { return bob.state().isEnded(); }, kWait), "the caller was not turned away");
        QVERIFY(!bob.link->kinds().contains(CallSignalKind::ringing));
        bool busy = false;
        for (const WatchedLink::Heard &heard : bob.link->heard)
            busy = busy || (heard.signal.kind == CallSignalKind::reject && heard.signal.reason == u"busy");
        QVERIFY2(busy, "the caller did not hear reject \"busy\"");
        QCOMPARE(bob.lastEntry(), QStringLiteral("declined outgoing %1 0").arg(aliceJid));

        // Nothing rang here; the log keeps the call, and the chat with the caller shows it.
        QCOMPARE(states.count(), 0);
        QCOMPARE(cubit.log().size(), 2);
        QCOMPARE(entryText(cubit.log().first()), QStringLiteral("busy incoming %1 0").arg(bob.bare()));
        std::optional<ChatMessage> record;
        QVERIFY2(waitUntil(
                     [&] {
                         record = callRecordIn(alice, bob.bare());
                         return record.has_value();
                     },
                     kWait),
                 "no call record in the caller's chat");
        QCOMPARE(record->callOutcome.value_or(QString()), QStringLiteral("busy"));
        QCOMPARE(record->callDirection.value_or(QString()), QStringLiteral("incoming"));
        QCOMPARE(record->localId, QStringLiteral("call_") + cubit.log().first().id);
        QCOMPARE(record->fromJid, bob.bare());
        QVERIFY(!record->isOutgoing);
        // The chat writes one call after the other: the demo call came first and wrote nothing.
        QCOMPARE(await(alice.root->database()->getMessages(QStringLiteral("demo"), 20)).size(), 0);
        alice.tearDown();
    }

    // The chip beside the roster's title asks the feed the program is configured with.
    void versionChipChecksTheConfiguredFeed_data()
    {
        QTest::addColumn<QByteArray>("newest");
        QTest::addColumn<bool>("update");
        QTest::newRow("a newer release") << QByteArray("999.0.0") << true;
        QTest::newRow("this release") << appVersionText(appPackageInfo()).toUtf8() << false;
    }

    void versionChipChecksTheConfiguredFeed()
    {
        QFETCH(QByteArray, newest);
        QFETCH(bool, update);
        LoopbackHttpServer feed{LoopbackHttpServer::Unknown::unanswered};
        feed.setPage(QStringLiteral("/appcast.xml"),
                     {200, "application/xml",
                      "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/"
                      "xml-namespaces/sparkle\"><channel><item><sparkle:version>" +
                          newest + "</sparkle:version></item></channel></rss>"});
        qputenv("VARNEL_UPDATE_FEED", feed.url(QStringLiteral("/appcast.xml")).toUtf8());
        AppcastUpdater updater(programUpdaterSettings());
        QSignalSpy available(&updater, &AppUpdater::updateAvailable);
        QSignalSpy upToDate(&updater, &AppUpdater::updateNotAvailable);
        QSignalSpy failed(&updater, &AppUpdater::updateError);

        SignedInRoot carol(server_, QStringLiteral("carol@") + server_.domain(), QStringLiteral("secret-carol"));
        QVERIFY(waitUntil([&] { return carol.ready(); }, kWait));
        AccountWindow window(carol, nullptr, &updater);
        VersionBadge *badge = window.made.versionBadge;
        QVERIFY(badge);
        QVERIFY(window.made.shell->rosterPanel()->isAncestorOf(badge));
        QVERIFY(badge->isVisibleTo(window.window.get()));
        QCOMPARE(badge->versionText(), appVersionText(appPackageInfo()));

        QTest::mouseClick(badge, Qt::LeftButton);
        QVERIFY(badge->isChecking());
        QVERIFY(waitUntil([&] { return available.count() + upToDate.count() + failed.count() > 0; }, kWait));
        QCOMPARE(failed.count(), 0);
        QCOMPARE(available.count(), update ? 1 : 0);
        QCOMPARE(upToDate.count(), update ? 0 : 1);
        QCOMPARE(feed.paths(), QStringList{QStringLiteral("/appcast.xml")});
        qunsetenv("VARNEL_UPDATE_FEED");
        carol.tearDown();
    }

    // Waking (as logind's signal reaches the program) reconnects at once: no backoff, no wait for
    // the old socket to be found dead.
    void wakingReconnectsTheAccount()
    {
        SignedInRoot dave(server_, QStringLiteral("dave@") + server_.domain(), QStringLiteral("secret-dave"));
        QVERIFY(waitUntil([&] { return dave.ready(); }, kWait));
        DesktopIntegration desktop(nullptr, nullptr);
        SystemWake wake(SystemWake::Sources{false, false});
        wireSystemWake(wake, *dave.root, desktop);
        XmppService *service = dave.root->service();
        int sessions = 0;
        connect(service, &XmppService::state, this, [&sessions](const XmppEvent &event) {
            if (event.type == XmppEventType::connected)
                ++sessions;
        });
        const int activeBefore = dave.host.appActiveNotes;

        wake.onPrepareForSleep(true);
        QCOMPARE(dave.host.appActiveNotes, activeBefore + 1);
        QVERIFY(service->isSessionReady());
        QCOMPARE(sessions, 0);

        wake.onPrepareForSleep(false);
        QCOMPARE(dave.host.appActiveNotes, activeBefore + 2);
        QVERIFY2(waitUntil([&] { return sessions == 1 && service->isSessionReady(); }, kWait),
                 "no new session after waking");
        QCOMPARE(dave.root->service(), service);
        dave.tearDown();
    }

    // A message kept in the outbox (stored, not yet delivered) leaves when the window stops being
    // the active one; coming back to the front is what the chat model counts as the foreground.
    void leavingTheFrontDeliversTheOutbox_data()
    {
        QTest::addColumn<Qt::ApplicationState>("state");
        QTest::addColumn<QString>("to"); // fresh accounts for each row: a first device of each
        QTest::addColumn<QString>("from");
        QTest::newRow("inactive") << Qt::ApplicationInactive << "erin"
                                  << "frank";
        QTest::newRow("suspended") << Qt::ApplicationSuspended << "gina"
                                   << "hank";
    }

    void leavingTheFrontDeliversTheOutbox()
    {
        QFETCH(Qt::ApplicationState, state);
        QFETCH(QString, to);
        QFETCH(QString, from);
        const QString carolJid = to + QLatin1Char('@') + server_.domain();
        const QString daveJid = from + QLatin1Char('@') + server_.domain();
        SignedInRoot carol(server_, carolJid, QStringLiteral("secret-") + to);
        SignedInRoot dave(server_, daveJid, QStringLiteral("secret-") + from);
        QVERIFY(waitUntil([&] { return carol.ready() && dave.ready(); }, kWait));
        wireApplicationState(*dave.root);
        const QString text = QStringLiteral("kept while the window was in front");
        const ChatMessage kept =
            await(dave.root->service()->sendMessage(carolJid, text, SendOptions{.deliver = false}));
        QCOMPARE(kept.deliveryStatus, DeliveryStatus::kSending);
        QVERIFY(dave.root->bloc()->foregroundSinceMs());

        emit qGuiApp->applicationStateChanged(state);
        QVERIFY(!dave.root->bloc()->foregroundSinceMs());
        QVERIFY2(waitUntil(
                     [&] {
                         const std::optional<ChatMessage> now =
                             await(dave.root->database()->getByLocalId(kept.localId));
                         return now && now->deliveryStatus == DeliveryStatus::kSent;
                     },
                     kWait),
                 "the outbox was not delivered");
        QVERIFY(waitUntil(
            [&] {
                for (const ChatMessage &message : await(carol.root->database()->getMessages(daveJid, 20)))
                    if (message.body == text)
                        return true;
                return false;
            },
            kWait));

        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QVERIFY(dave.root->bloc()->foregroundSinceMs());
        dave.tearDown();
        carol.tearDown();
    }
};

QTEST_MAIN(TestAppWiringServer)
#include "test_app_wiring_server.moc"
