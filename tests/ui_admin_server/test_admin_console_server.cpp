// The administration console's tabs against a real Prosody with the product's modules, signed in
// as a global administrator: the users list with online and banned accounts; adding a user who
// then signs in; a password reset (the old one refused, the new one taken); ban and unban (the
// live session ended, the login refused, then let through); a kick of one full JID; bulk
// deletion, and its one-by-one fallback when the server refuses the bulk command; the seeded
// invite requests listed, invited (the link registers an account) and dismissed; the online
// sessions; the module list, a reload, a host administrator's refused reload; and last, on a
// throwaway server, the shutdown.

#include "raw_xmpp_session.h"
#include "support/server_available.h"
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "test_server.h"
#include "varnel/core/invite/invite_link_bus.h"
#include "varnel/core/invite/invite_registration.h"
#include "varnel/service/admin/admin_namespace.h"
#include "varnel/service/admin/xmpp_admin_service.h"
#include "varnel/ui/admin/kav_admin_dialogs.h"
#include "varnel/ui/admin/kav_admin_online_content.h"
#include "varnel/ui/admin/kav_admin_requests_content.h"
#include "varnel/ui/admin/kav_admin_server_content.h"
#include "varnel/ui/admin/kav_admin_users_content.h"
#include "varnel/ui/admin/kav_admin_widgets.h"
#include "varnel/ui/controls/kav_inputs.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_overlay.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <memory>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

namespace {

// Each test drives one tab or dialog with simulated clicks and keys, then checks both sides: what
// the widget shows, and what the server does to plain XMPP sessions signed in beside it. Console
// holds what a tab needs: a session, the service built on it, a window and an overlay; open() must
// succeed before anything else in it is used. Server work is asynchronous, so steps are separated
// by waits on a condition, not by fixed delays. All tests but the last share one server, and what
// they do to its accounts lasts for the rest of the run.
constexpr int kWaitMs = 20000;

// Gives up after 20000 ms and returns false, so callers wrap it in QVERIFY to turn a timeout into
// a failure at the step that hung.
bool waitFor(const std::function<bool()> &condition)
{
    return RawXmppSession::waitFor(condition, kWaitMs);
}

// Key presses go straight to the line edit, so the field needs no focus and the window need not be
// active. The key code is 0 because the edit inserts the event's text. Clearing first makes the
// text replace what was there.
void type(KavLoginTextInput *input, const QString &text)
{
    input->field()->clear();
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(input->field(), &press);
    }
}

