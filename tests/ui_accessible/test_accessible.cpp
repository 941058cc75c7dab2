// What a screen reader finds, read through Qt's accessibility interfaces as the platform bridge
// reads them: every control a person can reach or press has a name and a role (the Messages view,
// the options window on every tab, the palette and the main dialogs); the painted lists (the
// conversations, the messages, the palette's results) have their rows as children with their
// text and state, the current row following the keyboard and the open chat; checks and radios
// carry their checked state; the names follow the interface language. Offscreen, with the
// test font, the manual animation clock and manual frames.
#include "support/accessible_tree.h"
#include "support/fake_chat_model.h"
#include "support/manual_clock.h"
#include "support/ui_rigs.h"
#include "support/ui_test_font.h"
#include "support/wait.h"

#include "varnel/calls/call_state.h"
#include "varnel/ui/admin/kav_admin_dialogs.h"
#include "varnel/ui/chat/chat_texts.h"
#include "varnel/ui/chat/kav_chat_message_list.h"
#include "varnel/ui/chat/kav_message_scroll_view.h"
#include "varnel/ui/chat/message_list_scroll_controller.h"
#include "varnel/ui/command/command_texts.h"
#include "varnel/ui/command/kav_command_palette.h"
#include "varnel/ui/controls/common_texts.h"
#include "varnel/ui/controls/kav_inputs.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/roster/roster_texts.h"
#include "varnel/ui/settings/kav_settings_nav.h"
#include "varnel/ui/settings/kav_settings_pane.h"
#include "varnel/ui/settings/kav_settings_widgets.h"
#include "varnel/ui/settings/kav_sign_out_confirm_dialog.h"
#include "varnel/ui/settings/kav_wipe_all_confirm_dialog.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/shell/kav_rail.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

// Declares the enum to the meta type system, so that addColumn and QFETCH can carry a UiLanguage
// through the data table of namesFollowTheLanguage().
Q_DECLARE_METATYPE(varnel::ui::UiLanguage)

namespace {

const QString kOwn = QStringLiteral("me@example.org");
const QString kAnna = QStringLiteral("anna@example.org");
const QString kBob = QStringLiteral("bob@example.org");

// The last message is built from the name, so a test can predict a row's text: "Anna" gives "hello
// from Anna".
ChatSession session(const QString &jid, const QString &name, qint64 activity, qint64 unread = 0)
{
    ChatSession s;
    s.remoteJid = jid;
    s.displayName = name;
    s.lastActivityAt = activity;
    s.unreadCount = unread;
    s.lastMessage = QStringLiteral("hello from ") + name;
    return s;
}

// Anna comes first in the list and is also 100 seconds more recent than Bob (1717236300000 against
// 1717236200000 ms), and the tests count on Anna being child 0 and Bob child 1. Only Anna has
// unread messages, so only her row's name ends with a count.
QList<ChatSession> chats()
{
    return {session(kAnna, QStringLiteral("Anna"), 1717236300000, 2),
            session(kBob, QStringLiteral("Bob"), 1717236200000)};
}

QString languageName(UiLanguage language)
{
    switch (language) {
    case UiLanguage::Russian:
        return QStringLiteral("ru");
    case UiLanguage::Ukrainian:
        return QStringLiteral("uk");
    // English leaves the switch for the shared return at the end, which also gives a result for a
    // value outside the enum.
    case UiLanguage::English:
        break;
    }
    return QStringLiteral("en");
}

// The shell with the real options pane, as the signed-in window holds it, over a plain state.
struct ShellRig {
    StateSource<ChatState> source{ChatState()};
    // In memory: each rig starts from the defaults.
    AppSettings settings;
    // Declared after the source and the settings, so it is destroyed before them: the shell inside
    // it was given pointers to both.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    AdaptiveChatShell *shell = nullptr;
    // Stays null until the shell calls the factory set in the constructor; openOptions() checks
    // for that.
    KavSettingsPane *pane = nullptr;

