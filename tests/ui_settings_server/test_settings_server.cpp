// The options window as a person uses it in the program (VarnelProgram in this process,
// offscreen, against a throwaway Prosody with the product's modules, in private folders): alice
// signs in through the sign-in card, reads her recovery code in the encryption tab, signs out
// from the account tab and signs in again, then wipes everything and her data is gone.

#include "service_device.h"
#include "support/program_home.h"
#include "support/program_server.h"
#include "support/server_available.h"
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/core/start/data_dir.h"
#include "varnel/core/start/root_state.h"
#include "varnel/service/e2e/e2e_manager.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/app_settings.h"
#include "varnel/store/json_file.h"
#include "varnel/store/ui_prefs_store.h"
#include "varnel/ui/app/root_window.h"
#include "varnel/ui/app/varnel_program.h"
#include "varnel/ui/demo/kav_demo_workspace.h"
#include "varnel/ui/demo/kav_workspace_detail.h"
#include "varnel/ui/demo/kav_workspace_list.h"
#include "varnel/ui/kit/kav_dialog_frame.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/recovery/recovery_phrase_dialogs.h"
#include "varnel/ui/settings/kav_account_content.h"
#include "varnel/ui/settings/kav_settings_pane.h"
#include "varnel/ui/settings/kav_settings_widgets.h"
#include "varnel/ui/settings/kav_sign_out_confirm_dialog.h"
#include "varnel/ui/settings/kav_wipe_all_confirm_dialog.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/shell/kav_rail.h"
#include "varnel/ui/signin/login_screen.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::milliseconds kWait{60000};

void pump()
{
    KavFrameScheduler::instance().pump();
}

} // namespace

class TestSettingsServer : public QObject {
    Q_OBJECT

    TestServer server_;
    QTemporaryDir home_;
    std::unique_ptr<VarnelProgram> program_;
    QString phrase_;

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
    template <typename T> T *onTop() const
    {
        pump();
        KavOverlay *overlay = KavOverlay::of(window());
        return overlay && overlay->depth() > 0 ? qobject_cast<T *>(overlay->top()->content()) : nullptr;
    }
    KavSettingsPane *pane() const { return dynamic_cast<KavSettingsPane *>(shell()->settingsPane()); }

    // Signs alice in through the card; the recovery code of a new account is written down once.
    bool signIn()
    {
        RootWindow *root = window();
        if (!waitUntil([&] { return root->shownScreen() == RootScreen::signIn; }, kWait))
            return false;
        LoginScreen *login = root->loginScreen();
        login->userNameEdit()->clear();
        login->passwordEdit()->clear();
        QTest::keyClicks(login->userNameEdit(), QStringLiteral("alice"));
        QTest::keyClicks(login->passwordEdit(), QStringLiteral("secret-alice"));
        QTest::keyClick(login->passwordEdit(), Qt::Key_Return);
        return waitUntil([&] { return root->shownScreen() == RootScreen::shell && shell(); }, kWait);
    }
    // The rail's Options, then a tab from the list.
    void openTab(KavSettingsTab tab)
    {
        QTest::mouseClick(shell()->rail()->button(KavShellView::settings), Qt::LeftButton);
        QVERIFY(pane());
        QVERIFY(
            waitUntil([&] { return pane()->nav()->button(tab) && pane()->nav()->button(tab)->isVisible(); }, kWait));
        QTest::mouseClick(pane()->nav()->button(tab), Qt::LeftButton);
        QCOMPARE(int(shell()->options()->tab()), int(tab));
        QVERIFY(waitUntil([&] { return pane()->isVisible(); }, kWait));
    }
    QAbstractButton *buttonNamed(const QString &name) const
    {
        for (auto *button : pane()->content()->current()->findChildren<QAbstractButton *>()) {
            if (button->accessibleName() == name && button->isVisible())
                return button;
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        loadTestFont();
        logWhenAsked();
        TestServerOptions options = serviceServerOptions({"alice", "bob"});
        // Below any backup: every one is refused for good.
        options.globalSettings.append(QStringLiteral("varnel_e2e_backup_max_bytes = 64"));
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
        QVERIFY(home_.isValid());
        QVERIFY(usePrivateProgramHome(home_.path()));
        pointProgramAtServer(server_);

        VarnelProgramOptions start;
        start.arguments = {QStringLiteral("--instance=options")};
        program_ = std::make_unique<VarnelProgram>(start);
        QVERIFY(await(program_->start()));
        QVERIFY(window());
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        // Wide enough for the tab list beside the pane.
        window()->resize(1280, 800);
    }
    void cleanupTestCase()
    {
        if (program_ && program_->root())
            await(program_->root()->teardownConnection());
        program_.reset();
        settle();
    }

    // The first sign-in makes the account's keys and shows the code once; the encryption tab
    // shows the same code later.
    void encryptionTabShowsTheRecoveryCode()
    {
        QVERIFY(signIn());
        RecoveryPhraseBackupDialog *backup = nullptr;
        QVERIFY(waitUntil([&] { return (backup = onTop<RecoveryPhraseBackupDialog>()) != nullptr; }, kWait));
        phrase_ = backup->phrase();
        QVERIFY(!phrase_.isEmpty());
        QVERIFY(waitUntil([&] { return backup->confirmButton()->isVisible(); }, kWait));
        QTest::mouseClick(backup->confirmButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return onTop<RecoveryPhraseBackupDialog>() == nullptr; }, kWait));

