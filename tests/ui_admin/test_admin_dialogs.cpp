// The console's dialogs over the in-memory server: the add, reset, ban and delete checks with
// what each sends; busy buttons that do nothing; the server's refusal, its silence and a failure
// of another kind shown in the dialog, which stays open and closable; the typed confirmation
// and the skip-typing flag; the kick dialog; the toast host's replacement and timing.

#include "admin_rig.h"
#include "support/ui_test_font.h"
#include "varnel/ui/admin/kav_admin_users_content.h"
#include "varnel/ui/kit/kav_animation.h"

#include "sorvo/async/detached.h"

#include <QApplication>
#include <QTest>

#include <stdexcept>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

// Holds what a test learns from a running dialog. done is kept apart from result because result
// starts as false: false alone could mean still open or cancelled, while done with a false result
// means closed without success.
struct DialogRun {
    bool done = false;
    bool result = false;
};

// Shows the dialog and waits for its answer in the background. A QCoro task starts at once, so the
// call runs up to the co_await and returns with the dialog open; the tests drop the returned task
// and go on typing and clicking. The answer lands in out once the dialog has closed, so out has to
// live until then.
QCoro::Task<void> runDialog(QWidget *anchor, AdminDialogShell *dialog, DialogRun *out)
{
    QCoro::Task<bool> running = runAdminDialog(anchor, dialog);
    out->result = co_await std::move(running);
    // Set last, so that a test which has waited for done can read result straight away.
    out->done = true;
}

// A dialog whose command fails with something other than AdminException.
class BrokenDialog final : public AdminDialogShell {
public:
    BrokenDialog() : AdminDialogShell(QStringLiteral("Broken"), QStringLiteral("Go"), false, UiLanguage::English)
    {
        addErrorLine();
    }
    void submit() override
    {
        // Goes through the same runCommand path as a real command, so the test covers how the
        // shell handles an exception that did not come from the admin service.
        runCommand([]() -> QCoro::Task<void> {
            throw std::runtime_error("socket gone");
            // Not reached, but needed: it makes the lambda a coroutine, so the exception is stored
            // in the returned task and comes out where that task is awaited, rather than from the
            // call itself.
            co_return;
        });
    }
};

} // namespace

// Tests that need a server build their own AdminRig, so requests, accounts and open dialogs do not
// carry over between data rows. What they share is global: the installed animation clock and the
// skip-typing flag, which the fixture slots below set up and put back.
class TestAdminDialogs : public QObject {
    Q_OBJECT

    KavManualAnimationClock animations_;

private slots:
    void initTestCase()
    {
        loadTestFont();
        // Puts the process-wide animation clock under a manual one. Only a pointer to this
        // object's member is handed over, so cleanupTestCase has to take it out before the object
        // is destroyed.
        KavAnimationClock::install(&animations_);
    }
    void cleanupTestCase() { KavAnimationClock::install(nullptr); }
    // Qt Test runs init before each test function and each data row. The flag is static, so
    // without this reset a test that left it on would make later delete dialogs open without their
    // text field.
    void init() { KavAdminUsersContent::setSkipTyping(false); }

    // ---- add user --------------------------------------------------------------------------------

