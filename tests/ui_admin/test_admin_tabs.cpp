// The console's tabs over the in-memory server: the users tab's list, own row, selection, error
// line, dialogs with their toasts and reloads, the table/cards switch at 620 px, a list of 10,000
// accounts, the skip-typing flag and the invite epoch; the requests tab's count, invite and
// dismissal; the online tab's time and kicks; the server tab's modules, reload and the shutdown
// that only a confirmation sends.

#include "admin_rig.h"
#include "support/ui_test_font.h"
#include "varnel/ui/admin/kav_admin_online_content.h"
#include "varnel/ui/admin/kav_admin_requests_content.h"
#include "varnel/ui/admin/kav_admin_server_content.h"
#include "varnel/ui/admin/kav_admin_users_content.h"
#include "varnel/ui/kit/kav_animation.h"

#include <QListView>
#include <QTest>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

KavAdminUsersInputs inputsFor(AdminRig &rig)
{
    KavAdminUsersInputs in;
    in.service = &rig.service;
    in.ownDomain = QStringLiteral("example.org");
    in.ownLocalPart = QStringLiteral("admin");
    return in;
}

// Fills the server with five accounts. Many tests address them by row number: 0 admin, the own
// account, 1 anna, 2 bob, 3 carl, 4 dora. Adding a name in between would shift those numbers.
void seedUsers(AdminRig &rig)
{
    for (const char *name : {"admin", "anna", "bob", "carl"})
        rig.server.users.insert(QLatin1String(name) + QStringLiteral("@example.org"), false);
    // The value is the banned flag, so dora is the one account that starts banned.
    rig.server.users.insert(QStringLiteral("dora@example.org"), true);
}

} // namespace

// Tests put a tab into the rig with setTab and then use its buttons or methods. The in-memory
// server answers within the call unless a command is held, so lists and errors are often compared
// with no wait; QTRY is used where a dialog has to close first.
class TestAdminTabs : public QObject {
    Q_OBJECT

    KavManualAnimationClock animations_;

private slots:
    void initTestCase()
    {
        loadTestFont();
        // The installed clock is a member of this object, so it has to be taken out again in
        // cleanupTestCase.
        KavAnimationClock::install(&animations_);
    }
    void cleanupTestCase() { KavAnimationClock::install(nullptr); }
    // The skip-typing flag is static and one test here turns it on, so it is cleared before each
    // test and data row.
    void init() { KavAdminUsersContent::setSkipTyping(false); }

    // ---- users tab -------------------------------------------------------------------------------

    void usersListWithFlagsAndOwnRow()
    {
        AdminRig rig;
        seedUsers(rig);
        KavAdminUsersInputs in = inputsFor(rig);
        // dora is reported online although she is banned, which sets up the check that the ban
        // wins.
        in.onlineJids = {QStringLiteral("anna@example.org"), QStringLiteral("dora@example.org")};
        auto *tab = new KavAdminUsersContent(in);
        rig.setTab(tab);
        // The first load is already finished here: the server answered while the tab was being set
        // up.
        QVERIFY(!tab->isLoading());
        QCOMPARE(tab->summary(), QStringLiteral("example.org · 5 accounts"));
        const QList<AdminUserRow> rows = tab->rows();
        QCOMPARE(rows.size(), 5);
        QCOMPARE(rows.at(1), (AdminUserRow{"anna", "anna@example.org", true, false}));
        // A banned account is never online.
        QCOMPARE(rows.at(4), (AdminUserRow{"dora", "dora@example.org", false, true}));
        AdminUsersModel *model = tab->model();
        // Row 0 is the own account. Neither its tick nor its four actions work, so an admin cannot
        // ban, kick, reset or delete the own account from this list.
        for (AdminUserPart part : {AdminUserPart::tick, AdminUserPart::ban, AdminUserPart::kick, AdminUserPart::reset,
                                   AdminUserPart::remove})
            QVERIFY(!model->partActs(0, part));
        // A kick needs a session to end: anna is online, bob is not.
        QVERIFY(model->partActs(1, AdminUserPart::kick));
        QVERIFY(!model->partActs(2, AdminUserPart::kick));
        // Select all never ticks the own row.
        tab->toggleSelectAll(true);
        // Five accounts less the own one leaves four.
        QCOMPARE(tab->selection(),
                 (QStringList{"anna@example.org", "bob@example.org", "carl@example.org", "dora@example.org"}));
        // Ticking the own row directly is refused as well, so the selection stays at four.
        tab->toggleSelected(0, true);
        QCOMPARE(tab->selection().size(), 4);
        QVERIFY(tab->deleteSelectedButton()->isVisible());
        QCOMPARE(tab->deleteSelectedButton()->text(), QStringLiteral("Delete selected (4)"));
        tab->toggleSelectAll(false);
        // With nothing selected the button is hidden, not just inactive.
        QVERIFY(!tab->deleteSelectedButton()->isVisible());
    }

