// The shell's actions over stand-ins: what each palette item id does, the demo contacts the
// palette offers, the feedback chat and its report, the administrator check's outcomes and their order, the
// invite-request notices, and the call log's records in the chats.
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/core/diagnostics/feedback_log.h"
#include "varnel/core/start/data_dir.h"
#include "varnel/service/admin/admin_records.h"
#include "varnel/service/xmpp_event.h"
#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/demo/kav_demo_workspace.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/shell/kav_empty_chat_hint.h"
#include "varnel/ui/shell/kav_rail.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <coroutine>

using namespace varnel;
using namespace varnel::ui;
using varnel::test::settle;
using varnel::test::waitUntil;

namespace {

// Draws nothing and handles no keys. The shell makes it through its parts, and a test reaches it
// by casting the shell's palette() back to this type. It then plays the user by calling the
// callbacks in inputs.
class StandInPalette final : public QWidget, public KavCommandPaletteState {
public:
    // The set given last by the shell. Its lists show what the palette would offer, and its
    // onActivate and onClose are the shell's own callbacks.
    KavCommandPaletteInputs inputs;
    QWidget *widget() override { return this; }
    void setInputs(const KavCommandPaletteInputs &next) override { inputs = next; }
    bool handleKey(QKeyEvent *) override { return false; }
};

// A wait the test ends by hand: the stand-in's answers hold until their gate opens.
class Gate {
public:
    // Stays true once set, so a wait that starts after open() passes straight through.
    bool isOpen = false;
    // Handles of the suspended coroutines, not owned here. A coroutine whose gate never opens is
    // never resumed.
    std::vector<std::coroutine_handle<>> waiting;
    // Resumes the waiting coroutines from the event loop, not inside this call, so a test must let
    // the loop run before it checks what they did. The list is emptied first, so waiting is
    // already empty when open() returns, although the coroutines have not moved on yet.
    void open()
    {
        isOpen = true;
        for (std::coroutine_handle<> handle : std::exchange(waiting, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    struct Awaiter {
        Gate *gate;
        // A null gate counts as ready. Answers without a gate therefore go on without suspending.
        bool await_ready() const noexcept { return !gate || gate->isOpen; }
        // Reached only when await_ready returned false, so gate is not null here.
        void await_suspend(std::coroutine_handle<> handle) { gate->waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };
};

// An administrator service that plays a script: each check takes the next entry of answers, and
// notice() stands for a message pushed by the server.
class StandInAdmin final : public ShellAdmin {
public:
    struct Answer {
        QString kind; // "yes", "no", "AdminException", "other error"
        // Not owned. The test must keep the gate alive until the answer has passed it; null means
        // the answer comes without a wait.
        Gate *gate = nullptr;
    };
    QList<Answer> answers;
    // Both the index of the next answer and the number of checks begun.
    int checks = 0;
    // The source of the 3 that the tables below expect on the rail after a successful check.
    int pending = 3;
    bool listFails = false;

    using ShellAdmin::ShellAdmin;

    QCoro::Task<bool> checkIsAdmin() override
    {
        // The answer is copied and the index moved on before the wait, so a second check begun
        // while the first is held takes the next entry. Past the end of the script the answer is
        // "yes", so a rig without answers has an administrator.
        const Answer answer = answers.value(checks++, Answer{QStringLiteral("yes")});
        Gate::Awaiter waiting{answer.gate};
        // After this wait the code reads only the local copy, no members, so a late answer can
        // still finish when this object has been deleted.
        co_await waiting;
        // The two exceptions stand for different outcomes: an AdminException is a failed command
        // and clears the administrator flag, while another error means the check did not run and
        // leaves the flag as it was.
        if (answer.kind == QLatin1String("AdminException"))
            throw AdminException(QStringLiteral("Server did not respond"));
        if (answer.kind == QLatin1String("other error"))
            throw std::runtime_error("not connected");
        co_return answer.kind == QLatin1String("yes");
    }
    QCoro::Task<int> pendingInviteRequests() override
    {
        // Only the list fails here; the administrator check before it can still answer "yes".
        if (listFails)
            throw AdminException(QStringLiteral("You don't have permission to execute this command"));
        co_return pending;
    }
    // Both values are optional, as in the event: a notice may lack the address or the count, and
    // the inviteNotices rows cover a missing count.
    void notice(std::optional<QString> email, std::optional<qint64> count)
    {
        XmppEvent event(XmppEventType::inviteRequest);
        event.body = std::move(email);
        event.count = count;
        emit inviteRequest(event);
    }
};

// Holds the whole log, newest call first, and lets a test replace it in one step, so that several
// calls can arrive with a single changed signal.
class StandInCallLog final : public ShellCallLog {
public:
    QList<LoggedCall> log;
    QList<LoggedCall> entries() const override { return log; }
    void setLog(QList<LoggedCall> next)
    {
        // Stored before the signal, because a listener that calls entries() from its slot must see
        // the new log.
        log = std::move(next);
        emit changed();
    }
};

// Call n gets the id "call_n", so call(3) shows up as "log call_3" once describe() has turned its
// event into text.
LoggedCall call(int n)
{
    LoggedCall entry;
    entry.id = QStringLiteral("call_%1").arg(n);
    entry.peerJid = QStringLiteral("peer%1@localhost").arg(n);
    return entry;
}

// Turns an event into a short text that tables can hold and compare. Drafts, log paths and display
// names are left out; feedbackChat reads those from the event itself.
QString describe(const ChatEvent &event)
{
    if (const auto *select = std::get_if<SelectChat>(&event))
        return QStringLiteral("select ") + select->jid;
    if (const auto *create = std::get_if<CreateChat>(&event))
        return QStringLiteral("create ") + create->jid;
    if (const auto *logged = std::get_if<LogCall>(&event))
        return QStringLiteral("log ") + logged->entry.id;
    // Other events still leave an entry, so an unexpected one makes the comparison fail instead of
    // going unseen.
    return QStringLiteral("other");
}

// Stands outside Rig because the constructor of Rig uses it as a default argument. A struct nested
// in Rig could not have its default member values used there, as they are only complete at the end
// of the enclosing class.
struct RigOptions {
    // When true, opening the feedback chat only raises a counter. When false, the shell's own
    // feedback chat runs with the hooks below.
    bool feedbackOverride = true;
    FeedbackChatHooks feedback;
    QList<StandInAdmin::Answer> answers;
    bool custom = true;
    int visible = 1; // 1 shown, 0 hidden, -1 no answer, -2 the test fails
    QList<LoggedCall> calls;
    bool listFails = false;
    // When false, onCallChat stays unset, and the palette is then told that calls cannot be
    // placed.
    bool placesCalls = false;
};

// One shell with everything around it replaced by recorders. The callbacks capture this, so a Rig
// must stay where it was built.
struct Rig {
    // Declared before the shell, which is given a pointer to it, so that it is destroyed after the
    // shell.
    StateSource<ChatState> source{ChatState()};
    std::unique_ptr<AdaptiveChatShell> shell;
    QList<ChatEvent> events;
    int newChats = 0;
    int feedbacks = 0;
    // Null until the shell asks for its administrator service, which adminCheck relies on. It
    // turns null again by itself if the object is deleted.
    QPointer<StandInAdmin> admin;
    // Null until the shell asks for the workspace; paletteContacts uses this to show that a hidden
    // demo never makes one.
    KavDemoWorkspace *workspace = nullptr;
    QList<QStringList> inApp;
    QList<QStringList> system;
    StandInCallLog callLog;
    QList<QStringList> placedCalls;

    using Options = RigOptions;

    explicit Rig(RigOptions options = RigOptions())
    {
        AdaptiveChatShellInputs inputs;
        inputs.state = &source;
        // Events are recorded but not applied to the state. After "select bob@localhost" the
        // source still has the active chat it had before, so tests that need an open chat publish
        // one themselves.
        inputs.dispatch = [this](ChatEvent event) { events.append(std::move(event)); };
        // Unlike dispatch, this changes the state: the active chat is cleared and the new state is
        // published.
        inputs.closeChat = [this] {
            ChatState next = source.state();
            next.activeChatJid.reset();
            source.publish(next);
        };
        inputs.onNewChat = [this] { ++newChats; };
        if (options.feedbackOverride)
            inputs.openFeedbackChat = [this] { ++feedbacks; };
        inputs.feedback = options.feedback;
        // The script is captured by copy, since the shell calls this factory after the constructor
        // has returned and its options are gone.
        inputs.makeAdmin = [this, answers = options.answers,
                            listFails = options.listFails](QObject *parent) -> ShellAdmin * {
            admin = new StandInAdmin(parent);
            admin->answers = answers;
            admin->listFails = listFails;
            return admin;
        };
        inputs.notices.useCustomNotifications = [custom = options.custom] { return custom; };
        // 1 gives true, 0 gives false and -1 gives no value. For -2 the throw happens inside a
        // coroutine, so the error reaches the shell where it awaits the task, not where it makes
        // the call.
        inputs.notices.isWindowVisible = [visible = options.visible]() -> QCoro::Task<std::optional<bool>> {
            if (visible == -2)
                throw std::runtime_error("no window manager");
            co_return visible < 0 ? std::nullopt : std::optional<bool>(visible == 1);
        };
        inputs.notices.showInApp = [this](const QString &body, const QString &route, const QString &title) {
            inApp.append({body, route, title});
        };
        // The strings are taken by value, as a coroutine's reference parameters could outlive the
        // caller's strings.
        inputs.notices.showSystem = [this](QString body, QString route, QString title) -> QCoro::Task<> {
            system.append({body, route, title});
            co_return;
        };
        // Filled before the shell exists and without a changed signal, so these calls count as
        // already known.
        callLog.log = options.calls;
        inputs.callLog = &callLog;
        if (options.placesCalls)
            inputs.onCallChat = [this](const QString &jid, const QString &label) { placedCalls.append({jid, label}); };
        AdaptiveChatShellParts parts;
        parts.makeCommandPalette = [] { return new StandInPalette; };
        parts.makeWorkspace = [this](QWidget *parent) { return workspace = new KavDemoWorkspace(parent); };
        shell = std::make_unique<AdaptiveChatShell>(inputs, parts);
        // Given the shell as parent; paletteFollowsTheConversations finds it again through
        // KavOverlay::of.
        new KavOverlay(shell.get());
        shell->resize(1280, 800);
        shell->show();
    }

    // Replaces the whole conversation list with one session per JID, in the given order. It starts
    // from a copy of the current state, so other fields, such as the active chat, are kept.
    void sessions(const QStringList &jids)
    {
        ChatState next = source.state();
        QList<ChatSession> list;
        for (const QString &jid : jids) {
            ChatSession session;
            session.remoteJid = jid;
            list.append(session);
        }
        // Each call makes a new constant list, so states published earlier keep the list they had.
        next.sessions = std::make_shared<const QList<ChatSession>>(list);
        source.publish(next);
    }

    // The check that runs after the first frame, to its end.
    bool firstCheck()
    {
        // The scheduler is in manual mode, so the work put off to the first frame runs only when
        // pumped. Settling then lets the answers arrive. The result tells whether things came to
        // rest, and callers must verify it.
        KavFrameScheduler::instance().pump();
        return settle();
    }

    // The events since the rig was built, oldest first, as text.
    QStringList described() const
    {
        QStringList out;
        for (const ChatEvent &event : events)
            out << describe(event);
        return out;
    }
};

} // namespace

class TestShellActions : public QObject {
    Q_OBJECT

    KavManualAnimationClock clock_;

private slots:
    // Puts the process-wide animation clock and frame scheduler under manual control, so that
    // frames run when a test pumps them and not by timing.
    void initTestCase()
    {
        varnel::test::loadTestFont();
        KavAnimationClock::install(&clock_);
        KavFrameScheduler::instance().setManual(true);
    }
    // The installed clock is a member of this object, so it must be taken out before the object is
    // destroyed.
    void cleanupTestCase() { KavAnimationClock::install(nullptr); }
    // Runs before every data row as well. Frame work left over from the row before is flushed
    // here, so that it cannot run in the middle of the next one.
    void init() { KavFrameScheduler::instance().pump(); }

    // Each row gives an item id and what must follow from it. The test begins on the calls view,
    // so a row that expects that view and no event says that the item changed nothing.
    void paletteItems_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("demoChrome");
        QTest::addColumn<int>("view");
        QTest::addColumn<QString>("events");
        QTest::addColumn<QString>("counts"); // new chats, feedbacks, finds, invite requests
        const int calls = int(KavShellView::calls);
        const int messages = int(KavShellView::messages);
        const int settings = int(KavShellView::settings);
        QTest::newRow("a:new-chat") << "a:new-chat" << false << calls << ""
                                    << "1 0 0 0";
        QTest::newRow("a:feedback") << "a:feedback" << false << calls << ""
                                    << "0 1 0 0";
        QTest::newRow("a:find") << "a:find" << false << calls << ""
                                << "0 0 1 0";
        QTest::newRow("a:settings") << "a:settings" << false << settings << ""
                                    << "0 0 0 0";
        QTest::newRow("v:settings") << "v:settings" << false << settings << ""
                                    << "0 0 0 0";
        QTest::newRow("a:invite") << "a:invite" << false << settings << ""
                                  << "0 0 0 1";
        QTest::newRow("v:messages") << "v:messages" << false << messages << ""
                                    << "0 0 0 0";
        QTest::newRow("v:mail with the demo chrome off") << "v:mail" << false << calls << ""
                                                         << "0 0 0 0";
        QTest::newRow("v:search with the demo chrome off") << "v:search" << false << calls << ""
                                                           << "0 0 0 0";
        const std::pair<const char *, KavShellView> views[] = {
            {"rooms", KavShellView::rooms},         {"contacts", KavShellView::contacts},
            {"mail", KavShellView::mail},           {"notes", KavShellView::notes},
            {"calendar", KavShellView::calendar},   {"reminders", KavShellView::reminders},
            {"agentmail", KavShellView::agentmail}, {"search", KavShellView::search}};
        // Builds one row for each demo view with the demo chrome on; the name "rooms" gives the id
        // "v:rooms" and expects the rooms view.
        for (const auto &[name, view] : views) {
            const QString id = QStringLiteral("v:") + QLatin1String(name);
            QTest::newRow(qPrintable(id)) << id << true << int(view) << ""
                                          << "0 0 0 0";
        }
        // The demo chrome is on here, so the item is refused for its unknown name and not because
        // the demo is hidden.
        QTest::newRow("v: an unknown view") << "v:bogus" << true << calls << ""
                                            << "0 0 0 0";
        QTest::newRow("v: the calls view is not offered") << "v:calls" << true << calls << ""
                                                          << "0 0 0 0";
        // Conversations and rooms that already exist are selected, with the text after the prefix
        // as the JID. The "p:" row further down expects a create event instead.
        QTest::newRow("c: opens a conversation") << "c:bob@localhost" << false << messages << "select bob@localhost"
                                                 << "0 0 0 0";
        QTest::newRow("r: opens a room") << "r:team@conference.localhost" << false << messages
                                         << "select team@conference.localhost"
                                         << "0 0 0 0";
        QTest::newRow("p: starts a conversation")
            << "p:carol@localhost" << false << messages << "create carol@localhost"
            << "0 0 0 0";
        QTest::newRow("c: without a JID") << "c:" << false << calls << ""
                                          << "0 0 0 0";
        QTest::newRow("an unknown prefix") << "x:bob@localhost" << false << calls << ""
                                           << "0 0 0 0";
        QTest::newRow("ids compare exactly") << "A:NEW-CHAT" << false << calls << ""
                                             << "0 0 0 0";
        QTest::newRow("no id") << "" << false << calls << ""
                               << "0 0 0 0";
    }
    // Opens the palette on the calls view, activates one item as the palette would, and compares
    // the view, the events and four counters in one go.
    void paletteItems()
    {
        QFETCH(QString, id);
        QFETCH(bool, demoChrome);
        QFETCH(int, view);
        QFETCH(QString, events);
        QFETCH(QString, counts);
        Rig rig;
        rig.shell->setShowDemoChrome(demoChrome);
        rig.shell->go(KavShellView::calls);
        rig.shell->openCmdk();
        auto *palette = dynamic_cast<StandInPalette *>(rig.shell->palette());
        QVERIFY(palette);
        // The palette is told which view it was opened from; this one is not Messages.
        QVERIFY(!palette->inputs.messagesView);
        palette->inputs.onActivate(CmdkItem{id, QString()});
        // Every activation closes the palette first.
        QVERIFY(!rig.shell->paletteOpen());
        QCOMPARE(int(rig.shell->view()), view);
        QCOMPARE(rig.described().join(QLatin1Char(',')), events);
        // The first two numbers are counted by the rig's callbacks, the last two are request
        // counters read from the shell. All four start at 0, so "0 0 1 0" means one find request
        // and nothing else.
        const QString got = QStringLiteral("%1 %2 %3 %4")
                                .arg(rig.newChats)
                                .arg(rig.feedbacks)
                                .arg(rig.shell->findRequest())
                                .arg(rig.shell->inviteDialogRequest());
        QCOMPARE(got, counts);
    }

    // Where calls can be placed the palette offers them: a call to the chat open on Messages, and
    // the calls view.
    void paletteCallsTheOpenChat()
    {
        // A rig without a call callback: its palette must not offer calls.
        Rig plain;
        plain.shell->openCmdk();
        QVERIFY(!dynamic_cast<StandInPalette *>(plain.shell->palette())->inputs.calls);

        RigOptions options;
        options.placesCalls = true;
        Rig rig(options);
        rig.sessions({QStringLiteral("bob@localhost")});
        // Read after sessions() has published, so that the conversation list stays in the state
        // when the open chat is added.
        ChatState open = rig.source.state();
        open.activeChatJid = QStringLiteral("bob@localhost");
        rig.source.publish(open);
        rig.shell->openCmdk();
        auto *palette = dynamic_cast<StandInPalette *>(rig.shell->palette());
        QVERIFY(palette && palette->inputs.calls);
        CmdkItem call{QStringLiteral("a:call"), QStringLiteral("Call")};
        // The subtitle becomes the label of the placed call, while the JID comes from the open
        // chat. The expected pair is therefore "bob@localhost" and "Bob", not the title "Call".
        call.subtitle = QStringLiteral("Bob");
        palette->inputs.onActivate(call);
        QVERIFY(!rig.shell->paletteOpen());
        QCOMPARE(rig.placedCalls, (QList<QStringList>{{"bob@localhost", "Bob"}}));

        rig.shell->openCmdk();
        dynamic_cast<StandInPalette *>(rig.shell->palette())->inputs.onActivate(CmdkItem{"v:calls", QString()});
        QCOMPARE(rig.shell->view(), KavShellView::calls);
        // Off Messages there is no open chat to call.
        rig.shell->openCmdk();
        dynamic_cast<StandInPalette *>(rig.shell->palette())->inputs.onActivate(call);
        // Still the one call from before: the same item did nothing on the calls view.
        QCOMPARE(rig.placedCalls.size(), 1);
    }

    // The palette is given the lists it shows and follows the conversation list while open.
    void paletteFollowsTheConversations()
    {
        Rig rig;
        rig.sessions({QStringLiteral("bob@localhost")});
        rig.shell->openCmdk();
        auto *palette = dynamic_cast<StandInPalette *>(rig.shell->palette());
        QVERIFY(palette);
        QCOMPARE(palette->inputs.sessions.size(), 1);
        // A new shell starts on Messages, as no view was chosen in this test.
        QVERIFY(palette->inputs.messagesView);
        rig.sessions({QStringLiteral("bob@localhost"), QStringLiteral("carol@localhost")});
        // The scheduler is manual, so the open palette's update has to be pumped before the new
        // list is checked.
        KavFrameScheduler::instance().pump();
        QCOMPARE(palette->inputs.sessions.size(), 2);
        // Opening twice keeps the one palette; the palette's own close ends it.
        rig.shell->openCmdk();
        QCOMPARE(rig.shell->palette(), palette);
        palette->inputs.onClose();
        QVERIFY(!rig.shell->paletteOpen());
        // The palette counts as closed at once, but the overlay may need some turns of the event
        // loop to hide, so it is waited for.
        QVERIFY(settle([&] { return !KavOverlay::of(rig.shell.get())->isVisible(); }));
    }

    // The palette offers the demo workspace's people who have no conversation yet, in the
    // workspace's order; picking one leaves the workspace and starts the conversation.
    void paletteContacts_data()
    {
        QTest::addColumn<bool>("demoChrome");
        QTest::addColumn<QString>("roster");
        QTest::addColumn<QString>("offered");
        // The part before the @ of each demo address, in the order in which the workspace lists
        // them.
        const QString everyone = QStringLiteral("lena oskar priya tomas anna ben hana marco ivan sofia");
        QTest::newRow("none while the demo is hidden") << false << ""
                                                       << "";
        QTest::newRow("every demo contact, in order") << true << "" << everyone;
        // Of the ten people, oskar and ben are taken out and eight stay. bob@localhost is not a
        // demo contact, so his conversation removes nobody.
        QTest::newRow("those with a conversation are left out")
            << true << "oskar@varnel.example ben@varnel.example bob@localhost"
            << "lena priya tomas anna hana marco ivan sofia";
        // The address in the roster only begins like lena's. Whole addresses are compared, so she
        // is still offered.
        QTest::newRow("a longer address is another person") << true << "lena@varnel.example.org" << everyone;
    }
    void paletteContacts()
    {
        QFETCH(bool, demoChrome);
        QFETCH(QString, roster);
        QFETCH(QString, offered);
        Rig rig;
        // Skipping empty parts matters for the rows with no roster: the split would otherwise give
        // one session with an empty JID.
        rig.sessions(roster.split(QLatin1Char(' '), Qt::SkipEmptyParts));
        rig.shell->setShowDemoChrome(demoChrome);
        rig.shell->go(KavShellView::contacts);
        // While the demo is hidden its workspace is not even made.
        QCOMPARE(rig.workspace != nullptr, demoChrome);
        QCOMPARE(rig.workspace && rig.workspace->hasSelection(KavShellView::contacts), demoChrome);
        rig.shell->openCmdk();
        auto *palette = dynamic_cast<StandInPalette *>(rig.shell->palette());
        QVERIFY(palette);
        QStringList names;
        for (const CmdkContact &contact : std::as_const(palette->inputs.contacts)) {
            // Builds the address again from its first part, which proves that the domain is the
            // demo one. The short names gathered below then identify the contacts fully.
            QCOMPARE(contact.jid, contact.jid.section(QLatin1Char('@'), 0, 0) + QStringLiteral("@varnel.example"));
            QVERIFY(!contact.name.isEmpty() && !contact.role.isEmpty() && !contact.group.isEmpty());
            names << contact.jid.section(QLatin1Char('@'), 0, 0);
        }
        QCOMPARE(names.join(QLatin1Char(' ')), offered);
        if (palette->inputs.contacts.isEmpty())
            return;

        // A copy, because activating the item closes the palette that holds the list.
        const CmdkContact first = palette->inputs.contacts.first();
        palette->inputs.onActivate(CmdkItem{QStringLiteral("p:") + first.jid, first.name});
        QVERIFY(!rig.shell->paletteOpen());
        QCOMPARE(rig.shell->view(), KavShellView::messages);
        QVERIFY(!rig.workspace->selection());
        QCOMPARE(rig.described(), QStringList{QStringLiteral("create ") + first.jid});
    }

    void feedbackChat_data()
    {
        QTest::addColumn<bool>("inboxExists");
        QTest::addColumn<bool>("writeFails");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("logPath");
        QTest::newRow("no inbox conversation: created") << false << false << "create feedback@localhost"
                                                        << "/private/varnel-log.txt";
        QTest::newRow("the inbox conversation exists: selected") << true << false << "select feedback@localhost"
                                                                 << "/private/varnel-log.txt";
        // Even when the report cannot be written the chat must open; only the log path is missing
        // from the event.
        QTest::newRow("a report that cannot be written: no log") << false << true << "create feedback@localhost"
                                                                 << "";
    }
    void feedbackChat()
    {
        QFETCH(bool, inboxExists);
        QFETCH(bool, writeFails);
        QFETCH(QString, event);
        QFETCH(QString, logPath);
        Rig::Options options;
        // Without the override the shell runs its own feedback chat, using the hooks set below.
        options.feedbackOverride = false;
        // The account carries a resource on purpose. The expected address keeps only its domain:
        // "alice@localhost/desk" leads to "feedback@localhost".
        options.feedback.accountJid = QStringLiteral("alice@localhost/desk");
        options.feedback.version = QStringLiteral("1.4.0");
        options.feedback.buildNumber = QStringLiteral("27");
        options.feedback.machineSummary = []() -> QCoro::Task<QString> { co_return QStringLiteral("CPU: Test 9000"); };
        QStringList written;
        // written is captured by reference and declared before the rig, so it outlives the shell
        // that may call this hook.
        options.feedback.writeReport = [&written, writeFails](const QString &report) -> QString {
            if (writeFails)
                throw FeedbackLogError("disk full");
            written << report;
            return QStringLiteral("/private/varnel-log.txt");
        };
        Rig rig(options);
        if (inboxExists)
            rig.sessions({QStringLiteral("feedback@localhost")});
        // From the options window with an unsaved edit: the feedback chat drops it.
        rig.shell->go(KavShellView::settings);
        // Changing the language leaves an unsaved draft in the options, which must be gone once
        // the feedback chat has opened.
        rig.shell->settingsPaneInputs().onChanged(KavSettingsValues().withLanguagePref(QStringLiteral("ru")));
        rig.shell->openFeedbackChat();
        // The machine summary comes from a coroutine, so the event may arrive only after
        // openFeedbackChat has returned.
        QVERIFY(waitUntil([&] { return !rig.events.isEmpty(); }));

        QCOMPARE(rig.described(), QStringList{event});
        QCOMPARE(rig.shell->view(), KavShellView::messages);
        QVERIFY(!rig.shell->options()->draft());
        QString draft;
        std::optional<QString> log;
        // Both kinds of event carry the draft and the log path. The display name is checked only
        // for a new conversation.
        if (const auto *create = std::get_if<CreateChat>(&rig.events.first())) {
            draft = create->draft.value_or(QString());
            log = create->logPath;
            QCOMPARE(create->displayName, std::optional<QString>(QStringLiteral("Feedback")));
        } else {
            const auto &select = std::get<SelectChat>(rig.events.first());
            draft = select.draft.value_or(QString());
            log = select.logPath;
        }
        // Version "1.4.0" and build "27" are joined as "1.4.0+27". The text between this start and
        // the summary at the end is not compared; the start itself expects a Linux host.
        QVERIFY2(draft.startsWith(QStringLiteral("1.4.0+27 \u00b7 linux \u00b7 ")), qPrintable(draft));
        QVERIFY(draft.endsWith(QStringLiteral("\nCPU: Test 9000\n")));
        // A missing path is read as an empty string, which is what the failing row expects.
        QCOMPARE(log.value_or(QString()), logPath);
        if (!writeFails)
            QCOMPARE(written, QStringList{draft});
    }

    // The report goes to the diagnostic log's private directory, not to a shared name.
    void feedbackReportStaysPrivate()
    {
        QTemporaryDir cache;
        // Points the cache at a temporary folder. It must be set before both the report is written
        // and the profile's folder is asked for, so that the two agree.
        qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
        const QString path = writeFeedbackReport(QStringLiteral("1.4.0 \u00b7 linux \u00b7 x64\n"));
        // In the profile's own cache folder, where the profile's wipe finds it.
        const QString folder = profileCacheDirectory() + QStringLiteral("/feedback");
        // Unset before the first check, because a failing QVERIFY returns at once and would leave
        // the variable set for the tests that follow.
        qunsetenv("XDG_CACHE_HOME");
        const QFileInfo file(path);
        QVERIFY(file.exists());
        QVERIFY(folder.startsWith(cache.path() + QLatin1Char('/')));
        QCOMPARE(file.absolutePath(), folder);
        // In Qt's permission flags these bits are the rights of the group and of others. Both the
        // folder and the file must have none of them.
        QCOMPARE(QFileInfo(file.absolutePath()).permissions() & 0x0077, QFileDevice::Permissions());
        QCOMPARE(file.permissions() & 0x0077, QFileDevice::Permissions());
    }

    // The feedback inbox itself gets no feedback action.
    void noFeedbackFromTheInbox_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("offered");
        QTest::newRow("an ordinary account") << "alice@localhost" << true;
        QTest::newRow("the inbox") << "feedback@localhost" << false;
        // With no account there is no domain from which to form the feedback address, and no
        // action is offered either.
        QTest::newRow("no account") << "" << false;
    }
    void noFeedbackFromTheInbox()
    {
        QFETCH(QString, account);
        QFETCH(bool, offered);
        Rig::Options options;
        options.feedbackOverride = false;
        options.feedback.accountJid = account;
        Rig rig(options);
        // isHidden tells whether the widget itself was hidden, regardless of whether its parents
        // are on screen.
        QCOMPARE(!rig.shell->emptyHint()->guide()->isHidden(), offered);
    }

    // Each entry of answers is the outcome of one check, in order. The rail shows the 3 pending
    // requests while the flag is set and 0 once it is cleared.
    void adminCheck_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("isAdmin");
        QTest::addColumn<int>("railRequests");
        QTest::newRow("yes") << QStringList{"yes"} << true << 3;
        QTest::newRow("no") << QStringList{"no"} << false << 0;
        QTest::newRow("the command failed") << QStringList{"AdminException"} << false << 0;
        QTest::newRow("the check did not run") << QStringList{"other error"} << false << 0;
        QTest::newRow("a later no clears the flag") << QStringList{"yes", "no"} << false << 0;
        QTest::newRow("a later failed command clears it") << QStringList{"yes", "AdminException"} << false << 0;
        QTest::newRow("a later check that did not run keeps it") << QStringList{"yes", "other error"} << true << 3;
        QTest::newRow("a later yes sets it") << QStringList{"no", "yes"} << true << 3;
    }
    void adminCheck()
    {
        QFETCH(QStringList, answers);
        QFETCH(bool, isAdmin);
        QFETCH(int, railRequests);
        Rig::Options options;
        for (const QString &answer : answers)
            options.answers.append({answer});
        Rig rig(options);
        QVERIFY(!rig.admin); // made on first need, after the first frame
        QVERIFY(rig.firstCheck());
        QVERIFY(rig.admin);
        // Every visit to the options window checks again.
        for (int i = 1; i < answers.size(); ++i) {
            rig.shell->go(KavShellView::settings);
            QVERIFY(settle());
        }
        // Every scripted answer was used and no further check ran, so the results below come from
        // the last entry.
        QCOMPARE(rig.admin->checks, answers.size());
        QCOMPARE(rig.shell->isAdmin(), isAdmin);
        QCOMPARE(rig.shell->rail()->state().inviteRequests, railRequests);
        QCOMPARE(bool(rig.shell->settingsPaneInputs().adminService), false); // stand-ins have none
    }

