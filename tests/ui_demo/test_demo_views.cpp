// The demo workspace views: what the lists and the detail show for the seed, and how the shell
// places them (the first pick of a view, the rail's badges, the close button by width, one pane,
// and the contact's message action).

#include "support/ui_rigs.h"
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/ui/controls/kav_inputs.h"
#include "varnel/ui/demo/kav_demo_workspace.h"
#include "varnel/ui/demo/kav_workspace_detail.h"
#include "varnel/ui/demo/kav_workspace_list.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/shell/kav_rail.h"

#include <QAccessible>
#include <QLineEdit>
#include <QTest>
#include <QWindow>

using namespace varnel;
using namespace varnel::test;
using namespace varnel::ui;

// Drives the demo workspace at two levels. The list and detail widgets are first checked alone, on
// a repository or a hand-made item; then a whole shell is built, where go() switches the view, the
// workspace picks an item, the detail shows it, and marking it read lowers the badge on the rail.
// Expected ids, texts and counts are those of the demo seed, so changing the seed means changing
// the tables here. A test builds its own widgets and repository, so read marks do not carry over
// from one data row to the next. The declarations let these enums travel in data columns.
Q_DECLARE_METATYPE(varnel::ui::WorkspaceKind)
Q_DECLARE_METATYPE(varnel::ui::KavShellView)
Q_DECLARE_METATYPE(varnel::ui::UiLanguage)

namespace {

// A shell with the workspace views and the demo chrome on, and the chat events it sends.
struct ShellStage {
    // Declared before the shell so that it is destroyed after it: an event sent while the shell
    // goes down still has a list to land in.
    QList<ChatEvent> events;
    std::unique_ptr<AdaptiveChatShell> shell;

    // dispatch keeps the address of this stage, so the stage must stay where it was built; moving
    // it would leave the shell writing to the old one. The width is the tests' way to choose the
    // arrangement, while the height stays at 800.
    explicit ShellStage(int width)
    {
        AdaptiveChatShellInputs inputs;
        // Events are recorded and not acted on, so a test can check what the shell asked for
        // without a chat service behind it.
        inputs.dispatch = [this](ChatEvent event) { events.append(std::move(event)); };
        AdaptiveChatShellParts parts;
        parts.makeWorkspace = [](QWidget *parent) { return new KavDemoWorkspace(parent); };
        shell = std::make_unique<AdaptiveChatShell>(inputs, parts);
        // The size is set before show() so that the shell first appears in the arrangement under
        // test.
        shell->resize(width, 800);
        // With the demo chrome off, go() to a demo view ends at messages, so the shell tests below
        // depend on this line.
        shell->setShowDemoChrome(true);
        shell->show();
    }
    // The cast is not checked at run time; it holds because makeWorkspace above builds this very
    // type.
    KavDemoWorkspace *workspace() const { return static_cast<KavDemoWorkspace *>(shell->workspace()); }
    KavWorkspaceDetail *detail() const { return workspace()->workspaceDetail(); }
};

} // namespace

class TestDemoViews : public QObject {
    Q_OBJECT

    varnel::test::MotionGuard motion_{varnel::test::MotionGuard::Frames::real};

    KavManualAnimationClock &animation_ = motion_.clock();

private slots:
    // Runs once before the first test, so the font is loaded before a widget is built.
    void initTestCase() { loadTestFont(); }

    // ---- lists ----

