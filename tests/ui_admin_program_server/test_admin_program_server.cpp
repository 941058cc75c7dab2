// The administration console as the program wires it: the administrator's real root state and
// signed-in window against Prosody. The invite action opens the options window on the users
// tab, which lists the server's accounts through the account's own messaging service and shows
// one new invite link; the tab made again for the same request (in another language) mints
// nothing, a new request one more link. An ordinary account gets no administration tab.

#include "service_device.h"
#include "signed_in_root.h"
#include "support/signed_in_window.h"
#include "support/ui_test_font.h"
#include "varnel/core/language_controller.h"
#include "varnel/core/notification_style.h"
#include "varnel/service/admin_namespace.h"
#include "varnel/store/ui_prefs_store.h"
#include "varnel/ui/admin/kav_admin_dialogs.h"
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
        if (!TestServer::isAvailable())
            QSKIP("prosody is not installed");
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
