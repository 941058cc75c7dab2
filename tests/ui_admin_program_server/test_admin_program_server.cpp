// The administration console as the program wires it: the administrator's real root state and
// signed-in window against Prosody. The invite action opens the options window on the users
// tab, which lists the server's accounts through the account's own messaging service and shows
// one new invite link; the tab made again for the same request (in another language) mints
// nothing, a new request one more link. An ordinary account gets no administration tab.

#include "service_device.h"
#include "signed_in_root.h"
#include "support/server_available.h"
#include "support/signed_in_window.h"
#include "support/ui_test_font.h"
#include "varnel/core/l10n/language_controller.h"
#include "varnel/core/notify/notification_choice.h"
#include "varnel/service/admin/admin_namespace.h"
#include "varnel/store/ui_prefs_store.h"
#include "varnel/ui/admin/kav_admin_dialogs.h"
#include "varnel/ui/admin/kav_admin_online_content.h"
#include "varnel/ui/admin/kav_admin_server_content.h"
#include "varnel/ui/admin/kav_admin_users_content.h"
#include "varnel/ui/admin/kav_admin_widgets.h"
#include "varnel/ui/app/signed_in_shell.h"
#include "varnel/ui/desktop/desktop_integration.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/notifications/notification_overlay_host.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

constexpr std::chrono::seconds kWait{20};
const QString kAdmin = QStringLiteral("admin@localhost");

// The signed-in window of one account, made by the program's own factory.
struct ProgramWindow : SignedInWindow {
    explicit ProgramWindow(SignedInRoot &account) : SignedInWindow(account, QRect(0, 0, 1280, 860)) {}

    KavAdminUsersContent *usersTab() const { return window->findChild<KavAdminUsersContent *>(); }
    KavAdminOnlineContent *onlineTab() const { return window->findChild<KavAdminOnlineContent *>(); }

    int inviteDialogs() const
    {
        int count = 0;
        for (KavRoute *route : overlay->routes())
            count += route->isOpen() && qobject_cast<AdminInviteLinkDialog *>(route->content()) ? 1 : 0;
        return count;
    }

    void closeDialogs()
    {
        while (overlay->handleEscape()) {
        }
    }
};

} // namespace

class TestAdminProgramServer : public QObject {
    Q_OBJECT