    // Two checks in flight: the earlier answer arriving last does not land.
    void staleAdminAnswerIsDropped()
    {
        Gate first;
        Rig::Options options;
        // The first check is held at the gate with a "yes"; the second, begun by the visit to the
        // options window, answers "no" at once.
        options.answers = {{QStringLiteral("yes"), &first}, {QStringLiteral("no")}};
        Rig rig(options);
        // Pumped without settling: this only starts the first check, which then stops at its gate.
        KavFrameScheduler::instance().pump();
        rig.shell->go(KavShellView::settings);
        QVERIFY(settle());
        QVERIFY(!rig.shell->isAdmin());
        first.open();
        QVERIFY(settle([&] { return first.waiting.empty(); }));
        QVERIFY(!rig.shell->isAdmin());
        // The late "yes" must not fetch the pending requests either, or the count would be 3.
        QCOMPARE(rig.shell->inviteRequestCount(), 0);
    }

    // An answer that arrives after the shell is gone touches nothing.
    void answerAfterTheShellIsGone()
    {
        Gate gate;
        Rig::Options options;
        options.answers = {{QStringLiteral("yes"), &gate}};
        auto rig = std::make_unique<Rig>(options);
        KavFrameScheduler::instance().pump();
        QVERIFY(rig->admin);
        // Only the shell is destroyed; the rig and its recorders stay. Nothing is compared after
        // the gate opens: the test passes if the late answer runs through without harm.
        rig->shell.reset();
        gate.open();
        QVERIFY(settle());
    }