    explicit ShellRig(UiLanguage language = UiLanguage::English)
    {
        // The language is set twice, here as the stored preference and below on the shell itself,
        // so that the two agree.
        settings.setLanguagePref(languageName(language));
        settings.setNotificationStyle(QStringLiteral("native"));
        AdaptiveChatShellInputs inputs;
        inputs.state = &source;
        inputs.settings = &settings;
        inputs.closeChat = [] {};
        inputs.onSignOut = [] {};
        inputs.onWipeAll = [] {};
        inputs.feedback.accountJid = kOwn + QStringLiteral("/desk");
        AdaptiveChatShellParts parts;
        // The factory captures the rig to record the pane it makes, so the rig has to stay at its
        // address for as long as the shell may call it.
        parts.makeSettingsPane = [this](QWidget *parent) {
            pane = new KavSettingsPane({}, parent);
            return pane;
        };
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        shell = new AdaptiveChatShell(inputs, parts, window.get());
        layout->addWidget(shell);
        // No pointer is kept, since the window is passed as the parent.
        new KavOverlay(window.get());
        shell->setLanguage(language);
        // The state is published after the shell is built, so the conversations reach it as a
        // change of state and not as its starting value. The list sits behind a pointer to const:
        // a later change needs a new list, not an edit of this one.
        ChatState state = source.state();
        state.ownJid = kOwn;
        state.sessions = std::make_shared<const QList<ChatSession>>(chats());
        source.publish(state);
        window->resize(1280, 800);
        window->show();
        // Frames are manual here, so the rig has to run one itself before a test reads the tree.
        KavFrameScheduler::instance().pump();
        settle();
    }

    void openOptions(KavSettingsTab tab)
    {
        // The order matters: the pane is looked at only after the press on the rail, because it
        // may not have been made before that.
        QTest::mouseClick(shell->rail()->button(KavShellView::settings), Qt::LeftButton);
        KavSettingsTabButton *button = pane ? pane->nav()->button(tab) : nullptr;
        // A failed check returns from this helper only. The test is then marked as failed, but the
        // lines after the call in the test function still run.
        QVERIFY(button && button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        // Compared as ints, which QCOMPARE can print when they differ.
        QCOMPARE(int(shell->options()->tab()), int(tab));
        KavFrameScheduler::instance().pump();
        settle();
    }
};

// The palette over the window, as the shell opens it.
struct PaletteRig {
    // Declared before the window, so it outlives the palette, which is built with it and is a
    // child of that window.
    ManualClock clock;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    KavCommandPalette *palette;

    explicit PaletteRig(UiLanguage language = UiLanguage::English)
    {
        window->resize(1280, 800);
        palette = new KavCommandPalette(language, clock, window.get());
        KavCommandPaletteInputs in;
        in.ownJid = kOwn;
        in.sessions = chats();
        in.messagesView = true;
        in.onActivate = [](const CmdkItem &) {};
        in.onClose = [] {};
        palette->setInputs(in);
        // The window has no layout, so the palette is sized by hand to cover it.
        palette->setGeometry(window->rect());
        window->show();
        palette->searchField()->lineEdit()->setFocus();
        settle();
    }
    // Walks the whole tree under the palette and keeps the first object with the List role; the
    // walk itself goes on, which is why found is tested each time. Returns null when there is no
    // list.
    QAccessibleInterface *list() const
    {
        QAccessibleInterface *found = nullptr;
        walkAccessible(palette, [&found](QAccessibleInterface *iface, const QString &) {
            if (!found && iface->role() == QAccessible::List)
                found = iface;
        });
        return found;
    }
};

// The conversation tree alone, flat, over a plain state.
struct TreeRig {
    StateSource<ChatState> source{ChatState()};
    ManualClock clock;
    // What the tree sends is only recorded, not acted on. Pressing a row therefore does not change
    // the open chat; a test does that with open().
    QList<ChatEvent> events;
    // Declared after the source, the clock and the events, so the tree inside it is destroyed
    // before the things it points to or its callback appends to.
    QWidget window;
    KavRosterTree *tree;