    void addUserChecks_data()
    {
        // The hint is compared in all rows, including those whose submit is refused; sentJid is
        // compared only in the rows where error is empty and a request goes out.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("error"); // empty: the command runs
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("sentJid");
        // Two faults at once: no name, and a password of 3 characters. The name's message is the
        // expected one, which fixes the order of the checks. An empty name gives no hint.
        QTest::newRow("empty name wins over a short password") << ""
                                                               << "abc"
                                                               << "abc"
                                                               << "Enter a username"
                                                               << ""
                                                               << "";
        // The same fault has two texts: a short one in the hint while typing, and the full rule in
        // the error after the submit.
        QTest::newRow("blank inside the name") << "an na"
                                               << "secret"
                                               << "secret"
                                               << "Invalid username (letters, digits, _ . - only)"
                                               << "Invalid username"
                                               << "";
        // The list of existing names handed to the dialog holds exactly "anna", so this one is
        // refused without asking the server.
        QTest::newRow("taken, exact case") << "anna"
                                           << "secret"
                                           << "secret"
                                           << "Name already taken"
                                           << "Name already taken"
                                           << "";
        // The comparison with existing names is case-sensitive: "Anna" is free although "anna"
        // exists, and the JID is sent with the capital kept.
        QTest::newRow("other case is free") << "Anna"
                                            << "secret"
                                            << "secret"
                                            << ""
                                            << "Anna@example.org — available"
                                            << "Anna@example.org";
        // One character below the limit of 6, with a matching confirmation so that only the length
        // can be refused. The hint judges the name alone and still says it is available.
        QTest::newRow("five characters") << "olga"
                                         << "12345"
                                         << "12345"
                                         << "Password must be at least 6 characters"
                                         << "olga@example.org — available"
                                         << "";
        // Both values have 6 characters, so the length check passes and the comparison is what
        // refuses.
        QTest::newRow("confirmation differs") << "olga"
                                              << "123456"
                                              << "123457"
                                              << "Passwords do not match"
                                              << "olga@example.org — available"
                                              << "";
        // The name loses its outer blanks and becomes "olga.k_1-x", which also covers the dot,
        // underscore and dash. The password " 1234 " has 6 characters with its blanks and 4
        // without, so it passes only if it is not trimmed, and it must reach the server unchanged.
        QTest::newRow("trimmed, six characters, spaces kept in the password") << "  olga.k_1-x  "
                                                                              << " 1234 "
                                                                              << " 1234 "
                                                                              << ""
                                                                              << "olga.k_1-x@example.org — available"
                                                                              << "olga.k_1-x@example.org";
    }