    void summaryCounts_data()
    {
        QTest::addColumn<int>("users");
        QTest::addColumn<UiLanguage>("language");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("deleteSelected");
        const UiLanguage en = UiLanguage::English, ru = UiLanguage::Russian, uk = UiLanguage::Ukrainian;
        // With no accounts there is nothing to tick, so the two selection texts stay empty and the
        // test returns before it reads them.
        QTest::newRow("none") << 0 << en << "example.org · 0 accounts"
                              << ""
                              << "";
        QTest::newRow("one") << 1 << en << "example.org · 1 account"
                             << "1 selected"
                             << "Delete selected (1)";
        QTest::newRow("two") << 2 << en << "example.org · 2 accounts"
                             << "2 selected"
                             << "Delete selected (2)";
        // In Russian and Ukrainian the noun in the summary changes with the number, while the
        // selection texts put the number after a colon or in brackets and keep one form.
        QTest::newRow("Russian, one") << 1 << ru << "example.org · 1 аккаунт"
                                      << "Выбрано: 1"
                                      << "Удалить выбранных (1)";
        QTest::newRow("Russian, three") << 3 << ru << "example.org · 3 аккаунта"
                                        << "Выбрано: 3"
                                        << "Удалить выбранных (3)";
        // 11 ends in 1 but takes the "many" form; 21 in the next row takes the singular. Together
        // they rule out a rule based on the last digit alone.
        QTest::newRow("Russian, eleven") << 11 << ru << "example.org · 11 аккаунтов"
                                         << "Выбрано: 11"
                                         << "Удалить выбранных (11)";
        QTest::newRow("Russian, twenty-one") << 21 << ru << "example.org · 21 аккаунт"
                                             << "Выбрано: 21"
                                             << "Удалить выбранных (21)";
        QTest::newRow("Ukrainian, two") << 2 << uk << "example.org · 2 акаунти"
                                        << "Вибрано: 2"
                                        << "Видалити вибраних (2)";
        QTest::newRow("Ukrainian, five") << 5 << uk << "example.org · 5 акаунтів"
                                         << "Вибрано: 5"
                                         << "Видалити вибраних (5)";
    }

    // Every account is ticked (none is the own one), so the ticked count matches the summary's.
    void summaryCounts()
    {
        QFETCH(int, users);
        QFETCH(UiLanguage, language);
        QFETCH(QString, summary);
        QFETCH(QString, selected);
        QFETCH(QString, deleteSelected);
        AdminRig rig;
        for (int i = 0; i < users; ++i)
            rig.server.users.insert(QStringLiteral("u%1@example.org").arg(i), false);
        KavAdminUsersInputs in = inputsFor(rig);
        in.language = language;
        auto *tab = new KavAdminUsersContent(in);
        rig.setTab(tab);
        QCOMPARE(tab->summary(), summary);
        // Nothing can be selected in an empty list, so the rest applies from one account up.
        if (users == 0)
            return;
        tab->toggleSelectAll(true);
        // The own account, admin, is not among u0, u1 and so on, so no row is left out by select
        // all.
        QCOMPARE(tab->selection().size(), users);
        QCOMPARE(tab->selectedCountText(), selected);
        QCOMPARE(tab->deleteSelectedButton()->text(), deleteSelected);
    }

    void failedReloadKeepsRowsAndShowsRetry()
    {
        AdminRig rig;
        seedUsers(rig);
        auto *tab = new KavAdminUsersContent(inputsFor(rig));
        rig.setTab(tab);
        // Ticks bob, who is then removed on the server. The selection now names an account that
        // the next successful load will not return.
        tab->toggleSelected(2, true);
        rig.server.users.remove(QStringLiteral("bob@example.org"));
        // Covers one request: the reload below fails, and the retry after it gets a normal answer.
        rig.server.failNext(QStringLiteral("list-users"), QStringLiteral("Permission denied"));
        tab->load();
        QCOMPARE(tab->error(), QStringLiteral("Permission denied"));
        QVERIFY(!tab->isLoading());
        // Still five rows, bob included: a failed load changes neither the list nor the selection.
        QCOMPARE(tab->rows().size(), 5);
        // Retry loads again: the error goes, and the account gone on the server leaves the selection.
        AdminRig::click(tab->errorLine()->retry());
        QCOMPARE(tab->error(), QString());
        QCOMPARE(tab->rows().size(), 4);
        // A successful load drops selected accounts that are no longer listed. Otherwise a later
        // delete would name an account that is gone.
        QVERIFY(tab->selection().isEmpty());
    }