    explicit TreeRig(UiLanguage language = UiLanguage::English)
    {
        ChatState initial;
        initial.ownJid = kOwn;
        source.publish(initial);
        KavRosterContext context{&source, [this](ChatEvent e) { events.append(std::move(e)); }, language, &clock, {}};
        tree = new KavRosterTree(context, &window);
        tree->setGeometry(0, 0, 280, 640);
        // The rows come from this call. The published state carries only the account's own JID
        // and, after open(), the open chat.
        tree->setSessions(chats());
        window.resize(280, 640);
        window.show();
        settle();
    }
    // Starts from the current state and changes one field, so what was published before is kept.
    void open(const QString &jid)
    {
        ChatState next = source.state();
        next.activeChatJid = jid;
        source.publish(next);
    }
};

// The open conversation's message list with the program's rows.
struct ListRig {
    FakeChatModel model;
    ManualClock clock;
    MessageListScrollController controller;
    // The last member, so it is destroyed first: the list is built over the model, the clock and
    // the controller above it.
    std::unique_ptr<KavChatMessageList> list;

    explicit ListRig(UiLanguage language = UiLanguage::English)
    {
        ChatMessage mine = message(QStringLiteral("o2"), kBob);
        // This status is what makes the name of the own message end with "Seen" in the tests
        // below.
        mine.deliveryStatus = DeliveryStatus::kDisplayed;
        ChatMessage theirs = message(QStringLiteral("i1"), kBob);
        // The model is given o2 before i1, while the accessible list reads the other way round: i1
        // is child 0 and o2 is child 1.
        model.show(kBob, {mine, theirs});
        KavChatListContext context;
        context.model = &model;
        context.clock = &clock;
        context.language = language;
        context.rowFactory = programRows(model, clock);
        list = std::make_unique<KavChatMessageList>(context, controller);
        list->resize(420, 600);
        list->show();
        KavFrameScheduler::instance().pump();
        KavFrameScheduler::instance().pump();
    }
    // The list role and the rows belong to the scroll view inside the list widget, so that is the
    // object asked for.
    QAccessibleInterface *iface() const { return QAccessible::queryAccessibleInterface(list->view()); }
};

// A dialog on its own window, as the overlay shows it.
struct DialogRig {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // The function runs once, inside the constructor, and is not kept, so a lambda passed in may
    // capture the caller's locals by reference.
    explicit DialogRig(const std::function<QWidget *(QWidget *parent)> &make)
    {
        window->resize(900, 720);
        auto *layout = new QVBoxLayout(window.get());
        layout->addWidget(make(window.get()));
        window->show();
        settle();
    }
};

// Puts each path on an indented line of its own, so one failing run shows all the objects to fix
// and not just the first.
QString failures(const QStringList &paths)
{
    return QStringLiteral("without a name or role:\n  ") + paths.join(QStringLiteral("\n  "));
}

// Matches the start of the name because a row's name goes on after the title, with the last
// message or the time for example. Returns the first match, and null when nothing matches or the
// parent itself is null.
QAccessibleInterface *childNamed(QAccessibleInterface *parent, const QString &prefix)
{
    for (int i = 0; parent && i < parent->childCount(); ++i) {
        QAccessibleInterface *child = parent->child(i);
        if (child && child->text(QAccessible::Name).startsWith(prefix))
            return child;
    }
    return nullptr;
}

} // namespace

class TestAccessible final : public QObject {
    Q_OBJECT

    std::unique_ptr<MotionGuard> motion_;

private slots:
    void initTestCase()
    {
        loadTestFont();
        // Held until cleanupTestCase(), so all the tests of the class run under the same guard.
        motion_ = std::make_unique<MotionGuard>();
    }
    void cleanupTestCase() { motion_.reset(); }

    // ---- every operable object has a name and a role --------------------------------------------

