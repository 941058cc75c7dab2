// Calls in the program itself (VarnelProgram in this process, offscreen, its own calls library and
// call views, against a throwaway Prosody in private folders): "Who can call me" and the calls
// tab's flags outlive a restart of the program over the same profile, so a caller the choice
// leaves out is still turned away; and a call that rings while the window is in the tray or
// minimised brings the window back with the call on top and Answer within reach, above the palette
// and a dialog that were open when it rang.

#include "calls_session_server/call_party.h"
#include "service_device.h"
#include "support/program_home.h"
#include "support/program_server.h"
#include "support/server_available.h"
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "test_turn_server.h"

#include "sorvo/async/detached.h"
#include "varnel/core/start/root_state.h"
#include "varnel/store/app_settings.h"
#include "varnel/ui/app/root_window.h"
#include "varnel/ui/app/varnel_program.h"
#include "varnel/ui/call/call_controls.h"
#include "varnel/ui/call/call_surface.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/recovery/recovery_phrase_dialogs.h"
#include "varnel/ui/settings/kav_settings_content.h"
#include "varnel/ui/settings/kav_settings_nav.h"
#include "varnel/ui/settings/kav_settings_pane.h"
#include "varnel/ui/settings/kav_settings_widgets.h"
#include "varnel/ui/settings/kav_sign_out_confirm_dialog.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/shell/kav_rail.h"
#include "varnel/ui/signin/login_screen.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;
using varnel::calls::CallPeer;
using varnel::test::calls::Party;

namespace {

constexpr std::chrono::milliseconds kWait{60000};

void pump()
{
    KavFrameScheduler::instance().pump();
}

// The sign-out question, left open on the window's overlay.
QCoro::Task<> askSignOut(QPointer<KavOverlay> overlay)
{
    QCoro::Task<bool> asking = showSignOutConfirmDialog(overlay, UiLanguage::English);
    co_await asking;
}

} // namespace

class TestAppCallsServer : public QObject {
    Q_OBJECT

    TestServer server_;
    QTemporaryDir home_;
    std::unique_ptr<VarnelProgram> program_;

