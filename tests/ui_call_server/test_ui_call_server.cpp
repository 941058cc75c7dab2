// A call between two signed-in windows as the program wires them, each with its own call
// controller, over a throwaway Prosody and real media on loopback: alice presses the header's
// call button in her chat with bob; bob's surface rings over his roster and he answers from it;
// both surfaces say the call is up with the same key, and each side's test tone moves the other
// side's level meter; alice ends; both calls lists hold the call with its direction, and bob's
// Call back from the detail rings alice again.

#include "calls_media/call_media_ends.h"
#include "signed_in_root.h"
#include "support/server_available.h"
#include "support/ui_test_font.h"
#include "test_turn_server.h"

#include "varnel/calls/call_cubit.h"
#include "varnel/calls/webrtc_call_media.h"
#include "varnel/core/l10n/language_controller.h"
#include "varnel/store/app_settings.h"
#include "varnel/store/ui_prefs_store.h"
#include "varnel/ui/app/account_calls.h"
#include "varnel/ui/app/call_views.h"
#include "varnel/ui/app/signed_in_shell.h"
#include "varnel/ui/call/call_controls.h"
#include "varnel/ui/call/call_surface.h"
#include "varnel/ui/call/kav_calls_list.h"
#include "varnel/ui/call/kav_calls_view.h"
#include "varnel/ui/controls/kav_composer_icon_button.h"
#include "varnel/ui/desktop/desktop_integration.h"
#include "varnel/ui/header/kav_chat_header.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/notifications/notification_overlay_host.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/shell/kav_rail.h"

#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;
using varnel::calls::CallCubit;
using varnel::calls::CallMediaController;
using varnel::calls::CallStatus;
using varnel::calls::WebrtcCallMedia;

namespace {

// Upper bound for each waitUntil in the test. A wait ends as soon as its condition holds, so a
// large value costs time only when something never happens.
constexpr std::chrono::milliseconds kWait{30000};

// One installation: its controller, the account with the program's call wiring (media on
// loopback with the test tone), and the signed-in window over it.
struct Installation {
    // cubit and published are declared ahead of account because the account's call wiring refers
    // to both. Members are destroyed in reverse order, so these two outlive it.
    CallCubit cubit;
    // The link between account and window: the call wiring gets its address in the constructor,
    // and open() hands the same address to the shell.
    AccountCallSession published;
    SignedInRoot account;
    AppSettings settings;
    std::unique_ptr<LanguageController> language;
    DesktopIntegration desktop{nullptr, nullptr};
    std::unique_ptr<QWidget> window;
    // Filled in by open(). The canRing callback and the accessors below read it at the moment they
    // are called, not when they are set up.
    SignedInShell made;

    // The factory wrapper is put in place before signIn, so that the account is built with calls.
    // Its lambdas capture this, so an Installation has to stay at one address for as long as its
    // account lives.
    Installation(const TestServer &server, const QString &user) : account(server)
    {
        account.wrapFactory = [this](AccountFactory base) {
            AccountCallsOptions options;
            options.published = &published;
            options.canRing = [this] { return bool(made.callSurface); };
            // Real WebRTC media, not a fake. The loopback settings keep its traffic on this
            // machine, and the two callbacks are moved in because each media object owns its own
            // pair.
            options.makeMedia = [](CallMediaController::CandidateCallback onCandidate,
                                   CallMediaController::StateCallback onState) {
                return std::unique_ptr<CallMediaController>(std::make_unique<WebrtcCallMedia>(
                    std::move(onCandidate), std::move(onState), varnel::test::calls::loopbackSettings()));
            };
            return withCallSession(std::move(base), cubit, std::move(options));
        };
        // user has to be one of the names that initTestCase gives the server, here alice or bob.
        account.signIn(user + QStringLiteral("@") + server.domain(), QStringLiteral("secret-") + user);
    }
    // Covers the early return of a failed QVERIFY. After a passing run close() has already been
    // called, so it runs a second time here.
    ~Installation() { close(); }

    // Called only once the account is ready, since the shell is given account.root and the
    // published call session.
    void open()
    {
        // The locale is pinned to English because the test compares visible text such as
        // "Calling…", which must not depend on the host's language.
        language = std::make_unique<LanguageController>(settings, [] { return QLocale(QLocale::English); });
        window = std::make_unique<QWidget>();
        SignedInShellContext context;
        context.root = account.root.get();
        context.dataDirectory = account.dir.path();
        context.language = language.get();
        context.settings = &settings;
        context.desktop = &desktop;
        context.calls = &cubit;
        context.callSession = &published;
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        made = makeSignedInShell(context, window.get());
        layout->addWidget(made.frame);
        new KavOverlay(window.get());
        window->resize(1280, 800);
        window->show();
    }
    // The window goes first: its widgets were given pointers to the account's root, so the account
    // may be torn down only after they are gone.
    void close()
    {
        window.reset();
        account.tearDown();
    }