    void everyControlIsNamed_data()
    {
        // The row's title is for the test report; the string in this column picks the branch in
        // everyControlIsNamed().
        QTest::addColumn<QString>("view");
        QTest::newRow("messages view") << "messages";
        // The tabs are listed by hand, so a new tab is covered only once it has a line here.
        const QList<std::pair<const char *, KavSettingsTab>> tabs{
            {"options: general", KavSettingsTab::general},
            {"options: appearance", KavSettingsTab::appearance},
            {"options: notifications", KavSettingsTab::notifications},
            {"options: messages", KavSettingsTab::messages},
            {"options: privacy", KavSettingsTab::privacy},
            {"options: calls", KavSettingsTab::calls},
            {"options: encryption", KavSettingsTab::encryption},
            {"options: history", KavSettingsTab::history},
            {"options: connection", KavSettingsTab::connection},
            {"options: updates", KavSettingsTab::updates},
            {"options: advanced", KavSettingsTab::advanced},
            {"options: account", KavSettingsTab::account},
        };
        // The tab travels as a number inside the string: a tab whose value is 3 becomes
        // "options:3", and the test turns the part after the colon back into the enum.
        for (const auto &[name, tab] : tabs)
            QTest::newRow(name) << QStringLiteral("options:%1").arg(int(tab));
        QTest::newRow("palette") << "palette";
        QTest::newRow("message list") << "list";
        QTest::newRow("dialog: sign out") << "sign out";
        QTest::newRow("dialog: wipe everything") << "wipe";
        QTest::newRow("dialog: add user") << "add user";
        QTest::newRow("dialog: reset password") << "reset password";
        QTest::newRow("dialog: delete user") << "delete user";
    }
    void everyControlIsNamed()
    {
        QFETCH(QString, view);
        // Filled with plain text inside the branches, so it can still be read at the end, when the
        // rig and its window are gone.
        QStringList unnamed;
        if (view == QLatin1String("messages")) {
            ShellRig rig;
            unnamed = unnamedControls(rig.window.get());
        } else if (view.startsWith(QLatin1String("options:"))) {
            ShellRig rig;
            // Section 1 is the text after the first colon, so "options:3" gives 3. The prefix and
            // this call have to keep the same format as the data function.
            rig.openOptions(KavSettingsTab(view.section(QLatin1Char(':'), 1).toInt()));
            unnamed = unnamedControls(rig.window.get());
        } else if (view == QLatin1String("palette")) {
            PaletteRig rig;
            unnamed = unnamedControls(rig.window.get());
        } else if (view == QLatin1String("list")) {
            ListRig rig;
            unnamed = unnamedControls(rig.list.get());
        } else {
            const UiLanguage en = UiLanguage::English;
            // The lambda must name its return type, since its branches return pointers to
            // different dialog classes.
            DialogRig rig([&view, en](QWidget *parent) -> QWidget * {
                if (view == QLatin1String("sign out"))
                    return new KavSignOutConfirmDialog(en, parent);
                if (view == QLatin1String("wipe"))
                    return new KavWipeAllConfirmDialog(en, parent);
                // The administration dialogs get null as their first argument, because this test
                // reads their controls and does not submit them.
                if (view == QLatin1String("add user"))
                    return new AdminAddUserDialog(nullptr, QStringLiteral("example.org"), {}, en, parent);
                if (view == QLatin1String("reset password"))
                    return new AdminResetPasswordDialog(nullptr, kAnna, en, parent);
                // Any view name not matched above ends up here, so a new dialog needs its own
                // condition before this point or its row would check the delete dialog again.
                AdminUserRow row;
                row.username = QStringLiteral("anna");
                row.jid = kAnna;
                return new AdminDeleteUserDialog(nullptr, {row}, false, en, parent);
            });
            unnamed = unnamedControls(rig.window.get());
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(failures(unnamed)));
    }

    void dialogsReadTheirTitles()
    {
        DialogRig rig([](QWidget *parent) { return new KavSignOutConfirmDialog(UiLanguage::English, parent); });
        auto *dialog = rig.window->findChild<KavSignOutConfirmDialog *>();
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(dialog);
        QCOMPARE(iface->role(), QAccessible::Dialog);
        QCOMPARE(iface->text(QAccessible::Name), dialog->title());
        // Needed besides the comparison above, which would also hold if the title and the
        // accessible name were both empty.
        QVERIFY(!dialog->title().isEmpty());
    }