void click(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

// Returns -1 when the name is not listed, which the deletion tests use as proof that an account is
// gone. An index holds only until the list reloads, so tests look it up again after an action.
int rowOf(const KavAdminUsersContent &tab, const QString &username)
{
    for (int i = 0; i < tab.rows().size(); ++i) {
        if (tab.rows().at(i).username == username)
            return i;
    }
    return -1;
}

// The administrator's window: a signed-in session, its administration client, the toast host
// and the overlay.
struct Console {
    // Members are destroyed in reverse order: first the window with its child widgets, then the
    // service they point to, then the session whose IQ channel the service uses. Moving session or
    // service below window would leave pointers to destroyed objects during teardown.
    std::unique_ptr<RawXmppSession> session = std::make_unique<RawXmppSession>();
    std::unique_ptr<XmppAdminService> service;
    QWidget window;
    // Takes the address of window as its parent, so window has to be declared above it.
    KavAdminToastHost *host = new KavAdminToastHost(nullptr, sorvo::Clock::system(), &window);
    // Null until open() succeeds; dialog() dereferences it without a check.
    KavOverlay *overlay = nullptr;

    // Relies on the password rule of consoleServer(): "admin" signs in with "pw-admin". The
    // service is built after sign-in because it takes the session's bare JID. On a refused login
    // the service and overlay stay null.
    bool open(TestServer &server, const QString &user)
    {
        if (!session->signIn(server.httpPort(), server.domain(), user, QStringLiteral("pw-") + user,
                             QStringLiteral("console")))
            return false;
        service = std::make_unique<XmppAdminService>(session->bareJid(), session->rawIq());
        window.resize(1000, 800);
        host->setGeometry(window.rect());
        // Created after the toast host, so it stacks above the tab, and before show(), because a
        // child added to a visible parent stays hidden until it is shown itself.
        overlay = new KavOverlay(&window);
        window.show();
        return true;
    }

    // No layout manages the tab, so it gets its size here by hand, in the host's own coordinates.
    void setTab(QWidget *tab)
    {
        host->setChild(tab);
        tab->setGeometry(host->rect());
    }

    // Looks at the topmost route alone and returns null when there is none, when it is no longer
    // open, or when its content is another type. The same call therefore serves to check that a
    // dialog opened, that it is still up, or that it has gone.
    template <typename D> D *dialog() const
    {
        KavRoute *top = overlay->top();
        return top && top->isOpen() ? qobject_cast<D *>(top->content()) : nullptr;
    }

    // The online JIDs come from the test, not from the server, so a test decides which rows start
    // out online. The own local part is what stands before the "@": "admin@localhost" gives
    // "admin".
    KavAdminUsersContent *usersTab(QSet<QString> online = {})
    {
        KavAdminUsersInputs in;
        in.service = service.get();
        in.ownDomain = QStringLiteral("localhost");
        in.ownLocalPart = session->bareJid().section(QLatin1Char('@'), 0, 0);
        in.onlineJids = std::move(online);
        auto *tab = new KavAdminUsersContent(in);
        setTab(tab);
        return tab;
    }
};

// Returns the session even when the login fails; callers tell the two apart by fullJid(), which
// they expect to be empty after a refusal.
std::unique_ptr<RawXmppSession> signIn(TestServer &server, const QString &user, const QString &password,
                                       const QString &resource)
{
    auto session = std::make_unique<RawXmppSession>();
    session->signIn(server.httpPort(), server.domain(), user, password, resource);
    return session;
}

TestServerOptions consoleServer(const QStringList &users)
{
    TestServerOptions options;
    for (const QString &user : users)
        options.accounts.append({user, QStringLiteral("pw-") + user, {}});
    // "admin" is a global administrator; "hostadmin" administers only the host.
    options.admins = {QStringLiteral("admin@localhost")};
    options.hostAdmins = {QStringLiteral("hostadmin@localhost")};
    options.extraModules = TestServer::serviceModules();
    // The namespace setting is filled from the same constant the client code is compiled with, so
    // both ends agree. The seed is a Lua table, which keeps no order for its keys; the order the
    // requests test expects, yan (1600000000) before zoe (1700000000), has to come from sorting.
    options.globalSettings = {QStringLiteral("varnel_admin_namespace = \"%1\"").arg(wire::admin::kService),
                              QStringLiteral("varnel_invite_requests_seed = { [\"zoe@mail.example\"] = 1700000000, "
                                             "[\"yan@mail.example\"] = 1600000000 }")};
    return options;
}

// Filled in by registerWith(): done is set on success and on failure alike, and then either jid or
// error holds the outcome.
struct Registration {
    bool done = false;
    QString jid;
    QString error;
};

// Started without being awaited: a QCoro task runs at once up to its first suspension and carries
// on after the returned task is dropped. The strings and options are taken by value so that they
// live in the coroutine's frame. The object behind out belongs to the caller and has to outlive
// the run, hence the wait on done.
QCoro::Task<> registerWith(Registration *out, QString token, QString username, QString password,
                           InviteRegistrationOptions options)
{
    try {
        QCoro::Task<QString> registering = registerWithInvite(username, password, token, options);
        out->jid = co_await std::move(registering);
    } catch (const std::exception &error) {
        out->error = QString::fromUtf8(error.what());
    }
    // Set last, after either branch, so a waiter that sees it can read the result.
    out->done = true;
}

} // namespace