    // When the list cannot be read, the count stays at its starting 0, although the account is
    // still an administrator.
    void inviteRequestCount_data()
    {
        QTest::addColumn<bool>("listFails");
        QTest::addColumn<int>("count");
        QTest::newRow("the pending requests are counted") << false << 3;
        QTest::newRow("a failing list leaves the count") << true << 0;
    }
    void inviteRequestCount()
    {
        QFETCH(bool, listFails);
        QFETCH(int, count);
        Rig::Options options;
        options.listFails = listFails;
        Rig rig(options);
        QVERIFY(rig.firstCheck());
        QVERIFY(rig.shell->isAdmin());
        QCOMPARE(rig.shell->inviteRequestCount(), count);
        QCOMPARE(rig.shell->rail()->state().inviteRequests, count);
        // The options window's own count replaces it.
        rig.shell->settingsPaneInputs().onInviteRequestCount(5);
        QCOMPARE(rig.shell->rail()->state().inviteRequests, 5);
    }

    // For an administrator the count is already 3 from the first check when the notice comes. A
    // count in the notice replaces it, so the rail shows 4 or 7, and a notice without one leaves
    // the 3.
    void inviteNotices_data()
    {
        QTest::addColumn<bool>("admin");
        QTest::addColumn<QString>("email");
        QTest::addColumn<int>("count"); // -1: none in the notice
        QTest::addColumn<bool>("custom");
        QTest::addColumn<int>("visible");
        QTest::addColumn<QString>("shown"); // "in-app", "system" or ""
        QTest::addColumn<int>("railRequests");
        QTest::newRow("window shown: in the window") << true << "zoe@mail.example" << 4 << true << 1 << "in-app" << 4;
        QTest::newRow("window hidden: by the system") << true << "zoe@mail.example" << 4 << true << 0 << "system" << 4;
        QTest::newRow("native style: by the system") << true << "zoe@mail.example" << 4 << false << 1 << "system" << 4;
        QTest::newRow("no answer counts as shown") << true << "zoe@mail.example" << 4 << true << -1 << "in-app" << 4;
        QTest::newRow("a failing test keeps the window")
            << true << "zoe@mail.example" << 4 << true << -2 << "in-app" << 4;
        // The spaces around the address are there to be trimmed; the expected text has none.
        QTest::newRow("no count keeps the count") << true << " zoe@mail.example " << -1 << true << 1 << "in-app" << 3;
        QTest::newRow("empty e-mail: the count only") << true << "  " << 7 << true << 1 << "" << 7;
        QTest::newRow("not an administrator: nothing") << false << "zoe@mail.example" << 4 << true << 1 << "" << 0;
    }
    // Runs the first check so that the service exists and the account's role is known, then sends
    // one notice and looks at both ways of showing it and at the rail.
    void inviteNotices()
    {
        QFETCH(bool, admin);
        QFETCH(QString, email);
        QFETCH(int, count);
        QFETCH(bool, custom);
        QFETCH(int, visible);
        QFETCH(QString, shown);
        QFETCH(int, railRequests);
        Rig::Options options;
        options.custom = custom;
        options.visible = visible;
        options.answers = {{admin ? QStringLiteral("yes") : QStringLiteral("no")}};
        Rig rig(options);
        QVERIFY(rig.firstCheck());
        // The table's -1 becomes a notice without a count.
        rig.admin->notice(email, count < 0 ? std::nullopt : std::optional<qint64>(count));
        QVERIFY(settle());
        // Body, route and title, in the order in which the rig's two recorders store them.
        const QStringList expected{QStringLiteral("zoe@mail.example wants an invite."),
                                   QStringLiteral("varnel:invite-requests"), QStringLiteral("New invite request")};
        // Both lists are compared in every row, so a notice shown in the wrong place, in both
        // places or twice fails.
        QCOMPARE(rig.inApp, shown == QLatin1String("in-app") ? QList<QStringList>{expected} : QList<QStringList>());
        QCOMPARE(rig.system, shown == QLatin1String("system") ? QList<QStringList>{expected} : QList<QStringList>());
        QCOMPARE(rig.shell->rail()->state().inviteRequests, railRequests);
    }