    // ---- painted lists: rows as children ----------------------------------------------------------

    void conversationRowsAreChildren()
    {
        TreeRig rig;
        // Bob is opened because he is not the first row: a selection that simply fell on row 0
        // would fail the checks below.
        rig.open(kBob);
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(rig.tree);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Conversations"));
        QCOMPARE(list->childCount(), 2);
        QAccessibleInterface *anna = list->child(0);
        QAccessibleInterface *bob = list->child(1);
        QCOMPARE(anna->role(), QAccessible::ListItem);
        // The time is taken from the row's own view data, as its text depends on the time zone of
        // the machine. The rest is fixed by chats(): name, last message, then Anna's 2 unread.
        QCOMPARE(anna->text(QAccessible::Name),
                 QStringLiteral("Anna, hello from Anna, %1, 2 unread").arg(rig.tree->rowView(kAnna)->time));
        QVERIFY(bob->text(QAccessible::Name).startsWith(QStringLiteral("Bob, hello from Bob, ")));
        QCOMPARE(anna->parent(), list);
        QCOMPARE(list->indexOfChild(bob), 1);
        QVERIFY(!anna->state().selected);
        QVERIFY(bob->state().selected);
        // The row of the open chat is also the list's focus child, though nothing here gave the
        // tree the keyboard focus.
        QCOMPARE(list->focusChild(), bob);
        // A reader's press opens the chat, as a click does.
        anna->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // Exactly one event: neither building the rig nor opening Bob may have sent any, and the
        // press must not send two.
        QCOMPARE(rig.events.size(), 1);
        QVERIFY(std::holds_alternative<SelectChat>(rig.events.first()));
        // A conversation that leaves the list takes its row's interface with it.
        const QAccessible::Id bobId = QAccessible::uniqueId(bob);
        // The id had to be read before this call. Afterwards the pointer bob must not be used, and
        // only a lookup by id can tell that the interface has gone.
        rig.tree->setSessions({chats().first()});
        QCOMPARE(list->childCount(), 1);
        QCOMPARE(QAccessible::accessibleInterface(bobId), nullptr);
    }

    void messageRowsAreChildren()
    {
        ListRig rig;
        QAccessibleInterface *list = rig.iface();
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Messages"));
        QCOMPARE(list->childCount(), 2);
        QAccessibleInterface *older = list->child(0);
        QAccessibleInterface *newer = list->child(1);
        QCOMPARE(older->role(), QAccessible::ListItem);
        // The expected times come from the timestamps of the message() helper, turned into local
        // time, so the test holds in any time zone.
        const QString time1 = QDateTime::fromMSecsSinceEpoch(message(QStringLiteral("i1")).timestamp)
                                  .toLocalTime()
                                  .toString(QStringLiteral("HH:mm"));
        const QString time2 = QDateTime::fromMSecsSinceEpoch(message(QStringLiteral("o2")).timestamp)
                                  .toLocalTime()
                                  .toString(QStringLiteral("HH:mm"));
        QCOMPARE(older->text(QAccessible::Name), QStringLiteral("bob, %1, message i1").arg(time1));
        QCOMPARE(newer->text(QAccessible::Name), QStringLiteral("You, %1, message o2, Seen").arg(time2));
        QCOMPARE(list->indexOfChild(newer), 1);
        QCOMPARE(newer->parent(), list);
    }