    void rowActionsToastAndReload_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<AdminUserPart>("part");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<bool>("reloads");
        // The three rows here reload the list, since each changes something it shows; the password
        // reset, which does not, has its own test below.
        QTest::newRow("ban") << 2 << AdminUserPart::ban << "disable-user"
                             << "User banned" << true;
        // Row 4 is dora, already banned, so the same part sends the opposite command.
        QTest::newRow("unban") << 4 << AdminUserPart::ban << "enable-user"
                               << "User unbanned" << true;
        // Row 1 is anna, whom the test puts online, because a kick acts only on an online account.
        QTest::newRow("kick") << 1 << AdminUserPart::kick << "end-user-session"
                              << "Session ended" << true;
    }

    void rowActionsToastAndReload()
    {
        QFETCH(int, row);
        QFETCH(AdminUserPart, part);
        QFETCH(QString, command);
        QFETCH(QString, toast);
        QFETCH(bool, reloads);
        AdminRig rig;
        seedUsers(rig);
        KavAdminUsersInputs in = inputsFor(rig);
        in.onlineJids = {QStringLiteral("anna@example.org")};
        auto *tab = new KavAdminUsersContent(in);
        rig.setTab(tab);
        // Counted before the action, so that the comparison at the end sees just the loads the
        // action started.
        const int loads = tab->loadsStarted();
        tab->rowAction(row, part);
        // Fetched by the common base class, so one test body serves both the ban and the kick
        // dialog.
        auto *dialog = rig.dialog<AdminDialogShell>();
        QVERIFY(dialog);
        AdminRig::click(dialog->submitButton());
        QTRY_COMPARE(rig.host->message(), toast);
        // The command follows the first read of the list (the server's sessions come before it).
        const QStringList commands = rig.server.commands();
        // value() gives an empty string past the end of the list, so a command that was not sent
        // fails the comparison instead of an assertion inside the list.
        QCOMPARE(commands.value(commands.indexOf(QStringLiteral("list-users")) + 1), command);
        // The reload has already been started when the toast can be read, so no further wait is
        // needed.
        QCOMPARE(tab->loadsStarted(), loads + (reloads ? 1 : 0));
    }

    void resetPasswordToastsWithoutReload()
    {
        AdminRig rig;
        seedUsers(rig);
        auto *tab = new KavAdminUsersContent(inputsFor(rig));
        rig.setTab(tab);
        tab->rowAction(2, AdminUserPart::reset);
        auto *dialog = rig.dialog<AdminResetPasswordDialog>();
        QVERIFY(dialog);
        AdminRig::type(dialog->passwordField(), QStringLiteral("new-pass"));
        AdminRig::type(dialog->confirmField(), QStringLiteral("new-pass"));
        AdminRig::click(dialog->submitButton());
        QTRY_COMPARE(rig.host->message(), QStringLiteral("Password updated"));
        // Just the load from opening the tab: a new password changes nothing that the rows show.
        QCOMPARE(tab->loadsStarted(), 1);
    }

    void oneTickedAccountDeletesWithItsName()
    {
        AdminRig rig;
        seedUsers(rig);
        auto *tab = new KavAdminUsersContent(inputsFor(rig));
        rig.setTab(tab);
        // Only carl is ticked. The button for the selection must then behave like a single
        // deletion and ask for his local name, not for the general word.
        tab->toggleSelected(3, true);
        AdminRig::click(tab->deleteSelectedButton());
        auto *dialog = rig.dialog<AdminDeleteUserDialog>();
        QVERIFY(dialog);
        QVERIFY(!dialog->bulk());
        QCOMPARE(dialog->confirmationWord(), QStringLiteral("carl"));
        AdminRig::type(dialog->confirmField(), QStringLiteral("carl"));
        AdminRig::click(dialog->submitButton());
        // The toast follows the button used and not the number of accounts: it is plural here for
        // one account, while deleting from the row says "User deleted".
        QTRY_COMPARE(rig.host->message(), QStringLiteral("Users deleted"));
        // The reload after the deletion removes carl from both the list, 5 - 1 = 4, and the
        // selection, which hides the button again.
        QVERIFY(tab->selection().isEmpty());
        QCOMPARE(tab->rows().size(), 4);
        QVERIFY(!tab->deleteSelectedButton()->isVisible());
    }

    void skipTypingIsOneFlagForEveryTab()
    {
        AdminRig rig;
        seedUsers(rig);
        auto *tab = new KavAdminUsersContent(inputsFor(rig));
        rig.setTab(tab);
        // The tick writes to a static flag, so it reaches tabs that are created later.
        AdminRig::click(tab->skipTick());
        QVERIFY(KavAdminUsersContent::skipTyping());
        // A new tab shows it ticked, and both delete dialogs open without the field.
        auto *again = new KavAdminUsersContent(inputsFor(rig));
        rig.setTab(again);
        // The new tab was given no input about the flag, so it must have read the static value
        // when it was made.
        QVERIFY(again->skipTick()->ticked());
        again->rowAction(2, AdminUserPart::remove);
        auto *dialog = rig.dialog<AdminDeleteUserDialog>();
        QVERIFY(dialog);
        QVERIFY(!dialog->confirmField());
        // No typing is needed, so the button can be used as soon as the dialog opens.
        QVERIFY(dialog->submitButton()->isActive());
        AdminRig::click(dialog->submitButton());
        QTRY_COMPARE(rig.host->message(), QStringLiteral("User deleted"));
        AdminRig::click(again->skipTick());
        // Clicking the tick in the second tab clears the same shared flag.
        QVERIFY(!KavAdminUsersContent::skipTyping());
    }

    void tableBecomesCardsBelow620()
    {
        AdminRig rig;
        seedUsers(rig);
        auto *tab = new KavAdminUsersContent(inputsFor(rig));
        rig.setTab(tab);
        KavAdminUsersTable *table = tab->table();
        // The limit belongs to the table: 620 px wide still shows the table, 619 px shows cards.
        table->resize(620, 300);
        QVERIFY(!table->showsCards());
        QVERIFY(table->head()->isVisible());
        QVERIFY(table->view()->isVisible());
        table->resize(619, 300);
        QVERIFY(table->showsCards());
        QVERIFY(!table->head()->isVisible());
        QVERIFY(table->cardsWidget()->isVisible());
        // As cards the widget is as tall as its content, five cards of one fixed height.
        QCOMPARE(table->heightForWidth(619), 5 * adminUserCardHeight());
        // As a table the height ignores the number of rows: the head plus 42% of the window's
        // height, rounded down. A window 800 high would give 336 below the head. The widget is 619
        // wide at this point, so the answer has to follow the width asked about and not the
        // current one.
        QCOMPARE(table->heightForWidth(620), adminUsersHeadHeight() + int(rig.window.height() * 0.42));
    }

    void tenThousandAccountsStayLazy()
    {
        AdminRig rig;
        // The number is padded to five digits, user00000 to user09999, so the names are distinct
        // and sort as text in the same order as by number.
        for (int i = 0; i < 10000; ++i)
            rig.server.users.insert(QStringLiteral("user%1@example.org").arg(i, 5, 10, QLatin1Char('0')), false);
        auto *tab = new KavAdminUsersContent(inputsFor(rig));
        rig.setTab(tab);
        QCOMPARE(tab->rows().size(), 10000);
        KavAdminUsersTable *table = tab->table();
        // Wide enough for the table, and as tall as the table itself asks to be.
        table->resize(900, table->heightForWidth(900));
        QVERIFY(!table->showsCards());
        // One painted view: no widget per row, and the table keeps its fixed height.
        QCOMPARE(table->findChildren<QWidget *>().size() < 20, true);
        QCOMPARE(table->heightForWidth(900), adminUsersHeadHeight() + int(rig.window.height() * 0.42));
        // The model still has all the rows; only the widgets are saved.
        QCOMPARE(table->view()->model()->rowCount(), 10000);
    }

    void clickOnRowActionOpensItsDialog()
    {
        AdminRig rig;
        seedUsers(rig);
        auto *tab = new KavAdminUsersContent(inputsFor(rig));
        rig.setTab(tab);
        AdminUsersTableView *view = tab->table()->view();
        // Row rectangles are useful only once the view has been laid out and shown.
        QTRY_VERIFY(view->isVisible());
        const QRect rowRect = view->visualRect(view->model()->index(2, 0));
        // Takes the button positions from the layout function, given the row's rectangle, so the
        // test needs no pixel numbers of its own.
        const AdminUserRowLayout layout = adminUserRowLayout(rowRect, false);
        // Sent to the viewport, because visualRect() is in viewport coordinates and an item view
        // receives its mouse events there.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, layout.ban.center());
        auto *dialog = rig.dialog<AdminBanUserDialog>();
        QVERIFY(dialog);
        QVERIFY(dialog->bodyText().contains(QStringLiteral("bob@example.org")));
        // The own row's buttons do nothing.
        rig.overlay->handleEscape();
        // The first dialog has to be gone before the next click, or the count of zero below would
        // say nothing about the own row.
        QTRY_COMPARE(rig.openDialogs(), 0);
        const AdminUserRowLayout own = adminUserRowLayout(view->visualRect(view->model()->index(0, 0)), false);
        // Row 0 is the own account, so a click right on its delete button must not open a dialog.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, own.remove.center());
        QCOMPARE(rig.openDialogs(), 0);
        // A tick click selects.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, layout.tick.center());
        // The click used the layout worked out earlier for row 2, so bob is the one selected, and
        // ticking opens no dialog.
        QCOMPARE(tab->selection(), QStringList{"bob@example.org"});
    }

    void inviteEpochRule()
    {
        AdminRig rig;
        seedUsers(rig);
        // Plays the part of the tab's owner, which keeps the last handled epoch and passes it back
        // in when it makes a new tab.
        int handled = 0;
        KavAdminUsersInputs in = inputsFor(rig);
        in.onInviteEpochHandled = [&handled](int epoch) { handled = epoch; };

        // Made at epoch 0: nothing.
        auto *first = new KavAdminUsersContent(in);
        rig.setTab(first);
        // A link for a new tab is made after its first frame, not in the constructor. One turn of
        // the event loop gives an unwanted one the chance to appear before the count is read.
        QTest::qWait(0);
        QCOMPARE(rig.server.invitesMade, 0);

        // Made for a request: one link after the first frame.
        in.createInviteEpoch = 1;
        // handled is still 0 and the epoch asked for is 1, so a request is waiting when the second
        // tab is made.
        in.handledInviteEpoch = handled;
        auto *second = new KavAdminUsersContent(in);
        rig.setTab(second);
        QTRY_COMPARE(rig.server.invitesMade, 1);
        // The tab has to report the epoch back, or the next tab made with the same inputs would
        // create another link.
        QCOMPARE(handled, 1);
        QTRY_VERIFY(rig.dialog<AdminInviteLinkDialog>());
        QCOMPARE(rig.dialog<AdminInviteLinkDialog>()->link(), QStringLiteral("https://example.org/invite#t1"));
        // Emits the signal directly instead of sending a mouse click, so closing does not depend
        // on where the button lies.
        emit rig.dialog<AdminInviteLinkDialog>()->okButton()->clicked();
        QTRY_COMPARE(rig.openDialogs(), 0);

        // Made again for the same epoch (back to the tab, options reopened): no new link.
        in.handledInviteEpoch = handled;
        auto *third = new KavAdminUsersContent(in);
        rig.setTab(third);
        QTest::qWait(0);
        QCOMPARE(rig.server.invitesMade, 1);

        // A raise while shown: exactly one more; the same value again: none.
        in.createInviteEpoch = 4;
        // The epoch goes from 1 to 4 and makes one link, not three: a raise counts as one request
        // however large it is. The tab is already shown, so the link is made within the call.
        third->setInputs(in);
        QCOMPARE(rig.server.invitesMade, 2);
        // The inputs still say that epoch 1 was the last one handled, so the tab itself has to
        // remember that it has dealt with 4.
        third->setInputs(in);
        QCOMPARE(rig.server.invitesMade, 2);
        QCOMPARE(handled, 4);
    }

    void inviteFailureShowsInTheErrorLine()
    {
        AdminRig rig;
        seedUsers(rig);
        auto *tab = new KavAdminUsersContent(inputsFor(rig));
        rig.setTab(tab);
        rig.server.failNext(QStringLiteral("create-invite"), QStringLiteral("Could not create an invite: full"));
        AdminRig::click(tab->inviteButton());
        // A refused invite is shown in the tab's error line, and no dialog opens without a link.
        QCOMPARE(tab->error(), QStringLiteral("Could not create an invite: full"));
        QCOMPARE(rig.openDialogs(), 0);
        // Two presses: two dialogs with two links.
        AdminRig::click(tab->inviteButton());
        AdminRig::click(tab->inviteButton());
        // The presses are not merged into one: each makes its own link and its own dialog, and the
        // second opens on top of the first.
        QCOMPARE(rig.openDialogs(), 2);
        // A successful invite clears the error left by the refused one.
        QCOMPARE(tab->error(), QString());
    }

    void onlineFlagsFollowTheRoster()
    {
        AdminRig rig;
        seedUsers(rig);
        KavAdminUsersInputs in = inputsFor(rig);
        auto *tab = new KavAdminUsersContent(in);
        rig.setTab(tab);
        QVERIFY(!tab->rows().at(2).online);
        // The roster changes while the tab is shown. bob must turn online; dora is in the list too
        // but stays offline, because she is banned.
        in.onlineJids = {QStringLiteral("bob@example.org"), QStringLiteral("dora@example.org")};
        tab->setInputs(in);
        QVERIFY(tab->rows().at(2).online);
        QVERIFY(!tab->rows().at(4).online);
        // The flags are worked out again from the new inputs, without asking the server for the
        // list a second time.
        QCOMPARE(tab->loadsStarted(), 1);
    }

    // ---- requests tab ----------------------------------------------------------------------------

    void requestsListCountAndDates()
    {
        AdminRig rig;
        // Collects each count the tab reports, so an extra or repeated report shows up and not
        // just a wrong last value.
        QList<int> counts;
        auto *tab = new KavAdminRequestsContent(
            &rig.service, [&counts](int count) { counts.append(count); }, UiLanguage::English);
        rig.setTab(tab);
        QCOMPARE(tab->requests().size(), 2);
        QCOMPARE(tab->countText(), QStringLiteral("2 pending"));
        // One successful load, one report.
        QCOMPARE(counts, QList<int>{2});
        // A request without a date shows a dash instead of an empty cell.
        QCOMPARE(adminRequestDate(std::nullopt), QStringLiteral("—"));
        QCOMPARE(adminRequestDate(QDateTime(QDate(2025, 3, 7), QTime(9, 5))), QStringLiteral("2025-03-07 09:05"));
        // A failed load keeps the list and reports no count.
        rig.server.failNext(QStringLiteral("list-invite-requests"), QStringLiteral("Permission denied"));
        tab->load();
        QCOMPARE(tab->error(), QStringLiteral("Permission denied"));
        QCOMPARE(tab->requests().size(), 2);
        // Unchanged: reporting 0 after a failed load would make it look as if no requests were
        // waiting.
        QCOMPARE(counts, QList<int>{2});
    }

    // The counts of the requests, online and server tabs read the same way in every language.
    void tabCountsInEachLanguage_data()
    {
        QTest::addColumn<UiLanguage>("language");
        QTest::addColumn<QString>("pending");
        QTest::addColumn<QString>("connected");
        QTest::addColumn<QString>("modules");
        QTest::newRow("English") << UiLanguage::English << "2 pending"
                                 << "Connected now (3)"
                                 << "Loaded modules (5)";
        QTest::newRow("Russian") << UiLanguage::Russian << "2 в ожидании"
                                 << "Сейчас в сети (3)"
                                 << "Загруженные модули (5)";
        QTest::newRow("Ukrainian") << UiLanguage::Ukrainian << "2 в очікуванні"
                                   << "Зараз у мережі (3)"
                                   << "Завантажені модулі (5)";
    }

    void tabCountsInEachLanguage()
    {
        QFETCH(UiLanguage, language);
        QFETCH(QString, pending);
        QFETCH(QString, connected);
        QFETCH(QString, modules);
        AdminRig rig;
        // Three sessions are set here, one of them without a resource, which counts like the
        // others. The two requests and five modules are what the in-memory server starts with.
        rig.server.sessions = {QStringLiteral("a@example.org/1"), QStringLiteral("b@example.org/2"),
                               QStringLiteral("c@example.org")};
        // The count callback is left empty, so the tab has to work without one.
        auto *requests = new KavAdminRequestsContent(&rig.service, {}, language);
        // The tabs take turns in one rig, and each is read before the next replaces it.
        rig.setTab(requests);
        QCOMPARE(requests->countText(), pending);
        auto *online = new KavAdminOnlineContent(&rig.service, language, rig.clock);
        rig.setTab(online);
        QCOMPARE(online->boxTitle(), connected);
        auto *server = new KavAdminServerContent(&rig.service, language);
        rig.setTab(server);
        QCOMPARE(server->modulesTitle(), modules);
    }

    void requestInviteThenRemove()
    {
        AdminRig rig;
        auto *tab = new KavAdminRequestsContent(&rig.service, {}, UiLanguage::English);
        rig.setTab(tab);
        // The buttons in a row have no accessor and are found by object name, so renaming "invite"
        // or "dismiss" breaks these tests.
        AdminRig::click(tab->rowWidgets().first()->findChild<QWidget *>(QStringLiteral("invite")));
        auto *dialog = rig.dialog<AdminInviteLinkDialog>();
        QVERIFY(dialog);
        // The link is made before the dialog opens, since the dialog shows it.
        QCOMPARE(rig.server.commands().last(), QStringLiteral("create-invite"));
        // Nothing is removed while the dialog shows.
        QCOMPARE(rig.server.inviteRequests.size(), 2);
        AdminRig::click(dialog->okButton());
        // Closing the dialog with OK is what removes the request, so the toast is waited for
        // before the server's list is read.
        QTRY_COMPARE(rig.host->message(), QStringLiteral("Invite created"));
        // The first request was invited and removed; the second one is untouched.
        QCOMPARE(rig.server.inviteRequests, QStringList{"yan@mail.example"});
        QCOMPARE(tab->requests().size(), 1);
    }

    void requestDismissFailureToastsTheServerText()
    {
        AdminRig rig;
        auto *tab = new KavAdminRequestsContent(&rig.service, {}, UiLanguage::English);
        rig.setTab(tab);
        rig.server.failNext(QStringLiteral("delete-invite-request"), QStringLiteral("Could not remove"));
        AdminRig::click(tab->rowWidgets().first()->findChild<QWidget *>(QStringLiteral("dismiss")));
        // The server's own text is used for the toast, marked as an error.
        QCOMPARE(rig.host->message(), QStringLiteral("Could not remove"));
        QVERIFY(rig.host->isError());
        // A refused removal leaves the row in place, so it can be dismissed again.
        QCOMPARE(tab->requests().size(), 2);
        // The row is looked up again instead of keeping the earlier pointer, since the tab may
        // have rebuilt its rows.
        AdminRig::click(tab->rowWidgets().first()->findChild<QWidget *>(QStringLiteral("dismiss")));
        QCOMPARE(rig.host->message(), QStringLiteral("Request removed"));
        QCOMPARE(tab->requests().size(), 1);
    }

    // ---- online tab ------------------------------------------------------------------------------

    void onlineSessionsWithTimeAndKicks()
    {
        AdminRig rig;
        // The first session belongs to the own account, and the last has no resource.
        rig.server.sessions = {QStringLiteral("admin@example.org/desk"), QStringLiteral("anna@example.org/phone"),
                               QStringLiteral("bob@example.org")};
        auto *tab = new KavAdminOnlineContent(&rig.service, UiLanguage::English, rig.clock);
        rig.setTab(tab);
        // Built from the same clock the tab was given and in local time, so the comparison does
        // not depend on when the test runs.
        const QString time = QDateTime::fromMSecsSinceEpoch(rig.clock.nowMs()).toString(QStringLiteral("HH:mm"));
        QCOMPARE(tab->statusText(), QStringLiteral("Last updated · ") + time);
        QCOMPARE(tab->boxTitle(), QStringLiteral("Connected now (3)"));
        QCOMPARE(tab->kickButtons().size(), 3);
        // Each session has a button, but the one for the own account is inactive, so an admin
        // cannot end the own session from here.
        QVERIFY(!tab->kickButtons().at(0)->isActive());
        AdminRig::click(tab->kickButtons().at(1));
        auto *dialog = rig.dialog<KavAdminKickDialog>();
        QVERIFY(dialog);
        AdminRig::click(dialog->submitButton());
        QTRY_COMPARE(rig.host->message(), QStringLiteral("Session ended"));
        // Request 0 was the read of the sessions when the tab opened, so the kick is number 1. It
        // names the full JID with its resource.
        QCOMPARE(rig.server.requests.at(1).fields.value("jid"), QStringList{"anna@example.org/phone"});
        // After the kick the sessions are read again.
        QCOMPARE(rig.server.commands().last(), QStringLiteral("list-sessions"));
        // A failed read keeps the list and the time.
        rig.server.failNext(QStringLiteral("list-sessions"), QStringLiteral("Permission denied"));
        tab->load();
        QCOMPARE(tab->error(), QStringLiteral("Permission denied"));
        QCOMPARE(tab->boxTitle(), QStringLiteral("Connected now (3)"));
        // The text must not fall back to "Not loaded yet": the time of the last good read still
        // holds for the list being shown.
        QVERIFY(tab->statusText().startsWith(QStringLiteral("Last updated · ")));
    }

    void onlineBeforeTheFirstRead()
    {
        AdminRig rig;
        // Has to be set before the tab exists, because opening the tab starts the first read.
        rig.server.holdNext(QStringLiteral("list-sessions"));
        auto *tab = new KavAdminOnlineContent(&rig.service, UiLanguage::English, rig.clock);
        rig.setTab(tab);
        QCOMPARE(tab->statusText(), QStringLiteral("Not loaded yet"));
        // Refresh is blocked while a read is under way, so two reads cannot overlap.
        QVERIFY(!tab->refreshButton()->isActive());
        rig.server.release();
        // An empty answer counts as loaded: the title shows 0, which differs from the state before
        // the first answer.
        QCOMPARE(tab->boxTitle(), QStringLiteral("Connected now (0)"));
        QVERIFY(tab->refreshButton()->isActive());
    }

    // ---- server tab ------------------------------------------------------------------------------

    void modulesInTwoColumns()
    {
        AdminRig rig;
        auto *tab = new KavAdminServerContent(&rig.service, UiLanguage::English);
        rig.setTab(tab);
        QCOMPARE(tab->modulesTitle(), QStringLiteral("Loaded modules (5)"));
        // The five names run down the first column and then the second. With an odd number the
        // first column takes the extra one, 3 and 2.
        QCOMPARE(tab->moduleList()->firstColumn(), (QStringList{"adhoc", "disco", "mam"}));
        QCOMPARE(tab->moduleList()->secondColumn(), (QStringList{"pep", "ping"}));
        KavAdminModuleList one;
        one.setModules({QStringLiteral("x")});
        // The smallest odd case: one module goes into the first column and leaves the second
        // empty.
        QCOMPARE(one.firstColumn(), QStringList{"x"});
        QVERIFY(one.secondColumn().isEmpty());
    }

    void reloadIsBusyThenToasts()
    {
        AdminRig rig;
        auto *tab = new KavAdminServerContent(&rig.service, UiLanguage::English);
        rig.setTab(tab);
        // Keeps the reload pending, so the busy state can be looked at before the answer comes.
        rig.server.holdNext(QStringLiteral("reload"));
        AdminRig::click(tab->reloadButton());
        QVERIFY(tab->isBusy());
        QVERIFY(!tab->reloadButton()->isActive());
        // A pending reload blocks the shutdown as well, and the click below must not even open its
        // confirmation.
        QVERIFY(!tab->shutdownButton()->isActive());
        AdminRig::click(tab->shutdownButton());
        QCOMPARE(rig.openDialogs(), 0);
        rig.server.release();
        QCOMPARE(rig.host->message(), QStringLiteral("Configuration reloaded"));
        QVERIFY(tab->reloadButton()->isActive());
        // A refusal is an error toast with the server's text, and both work again.
        rig.server.failNext(QStringLiteral("reload"), QStringLiteral("You don't have permission"));
        AdminRig::click(tab->reloadButton());
        QCOMPARE(rig.host->message(), QStringLiteral("You don't have permission"));
        // The refusal must also end the busy state, or both buttons would stay blocked after it.
        QVERIFY(rig.host->isError());
        QVERIFY(tab->shutdownButton()->isActive());
    }

    void shutdownOnlyAfterTheConfirmation()
    {
        AdminRig rig;
        auto *tab = new KavAdminServerContent(&rig.service, UiLanguage::English);
        rig.setTab(tab);
        // Opening the tab has already sent requests, so the check below compares with this number
        // and not with zero.
        const int before = int(rig.server.requests.size());
        // Cancel, then Escape: nothing is sent.
        AdminRig::click(tab->shutdownButton());
        QVERIFY(rig.dialog<AdminConfirmDialog>());
        AdminRig::click(rig.dialog<AdminConfirmDialog>()->cancelButton());
        // Waits until the cancelled dialog is gone, so that the Escape below acts on the newly
        // opened one.
        QTRY_COMPARE(rig.openDialogs(), 0);
        AdminRig::click(tab->shutdownButton());
        rig.overlay->handleEscape();
        QTRY_COMPARE(rig.openDialogs(), 0);
        // Gives the event loop one more turn, so a command sent late, after the dialog closed,
        // would still be counted.
        QTest::qWait(0);
        QCOMPARE(rig.server.requests.size(), before);
        // Refused by the server: its text.
        rig.server.failNext(QStringLiteral("shutdown"), QStringLiteral("You don't have permission"));
        AdminRig::click(tab->shutdownButton());
        AdminRig::click(rig.dialog<AdminConfirmDialog>()->confirmButton());
        // The dialog is only a question; the command runs after it has closed, so the refusal
        // appears as a toast in the tab.
        QTRY_COMPARE(rig.host->message(), QStringLiteral("You don't have permission"));
        QCOMPARE(rig.server.commands().last(), QStringLiteral("shutdown"));
        AdminRig::click(tab->shutdownButton());
        AdminRig::click(rig.dialog<AdminConfirmDialog>()->confirmButton());
        // The refusal was set for one request, so this try succeeds, and it needs its own
        // confirmation again.
        QTRY_COMPARE(rig.host->message(), QStringLiteral("Shutdown command sent"));
    }
};

// Provides main() with the application object. The moc file follows because the Q_OBJECT class is
// defined in this .cpp.
QTEST_MAIN(TestAdminTabs)
#include "test_admin_tabs.moc"