    void inviteNoticeLanguage()
    {
        Rig rig;
        rig.shell->setLanguage(UiLanguage::Ukrainian);
        QVERIFY(rig.firstCheck());
        rig.admin->notice(QStringLiteral("zoe@mail.example"), std::nullopt);
        QVERIFY(settle());
        // value(0) gives an empty list when no notice was shown, so the comparison fails cleanly
        // instead of reading past the end.
        QCOMPARE(rig.inApp.value(0),
                 (QStringList{QStringLiteral("zoe@mail.example хоче інвайт."), QStringLiteral("varnel:invite-requests"),
                              QStringLiteral("Нова заявка на інвайт")}));
    }

    // A tap on the notice opens Options › Requests only for an administrator.
    void openInviteRequests_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("view");
        QTest::addColumn<int>("tab");
        QTest::newRow("administrator") << "yes" << int(KavShellView::settings) << int(KavSettingsTab::adminRequests);
        // For anyone else the shell must stay where it started: on Messages, with the connection
        // tab still chosen.
        QTest::newRow("anyone else") << "no" << int(KavShellView::messages) << int(KavSettingsTab::connection);
    }
    void openInviteRequests()
    {
        QFETCH(QString, answer);
        QFETCH(int, view);
        QFETCH(int, tab);
        Rig::Options options;
        // The answer is given twice because visiting the options window checks again. With only
        // one entry a second check would fall back to "yes" and turn the "no" row into an
        // administrator.
        options.answers = {{answer}, {answer}};
        Rig rig(options);
        QVERIFY(rig.firstCheck());
        rig.shell->openInviteRequests();
        QVERIFY(settle());
        QCOMPARE(int(rig.shell->view()), view);
        QCOMPARE(int(rig.shell->options()->tab()), tab);
    }