    void paletteRowsAreChildren()
    {
        PaletteRig rig;
        QAccessibleInterface *dialog = QAccessible::queryAccessibleInterface(rig.palette);
        QCOMPARE(dialog->role(), QAccessible::Dialog);
        QCOMPARE(dialog->text(QAccessible::Name), QStringLiteral("Command palette"));
        QAccessibleInterface *list = rig.list();
        QVERIFY(list);
        // Only the results count as children, in the order of the model's flat list, so child 0
        // can be compared with the first item.
        QCOMPARE(list->childCount(), int(rig.palette->model().flat().size()));
        // Makes sure that child(1), used below, exists.
        QVERIFY(list->childCount() > 2);
        QAccessibleInterface *first = list->child(0);
        QCOMPARE(first->role(), QAccessible::ListItem);
        const CmdkItem item = rig.palette->model().flat().first();
        QVERIFY2(first->text(QAccessible::Name).startsWith(item.title), qPrintable(first->text(QAccessible::Name)));
        QVERIFY(first->state().selected);
        // The rig put the keyboard focus in the search field, yet the current row reports itself
        // as focused: that is how a reader learns which result Enter would take.
        QVERIFY(first->state().focused);
        QVERIFY(!list->child(1)->state().selected);
        // Looked up by name, not by position, since the place of the conversations among the
        // results does not matter here.
        QVERIFY2(childNamed(list, QStringLiteral("Anna")), qPrintable(childNames(list).join(QLatin1Char('|'))));
    }

    // ---- the current row follows the keyboard and the open chat ----------------------------------

    void paletteCurrentRowFollowsTheKeys()
    {
        PaletteRig rig;
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        // The event goes straight to the palette's key handler; true means that it took the key.
        // The palette opens on row 0, so one press of Down leads to row 1.
        QVERIFY(rig.palette->handleKey(&down));
        QAccessibleInterface *list = rig.list();
        QVERIFY(list->child(1)->state().focused);
        QVERIFY(list->child(1)->state().selected);
        QVERIFY(!list->child(0)->state().selected);
        QCOMPARE(list->focusChild(), list->child(1));
    }

    void openChatIsTheSelectedRow()
    {
        TreeRig rig;
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(rig.tree);
        // With no chat open there is no current row, and the list must say so with null rather
        // than offer its first row.
        QVERIFY(!list->focusChild());
        rig.open(kAnna);
        QAccessibleInterface *anna = list->child(0);
        // The list was fetched before the chat was opened, so this also shows that the same
        // interface reports the new state.
        QVERIFY(anna->state().selected);
        QVERIFY(!list->child(1)->state().selected);
        QCOMPARE(list->focusChild(), anna);
    }

    // ---- checks and radios ----------------------------------------------------------------------

    void checkedStateFollowsClick_data()
    {
        QTest::addColumn<bool>("radio");
        QTest::newRow("check") << false;
        QTest::newRow("radio") << true;
    }
    void checkedStateFollowsClick()
    {
        QFETCH(bool, radio);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        QAbstractButton *control = nullptr;
        // Stays null in the check case, so it may be used only where radio is true.
        KavSettingsRadio *other = nullptr;
        if (radio) {
            auto *first = new KavSettingsRadio(QStringLiteral("Everyone"), QStringLiteral("all"));
            other = new KavSettingsRadio(QStringLiteral("Nobody"), QStringLiteral("none"));
            for (KavSettingsRadio *r : {first, other}) {
                // Both radios hold the value of the whole group. It starts as "none", so "Nobody"
                // is on and "Everyone" is off, and a click on "Everyone" has something to change.
                r->setGroupValue(QStringLiteral("none"));
                // The callback plays the part of the owner: it hands the new value back to both
                // radios, so that one goes on and the other goes off.
                r->setOnChanged([first, other](const QString &value) {
                    first->setGroupValue(value);
                    other->setGroupValue(value);
                });
                layout->addWidget(r);
            }
            control = first;
        } else {
            auto *check = new KavSettingsCheck(QStringLiteral("Play sounds"));
            // As with the radios, the new value is written back to the control by its owner.
            check->setOnChanged([check](bool value) { check->setValue(value); });
            layout->addWidget(check);
            control = check;
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(control);
        QCOMPARE(iface->role(), radio ? QAccessible::RadioButton : QAccessible::CheckBox);
        QVERIFY(iface->state().checkable);
        QVERIFY(!iface->state().checked);
        // The caption must not show up as a child of its own, or a reader would meet the control
        // and its text as two objects.
        QCOMPARE(iface->childCount(), 0);

        if (radio)
            QVERIFY(QAccessible::queryAccessibleInterface(other)->state().checked);
        QTest::mouseClick(control, Qt::LeftButton);
        QVERIFY(iface->state().checked);
        if (radio) {
            QVERIFY(!QAccessible::queryAccessibleInterface(other)->state().checked);
            // The step below is for the check only: a radio goes off when another one of its group
            // is chosen, not by a second press.
            return;
        }
        // A reader's toggle does what a click does.
        iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        // The click had turned the check on, so the toggle turns it off again.
        QVERIFY(!iface->state().checked);
    }

    void selectReadsAsComboBoxWithItsLabel()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *select = new KavSettingsSelect;
        select->setOptions(
            {{QStringLiteral("en"), QStringLiteral("English")}, {QStringLiteral("ru"), QStringLiteral("Русский")}});
        select->setValue(QStringLiteral("ru"));
        // The select itself is given no name; the field's label has to become its accessible name.
        layout->addWidget(new KavSettingsField(QStringLiteral("Language"), select));
        window.show();
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(select);
        QCOMPARE(iface->role(), QAccessible::ComboBox);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Language"));
        // The value read out is the label of the chosen option, not the stored key "ru".
        QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("Русский"));
    }