    TestServer server_;

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        loadTestFont();
        TestServerOptions options = serviceServerOptions({"alice", "bob", "admin"});
        options.admins = {kAdmin};
        options.globalSettings = {QStringLiteral("varnel_admin_namespace = \"%1\"").arg(wire::admin::kService)};
        QVERIFY2(server_.start(options), qPrintable(server_.errorString()));
    }

    void inviteOpensTheUsersTabWithOneLink()
    {
        SignedInRoot account(server_, kAdmin, QStringLiteral("secret-admin"));
        QVERIFY(waitUntil([&] { return account.ready(); }, kWait));
        ProgramWindow program(account);
        AdaptiveChatShell *shell = program.made.shell;
        QVERIFY(shell);
        KavFrameScheduler::instance().pump();
        QVERIFY(waitUntil([&] { return shell->isAdmin(); }, kWait));

        shell->openInvite();
        QVERIFY(waitUntil([&] { return program.usersTab() != nullptr; }, kWait));
        KavAdminUsersContent *tab = program.usersTab();
        QVERIFY(waitUntil([&] { return !tab->isLoading() && !tab->rows().isEmpty(); }, kWait));
        QCOMPARE(tab->error(), QString());
        QStringList names;
        for (const AdminUserRow &row : tab->rows())
            names.append(row.username);
        QCOMPARE(names, (QStringList{"admin", "alice", "bob"}));
        QVERIFY(waitUntil([&] { return program.inviteDialogs() == 1; }, kWait));
        // The shell remembers the request as handled, for every users tab made after this one.
        QCOMPARE(shell->settingsPaneInputs().handledInviteDialogRequest, shell->inviteDialogRequest());
        program.closeDialogs();

        // Away and back, and the tab made again (another language): the same request mints no
        // second link.
        shell->go(KavShellView::messages);
        shell->go(KavShellView::settings);
        shell->selectSettingsTab(KavSettingsTab::adminUsers);
        shell->setLanguage(UiLanguage::Russian);
        KavFrameScheduler::instance().pump();
        QVERIFY(waitUntil([&] { return program.usersTab() && !program.usersTab()->isLoading(); }, kWait));
        QCOMPARE(program.usersTab()->loadsStarted(), 1);
        QCOMPARE(program.usersTab()->addButton()->text(), QStringLiteral("Добавить пользователя"));
        QTest::qWait(50);
        QCOMPARE(program.inviteDialogs(), 0);

        // A new request: exactly one more.
        shell->openInvite();
        QVERIFY(waitUntil([&] { return program.inviteDialogs() == 1; }, kWait));
        QTest::qWait(50);
        QCOMPARE(program.inviteDialogs(), 1);
        program.closeDialogs();
        program.window.reset();
    }

    // The lists are the server's, not the ones read when the tab was first made: a person who
    // registered and a session that began while the administrator was elsewhere show as soon as
    // the tab shows again, and the reload buttons read them at any time.
    void usersAndOnlineReadTheServerWhenShownAgain()
    {
        SignedInRoot account(server_, kAdmin, QStringLiteral("secret-admin"));
        QVERIFY(waitUntil([&] { return account.ready(); }, kWait));
        ProgramWindow program(account);
        AdaptiveChatShell *shell = program.made.shell;
        KavFrameScheduler::instance().pump();
        QVERIFY(waitUntil([&] { return shell->isAdmin(); }, kWait));
        const auto listed = [&](const QString &name) {
            KavAdminUsersContent *tab = program.usersTab();
            if (!tab || tab->isLoading())
                return false;
            for (const AdminUserRow &row : tab->rows()) {
                if (row.username == name)
                    return true;
            }
            return false;
        };
        const auto online = [&](const QString &jid) {
            KavAdminOnlineContent *tab = program.onlineTab();
            if (!tab || tab->isLoading())
                return false;
            for (const AdminOnlineSession &session : tab->sessions()) {
                if (session.bareJid == jid)
                    return true;
            }
            return false;
        };
        const auto show = [&](KavSettingsTab tab) {
            shell->go(KavShellView::settings);
            shell->selectSettingsTab(tab);
            KavFrameScheduler::instance().pump();
        };

        show(KavSettingsTab::adminUsers);
        QVERIFY(waitUntil([&] { return listed(QStringLiteral("alice")); }, kWait));
        QVERIFY(!listed(QStringLiteral("newcomer")));
        show(KavSettingsTab::adminOnline);
        QVERIFY(waitUntil([&] { return online(kAdmin); }, kWait));
        QVERIFY(!online(QStringLiteral("bob@localhost")));

        // Meanwhile, elsewhere: a new account, and bob signs in.
        shell->go(KavShellView::messages);
        QVERIFY(server_.prosodyctl({QStringLiteral("register"), QStringLiteral("newcomer"), QStringLiteral("localhost"),
                                    QStringLiteral("secret-newcomer")}));
        ServiceDevice<> bob(server_, QStringLiteral("bob"));
        bob.start();
        bob.connect();

        // The tab shown again reads the sessions at once; bob's may only follow his presence.
        show(KavSettingsTab::adminOnline);
        QVERIFY(waitUntil(
            [&] {
                KavAdminOnlineContent *tab = program.onlineTab();
                if (tab && !tab->isLoading() && !online(QStringLiteral("bob@localhost")))
                    tab->refreshButton()->click();
                return online(QStringLiteral("bob@localhost"));
            },
            kWait));
        show(KavSettingsTab::adminUsers);
        QVERIFY(waitUntil([&] { return listed(QStringLiteral("newcomer")); }, kWait));
        // bob is no contact of the administrator's: his session on the server says he is online.
        bool bobOnline = false;
        for (const AdminUserRow &row : program.usersTab()->rows())
            bobOnline = bobOnline || (row.username == QLatin1String("bob") && row.online);
        QVERIFY(bobOnline);

        // The reload buttons, without leaving the tab.
        bob.disconnect();
        QVERIFY(server_.prosodyctl({QStringLiteral("deluser"), QStringLiteral("newcomer@localhost")}));
        program.onlineTab()->refreshButton()->click();
        QVERIFY(waitUntil([&] { return !program.onlineTab()->isLoading() && !online(QStringLiteral("bob@localhost")); },
                          kWait));
        show(KavSettingsTab::adminUsers);
        QVERIFY(waitUntil([&] { return program.usersTab() && !program.usersTab()->isLoading(); }, kWait));
        program.usersTab()->reloadButton()->click();
        QVERIFY(
            waitUntil([&] { return listed(QStringLiteral("alice")) && !listed(QStringLiteral("newcomer")); }, kWait));
        program.window.reset();
    }

    // The administrator as the product's server configuration makes it may run the Server tab's
    // commands: the server does not refuse the reload (it did for an administrator of the host).
    void theServerTabsReloadRunsForTheAdministrator()
    {
        SignedInRoot account(server_, kAdmin, QStringLiteral("secret-admin"));
        QVERIFY(waitUntil([&] { return account.ready(); }, kWait));
        ProgramWindow program(account);
        AdaptiveChatShell *shell = program.made.shell;
        KavFrameScheduler::instance().pump();
        QVERIFY(waitUntil([&] { return shell->isAdmin(); }, kWait));
        shell->go(KavShellView::settings);
        shell->selectSettingsTab(KavSettingsTab::adminServer);
        KavFrameScheduler::instance().pump();
        KavAdminServerContent *tab = nullptr;
        QVERIFY(waitUntil(
            [&] {
                tab = program.window->findChild<KavAdminServerContent *>();
                return tab && !tab->isLoading();
            },
            kWait));
        QCOMPARE(tab->error(), QString());
        QSignalSpy finished(tab, &KavAdminServerContent::commandFinished);
        tab->reloadButton()->click();
        QVERIFY(waitUntil([&] { return !finished.isEmpty(); }, kWait));
        KavAdminToastHost *host = KavAdminToastHost::of(tab);
        QVERIFY(host);
        QVERIFY2(!host->isError(), qPrintable(host->message()));
        QCOMPARE(host->message(), QStringLiteral("Configuration reloaded"));
        program.window.reset();
    }

    void anOrdinaryAccountGetsNoConsole()
    {
        SignedInRoot account(server_, QStringLiteral("alice@localhost"), QStringLiteral("secret-alice"));
        QVERIFY(waitUntil([&] { return account.ready(); }, kWait));
        ProgramWindow program(account);
        AdaptiveChatShell *shell = program.made.shell;
        QSignalSpy checked(shell, &AdaptiveChatShell::adminChecked);
        KavFrameScheduler::instance().pump();
        QVERIFY(waitUntil([&] { return !checked.isEmpty(); }, kWait));
        QVERIFY(!checked.first().first().toBool());
        shell->go(KavShellView::settings);
        shell->selectSettingsTab(KavSettingsTab::adminUsers);
        KavFrameScheduler::instance().pump();
        QVERIFY(!program.usersTab());
        program.window.reset();
    }
};

QTEST_MAIN(TestAdminProgramServer)
#include "test_admin_program_server.moc"