    // None until the window's first call.
    CallSurface *surface() const { return made.callSurface ? made.callSurface->surface() : nullptr; }
    // Existence and visibility are separate questions: once a call is over the surface is hidden
    // but still exists.
    bool showsCall() const { return surface() && surface()->isVisible(); }
    // Dereferences surface() unchecked, so it is valid only after this window's first call has
    // begun.
    KavCallCard *card() const { return surface()->card(); }
    KavCallsView *callsView() const { return static_cast<KavCallsView *>(made.shell->callsView()); }
    // Asks for agreement of model and screen: the cubit is active, the surface is showing, and its
    // status line has become a running timer.
    bool connected() const
    {
        // Matches minutes and two-digit seconds, such as "0:07" or "12:34". "Calling…" and
        // "Incoming call" do not match, and neither would "1:02:03".
        static const QRegularExpression timer(QStringLiteral("^\\d+:\\d\\d$"));
        return cubit.state().status == CallStatus::active && showsCall() &&
               timer.match(card()->statusText()).hasMatch();
    }
};

} // namespace

class TestUiCallServer : public QObject {
    Q_OBJECT

    TestServer server_;

private slots:
    // Qt Test runs this before the test function, and a skip or failure here keeps that function
    // from running.
    void initTestCase()
    {
        if (!insideLoopbackNetns())
            QSKIP(qPrintable(QStringLiteral("needs a network namespace with only loopback up: ") +
                             loopbackNetnsUnavailableReason()));
        VARNEL_SKIP_WITHOUT_PROSODY();
        loadTestFont();
        logWhenAsked();
        // Connections go straight to the local server even if the machine has a proxy configured.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QVERIFY2(server_.start(serviceServerOptions({"alice", "bob"})), qPrintable(server_.errorString()));
    }