    void addUserChecks()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(QString, error);
        QFETCH(QString, hint);
        QFETCH(QString, sentJid);
        AdminRig rig;
        // The third argument is the list of names already taken, which the rows "anna" and "Anna"
        // are measured against.
        auto *dialog = new AdminAddUserDialog(&rig.service, QStringLiteral("example.org"), {QStringLiteral("anna")},
                                              UiLanguage::English);
        DialogRun run;
        // The dialog has to be running before the fields are typed into and the button is clicked;
        // the answer arrives later through run.
        runDialog(&rig.window, dialog, &run);
        AdminRig::type(dialog->nameField(), name);
        AdminRig::type(dialog->passwordField(), password);
        AdminRig::type(dialog->confirmField(), confirm);
        // Read before the click, so this is the hint kept up to date by typing and not a result of
        // the submit.
        QCOMPARE(dialog->hint(), hint);
        AdminRig::click(dialog->submitButton());
        if (!error.isEmpty()) {
            QCOMPARE(dialog->error(), error);
            // The refusal comes from the dialog's own checks: no request has left, and the dialog
            // has not entered its busy state.
            QVERIFY(rig.server.requests.isEmpty());
            QVERIFY(!dialog->isBusy());
            return;
        }
        // Runs the event loop until the dialog has closed and runDialog has been resumed.
        QTRY_VERIFY(run.done);
        QVERIFY(run.result);
        // One submit sends two commands in this order. add-user has to be first, because the field
        // checks below read the first request.
        QCOMPARE(rig.server.commands(), (QStringList{"add-user", "set-vcard"}));
        const FakeAdminServer::Request &sent = rig.server.requests.first();
        // The request keeps a list of values for each field, so a single value is compared as a
        // list of one.
        QCOMPARE(sent.fields.value("accountjid"), QStringList{sentJid});
        QCOMPARE(sent.fields.value("password"), QStringList{password});
        // Compared with password, which equals confirm in the rows that get this far.
        QCOMPARE(sent.fields.value("password-verify"), QStringList{password});
    }

    // ---- reset password ----------------------------------------------------------------------------

    void resetPasswordChecks_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("error");
        // The two values match, so the length of 5 is the only thing left to refuse.
        QTest::newRow("short") << "12345"
                               << "12345"
                               << "Password must be at least 6 characters";
        // Both are 6 characters long and differ in the last one, so the length check cannot hide
        // the mismatch.
        QTest::newRow("different") << "123456"
                                   << "12345x"
                                   << "Passwords do not match";
        // Six characters counting the two blanks, four without them: a dialog that trimmed
        // passwords would refuse this one.
        QTest::newRow("exactly six, untrimmed") << " 2345 "
                                                << " 2345 "
                                                << "";
    }

    void resetPasswordChecks()
    {
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(QString, error);
        AdminRig rig;
        auto *dialog =
            new AdminResetPasswordDialog(&rig.service, QStringLiteral("bob@example.org"), UiLanguage::English);
        DialogRun run;
        runDialog(&rig.window, dialog, &run);
        AdminRig::type(dialog->passwordField(), password);
        AdminRig::type(dialog->confirmField(), confirm);
        AdminRig::click(dialog->submitButton());
        if (!error.isEmpty()) {
            QCOMPARE(dialog->error(), error);
            QVERIFY(rig.server.requests.isEmpty());
            return;
        }
        QTRY_VERIFY(run.done);
        QVERIFY(run.result);
        QCOMPARE(rig.server.commands(), QStringList{"change-user-password"});
        QCOMPARE(rig.server.requests.first().fields.value("accountjid"), QStringList{"bob@example.org"});
        // The blanks at both ends must still be there in what the server receives.
        QCOMPARE(rig.server.requests.first().fields.value("password"), QStringList{password});
    }

    // ---- ban ---------------------------------------------------------------------------------------

    void banSendsItsCommand_data()
    {
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("body");
        // disabled describes the account as it is now, so false gives the dialog that bans and
        // true the one that restores the login.
        QTest::newRow("ban")
            << false << "disable-user"
            << "This drops all sessions for bob@example.org and blocks login. Roster and history stay.";
        QTest::newRow("unban") << true << "enable-user"
                               << "Restore login for bob@example.org. Sessions stay offline until they reconnect.";
    }

    void banSendsItsCommand()
    {
        QFETCH(bool, disabled);
        QFETCH(QString, command);
        QFETCH(QString, body);
        AdminRig rig;
        auto *dialog =
            new AdminBanUserDialog(&rig.service, QStringLiteral("bob@example.org"), disabled, UiLanguage::English);
        // The text and the button style depend on the constructor arguments alone, so they can be
        // checked before the dialog is shown.
        QCOMPARE(dialog->bodyText(), body);
        // Only the ban has the danger style; giving the login back does not.
        QCOMPARE(dialog->submitButton()->isDanger(), !disabled);
        DialogRun run;
        runDialog(&rig.window, dialog, &run);
        AdminRig::click(dialog->submitButton());
        QTRY_VERIFY(run.done);
        QVERIFY(run.result);
        QCOMPARE(rig.server.commands(), QStringList{command});
        QCOMPARE(rig.server.requests.first().fields.value("jid"), QStringList{"bob@example.org"});
    }

    // ---- busy, refusal, silence and other failures ------------------------------------------------

    void busyDialogIgnoresItsButtonsThenShowsTheRefusal()
    {
        AdminRig rig;
        auto *dialog =
            new AdminBanUserDialog(&rig.service, QStringLiteral("bob@example.org"), false, UiLanguage::English);
        DialogRun run;
        runDialog(&rig.window, dialog, &run);
        // Must come before the click. The server still records the request, which is why one is
        // counted below, but the answer waits for release() and the dialog stays busy in between.
        rig.server.holdNext(QStringLiteral("disable-user"));
        AdminRig::click(dialog->submitButton());
        QVERIFY(dialog->isBusy());
        QVERIFY(!dialog->submitButton()->isActive());
        QVERIFY(!dialog->cancelButton()->isActive());
        // Both buttons are clicked while the request is pending. Still one request means the
        // second submit was ignored, and still one open dialog means Cancel was ignored too.
        AdminRig::click(dialog->submitButton());
        AdminRig::click(dialog->cancelButton());
        QCOMPARE(rig.server.requests.size(), 1);
        QCOMPARE(rig.openDialogs(), 1);

        // The failure is set up after the request has arrived: the held command takes its outcome
        // when it is released, not when it was received.
        rig.server.failNext(QStringLiteral("disable-user"), QStringLiteral("No such user: bob@example.org"));
        rig.server.release();
        // Read with no wait in between, since release() delivers the answer before it returns.
        QCOMPARE(dialog->error(), QStringLiteral("No such user: bob@example.org"));
        QVERIFY(!dialog->isBusy());
        QVERIFY(dialog->cancelButton()->isActive());
        // A refusal leaves the dialog open, so the text can be read and the command tried again.
        QCOMPARE(rig.openDialogs(), 1);
        // Cancel still closes it, with no result.
        AdminRig::click(dialog->cancelButton());
        QTRY_VERIFY(run.done);
        // result also starts as false, so this check has meaning only after done has been seen.
        QVERIFY(!run.result);
    }

    void silentServerTimesOutInsideTheDialog()
    {
        AdminRig rig;
        auto *dialog =
            new KavAdminKickDialog(&rig.service, QStringLiteral("bob@example.org/desk"), UiLanguage::English);
        DialogRun run;
        runDialog(&rig.window, dialog, &run);
        // Nothing releases this request, so from the dialog's side the server has gone silent.
        rig.server.holdNext(QStringLiteral("end-user-session"));
        AdminRig::click(dialog->submitButton());
        // The kick names the full JID with its resource "desk", so it is aimed at one session and
        // not at the whole account.
        QCOMPARE(rig.server.requests.first().fields.value("jid"), QStringList{"bob@example.org/desk"});
        // Time comes from the rig's clock, so the limit can be tested to the unit: one step before
        // the timeout the dialog is still busy, and one step later it has given up.
        rig.clock.advance(XmppAdminService::kDefaultTimeout.count() - 1);
        QVERIFY(dialog->isBusy());
        rig.clock.advance(1);
        QCOMPARE(dialog->error(), QStringLiteral("Server did not respond"));
        QVERIFY(!dialog->isBusy());
        // A second try goes through and closes with true.
        AdminRig::click(dialog->submitButton());
        // holdNext covered one request, so this second one is answered normally. The timeout must
        // have left the dialog able to submit again.
        QTRY_VERIFY(run.done);
        QVERIFY(run.result);
    }

    void failureOfAnotherKindIsShownAndClearsBusy()
    {
        AdminRig rig;
        auto *dialog = new BrokenDialog;
        DialogRun run;
        runDialog(&rig.window, dialog, &run);
        AdminRig::click(dialog->submitButton());
        // The text is the exception's what(). The command throws without suspending first, so the
        // error is already there when the click returns.
        QCOMPARE(dialog->error(), QStringLiteral("socket gone"));
        QVERIFY(!dialog->isBusy());
        // Escape is sent again on each poll, with events processed in between, until the dialog
        // has closed and runDialog has finished.
        QVERIFY(QTest::qWaitFor([&] {
            rig.overlay->handleEscape();
            return run.done;
        }));
        // Leaving with Escape counts as no result, even after a failed command.
        QVERIFY(!run.result);
    }

    // ---- delete ------------------------------------------------------------------------------------

    void deleteConfirmation_data()
    {
        // The word to type depends on the number of accounts: for one it is the local name,
        // compared exactly; for several it is a word in the dialog's language, compared without
        // regard to case. Outer blanks are dropped in both cases.
        QTest::addColumn<int>("rows");
        QTest::addColumn<UiLanguage>("language");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("canDelete");
        QTest::newRow("one: its local name") << 1 << UiLanguage::English << "u0" << true;
        QTest::newRow("one: case matters") << 1 << UiLanguage::English << "U0" << false;
        // The part before the @ is expected; the full address does not match.
        QTest::newRow("one: not the JID") << 1 << UiLanguage::English << "u0@example.org" << false;
        QTest::newRow("one: blanks trimmed") << 1 << UiLanguage::English << "  u0 " << true;
        QTest::newRow("several: any case, trimmed") << 3 << UiLanguage::English << " delete " << true;
        QTest::newRow("several: nothing typed") << 3 << UiLanguage::English << "" << false;
        // Lower case typed in Cyrillic has to pass, so the comparison cannot fold ASCII letters
        // alone.
        QTest::newRow("several, Russian: the Cyrillic word") << 3 << UiLanguage::Russian << "удалить" << true;
        // The word follows the language of the dialog; the English one is not accepted as a second
        // choice.
        QTest::newRow("several, Russian: not the English one") << 3 << UiLanguage::Russian << "DELETE" << false;
        QTest::newRow("several, Ukrainian") << 3 << UiLanguage::Ukrainian << "ВИДАЛИТИ" << true;
    }

    void deleteConfirmation()
    {
        QFETCH(int, rows);
        QFETCH(UiLanguage, language);
        QFETCH(QString, typed);
        QFETCH(bool, canDelete);
        AdminRig rig;
        QList<AdminUserRow> list;
        // Puts the same accounts, u0 onwards, into the dialog's list and onto the server, so that
        // an empty server at the end shows that the listed accounts were deleted.
        for (int i = 0; i < rows; ++i) {
            const QString name = QStringLiteral("u%1").arg(i);
            // The two flags of a row are online and banned, in that order.
            list.append({name, name + QStringLiteral("@example.org"), false, false});
            rig.server.users.insert(name + QStringLiteral("@example.org"), false);
        }
        // The third argument skips the typing. It is false here, so the field exists and the
        // button starts inactive.
        auto *dialog = new AdminDeleteUserDialog(&rig.service, list, false, language);
        DialogRun run;
        runDialog(&rig.window, dialog, &run);
        QVERIFY(dialog->confirmField());
        QVERIFY(!dialog->submitButton()->isActive());
        AdminRig::type(dialog->confirmField(), typed);
        QCOMPARE(dialog->canDelete(), canDelete);
        QCOMPARE(dialog->submitButton()->isActive(), canDelete);
        // Clicked in the refused rows as well: an inactive button must not send anything.
        AdminRig::click(dialog->submitButton());
        if (!canDelete) {
            QVERIFY(rig.server.requests.isEmpty());
            return;
        }
        QTRY_VERIFY(run.done);
        QVERIFY(run.result);
        // Several accounts go out in one command, as several values of one field, and not as one
        // command per account.
        QCOMPARE(rig.server.commands(), QStringList{"delete-user"});
        QCOMPARE(rig.server.requests.first().fields.value("accountjids").size(), rows);
        QVERIFY(rig.server.users.isEmpty());
    }

    void deleteNamesLine_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("line");
        // Eight is the limit for names written out, so with exactly eight there is no suffix. With
        // ten, the first eight are followed by the remainder, 10 - 8 = 2, as "+2".
        QTest::newRow("eight: all, no suffix") << 8 << "u0, u1, u2, u3, u4, u5, u6, u7";
        QTest::newRow("ten: eight and +2") << 10 << "u0, u1, u2, u3, u4, u5, u6, u7 +2";
        // With one account the line is empty; the intro text already gives its JID.
        QTest::newRow("one: none") << 1 << "";
    }

    void deleteNamesLine()
    {
        QFETCH(int, rows);
        QFETCH(QString, line);
        AdminRig rig;
        QList<AdminUserRow> list;
        for (int i = 0; i < rows; ++i)
            list.append({QStringLiteral("u%1").arg(i), QStringLiteral("u%1@example.org").arg(i), false, false});
        // Built on the stack and not shown, because only its text is read. It is declared after
        // the rig, so it is destroyed before the service it points to.
        AdminDeleteUserDialog dialog(&rig.service, list, false, UiLanguage::English);
        QCOMPARE(dialog.namesLine(), line);
    }

    void deleteIntroCountsTheAccounts_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<UiLanguage>("language");
        QTest::addColumn<QString>("intro");
        // The rows cover the plural forms. English names a single account by its JID and counts
        // from two up; Russian and Ukrainian choose the noun's ending by the number.
        const UiLanguage en = UiLanguage::English, ru = UiLanguage::Russian, uk = UiLanguage::Ukrainian;
        QTest::newRow("one: its JID") << 1 << en
                                      << "This permanently deletes u0@example.org and all server-side data. "
                                         "Cannot be undone.";
        QTest::newRow("several") << 3 << en
                                 << "This permanently deletes 3 accounts and all server-side data. "
                                    "Cannot be undone.";
        // 2 to 4 take the "few" ending, 5 takes the "many" one in the next row.
        QTest::newRow("Russian, few") << 2 << ru
                                      << "Это навсегда удалит 2 аккаунта и все данные на сервере. "
                                         "Отменить нельзя.";
        QTest::newRow("Russian, many") << 5 << ru
                                       << "Это навсегда удалит 5 аккаунтов и все данные на сервере. "
                                          "Отменить нельзя.";
        // 21 ends in 1 and is not 11, so it takes the singular noun. A rule that tests for exactly
        // 1 would fail here.
        QTest::newRow("Russian, twenty-one") << 21 << ru
                                             << "Это навсегда удалит 21 аккаунт и все данные на сервере. "
                                                "Отменить нельзя.";
        QTest::newRow("Ukrainian, few") << 4 << uk
                                        << "Це назавжди видалить 4 акаунти і всі дані на сервері. "
                                           "Скасувати не можна.";
        // 12 ends in 2 but belongs to 11 to 14, which take the "many" ending. A rule that looks at
        // the last digit alone would choose the "few" one.
        QTest::newRow("Ukrainian, many") << 12 << uk
                                         << "Це назавжди видалить 12 акаунтів і всі дані на сервері. "
                                            "Скасувати не можна.";
    }

    void deleteIntroCountsTheAccounts()
    {
        QFETCH(int, rows);
        QFETCH(UiLanguage, language);
        QFETCH(QString, intro);
        AdminRig rig;
        QList<AdminUserRow> list;
        for (int i = 0; i < rows; ++i)
            list.append({QStringLiteral("u%1").arg(i), QStringLiteral("u%1@example.org").arg(i), false, false});
        AdminDeleteUserDialog dialog(&rig.service, list, false, language);
        QCOMPARE(dialog.introText(), intro);
    }

    void skipTypingLeavesNoField()
    {
        AdminRig rig;
        const QList<AdminUserRow> one{{"u0", "u0@example.org", false, false}};
        AdminDeleteUserDialog dialog(&rig.service, one, true, UiLanguage::English);
        // The field is not created at all, so code that uses confirmField() has to allow for null.
        QVERIFY(!dialog.confirmField());
        // With nothing to type, deletion is allowed from the start and the button is active at
        // once.
        QVERIFY(dialog.canDelete());
        QVERIFY(dialog.submitButton()->isActive());
    }

    // ---- toasts ------------------------------------------------------------------------------------

    void toastsReplaceEachOtherAndLeaveOnTime()
    {
        AdminRig rig;
        rig.host->show(QStringLiteral("one"), false);
        rig.clock.advance(1000);
        rig.host->show(QStringLiteral("two"), true);
        rig.clock.advance(1000);
        // Shown at 2000 ms, and its 2600 ms count from here. The timers of "one" and "two" would
        // have ended at 2600 and 3600 ms, so the toast can still be up at 4599 ms only if
        // replacing a message also cancels its timer.
        rig.host->show(QStringLiteral("three"), false);
        QCOMPARE(rig.host->message(), QStringLiteral("three"));
        // The error look belongs to the current message: "two" was an error, "three" is not.
        QVERIFY(!rig.host->isError());
        QVERIFY(rig.host->toast()->isVisible());
        rig.clock.advance(2599);
        QVERIFY(rig.host->isToastVisible());
        rig.clock.advance(1);
        QVERIFY(!rig.host->isToastVisible());
        // At 4600 ms the toast counts as no longer visible, but its text stays while it fades out.
        QCOMPARE(rig.host->message(), QStringLiteral("three"));
        // While it fades, a new message brings it back at full length.
        rig.clock.advance(100);
        // 100 ms into the fade. The new message must stop that fade as well, or its end would
        // clear "four" long before its own 2600 ms are over.
        rig.host->show(QStringLiteral("four"), false);
        QVERIFY(rig.host->isToastVisible());
        rig.clock.advance(2599);
        QCOMPARE(rig.host->message(), QStringLiteral("four"));
        rig.clock.advance(1);
        // The fade lasts 220 ms after the 2600: at 219 the text is still there, and with the next
        // millisecond both the text and the toast widget are gone.
        rig.clock.advance(219);
        QCOMPARE(rig.host->message(), QStringLiteral("four"));
        rig.clock.advance(1);
        QCOMPARE(rig.host->message(), QString());
        QVERIFY(!rig.host->toast());
    }

    void toastHostGoneCancelsItsTimers()
    {
        AdminRig rig;
        rig.host->show(QStringLiteral("bye"), false);
        delete rig.host;
        // The host was deleted by hand, so the rig must not be left pointing at it.
        rig.host = nullptr;
        QCOMPARE(rig.clock.pendingDelays(), QList<int>());
        // Runs well past 2600 + 220 ms. A timer that had outlived the host would fire here and
        // touch a destroyed object.
        rig.clock.advance(5000);
    }

    void showKavAdminToastFindsTheHost()
    {
        AdminRig rig;
        auto *tab = new QWidget;
        auto *inner = new QWidget(tab);
        rig.setTab(tab);
        // The call gets a widget nested inside the tab and no host, so it has to find the host
        // starting from that widget.
        showKavAdminToast(inner, QStringLiteral("User created"));
        QCOMPARE(rig.host->message(), QStringLiteral("User created"));
    }

    void statusBadge_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("banned");
        QTest::addColumn<QString>("text");
        // An account that is both online and banned shows the ban.
        QTest::newRow("both: banned") << true << true << "Banned";
        QTest::newRow("online") << true << false << "Online";
        QTest::newRow("offline") << false << false << "Offline";
    }

    void statusBadge()
    {
        QFETCH(bool, online);
        QFETCH(bool, banned);
        QFETCH(QString, text);
        QCOMPARE(adminBadgeText(adminBadgeFor(online, banned), UiLanguage::English), text);
    }
};

// QTEST_MAIN supplies main() with the application object that widgets need. The moc file is
// included after it because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(TestAdminDialogs)
#include "test_admin_dialogs.moc"