    void callLogRecords_data()
    {
        QTest::addColumn<int>("atStart");
        QTest::addColumn<QList<int>>("logs"); // the log's length after each change
        QTest::addColumn<QStringList>("records");
        QTest::newRow("calls before the shell add none") << 2 << QList<int>{} << QStringList{};
        QTest::newRow("one call, one record") << 2 << QList<int>{3} << QStringList{"log call_3"};
        QTest::newRow("two at once, newest first") << 0 << QList<int>{2} << QStringList{"log call_2", "log call_1"};
        // The log goes from 3 calls to 1, which adds nothing but sets the new start at 1. Growing
        // to 2 then adds one record, for call_2.
        QTest::newRow("a shrunk log adds none and is the new start")
            << 3 << QList<int>{1, 2} << QStringList{"log call_2"};
        QTest::newRow("an unchanged log adds none") << 1 << QList<int>{1, 1} << QStringList{};
    }
    void callLogRecords()
    {
        QFETCH(int, atStart);
        QFETCH(QList<int>, logs);
        QFETCH(QStringList, records);
        // Builds a log newest first: a length of 3 gives call_3, call_2, call_1. A longer log
        // therefore keeps the older calls and has the new ones in front.
        const auto logOf = [](int length) {
            QList<LoggedCall> log;
            for (int n = length; n >= 1; --n)
                log.append(call(n));
            return log;
        };
        Rig::Options options;
        // Passed in the options and not through setLog, so the calls are there before the shell is
        // built.
        options.calls = logOf(atStart);
        Rig rig(options);
        for (int length : logs)
            rig.callLog.setLog(logOf(length));
        // Compared without letting the event loop run, so the records must be dispatched while the
        // changed signal is being handled.
        QCOMPARE(rig.described(), records);
    }
};

// Supplies main() with the application object and runs the private slots as tests. The moc file is
// included after it because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestShellActions)
#include "test_shell_actions.moc"