    // ---- the interface language ------------------------------------------------------------------

    void namesFollowTheLanguage_data()
    {
        QTest::addColumn<UiLanguage>("language");
        QTest::newRow("ru") << UiLanguage::Russian;
        QTest::newRow("uk") << UiLanguage::Ukrainian;
    }
    void namesFollowTheLanguage()
    {
        QFETCH(UiLanguage, language);
        {
            TreeRig rig(language);
            QAccessibleInterface *list = QAccessible::queryAccessibleInterface(rig.tree);
            // The expected words come from the program's own text tables, so this test checks
            // which language is used, not how a text is worded.
            QCOMPARE(list->text(QAccessible::Name), roster_text::kConversations.in(language));
            // The 2 is Anna's unread count from chats(), the last part of her row's name.
            QVERIFY2(list->child(0)->text(QAccessible::Name).endsWith(common_text::kUnreadCount.in(language).arg(2)),
                     qPrintable(list->child(0)->text(QAccessible::Name)));
        }
        {
            ListRig rig(language);
            QAccessibleInterface *list = rig.iface();
            QCOMPARE(list->text(QAccessible::Name), chat_text::kMessageList.in(language));
            // Child 1 is the own message, the only one with both "You" and a delivery state. The
            // time and the text between them are left out of the check.
            const QString mine = list->child(1)->text(QAccessible::Name);
            QVERIFY2(mine.startsWith(common_text::kYou.in(language) + QStringLiteral(", ")), qPrintable(mine));
            QVERIFY2(mine.endsWith(QStringLiteral(", ") + chat_text::kSeen.in(language)), qPrintable(mine));
        }
        {
            PaletteRig rig(language);
            QCOMPARE(QAccessible::queryAccessibleInterface(rig.palette)->text(QAccessible::Name),
                     command_text::kTitle.in(language));
            QCOMPARE(rig.list()->text(QAccessible::Name), command_text::kResults.in(language));
        }
        {
            ShellRig rig(language);
            for (KavShellView view : {KavShellView::messages, KavShellView::settings}) {
                QAccessibleInterface *button = QAccessible::queryAccessibleInterface(rig.shell->rail()->button(view));
                QCOMPARE(button->text(QAccessible::Name), KavRail::label(view, language));
            }
            // The same name as in the tree rig, but here the language has to reach the tree
            // through the shell and its roster panel.
            QCOMPARE(QAccessible::queryAccessibleInterface(rig.shell->rosterPanel()->tree())->text(QAccessible::Name),
                     roster_text::kConversations.in(language));
            QVERIFY2(unnamedControls(rig.window.get()).isEmpty(),
                     qPrintable(failures(unnamedControls(rig.window.get()))));
        }
    }
};

// The class has Q_OBJECT and is declared in a .cpp file, so its moc output has to be included
// after it.
QTEST_MAIN(TestAccessible)
#include "test_accessible.moc"