    RootWindow *window() const
    {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *root = qobject_cast<RootWindow *>(top))
                return root;
        }
        return nullptr;
    }
    AdaptiveChatShell *shell() const
    {
        RootWindow *root = window();
        return root ? root->findChild<AdaptiveChatShell *>() : nullptr;
    }
    KavSettingsPane *pane() const { return dynamic_cast<KavSettingsPane *>(shell()->settingsPane()); }
    // The window's call surface while it shows a call; none otherwise.
    CallSurface *shownCall() const
    {
        CallSurface *surface = window() ? window()->findChild<CallSurface *>() : nullptr;
        return surface && surface->isVisible() ? surface : nullptr;
    }
    bool online() const
    {
        RootState *root = program_ ? program_->root() : nullptr;
        return root && root->screen() == RootScreen::shell && root->service() && bootstrapEnded(*root->service()) &&
               shell();
    }

    // A start of the program over the profile `profile`, as a person launches it.
    bool start(const QString &profile)
    {
        VarnelProgramOptions options;
        options.arguments = {QStringLiteral("--instance=") + profile};
        program_ = std::make_unique<VarnelProgram>(options);
        if (!await(program_->start()) || !window())
            return false;
        window()->resize(1280, 800);
        return QTest::qWaitForWindowExposed(window());
    }
    // The program quits: the account goes down, then the window and everything else.
    void quit()
    {
        if (program_ && program_->root())
            await(program_->root()->teardownConnection());
        program_.reset();
        settle();
    }
    // Signs `user` in through the card; the first sign-in of an account makes its keys and shows
    // its recovery code once, which is written down.
    bool signIn(const QString &user, bool firstTime)
    {
        RootWindow *root = window();
        if (!waitUntil([&] { return root->shownScreen() == RootScreen::signIn && root->loginScreen(); }, kWait))
            return false;
        LoginScreen *login = root->loginScreen();
        login->userNameEdit()->clear();
        login->passwordEdit()->clear();
        QTest::keyClicks(login->userNameEdit(), user);
        QTest::keyClicks(login->passwordEdit(), QStringLiteral("secret-") + user);
        QTest::keyClick(login->passwordEdit(), Qt::Key_Return);
        if (!waitUntil([&] { return online(); }, kWait))
            return false;
        if (!firstTime)
            return true;
        RecoveryPhraseBackupDialog *backup = nullptr;
        const bool shown = waitUntil(
            [&] {
                pump();
                KavOverlay *overlay = KavOverlay::of(window());
                backup = overlay && overlay->depth() > 0
                             ? qobject_cast<RecoveryPhraseBackupDialog *>(overlay->top()->content())
                             : nullptr;
                return backup && backup->confirmButton()->isVisible();
            },
            kWait);
        if (!shown)
            return false;
        QTest::mouseClick(backup->confirmButton(), Qt::LeftButton);
        return waitUntil([&] { return KavOverlay::of(window())->depth() == 0; }, kWait);
    }
    // The rail's Options, then the Calls tab.
    void openCallsTab()
    {
        QTest::mouseClick(shell()->rail()->button(KavShellView::settings), Qt::LeftButton);
        QVERIFY(pane());
        QAbstractButton *tab = nullptr;
        QVERIFY(waitUntil(
            [&] {
                tab = pane()->nav()->button(KavSettingsTab::calls);
                return tab && tab->isVisible();
            },
            kWait));
        QTest::mouseClick(tab, Qt::LeftButton);
        QVERIFY(waitUntil([&] { return pane()->isVisible(); }, kWait));
    }
    KavSettingsSelect *whoCanCall() const
    {
        const auto selects = pane()->content()->current()->findChildren<KavSettingsSelect *>();
        return selects.size() == 1 ? selects.front() : nullptr;
    }
    KavSettingsCheck *check(const QString &label) const
    {
        for (auto *box : pane()->content()->current()->findChildren<KavSettingsCheck *>()) {
            if (box->label()->text() == label)
                return box;
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        if (!insideLoopbackNetns())
            QSKIP(qPrintable(QStringLiteral("needs a network namespace with only loopback up: ") +
                             loopbackNetnsUnavailableReason()));
        VARNEL_SKIP_WITHOUT_PROSODY();
        loadTestFont();
        logWhenAsked();
        QVERIFY2(
            server_.start(serviceServerOptions({"alice", "bob", "carol", "dave", "erin", "frank", "grace", "heidi"})),
            qPrintable(server_.errorString()));
        QVERIFY(home_.isValid());
        // The runtime folder stays the keyring harness's, already this run's own.
        QVERIFY(usePrivateProgramHome(home_.path(), {.runtime = false}));
        pointProgramAtServer(server_);
    }
    void cleanup() { quit(); }

    // Alice chooses "Nobody" and turns peer-to-peer off in the calls tab, presses OK and quits.
    // The next start over her profile shows both as she left them, the next call uses relay
    // only, and bob's call is turned away before anything rings.
    void callsSettingsOutliveARestart()
    {
        QVERIFY(start(QStringLiteral("alice")));
        QVERIFY(signIn(QStringLiteral("alice"), true));
        openCallsTab();
        KavSettingsSelect *who = whoCanCall();
        QVERIFY(who);
        QCOMPARE(who->value(), QStringLiteral("everyone"));
        who->choose(2);
        QCOMPARE(who->value(), QStringLiteral("nobody"));
        QTest::mouseClick(check(QStringLiteral("Allow peer-to-peer audio")), Qt::LeftButton);
        QTest::mouseClick(pane()->okButton(), Qt::LeftButton);
        QCOMPARE(shell()->options()->committed().callsWho, QStringLiteral("nobody"));
        quit();

        QVERIFY(start(QStringLiteral("alice")));
        QVERIFY(signIn(QStringLiteral("alice"), false));
        QCOMPARE(program_->settings()->callsWho(), QStringLiteral("nobody"));
        QVERIFY(!program_->settings()->callPrefs().allowP2p);
        openCallsTab();
        QCOMPARE(whoCanCall()->value(), QStringLiteral("nobody"));
        QCOMPARE(whoCanCall()->shownLabel(), QStringLiteral("Nobody"));
        QCOMPARE(check(QStringLiteral("Allow peer-to-peer audio"))->value(), false);
        QTest::mouseClick(pane()->cancelButton(), Qt::LeftButton);

        Party bob(server_, QStringLiteral("bob"));
        QVERIFY(waitUntil([&] { return bob.ready(); }, kWait));
        await(bob.session->call(CallPeer::of(QStringLiteral("alice@") + server_.domain(), QStringLiteral("Alice"))));
        QVERIFY2(waitUntil([&] { return bob.state().isEnded(); }, kWait), "the caller was not turned away");
        QCOMPARE(bob.lastOutcome(), std::optional(varnel::calls::CallOutcome::declined));
        QVERIFY2(!shownCall(), "it rang");
    }

    // The window is out of sight when a call comes: it comes back, in front, with the call
    // ringing over it and Answer reachable by pointer and keyboard. Ended by the caller, the call
    // goes from the window.
    void ringingCallBringsTheWindowBack_data()
    {
        // Each row its own pair: an account's first device makes its keys, a second would link.
        QTest::addColumn<QString>("callee");
        QTest::addColumn<QString>("caller");
        QTest::addColumn<bool>("minimised"); // else hidden, as closing to the tray does
        QTest::newRow("hidden in the tray") << "carol"
                                            << "dave" << false;
        QTest::newRow("minimised") << "erin"
                                   << "frank" << true;
    }
    void ringingCallBringsTheWindowBack()
    {
        QFETCH(QString, callee);
        QFETCH(QString, caller);
        QFETCH(bool, minimised);
        QVERIFY(start(callee));
        QVERIFY(signIn(callee, true));
        Party party(server_, caller);
        QVERIFY(waitUntil([&] { return party.ready(); }, kWait));

        RootWindow *root = window();
        if (minimised)
            root->showMinimized();
        else
            root->hide();
        QVERIFY(waitUntil([&] { return minimised ? root->isMinimized() : !root->isVisible(); }, kWait));

        await(party.session->call(CallPeer::of(callee + QLatin1Char('@') + server_.domain(), callee)));
        QVERIFY2(waitUntil([&] { return root->isVisible() && !root->isMinimized(); }, kWait),
                 "the window stayed out of sight");
        // In front with the keyboard: the window system's focus window is the program's.
        QVERIFY(waitUntil([&] { return root->windowHandle() && root->windowHandle()->isActive(); }, kWait));
        CallSurface *surface = nullptr;
        QVERIFY(waitUntil([&] { return (surface = shownCall()) != nullptr; }, kWait));
        QCOMPARE(surface->card()->statusText(), QStringLiteral("Incoming call"));

        // Answer: shown, and what the pointer meets at its centre, with nothing over it; and
        // reachable with Tab.
        KavCallButton *answer = surface->card()->answerRow()->answerButton();
        QVERIFY(answer->isVisible() && answer->isEnabled());
        QCOMPARE(answer->accessibleName(), QStringLiteral("Answer"));
        QWidget *hit = root->childAt(answer->mapTo(root, answer->rect().center()));
        QVERIFY2(hit == answer || answer->isAncestorOf(hit),
                 qPrintable(QStringLiteral("under the pointer: ") + (hit ? hit->metaObject()->className() : "none")));
        QVERIFY(answer->focusPolicy() & Qt::TabFocus);

        party.session->end();
        QVERIFY2(waitUntil([&] { return !shownCall(); }, kWait), "the ended call stayed on the window");
    }

    // The palette is open and a dialog over it holds the keyboard when a call rings: the call
    // stands above both, Answer is what the pointer meets, Tab reaches it from where the keyboard
    // was, and it answers.
    void ringingCallStandsAboveOpenDialogs()
    {
        const QString callee = QStringLiteral("grace");
        QVERIFY(start(callee));
        QVERIFY(signIn(callee, true));
        Party party(server_, QStringLiteral("heidi"));
        QVERIFY(waitUntil([&] { return party.ready(); }, kWait));

        RootWindow *root = window();
        root->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(root));
        shell()->openCmdk();
        QVERIFY(shell()->paletteOpen());
        KavOverlay *overlay = KavOverlay::of(root);
        sorvo::runDetached(askSignOut(overlay), QStringLiteral("[test] dialog"));
        QVERIFY(waitUntil([&] { return overlay->depth() == 2; }, kWait));
        QWidget *dialog = overlay->top()->content();
        const auto buttons = dialog->findChildren<QAbstractButton *>();
        QVERIFY(!buttons.isEmpty());
        buttons.front()->setFocus();
        QVERIFY(dialog->isAncestorOf(QApplication::focusWidget()));

        await(party.session->call(CallPeer::of(callee + QLatin1Char('@') + server_.domain(), callee)));
        CallSurface *surface = nullptr;
        QVERIFY(waitUntil([&] { return (surface = shownCall()) != nullptr; }, kWait));
        QCOMPARE(surface->card()->statusText(), QStringLiteral("Incoming call"));
        QCOMPARE(overlay->depth(), 2);

        KavCallButton *answer = surface->card()->answerRow()->answerButton();
        QVERIFY(answer->isVisible() && answer->isEnabled());
        // Within the window (larger than the offscreen screen, where widgetAt finds no window).
        QWidget *hit = root->childAt(answer->mapTo(root, answer->rect().center()));
        QVERIFY2(hit == answer || answer->isAncestorOf(hit),
                 qPrintable(QStringLiteral("under the pointer: ") + (hit ? hit->metaObject()->className() : "none")));
        for (int i = 0; i < 8 && QApplication::focusWidget() != answer && QApplication::focusWidget(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), answer);
        QTest::keyClick(answer, Qt::Key_Space);
        QVERIFY2(
            waitUntil(
                [&] { return party.state().status != varnel::calls::CallStatus::ringing && !party.state().isEnded(); },
                kWait),
            "the call was not answered");

        party.session->end();
        QVERIFY2(waitUntil([&] { return !shownCall(); }, kWait), "the ended call stayed on the window");
    }
};

QTEST_MAIN(TestAppCallsServer)
#include "test_app_calls_server.moc"