    void listShowsWhatMatches_data()
    {
        QTest::addColumn<WorkspaceKind>("kind");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("groups");
        QTest::newRow("mail in seed order")
            << WorkspaceKind::mail << "" << QStringList{"m1", "m2", "m3", "m4"} << QStringList{};
        QTest::newRow("nothing matches: the hint, not an empty list")
            << WorkspaceKind::mail << "zebra" << QStringList{} << QStringList{};
        // Rows come group by group: p1, p3, p2, p4 are the team and p5, p6 the friends. The folded
        // beta group is listed by its head, but its contacts are not among the visible ids.
        QTest::newRow("contacts online first, then by name; beta testers folded")
            << WorkspaceKind::contacts << "" << QStringList{"p1", "p3", "p2", "p4", "p5", "p6"}
            << QStringList{"contact-team", "contact-friends", "contact-beta"};
        // Contacts do match, but their group is folded, so no row is visible while the head still
        // is.
        QTest::newRow("only beta testers match: one group, folded")
            << WorkspaceKind::contacts << "beta tester" << QStringList{} << QStringList{"contact-beta"};
        QTest::newRow("one name: the other groups are left out")
            << WorkspaceKind::contacts << "oskar" << QStringList{"p2"} << QStringList{"contact-team"};
    }
    void listShowsWhatMatches()
    {
        QFETCH(WorkspaceKind, kind);
        QFETCH(QString, query);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, groups);
        DemoWorkspaceRepository repository;
        // The list works on this repository through a pointer, so the repository is declared first
        // and outlives it.
        KavWorkspaceList list(kind, &repository);
        list.resize(280, 600);
        list.show();
        list.setQuery(query);
        QCOMPARE(list.visibleIds(), ids);
        QCOMPARE(list.visibleGroups(), groups);
        // The hint needs both to be empty: a folded group without visible rows still counts as
        // content, as in the beta tester row.
        QCOMPARE(list.showsEmptyText(), ids.isEmpty() && groups.isEmpty());
    }

    void contactGroupsFollowTheCollapseMap()
    {
        DemoWorkspaceRepository repository;
        KavWorkspaceList list(WorkspaceKind::contacts, &repository);
        list.setQuery(QStringLiteral("beta tester"));
        QStringList toggled;
        // The map overrides the folding a group starts with: false opens the beta group, true
        // folds the team. contact-friends is not named and stays open. The callback receives the
        // id of a group whose head is pressed.
        list.setTreeCollapse({{QStringLiteral("contact-beta"), false}, {QStringLiteral("contact-team"), true}},
                             [&toggled](const QString &id) { toggled.append(id); });
        QCOMPARE(list.visibleIds(), (QStringList{"p7", "p9", "p8", "p10"}));
        list.setQuery(QString());
        QVERIFY(list.group(QStringLiteral("contact-team"))->isCollapsed());
        // The team's p1 to p4 are missing because that group is folded, though the empty query
        // matches them; p5 and p6 are the friends, and the rest is the opened beta group.
        QCOMPARE(list.visibleIds(), (QStringList{"p5", "p6", "p7", "p9", "p8", "p10"}));

        list.resize(280, 600);
        list.show();
        // The click below needs a window that is really on screen and laid out, which show() alone
        // does not promise.
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        KavWorkspaceGroup *friends = list.group(QStringLiteral("contact-friends"));
        // The button must cover the head's rectangle exactly, or part of the head would not react
        // to a click.
        QCOMPARE(friends->head()->geometry(), friends->headRect());
        QTest::mouseClick(friends->head(), Qt::LeftButton);
        QCOMPARE(toggled, QStringList{"contact-friends"});
        // The head is a button the keyboard reaches and a screen reader names by the group.
        QVERIFY(friends->head()->focusPolicy() & Qt::TabFocus);
        QAccessibleInterface *read = QAccessible::queryAccessibleInterface(friends->head());
        QVERIFY(read);
        QCOMPARE(read->role(), QAccessible::Button);
        QCOMPARE(read->text(QAccessible::Name), friends->title());
        friends->head()->setFocus(Qt::TabFocusReason);
        // Space presses a focused button. The same id arrives a second time, since the callback
        // reports the press and not whether the group is now open or folded.
        QTest::keyClick(friends->head(), Qt::Key_Space);
        QCOMPARE(toggled, (QStringList{"contact-friends", "contact-friends"}));
    }

    // Badge and meta share a place: an unread row shows its count, a read one its time, and a
    // contact shows neither.
    void rowsShowReadState_data()
    {
        QTest::addColumn<WorkspaceKind>("kind");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<bool>("meta");
        QTest::addColumn<qreal>("opacity");
        QTest::addColumn<QString>("title");
        QTest::newRow("unread mail: badge 1, no time") << WorkspaceKind::mail << "m2"
                                                       << "1" << false << 1.0 << "Icons for the status picker";
        QTest::newRow("read mail: its time") << WorkspaceKind::mail << "m3"
                                             << "" << true << 1.0 << "Weekly uptime report";
        QTest::newRow("room with five unread") << WorkspaceKind::rooms << "g3"
                                               << "5" << false << 1.0 << "# beta-testers";
        // This row's state shows in the look and the title: opacity 0.7 and a tick before the
        // text, while the meta stays.
        QTest::newRow("done reminder dimmed and ticked") << WorkspaceKind::reminders << "r6"
                                                         << "" << true << 0.7 << "✓ Order new headsets";
        QTest::newRow("contact has no meta") << WorkspaceKind::contacts << "p2"
                                             << "" << false << 1.0 << "Oskar Lind";
    }
    void rowsShowReadState()
    {
        QFETCH(WorkspaceKind, kind);
        QFETCH(QString, id);
        QFETCH(QString, badge);
        QFETCH(bool, meta);
        QFETCH(qreal, opacity);
        QFETCH(QString, title);
        DemoWorkspaceRepository repository;
        KavWorkspaceList list(kind, &repository);
        // The same pointer is read again after markRead, so the list has to update the row in
        // place; building a new row there would leave this one dangling.
        KavWorkspaceRow *row = list.row(id);
        QVERIFY(row);
        QCOMPARE(row->badgeText(), badge);
        QCOMPARE(row->showsMeta(), meta);
        QCOMPARE(row->opacity(), opacity);
        QCOMPARE(workspaceRowTitle(row->item()), title);
        QCOMPARE(row->titleBold(), !badge.isEmpty());
        // Read, the badge goes and the meta (when there is one) comes back.
        repository.markRead(kind, id);
        // This also covers rows that were read from the start, such as m3: marking them again
        // changes nothing.
        QCOMPARE(row->badgeText(), QString());
        // The expected value comes from the item itself: m2 gets its time back, while p2 has no
        // meta text and stays without.
        QCOMPARE(row->showsMeta(), !workspaceRowMeta(row->item()).isEmpty());
    }

    // ---- detail ----

    void detailTexts_data()
    {
        QTest::addColumn<WorkspaceKind>("kind");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QStringList>("metas");
        QTest::addColumn<bool>("hasBody");
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<QString>("glyph");
        QTest::addColumn<QString>("tag");
        // A mail has one meta line, equal to its subtitle, so the same string is expected in both
        // columns.
        const QString lena = QStringLiteral("Lena Hartmann · lena.hartmann@northwind.example · 09:41");
        QTest::newRow("mail") << WorkspaceKind::mail << "m1"
                              << "Release notes for 2.4" << lena << QStringList{lena} << true << "L"
                              << ""
                              << "";
        // The avatar keeps the sender's initial as its text even where a glyph is set, so the two
        // are checked apart.
        QTest::newRow("agent mail: the bot and the red tag")
            << WorkspaceKind::agentmail << "a4"
            << "Contract renewal question"
            << "Jonas Weber · jonas.weber@partner.example · Yesterday"
            << QStringList{"Jonas Weber · jonas.weber@partner.example · Yesterday"} << true << "J"
            << "bot"
            << "FORWARDED TO YOU";
        QTest::newRow("pinned note") << WorkspaceKind::notes << "n1"
                                     << "Roadmap, first quarter"
                                     << "Today · pinned" << QStringList{"Today · pinned"} << true << "R"
                                     << ""
                                     << "";
        // The subtitle joins day and time with a dot, while the meta line names them after When
        // with a plain space, and the place gets a line of its own.
        QTest::newRow("calendar: when and where")
            << WorkspaceKind::calendar << "c1"
            << "Design review"
            << "Today · 10:00" << QStringList{"When: Today 10:00", "Where: Room Aurora"} << true << "D"
            << ""
            << "";
        QTest::newRow("done reminder: no body")
            << WorkspaceKind::reminders << "r6"
            << "✓ Order new headsets"
            << "Yesterday · Office" << QStringList{"Due: Yesterday", "List: Office"} << false << "✓"
            << ""
            << "";
        // The subtitle is the topic alone; the meta line adds the member count to it.
        QTest::newRow("room: topic and members")
            << WorkspaceKind::rooms << "g2"
            << "# design"
            << "Icons, palettes and type" << QStringList{"Icons, palettes and type · 6 members"} << true << "#"
            << ""
            << "";
    }
    void detailTexts()
    {
        QFETCH(WorkspaceKind, kind);
        QFETCH(QString, id);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QStringList, metas);
        QFETCH(bool, hasBody);
        QFETCH(QString, avatar);
        QFETCH(QString, glyph);
        QFETCH(QString, tag);
        const DemoWorkspaceRepository repository;
        KavWorkspaceDetail detail;
        detail.setKind(kind);
        detail.setItem(repository.item(kind, id));
        QCOMPARE(detail.title(), title);
        QCOMPARE(detail.subtitle(), subtitle);
        QCOMPARE(detail.metaLines(), metas);
        QCOMPARE(!detail.bodyText().isEmpty(), hasBody);
        QCOMPARE(detail.avatarText(), avatar);
        QCOMPARE(detail.avatarGlyph(), glyph);
        QCOMPARE(detail.showsAgentTag(), !tag.isEmpty());
        // The label is read only where a tag is expected; the other rows check just that none is
        // shown.
        if (!tag.isEmpty())
            QCOMPARE(detail.agentTag()->label(), tag);
        QVERIFY(!detail.showsHint());
    }

    // Russian and Ukrainian have three plural forms, chosen by the number's ending: 1 and 21 take
    // the singular, 2 the form for few, 5 the form for many. The rows with 21 catch code that
    // tests for the number 1 instead of its last digit. English needs just one against the rest.
    void roomMembersCountInTheLanguage_data()
    {
        QTest::addColumn<UiLanguage>("language");
        QTest::addColumn<int>("members");
        QTest::addColumn<QString>("meta");
        QTest::newRow("en 1") << UiLanguage::English << 1 << "Topic · 1 member";
        QTest::newRow("ru 1") << UiLanguage::Russian << 1 << "Topic · 1 участник";
        QTest::newRow("ru 2") << UiLanguage::Russian << 2 << "Topic · 2 участника";
        QTest::newRow("ru 5") << UiLanguage::Russian << 5 << "Topic · 5 участников";
        QTest::newRow("ru 21") << UiLanguage::Russian << 21 << "Topic · 21 участник";
        QTest::newRow("uk 1") << UiLanguage::Ukrainian << 1 << "Topic · 1 учасник";
        QTest::newRow("uk 2") << UiLanguage::Ukrainian << 2 << "Topic · 2 учасники";
        QTest::newRow("uk 5") << UiLanguage::Ukrainian << 5 << "Topic · 5 учасників";
        QTest::newRow("uk 21") << UiLanguage::Ukrainian << 21 << "Topic · 21 учасник";
    }
    void roomMembersCountInTheLanguage()
    {
        QFETCH(UiLanguage, language);
        QFETCH(int, members);
        QFETCH(QString, meta);
        // The room is built by hand, as the seed has no room for each count in the table.
        RoomItem room;
        room.id = QStringLiteral("g9");
        room.name = QStringLiteral("room");
        room.topic = QStringLiteral("Topic");
        room.members = members;
        QCOMPARE(workspaceDetailMetas(room, language), QStringList{meta});
        // The detail words it in the language it is given, and again when that changes.
        KavWorkspaceDetail detail;
        detail.setKind(WorkspaceKind::rooms);
        detail.setItem(WorkspaceItem(room));
        // The language is set after the item, so the detail has to keep the item and word its
        // lines anew; wording them just once in setItem would leave the old language.
        detail.setLanguage(language);
        QCOMPARE(detail.metaLines(), QStringList{meta});
        detail.setLanguage(UiLanguage::English);
        QCOMPARE(detail.metaLines(), workspaceDetailMetas(room, UiLanguage::English));
    }

    // No item is set, so the title is the name of the view. Contacts have a hint of their own, and
    // agent mail shows the general one.
    void detailWithoutItem_data()
    {
        QTest::addColumn<WorkspaceKind>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("hint");
        QTest::newRow("contacts") << WorkspaceKind::contacts << "Contacts"
                                  << "Select a contact";
        QTest::newRow("agent mail") << WorkspaceKind::agentmail << "Agent's Mail"
                                    << "Select an item to open";
    }
    void detailWithoutItem()
    {
        QFETCH(WorkspaceKind, kind);
        QFETCH(QString, title);
        QFETCH(QString, hint);
        KavWorkspaceDetail detail;
        detail.setKind(kind);
        QVERIFY(detail.showsHint());
        QCOMPARE(detail.hintText(), hint);
        QCOMPARE(detail.title(), title);
        QCOMPARE(detail.subtitle(), QString());
        QCOMPARE(detail.avatarText(), QStringLiteral("…"));
        QCOMPARE(detail.avatarGlyph(), QString());
        // The header action is the message button for a contact, so with no contact picked there
        // is nothing to press.
        QCOMPARE(detail.headerAction(), nullptr);
    }

    // Listed under its sender, but the detail's title stays the empty subject.
    void mailWithoutSubject()
    {
        MailItem mail;
        mail.id = QStringLiteral("x");
        mail.sender = QStringLiteral("Nora");
        mail.body = QStringLiteral("Just the attachment.");
        // A row without a title would be hard to tell apart in the list, so it borrows the sender;
        // the detail does not, and its avatar takes the N from the sender.
        QCOMPARE(workspaceRowTitle(mail), QStringLiteral("Nora"));
        KavWorkspaceDetail detail;
        detail.setItem(WorkspaceItem(mail));
        QCOMPARE(detail.title(), QString());
        QCOMPARE(detail.avatarText(), QStringLiteral("N"));
    }

    // The initials are the first letters of at most the first two words, in capitals, so a third
    // word is dropped. A name without a word gives a question mark, and the avatar is not left
    // empty.
    void contactInitials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("two words") << "lena hartmann"
                                   << "LH";
        QTest::newRow("three words take two") << "Anna Maria Kovalenko"
                                              << "AM";
        QTest::newRow("one word") << "ops"
                                  << "O";
        // Leading blanks, the tab and the double spaces must not count as empty words, or the
        // second initial would be lost.
        QTest::newRow("runs of blanks") << "  Ben \t  Okafor "
                                        << "BO";
        QTest::newRow("blank") << "   "
                               << "?";
        QTest::newRow("empty") << ""
                               << "?";
    }
    void contactInitials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(workspaceInitials(name), initials);
    }

    // ---- in the shell ----

    void switchingOpensTheFirstUnreadItem_data()
    {
        // badgeAfter is the seed's badge less what the opened item had unread: mail goes from 2 to
        // 1, and rooms from 8 to 6, as g2 has two unread messages.
        QTest::addColumn<KavShellView>("view");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<int>("badgeAfter");
        QTest::newRow("mail opens its first unread") << KavShellView::mail << "m1" << 1;
        QTest::newRow("agent mail skips the read explanation") << KavShellView::agentmail << "a2" << 2;
        QTest::newRow("rooms open the first with unread") << KavShellView::rooms << "g2" << 6;
        // Opening a note does not lower its badge, so 5 stays 5.
        QTest::newRow("notes open the first") << KavShellView::notes << "n1" << 5;
        QTest::newRow("contacts open the first") << KavShellView::contacts << "p1" << 0;
    }
    void switchingOpensTheFirstUnreadItem()
    {
        QFETCH(KavShellView, view);
        QFETCH(QString, opened);
        QFETCH(int, badgeAfter);
        // At 1280 the list and the detail stand side by side, so go() also opens an item; at 700,
        // in one pane, it does not.
        ShellStage stage(1280);
        stage.shell->go(view);
        // Comparing optionals makes a missing selection a plain failure instead of a read of an
        // empty one.
        QCOMPARE(stage.workspace()->selection(),
                 std::optional<WorkspaceSelection>(WorkspaceSelection{*workspaceKindOf(view), opened}));
        QCOMPARE(stage.shell->mainPane(), stage.detail());
        QCOMPARE(workspaceItemId(*stage.detail()->item()), opened);
        QCOMPARE(stage.shell->rail()->state().workspaceBadges.value(int(view)), badgeAfter);
        QCOMPARE(stage.shell->rosterPanel()->showsPlaceholder(), false);
    }

    // Read before the first go(), as switching to a view may already mark an item read. value()
    // gives 0 for a missing key too, so the line for contacts does not tell a zero badge from
    // none.
    void railBadgesStartAtTheSeed()
    {
        ShellStage stage(1280);
        const QHash<int, int> badges = stage.shell->rail()->state().workspaceBadges;
        QCOMPARE(badges.value(int(KavShellView::mail)), 2);
        QCOMPARE(badges.value(int(KavShellView::notes)), 5);
        QCOMPARE(badges.value(int(KavShellView::calendar)), 3);
        QCOMPARE(badges.value(int(KavShellView::reminders)), 6);
        QCOMPARE(badges.value(int(KavShellView::agentmail)), 3);
        QCOMPARE(badges.value(int(KavShellView::contacts)), 0);
        QCOMPARE(badges.value(int(KavShellView::rooms)), 8);
    }

    void selectingARowMarksItRead()
    {
        ShellStage stage(1280);
        // Switching already opens g2 and takes the badge from 8 to 6, before the click below.
        stage.shell->go(KavShellView::rooms);
        KavWorkspaceList *list = stage.workspace()->listFor(WorkspaceKind::rooms);
        QVERIFY(QTest::qWaitForWindowExposed(stage.shell.get()));
        KavWorkspaceRow *row = list->row(QStringLiteral("g3"));
        // The row may get its place later than the switch, and a click at the centre of a row
        // without width would hit nothing.
        QVERIFY(waitUntil([&] { return row->isVisible() && row->width() > 0; }));
        QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
        QCOMPARE(workspaceItemId(*stage.detail()->item()), QStringLiteral("g3"));
        QVERIFY(row->isSelected());
        QCOMPARE(row->badgeText(), QString());
        // The five unread of g3 come off what g2 left: 6 - 5 = 1.
        QCOMPARE(stage.shell->rail()->state().workspaceBadges.value(int(KavShellView::rooms)), 1);
    }

    // The two widths sit on either side of the limit, so moving it by one pixel fails one of the
    // rows.
    void closeButtonBelowTheWideLayout_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("close");
        QTest::newRow("1024: rail docked, no close button") << 1024 << false;
        QTest::newRow("1023: close button") << 1023 << true;
    }
    void closeButtonBelowTheWideLayout()
    {
        QFETCH(int, width);
        QFETCH(bool, close);
        ShellStage stage(width);
        stage.shell->go(KavShellView::notes);
        // isHidden asks about the button itself, while isVisible would also be false when a parent
        // is not shown yet.
        QCOMPARE(!stage.detail()->closeButton()->isHidden(), close);
        if (!close)
            return;
        // Closing clears the selection in the workspace, and the detail follows by going back to
        // its hint.
        QTest::mouseClick(stage.detail()->closeButton(), Qt::LeftButton);
        QCOMPARE(stage.workspace()->selection(), std::nullopt);
        QVERIFY(stage.detail()->showsHint());
    }

    // One pane: nothing opens by itself; a pick covers the list, closing shows the list again.
    void singlePaneShowsTheListUntilAPick()
    {
        ShellStage stage(700);
        QCOMPARE(stage.shell->arrangement(), ShellArrangement::singlePane);
        stage.shell->go(KavShellView::mail);
        // Opening an item here would cover the list before the user has seen it, and would mark a
        // mail as read; the badge below staying at 2 confirms that neither happened.
        QCOMPARE(stage.workspace()->selection(), std::nullopt);
        KavWorkspaceList *list = stage.workspace()->listFor(WorkspaceKind::mail);
        QVERIFY(waitUntil([&] { return list->isVisible(); }));
        QVERIFY(!stage.detail()->isVisible());
        QCOMPARE(stage.shell->rail()->state().workspaceBadges.value(int(KavShellView::mail)), 2);

        stage.workspace()->select(QStringLiteral("m2"));
        QVERIFY(waitUntil([&] { return stage.detail()->isVisible(); }));
        // Closes through the shell instead of the detail's own button; the selection must be
        // cleared this way too.
        stage.shell->closeActiveDetail();
        QCOMPARE(stage.workspace()->selection(), std::nullopt);
        // Both conditions are awaited together, as the panes may change places some time after the
        // selection is gone.
        QVERIFY(waitUntil([&] { return !stage.detail()->isVisible() && list->isVisible(); }));
    }

    void searchFiltersTheWorkspaceList()
    {
        ShellStage stage(1280);
        stage.shell->go(KavShellView::contacts);
        // The workspace lists use the roster panel's search field. The text is trimmed and folded,
        // so this finds the team group; the list is read right after, so the filter has to apply
        // without delay.
        stage.shell->rosterPanel()->searchField()->lineEdit()->setText(QStringLiteral("  TEAM "));
        KavWorkspaceList *list = stage.workspace()->listFor(WorkspaceKind::contacts);
        QCOMPARE(list->visibleGroups(), QStringList{"contact-team"});
        // Leaving the view empties the search.
        stage.shell->go(KavShellView::mail);
        // The contacts list lives on while mail is shown, so a query left in it would still filter
        // it on the next visit.
        QCOMPARE(list->visibleGroups(), (QStringList{"contact-team", "contact-friends", "contact-beta"}));
    }

    // Messaging takes three steps at once: the shell goes to messages, the workspace selection is
    // cleared, and one CreateChat with the contact's address is sent.
    void messagingAContactOpensItsChat()
    {
        ShellStage stage(1280);
        stage.shell->go(KavShellView::contacts);
        stage.workspace()->select(QStringLiteral("p2"));
        QAbstractButton *message = stage.detail()->headerAction();
        QVERIFY(message);
        QTest::mouseClick(message, Qt::LeftButton);
        QCOMPARE(stage.shell->view(), KavShellView::messages);
        QCOMPARE(stage.workspace()->selection(), std::nullopt);
        // A count of one also shows that opening the contacts view and picking p2 sent nothing.
        QCOMPARE(stage.events.size(), 1);
        // get_if gives null when the event is of another kind, so the check below fails cleanly
        // before jid is read.
        const auto *create = std::get_if<CreateChat>(&stage.events.at(0));
        QVERIFY(create);
        QCOMPARE(create->jid, QStringLiteral("oskar@varnel.example"));

        // The card's own button does the same.
        stage.shell->go(KavShellView::contacts);
        stage.workspace()->select(QStringLiteral("p5"));
        QTest::mouseClick(stage.detail()->contactDetail()->messageButton(), Qt::LeftButton);
        // The first event is still in the list, so the second press must bring the count to 2 and
        // its event stands at index 1.
        QCOMPARE(stage.events.size(), 2);
        QCOMPARE(std::get<CreateChat>(stage.events.at(1)).jid, QStringLiteral("anna@varnel.example"));
    }

    // The stage turns the chrome on, so it is turned off again first. Asking for mail then ends at
    // messages, and no mail is opened on the way: the badge keeps the seed's 2.
    void demoViewsNeedTheDemoChrome()
    {
        ShellStage stage(1280);
        stage.shell->setShowDemoChrome(false);
        stage.shell->go(KavShellView::mail);
        QCOMPARE(stage.shell->view(), KavShellView::messages);
        QCOMPARE(stage.workspace()->selection(), std::nullopt);
        QCOMPARE(stage.shell->rail()->state().workspaceBadges.value(int(KavShellView::mail)), 2);
    }
};

// Widgets need a full QApplication, which this main creates. The moc include after it must stay,
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestDemoViews)
#include "test_demo_views.moc"