    void twoWindowsCallEachOther()
    {
        Installation alice(server_, QStringLiteral("alice"));
        Installation bob(server_, QStringLiteral("bob"));
        // Both accounts must be ready before either window opens, because open() builds the shell
        // on the account's root.
        QVERIFY(waitUntil([&] { return alice.account.ready() && bob.account.ready(); }, kWait));
        QVERIFY(alice.published.session() && bob.published.session());
        alice.open();
        bob.open();
        const QString aliceJid = QStringLiteral("alice@") + server_.domain();
        const QString bobJid = QStringLiteral("bob@") + server_.domain();
        // Neither window holds a call surface before its first call.
        QVERIFY(alice.made.callSurface && bob.made.callSurface);
        // Checked both through the shell's accessor and by searching the widget tree, so a surface
        // created but not yet reported would also be caught.
        QVERIFY(!alice.surface() && !bob.surface());
        QVERIFY(!alice.window->findChild<CallSurface *>() && !bob.window->findChild<CallSurface *>());

        // Alice opens her chat with bob and presses the header's call button.
        alice.made.shell->openPaletteChat(bobJid, true);
        KavChatHeader *header = nullptr;
        // The header is looked up afresh on each poll, since it may appear only some time after
        // the chat is opened. The wait goes on until its call button is shown too.
        QVERIFY(waitUntil(
            [&] {
                header = alice.made.shell->findChild<KavChatHeader *>();
                return header && header->callButton()->isVisibleTo(alice.window.get());
            },
            kWait));
        // mouseClick delivers the events before it returns, so the checks that follow need no
        // wait: the call must start and the surface appear within the click itself.
        QTest::mouseClick(header->callButton(), Qt::LeftButton);
        QVERIFY(alice.cubit.state().active);
        QCOMPARE(alice.cubit.state().peer.jid(), bobJid);
        QVERIFY(alice.showsCall());
        QCOMPARE(alice.card()->statusText(), QStringLiteral("Calling…"));
        // Kept for comparison during the second call, which must reuse this same surface.
        CallSurface *aliceSurface = alice.surface();

        // Bob's surface rings over his roster.
        QVERIFY2(waitUntil([&] { return bob.cubit.state().isIncomingRinging() && bob.showsCall(); }, kWait),
                 "bob's window did not ring");
        // Ringing must not move bob to another view: he stays on messages with the roster visible.
        QCOMPARE(bob.made.shell->view(), KavShellView::messages);
        QVERIFY(bob.made.shell->rosterPanel()->isVisible());
        QCOMPARE(bob.card()->statusText(), QStringLiteral("Incoming call"));
        QCOMPARE(bob.card()->nameText(), QStringLiteral("alice"));
        QVERIFY(bob.card()->answerRow()->isVisible());
        QTest::mouseClick(bob.card()->answerRow()->answerButton(), Qt::LeftButton);

        // Both say connected, with the same key, and each hears the other's tone.
        QVERIFY2(waitUntil([&] { return alice.connected() && bob.connected(); }, kWait), "the call did not connect");
        // The size check matters as much as the comparison, since two empty keys would also be
        // equal.
        QVERIFY(waitUntil(
            [&] {
                return alice.card()->keyChips()->key().size() == 4 &&
                       alice.card()->keyChips()->key() == bob.card()->keyChips()->key() &&
                       alice.card()->keyChips()->isVisible() && bob.card()->keyChips()->isVisible();
            },
            kWait));
        // Each meter shows the far side's sound, so both passing 0.5 proves that audio flows in
        // both directions.
        QVERIFY2(
            waitUntil([&] { return alice.card()->orb()->level() > 0.5 && bob.card()->orb()->level() > 0.5; }, kWait),
            "the far side's tone did not reach the level meters");

        // Alice ends; both calls lists hold one completed call in its direction.
        QTest::mouseClick(alice.card()->controlRow()->endButton(), Qt::LeftButton);
        // Alice's own state ends within the click, while bob learns of it through the server,
        // hence the wait on his side only.
        QVERIFY(alice.cubit.state().isEnded());
        QVERIFY2(waitUntil([&] { return bob.cubit.state().isEnded(); }, kWait), "bob's call did not end");
        QVERIFY(waitUntil([&] { return !alice.showsCall() && !bob.showsCall(); }, kWait));
        // Read while the surface is hidden; the meter must fall back to zero and not keep its last
        // level.
        QCOMPARE(alice.card()->orb()->level(), 0.0);
        for (Installation *side : {&alice, &bob}) {
            QTest::mouseClick(side->made.shell->rail()->button(KavShellView::calls), Qt::LeftButton);
            QCOMPARE(side->made.shell->view(), KavShellView::calls);
            KavCallsList *list = side->callsView()->callsList();
            QVERIFY(list->isVisible());
            // Exactly one entry: the call must be neither missing nor recorded twice.
            QCOMPARE(list->entries().size(), 1);
            QCOMPARE(int(list->entries().first().outcome), int(varnel::calls::CallOutcome::completed));
        }
        // The same call seen from both ends: outgoing to bob in alice's list, incoming from alice
        // in bob's.
        QCOMPARE(alice.callsView()->callsList()->entries().first().peer.jid(), bobJid);
        QCOMPARE(int(alice.callsView()->callsList()->entries().first().direction),
                 int(varnel::calls::CallDirection::outgoing));
        QCOMPARE(bob.callsView()->callsList()->entries().first().peer.jid(), aliceJid);
        QCOMPARE(int(bob.callsView()->callsList()->entries().first().direction),
                 int(varnel::calls::CallDirection::incoming));

        // Bob's Call back from the detail rings alice again.
        KavCallsList *bobList = bob.callsView()->callsList();
        // The click goes to the canvas at the centre of row 0, the only entry, and brings up that
        // call's detail.
        QTest::mouseClick(bobList->canvas(), Qt::LeftButton, Qt::NoModifier, bobList->rowRect(0).center());
        KavCallDetail *detail = bob.callsView()->callDetail();
        QVERIFY(detail->isVisible());
        // Only the first eight characters are compared, the length of "Incoming", so the rest of
        // the line is free to vary.
        QCOMPARE(detail->statusLine().left(8), QStringLiteral("Incoming"));
        QTest::mouseClick(detail->callBackButton(), Qt::LeftButton);
        QVERIFY2(waitUntil([&] { return alice.cubit.state().isIncomingRinging() && alice.showsCall(); }, kWait),
                 "Call back did not ring alice");
        QCOMPARE(alice.cubit.state().peer.jid(), bobJid);
        // The roles are now reversed, yet alice's window shows the surface it made for the first
        // call.
        QCOMPARE(alice.surface(), aliceSurface);
        // Bob hangs up while alice is still ringing, which must end the call on her side as well.
        QTest::mouseClick(bob.card()->controlRow()->endButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return alice.cubit.state().isEnded(); }, kWait));
        // Closed explicitly while the server is still running, since server_ belongs to the test
        // object and outlives both installations.
        bob.close();
        alice.close();
    }
};

// Supplies main() with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestUiCallServer)
#include "test_ui_call_server.moc"