// Qt Test runs the slots in the order they are declared, against one server_. Tests that change an
// account each use different ones: hal, fred, bob, erin, then carl, dave and gus. Later tests find
// carl, dave and gus deleted and fred with a new password, so a new test should bring an account
// of its own.
class TestAdminConsoleServer : public QObject {
    Q_OBJECT

    TestServer server_;
    KavManualAnimationClock animations_;

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        loadTestFont();
        KavAnimationClock::install(&animations_);
        // If the server does not start, this failure keeps Qt Test from running the test slots at
        // all.
        QVERIFY2(server_.start(consoleServer(
                     {"admin", "hostadmin", "alice", "bob", "carl", "dave", "erin", "fred", "gus", "hal"})),
                 qPrintable(server_.errorString()));
    }

    // The installed clock is a member of this object, so it is taken out before the object dies;
    // otherwise the global pointer would dangle.
    void cleanupTestCase() { KavAnimationClock::install(nullptr); }
    // Runs before each test. The switch is static, so without this the value
    // bulkDeleteAndItsFallback() sets would carry over into the tests after it.
    void init() { KavAdminUsersContent::setSkipTyping(false); }

    void usersListedWithOnlineAndBannedFlags()
    {
        Console console;
        QVERIFY(console.open(server_, QStringLiteral("admin")));
        bool banned = false;
        // The lambda captures nothing and takes pointers as parameters on purpose: the lambda
        // object is a temporary that is gone once the coroutine suspends, and its captures would
        // go with it, while parameters are copied into the coroutine's frame. The other inline
        // coroutines in these tests follow the same rule.
        [](XmppAdminService *service, bool *done) -> QCoro::Task<> {
            QCoro::Task<QString> banning = service->disableUser(QString::fromLatin1("hal@localhost"));
            co_await std::move(banning);
            *done = true;
        }(console.service.get(), &banned);
        // The ban has to be complete before the tab is made, since the tab's first load is what
        // must show it.
        QVERIFY(waitFor([&] { return banned; }));

        // hal is named as online although he is banned. His row is expected with online false and
        // disabled true, so the ban outweighs the online set; alice, online and not banned, shows
        // the plain case.
        auto *tab = console.usersTab({QStringLiteral("alice@localhost"), QStringLiteral("hal@localhost")});
        QVERIFY(waitFor([&] { return !tab->isLoading(); }));
        QCOMPARE(tab->error(), QString());
        const int alice = rowOf(*tab, QStringLiteral("alice"));
        const int hal = rowOf(*tab, QStringLiteral("hal"));
        QVERIFY(alice >= 0 && hal >= 0);
        QCOMPARE(tab->rows().at(alice), (AdminUserRow{"alice", "alice@localhost", true, false}));
        QCOMPARE(tab->rows().at(hal), (AdminUserRow{"hal", "hal@localhost", false, true}));
        // On the administrator's own row the remove part does nothing, so the account in use
        // cannot be deleted from its own list.
        QVERIFY(!tab->model()->partActs(rowOf(*tab, QStringLiteral("admin")), AdminUserPart::remove));

        // Unbanned through its dialog: the login goes through again.
        tab->rowAction(hal, AdminUserPart::ban);
        // One dialog class serves both directions. hal's row is already disabled, so submitting it
        // here unbans him.
        auto *dialog = console.dialog<AdminBanUserDialog>();
        QVERIFY(dialog);
        click(dialog->submitButton());
        QVERIFY(waitFor([&] { return console.host->message() == QLatin1String("User unbanned"); }));
        auto back = signIn(server_, QStringLiteral("hal"), QStringLiteral("pw-hal"), QStringLiteral("back"));
        QVERIFY2(!back->fullJid().isEmpty(), qPrintable(back->error()));
    }

    void addedUserSignsIn()
    {
        Console console;
        QVERIFY(console.open(server_, QStringLiteral("admin")));
        auto *tab = console.usersTab();
        QVERIFY(waitFor([&] { return !tab->isLoading(); }));
        click(tab->addButton());
        auto *dialog = console.dialog<AdminAddUserDialog>();
        QVERIFY(dialog);
        type(dialog->nameField(), QStringLiteral("newcomer"));
        type(dialog->passwordField(), QStringLiteral("pw-newcomer"));
        type(dialog->confirmField(), QStringLiteral("pw-newcomer"));
        click(dialog->submitButton());
        QVERIFY(waitFor([&] { return console.host->message() == QLatin1String("User created"); }));
        // The toast and the refreshed list are waited for separately, because the new row appears
        // only once the list has been loaded again.
        QVERIFY(waitFor([&] { return rowOf(*tab, QStringLiteral("newcomer")) >= 0; }));
        auto session = signIn(server_, QStringLiteral("newcomer"), QStringLiteral("pw-newcomer"), QStringLiteral("n"));
        QVERIFY2(!session->fullJid().isEmpty(), qPrintable(session->error()));

        // The server's own refusal (the name was taken meanwhile) shows in the dialog, which stays open.
        click(tab->addButton());
        auto *again = console.dialog<AdminAddUserDialog>();
        QVERIFY(again);
        type(again->nameField(), QStringLiteral("latecomer"));
        type(again->passwordField(), QStringLiteral("pw-latecomer"));
        type(again->confirmField(), QStringLiteral("pw-latecomer"));
        // The name is taken only after the dialog is open and filled in, and the tab is not
        // reloaded in between. The list the client holds does not show "latecomer", so the refusal
        // has to come from the server.
        bool added = false;
        [](XmppAdminService *service, bool *done) -> QCoro::Task<> {
            QCoro::Task<void> adding = service->addUser(QString::fromLatin1("latecomer"), QString::fromLatin1("pw-x"));
            co_await std::move(adding);
            *done = true;
        }(console.service.get(), &added);
        QVERIFY(waitFor([&] { return added; }));
        click(again->submitButton());
        QVERIFY(waitFor([&] { return !again->isBusy() && !again->error().isEmpty(); }));
        QCOMPARE(again->error(), QStringLiteral("Account already exists"));
        // The same pointer as before, so this is the original dialog still open and not a new one
        // of the same type.
        QCOMPARE(console.dialog<AdminAddUserDialog>(), again);
    }

    void resetPasswordRefusesTheOldOne()
    {
        Console console;
        QVERIFY(console.open(server_, QStringLiteral("admin")));
        auto *tab = console.usersTab();
        QVERIFY(waitFor([&] { return !tab->isLoading(); }));
        tab->rowAction(rowOf(*tab, QStringLiteral("fred")), AdminUserPart::reset);
        auto *dialog = console.dialog<AdminResetPasswordDialog>();
        QVERIFY(dialog);
        type(dialog->passwordField(), QStringLiteral("fresh-fred"));
        type(dialog->confirmField(), QStringLiteral("fresh-fred"));
        click(dialog->submitButton());
        QVERIFY(waitFor([&] { return console.host->message() == QLatin1String("Password updated"); }));
        // Both passwords are tried: the new one working would not by itself prove that the old one
        // stopped.
        auto old = signIn(server_, QStringLiteral("fred"), QStringLiteral("pw-fred"), QStringLiteral("old"));
        QVERIFY(old->fullJid().isEmpty());
        auto fresh = signIn(server_, QStringLiteral("fred"), QStringLiteral("fresh-fred"), QStringLiteral("new"));
        QVERIFY2(!fresh->fullJid().isEmpty(), qPrintable(fresh->error()));
    }

    void banEndsTheLiveSessionAndRefusesLogins()
    {
        auto bob = signIn(server_, QStringLiteral("bob"), QStringLiteral("pw-bob"), QStringLiteral("live"));
        QVERIFY2(!bob->fullJid().isEmpty(), qPrintable(bob->error()));
        Console console;
        QVERIFY(console.open(server_, QStringLiteral("admin")));
        // bob is passed in as online so that the later check means something: his row starts
        // online, and the ban has to turn that off.
        auto *tab = console.usersTab({QStringLiteral("bob@localhost")});
        QVERIFY(waitFor([&] { return !tab->isLoading(); }));
        const int row = rowOf(*tab, QStringLiteral("bob"));
        tab->rowAction(row, AdminUserPart::ban);
        auto *dialog = console.dialog<AdminBanUserDialog>();
        QVERIFY(dialog);
        click(dialog->submitButton());
        QVERIFY(waitFor([&] { return console.host->message() == QLatin1String("User banned"); }));
        QVERIFY(waitFor([&] { return bob->isClosed(); }));
        // The toast can come before the reload is done, so this waits for the row itself to
        // change. The row is looked up again each time because the index from before the reload
        // may no longer be his.
        QVERIFY(waitFor([&] { return !tab->isLoading() && tab->rows().at(rowOf(*tab, "bob")).disabled; }));
        QVERIFY(!tab->rows().at(rowOf(*tab, QStringLiteral("bob"))).online);

        // Signed in directly instead of through the helper, to read the SASL condition.
        // "account-disabled" shows that the ban was the cause, where a wrong password would give
        // another condition.
        RawXmppSession refused;
        QVERIFY(!refused.signIn(server_.httpPort(), server_.domain(), "bob", "pw-bob", "again"));
        QCOMPARE(refused.saslFailure(), QStringLiteral("account-disabled"));

        tab->rowAction(rowOf(*tab, QStringLiteral("bob")), AdminUserPart::ban);
        auto *unban = console.dialog<AdminBanUserDialog>();
        QVERIFY(unban);
        click(unban->submitButton());
        QVERIFY(waitFor([&] { return console.host->message() == QLatin1String("User unbanned"); }));
        auto back = signIn(server_, QStringLiteral("bob"), QStringLiteral("pw-bob"), QStringLiteral("back"));
        QVERIFY2(!back->fullJid().isEmpty(), qPrintable(back->error()));
    }

    void kickEndsOneFullJid()
    {
        auto erin1 = signIn(server_, QStringLiteral("erin"), QStringLiteral("pw-erin"), QStringLiteral("one"));
        auto erin2 = signIn(server_, QStringLiteral("erin"), QStringLiteral("pw-erin"), QStringLiteral("two"));
        QVERIFY(!erin1->fullJid().isEmpty() && !erin2->fullJid().isEmpty());
        Console console;
        QVERIFY(console.open(server_, QStringLiteral("admin")));

        // One session, named down to its resource.
        auto *dialog =
            new KavAdminKickDialog(console.service.get(), QStringLiteral("erin@localhost/one"), UiLanguage::English);
        // Two flags, because a dialog can also close without having done anything: closed says
        // that it ended, kicked holds the result it ended with.
        bool closed = false;
        bool kicked = false;
        [](QWidget *anchor, KavAdminKickDialog *d, bool *done, bool *result) -> QCoro::Task<> {
            QCoro::Task<bool> running = runAdminDialog(anchor, d);
            *result = co_await std::move(running);
            *done = true;
        }(&console.window, dialog, &closed, &kicked);
        // The click can follow at once, since the coroutine above runs up to its first suspension,
        // with the dialog already shown, before control returns here.
        click(dialog->submitButton());
        QVERIFY(waitFor([&] { return closed; }));
        QVERIFY(kicked);
        QVERIFY(waitFor([&] { return erin1->isClosed(); }));
        // Checked after the first session is seen to close, so the kick has taken effect by the
        // time the second is found alive.
        QVERIFY(!erin2->isClosed());

        // The online tab lists each session (account and resource) with the time; a kick from it
        // ends that session alone.
        auto erin3 = signIn(server_, QStringLiteral("erin"), QStringLiteral("pw-erin"), QStringLiteral("three"));
        QVERIFY(!erin3->fullJid().isEmpty());
        auto *tab = new KavAdminOnlineContent(console.service.get(), UiLanguage::English);
        console.setTab(tab);
        QVERIFY(waitFor([&] { return !tab->isLoading(); }));
        QCOMPARE(tab->error(), QString());
        QVERIFY2(tab->statusText().startsWith(QStringLiteral("Last updated · ")), qPrintable(tab->statusText()));
        const auto erinLines = [&] {
            QStringList lines;
            for (const AdminOnlineSession &session : tab->sessions()) {
                if (session.user == QLatin1String("erin"))
                    lines.append(session.fullJid());
            }
            return lines;
        };
        // Session "one" is missing because it was kicked above. "three" stands before "two"
        // although it signed in later, so the expected order does not follow sign-in time.
        QCOMPARE(erinLines(), (QStringList{"erin@localhost/three", "erin@localhost/two"}));
        int three = -1;
        // Sessions and kick buttons are parallel lists, so one index picks the row and its button.
        // The loop finds the row to kick and also checks each of the administrator's sessions it
        // passes.
        for (int i = 0; i < tab->sessions().size(); ++i) {
            const AdminOnlineSession &session = tab->sessions().at(i);
            if (session.fullJid() == QLatin1String("erin@localhost/three"))
                three = i;
            // The administrator's own session cannot be kicked from here.
            if (session.user == QLatin1String("admin"))
                QVERIFY(!tab->kickButtons().at(i)->isActive());
        }
        click(tab->kickButtons().at(three));
        auto *kick = console.dialog<KavAdminKickDialog>();
        QVERIFY(kick);
        click(kick->submitButton());
        QVERIFY(waitFor([&] { return console.host->message() == QLatin1String("Session ended"); }));
        QVERIFY(waitFor([&] { return erin3->isClosed(); }));
        QVERIFY(!erin2->isClosed());
        QVERIFY(waitFor([&] { return !tab->isLoading(); }));
        QCOMPARE(erinLines(), QStringList{"erin@localhost/two"});
    }

    void bulkDeleteAndItsFallback()
    {
        Console console;
        QVERIFY(console.open(server_, QStringLiteral("admin")));
        auto *tab = console.usersTab();
        QVERIFY(waitFor([&] { return !tab->isLoading(); }));
        tab->toggleSelected(rowOf(*tab, QStringLiteral("carl")), true);
        tab->toggleSelected(rowOf(*tab, QStringLiteral("dave")), true);
        // Nothing is typed into either delete dialog below before it is submitted, which this
        // switch allows.
        KavAdminUsersContent::setSkipTyping(true);
        click(tab->deleteSelectedButton());
        auto *dialog = console.dialog<AdminDeleteUserDialog>();
        QVERIFY(dialog && dialog->bulk());
        click(dialog->submitButton());
        QVERIFY(waitFor([&] { return console.host->message() == QLatin1String("Users deleted"); }));
        // Waits for one name to go; dave is then read from the same finished load, so he needs no
        // wait of his own.
        QVERIFY(waitFor([&] { return !tab->isLoading() && rowOf(*tab, QStringLiteral("carl")) < 0; }));
        QVERIFY(rowOf(*tab, QStringLiteral("dave")) < 0);
        QVERIFY(tab->selection().isEmpty());

        // The server refuses the bulk command for a JID it cannot read: the accounts go one by one
        // up to that one, and the dialog shows the server's text.
        const QList<AdminUserRow> rows{{"gus", "gus@localhost", false, false},
                                       {"no body", "no body@localhost", false, false}};
        // Built by hand, because the list would not offer such a row: a space is not allowed in
        // the local part of a JID. gus stands first so that his deletion can be seen before the
        // run stops at the second row.
        auto *fallback = new AdminDeleteUserDialog(console.service.get(), rows, true, UiLanguage::English);
        bool finished = false;
        [](QWidget *anchor, AdminDeleteUserDialog *d, bool *done) -> QCoro::Task<> {
            QCoro::Task<bool> running = runAdminDialog(anchor, d);
            co_await std::move(running);
            *done = true;
        }(&console.window, fallback, &finished);
        click(fallback->submitButton());
        QVERIFY(waitFor([&] { return !fallback->isBusy(); }));
        QVERIFY2(!fallback->error().isEmpty(), "the refusal shows");
        QVERIFY(!finished);
        // This dialog was opened outside the tab, so the tab is told to load again before its rows
        // are read.
        tab->load();
        QVERIFY(waitFor([&] { return !tab->isLoading(); }));
        QVERIFY(rowOf(*tab, QStringLiteral("gus")) < 0);
        // The failed dialog stays open and its coroutine is still suspended. Escape closes it, and
        // the wait after it lets the coroutine write finished while that local still exists.
        console.overlay->handleEscape();
        QVERIFY(waitFor([&] { return finished; }));
    }

    void inviteRequestsListedInvitedAndDismissed()
    {
        Console console;
        QVERIFY(console.open(server_, QStringLiteral("admin")));
        QList<int> counts;
        auto *tab = new KavAdminRequestsContent(
            console.service.get(), [&counts](int count) { counts.append(count); }, UiLanguage::English);
        console.setTab(tab);
        QVERIFY(waitFor([&] { return !tab->isLoading(); }));
        QCOMPARE(tab->requests(),
                 (QList<AdminInviteRequest>{{"yan@mail.example", QDateTime::fromSecsSinceEpoch(1600000000)},
                                            {"zoe@mail.example", QDateTime::fromSecsSinceEpoch(1700000000)}}));
        // Exactly one report, with 2: the first load calls the callback once.
        QCOMPARE(counts, QList<int>{2});

        // Row 1 is zoe, since the older request comes first. The buttons are found by object name
        // inside the row.
        click(tab->rowWidgets().at(1)->findChild<QWidget *>(QStringLiteral("invite")));
        // Unlike the confirmation dialogs, this one is waited for, because it appears only once
        // the server has made the invite.
        QVERIFY(waitFor([&] { return console.dialog<AdminInviteLinkDialog>() != nullptr; }));
        // Copied out before OK is clicked, since the dialog that holds it closes then.
        const QString link = console.dialog<AdminInviteLinkDialog>()->link();
        click(console.dialog<AdminInviteLinkDialog>()->okButton());
        QVERIFY(waitFor([&] { return console.host->message() == QLatin1String("Invite created"); }));
        QVERIFY(waitFor([&] { return !tab->isLoading() && tab->requests().size() == 1; }));
        QCOMPARE(tab->requests().first().email, QStringLiteral("yan@mail.example"));

        // The link registers an account that signs in.
        const std::optional<QString> token = inviteTokenFromText(link);
        QVERIFY2(token, qPrintable(link));
        InviteRegistrationOptions options;
        // Registration goes over https and needs the test CA to accept the server's certificate,
        // while the sessions in these tests sign in through the plain http port.
        options.endpoint = QUrl(QStringLiteral("https://localhost:%1/varnel-invite/register").arg(server_.httpsPort()));
        options.testCaFile = server_.caCertificatePath();
        Registration registration;
        registerWith(&registration, *token, QStringLiteral("zoe"), QStringLiteral("zoe's long pw"), options);
        QVERIFY(waitFor([&] { return registration.done; }));
        QCOMPARE(registration.jid, QStringLiteral("zoe@localhost"));
        auto zoe = signIn(server_, QStringLiteral("zoe"), QStringLiteral("zoe's long pw"), QStringLiteral("z"));
        QVERIFY2(!zoe->fullJid().isEmpty(), qPrintable(zoe->error()));

        // zoe's request left the list when she was invited, so row 0 is now yan, the only one
        // left.
        click(tab->rowWidgets().at(0)->findChild<QWidget *>(QStringLiteral("dismiss")));
        QVERIFY(waitFor([&] { return console.host->message() == QLatin1String("Request removed"); }));
        QVERIFY(waitFor([&] { return !tab->isLoading() && tab->requests().isEmpty(); }));
        QCOMPARE(counts.last(), 0);
    }

    void serverTabModulesAndReload()
    {
        Console console;
        QVERIFY(console.open(server_, QStringLiteral("admin")));
        auto *tab = new KavAdminServerContent(console.service.get(), UiLanguage::English);
        console.setTab(tab);
        QVERIFY(waitFor([&] { return !tab->isLoading(); }));
        QVERIFY2(tab->modules().contains(QStringLiteral("varnel_admin")), qPrintable(tab->modules().join(',')));
        click(tab->reloadButton());
        QVERIFY(waitFor([&] { return !tab->isBusy(); }));
        // Read without a wait of its own: the toast is already set by the time the tab stops being
        // busy.
        QCOMPARE(console.host->message(), QStringLiteral("Configuration reloaded"));
        QVERIFY(!console.host->isError());

        // A host administrator is refused by the server, which says why.
        Console host;
        // A second console beside the first, on the same server but with an account that
        // administers only the host. The tab still loads for it; the reload and the shutdown are
        // what the server turns down.
        QVERIFY(host.open(server_, QStringLiteral("hostadmin")));
        auto *hostTab = new KavAdminServerContent(host.service.get(), UiLanguage::English);
        host.setTab(hostTab);
        QVERIFY(waitFor([&] { return !hostTab->isLoading(); }));
        click(hostTab->reloadButton());
        QVERIFY(waitFor([&] { return !hostTab->isBusy(); }));
        QVERIFY(host.host->isError());
        QCOMPARE(host.host->message(), QStringLiteral("You don't have permission to execute this command"));
        click(hostTab->shutdownButton());
        QVERIFY(host.dialog<AdminConfirmDialog>());
        click(host.dialog<AdminConfirmDialog>()->confirmButton());
        QVERIFY(waitFor([&] { return host.host->message() != QLatin1String("") && !hostTab->isBusy(); }));
        QCOMPARE(host.host->message(), QStringLiteral("You don't have permission to execute this command"));
        // The server is shared by the tests, so a refused shutdown must leave it running.
        QVERIFY(server_.isRunning());
    }

    // Last: a throwaway server of its own goes down.
    void shutdownOnAThrowawayServer()
    {
        // Declared before the console so that it is destroyed after it, and the server outlives
        // the session connected to it.
        TestServer throwaway;
        QVERIFY2(throwaway.start(consoleServer({"admin"})), qPrintable(throwaway.errorString()));
        Console console;
        QVERIFY(console.open(throwaway, QStringLiteral("admin")));
        auto *tab = new KavAdminServerContent(console.service.get(), UiLanguage::English);
        console.setTab(tab);
        QVERIFY(waitFor([&] { return !tab->isLoading(); }));
        // Cancelled: nothing is sent, the server stays.
        click(tab->shutdownButton());
        click(console.dialog<AdminConfirmDialog>()->cancelButton());
        // The cancelled dialog must be gone before the button is clicked again; otherwise dialog()
        // could return the old one for the confirm click.
        QVERIFY(waitFor([&] { return console.dialog<AdminConfirmDialog>() == nullptr; }));
        click(tab->shutdownButton());
        click(console.dialog<AdminConfirmDialog>()->confirmButton());
        QVERIFY(waitFor([&] { return console.host->message() == QLatin1String("Shutdown command sent"); }));
        // The server software waits its default five seconds, then stops.
        const bool stopped = RawXmppSession::waitFor([&] { return !throwaway.isRunning(); }, 40000);
        QVERIFY2(stopped, throwaway.log().right(3000).constData());
    }
};

QTEST_MAIN(TestAdminConsoleServer)
#include "test_admin_console_server.moc"