        // A start makes neither the options pane nor the demo workspace; the pane comes with the
        // first visit to Options.
        QVERIFY(!shell()->settingsPane());
        QVERIFY(!shell()->workspace());
        openTab(KavSettingsTab::encryption);
        QAbstractButton *manage = buttonNamed(QStringLiteral("Manage recovery code…"));
        QVERIFY(manage);
        QTest::mouseClick(manage, Qt::LeftButton);
        KavDialogFrame *dialog = nullptr;
        QVERIFY(waitUntil([&] { return (dialog = onTop<KavDialogFrame>()) != nullptr; }, kWait));
        QCOMPARE(dialog->title(), QStringLiteral("Manage recovery code…"));
        auto *code = dialog->findChild<QLabel *>(QStringLiteral("recoveryCode"));
        QVERIFY(code);
        QCOMPARE(code->text(), phrase_);
        QVERIFY(KavOverlay::of(window())->handleEscape());
        QVERIFY(waitUntil([&] { return onTop<KavDialogFrame>() == nullptr; }, kWait));
    }

    // The server refuses the account's backup for good: the runs stop, and the open encryption
    // tab says so.
    void encryptionTabSaysTheServerRefusesTheBackup()
    {
        XmppService *service = program_->root()->service();
        QVERIFY(service);
        QCOMPARE(int(shell()->options()->tab()), int(KavSettingsTab::encryption));
        auto *line = pane()->content()->current()->findChild<QLabel *>(QStringLiteral("backupRefused"));
        QVERIFY(line);
        // The run the timers start once the bootstrap has kept the account's keys (the one after
        // the sign-in may have come already).
        QVERIFY(waitUntil([&] { return !service->e2e().bootstrapRunning(); }, kWait));
        await(service->e2e().runBackup());
        QVERIFY(waitUntil([&] { return !service->e2e().backupRunning(); }, kWait));
        QVERIFY(service->backupState().refusal());
        QVERIFY(line->isVisible());
        QVERIFY2(
            line->text().startsWith(QStringLiteral("History backups have stopped: the server refuses a backup of")),
            qPrintable(line->text()));
    }

    // The advanced tab's demo switch, on OK, brings the demo workspace, made then: its views open
    // from the rail and a row opens its item. Switched off again, the views go from the rail.
    void demoWorkspaceComesWithTheDemoSwitch()
    {
        QVERIFY(!shell()->workspace());
        const auto demoSwitch = [this]() -> KavSettingsCheck * {
            openTab(KavSettingsTab::advanced);
            for (auto *check : pane()->content()->current()->findChildren<KavSettingsCheck *>()) {
                if (check->label()->text() == QStringLiteral("Show demo content and stub controls"))
                    return check;
            }
            return nullptr;
        };
        KavSettingsCheck *check = demoSwitch();
        QVERIFY(check);
        QTest::mouseClick(check, Qt::LeftButton);
        QVERIFY(!shell()->demoChrome());
        QTest::mouseClick(pane()->okButton(), Qt::LeftButton);
        QVERIFY(shell()->demoChrome());
        auto *workspace = dynamic_cast<KavDemoWorkspace *>(shell()->workspace());
        QVERIFY(workspace);

        QTest::mouseClick(shell()->rail()->button(KavShellView::rooms), Qt::LeftButton);
        QCOMPARE(shell()->view(), KavShellView::rooms);
        QCOMPARE(shell()->mainPane(), workspace->workspaceDetail());
        KavWorkspaceRow *row = workspace->listFor(WorkspaceKind::rooms)->row(QStringLiteral("g3"));
        QVERIFY(row);
        QVERIFY(waitUntil([&] { return row->isVisible() && row->width() > 0; }, kWait));
        QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
        QVERIFY(workspace->workspaceDetail()->item());
        QCOMPARE(workspaceItemId(*workspace->workspaceDetail()->item()), QStringLiteral("g3"));

        check = demoSwitch();
        QVERIFY(check);
        QTest::mouseClick(check, Qt::LeftButton);
        QTest::mouseClick(pane()->okButton(), Qt::LeftButton);
        QVERIFY(!shell()->demoChrome());
        QVERIFY(!shell()->rail()->button(KavShellView::rooms) ||
                !shell()->rail()->button(KavShellView::rooms)->isVisible());
    }

    // A live setting chosen in its tab is in force for the program on OK, and kept in the
    // profile under the key it always had; Cancel leaves both as they were.
    void liveSettingReachesTheProgramOnOk_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("option");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("ok");
        const int appearance = int(KavSettingsTab::appearance);
        const int notifications = int(KavSettingsTab::notifications);
        const int calls = int(KavSettingsTab::calls);
        for (const bool ok : {true, false}) {
            const char *ending = ok ? "OK" : "Cancel";
            QTest::addRow("language, %s", ending) << appearance << "languagePref"
                                                  << "system" << 2 << "ru" << ok;
            QTest::addRow("notification style, %s", ending) << notifications << "notificationStyle"
                                                            << "custom" << 0 << "native" << ok;
            QTest::addRow("who can call, %s", ending) << calls << "callsWho"
                                                      << "everyone" << 2 << "nobody" << ok;
        }
    }
    void liveSettingReachesTheProgramOnOk()
    {
        QFETCH(int, tab);
        QFETCH(QString, key);
        QFETCH(QString, from);
        QFETCH(int, option);
        QFETCH(QString, to);
        QFETCH(bool, ok);
        AppSettings *settings = program_->settings();
        QVERIFY(settings);
        // What the program's parts read: the window's language, the notification hooks' style,
        // the call sessions' "who can call".
        const auto inForce = [&] {
            if (key == QLatin1String("languagePref"))
                return shell()->language() == UiLanguage::Russian ? QStringLiteral("ru") : QStringLiteral("system");
            if (key == QLatin1String("notificationStyle"))
                return settings->notificationStyle();
            return settings->callsWho();
        };
        const QString prefs = UiPrefsStore(settings->dataDirectory()).filePath();
        const auto stored = [&] {
            await(JsonFile::settled(prefs));
            QFile file(prefs);
            return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object().value(key)
                                                  : QJsonValue(QJsonValue::Undefined);
        };
        // Back to what every row starts from, however it ends.
        const auto restore = qScopeGuard([settings] {
            settings->setLanguagePref(QStringLiteral("system"));
            settings->setNotificationStyle(QStringLiteral("custom"));
            settings->setCallsWho(QStringLiteral("everyone"));
        });
        const QJsonValue before = stored();
        QCOMPARE(inForce(), from);

        openTab(KavSettingsTab(tab));
        KavSettingsSelect *select = nullptr;
        for (auto *candidate : pane()->content()->current()->findChildren<KavSettingsSelect *>()) {
            if (candidate->isVisible() && candidate->value() == from)
                select = candidate;
        }
        QVERIFY(select);
        select->choose(option);
        QCOMPARE(select->value(), to);
        QCOMPARE(inForce(), from);
        QTest::mouseClick(ok ? pane()->okButton() : pane()->cancelButton(), Qt::LeftButton);
        QCOMPARE(shell()->view(), KavShellView::messages);
        QCOMPARE(inForce(), ok ? to : from);
        QCOMPARE(stored(), ok ? QJsonValue(to) : before);
    }

    // The rail's theme toggle is the other road to a live setting: the theme goes in force at
    // once, the profile keeps it, and the open window's theme select (which only shows the theme
    // in use) follows while the window stays open.
    void railThemeToggleShowsInTheOpenWindow()
    {
        KavThemeController &theme = KavThemeController::instance();
        QVERIFY(!theme.isDark());
        openTab(KavSettingsTab::appearance);
        KavSettingsSelect *select = nullptr;
        for (auto *candidate : pane()->content()->current()->findChildren<KavSettingsSelect *>()) {
            if (candidate->value() == QLatin1String("light"))
                select = candidate;
        }
        QVERIFY(select);
        QAbstractButton *toggle = shell()->rail()->themeButton();
        QVERIFY(toggle && toggle->isVisible());
        const QString prefs = UiPrefsStore(program_->settings()->dataDirectory()).filePath();
        for (const bool dark : {true, false}) {
            QTest::mouseClick(toggle, Qt::LeftButton);
            QCOMPARE(theme.isDark(), dark);
            QCOMPARE(shell()->view(), KavShellView::settings);
            QCOMPARE(select->value(), dark ? QStringLiteral("dark") : QStringLiteral("light"));
            await(JsonFile::settled(prefs));
            QFile file(prefs);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("themeDark")),
                     QJsonValue(dark));
        }
        QTest::mouseClick(pane()->cancelButton(), Qt::LeftButton);
    }

    // Sign out from the account tab: the sign-in card again, and signing in again works.
    void signOutReturnsToSignIn()
    {
        openTab(KavSettingsTab::account);
        QAbstractButton *signOut = buttonNamed(QStringLiteral("Sign out"));
        QVERIFY(signOut);
        QTest::mouseClick(signOut, Qt::LeftButton);
        KavSignOutConfirmDialog *dialog = nullptr;
        QVERIFY(waitUntil([&] { return (dialog = onTop<KavSignOutConfirmDialog>()) != nullptr; }, kWait));
        QTest::mouseClick(static_cast<QAbstractButton *>(dialog->confirmButton()), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return window()->shownScreen() == RootScreen::signIn; }, kWait));
        QVERIFY(signIn());
        QVERIFY(waitUntil([&] { return program_->root()->service() != nullptr; }, kWait));
    }

    // Wipe everything from the account tab: the typed word, then the account's data is gone.
    void wipeRemovesTheDataDirectory()
    {
        const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        const QString instance = instanceDataDirectory(appData, QStringLiteral("options"));
        QVERIFY(QDir(instance).exists());
        QVERIFY(!QDir(instance).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
        openTab(KavSettingsTab::account);
        QAbstractButton *wipe = buttonNamed(QStringLiteral("Wipe everything"));
        QVERIFY(wipe);
        QTest::mouseClick(wipe, Qt::LeftButton);
        KavWipeAllConfirmDialog *dialog = nullptr;
        QVERIFY(waitUntil([&] { return (dialog = onTop<KavWipeAllConfirmDialog>()) != nullptr; }, kWait));
        QTest::keyClicks(dialog->field(), QStringLiteral("delete"));
        QTest::mouseClick(static_cast<QAbstractButton *>(dialog->confirmButton()), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return window()->shownScreen() == RootScreen::signIn; }, kWait));
        QVERIFY(waitUntil([&] { return !QDir(instance).exists(); }, kWait));
    }
};

QTEST_MAIN(TestSettingsServer)
#include "test_settings_server.moc"
