// The conversation tree as a user meets it: the groups and their collapse preference, a click
// opening a chat, the delete menu's second click within 3 s, nudges shaking only rows of chats
// that are not open, and rows repainting only when what they show changed while always showing their conversation's
// newest values.

#include "support/manual_clock.h"
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/store/jid_helpers.h"
#include "varnel/store/ui_prefs_store.h"
#include "varnel/ui/controls/kav_context_menu.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/roster/kav_roster_paint.h"
#include "varnel/ui/roster/kav_roster_tree.h"
#include "varnel/ui/roster/roster_metrics.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QWindow>

using namespace varnel;
using namespace varnel::ui;
using varnel::test::ManualClock;

namespace {

// Published as the account's own JID by every Stage, so the chat with it is the saved-messages row
// and is treated apart from ordinary contacts.
const QString kOwn = QStringLiteral("me@home.example");
const QString kAnna = QStringLiteral("anna@home.example");
const QString kBob = QStringLiteral("bob@home.example");
const QString kRoom = QStringLiteral("lounge@conference.home.example");

// Each session's last message carries its JID, so no two rows show the same text. Unread defaults
// to 0, which keeps a chat out of the Unread group.
ChatSession session(const QString &jid, qint64 activity, qint64 unread = 0)
{
    ChatSession s;
    s.remoteJid = jid;
    s.lastActivityAt = activity;
    s.unreadCount = unread;
    s.lastMessage = QStringLiteral("hello from ") + jid;
    return s;
}

// Tests reach into this list by position: chats[1] is Anna, chats[2] is Bob and the room is last,
// so keep the order. Only Anna has unread messages, and the own chat has the lowest activity (10),
// so its place ahead of Bob (200) in Friends cannot come from activity.
QList<ChatSession> fourChats()
{
    return {session(kOwn, 10), session(kAnna, 300, 2), session(kBob, 200), session(kRoom, 100)};
}

// A tree in a shown window over a plain state source, recording the events it sends.
struct Stage {
    // Members are destroyed in reverse order, so the window and its child tree go first, while the
    // source, event list and clock they were given still exist. Keep these three declared above
    // the window.
    ChatStateSource source;
    QList<ChatEvent> events;
    ManualClock clock;
    QWidget window;
    // Owned by the window as its child widget, so it is not deleted here.
    KavRosterTree *tree;
    int toggles = 0;

    Stage()
    {
        // The own JID is published before the tree is built, so the tree never sees a state
        // without it.
        ChatState initial;
        initial.ownJid = kOwn;
        source.publish(initial);
        // The event callback captures this Stage by pointer, so a Stage has to stay where it was
        // built. Delays in the tree run on the manual clock, and time passes for them only when a
        // test advances it.
        KavRosterContext context{
            &source, [this](ChatEvent e) { events.append(std::move(e)); }, UiLanguage::English, &clock, {}};
        tree = new KavRosterTree(context, &window);
        tree->setGeometry(0, 0, 280, 640);
        window.resize(280, 640);
        window.show();
        // A window that is not exposed gets no paint events, and several tests count row paints or
        // send mouse input, so the stage waits for the platform here.
        QVERIFY(
            varnel::test::waitUntil([this] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    }

    // Edits a copy of the current state and publishes the whole of it, so fields set by an earlier
    // change carry over. A test can therefore raise only the nudge epoch and still mean the same
    // JID.
    void change(const std::function<void(ChatState &)> &edit)
    {
        ChatState next = source.state();
        edit(next);
        source.publish(next);
    }

    // The rectangle is read at the moment of the call, so ask again after anything that moves
    // rows. Mouse events at this point go to the viewport, not to the tree itself.
    QPoint centreOf(const QString &jid) const { return tree->rowRect(jid).center(); }
};

} // namespace

class TestRosterTree : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // With the manual clock and scheduler in place, animations move only on advance() and
        // frame work runs only on pump(), so the tests do not depend on real time for either.
        varnel::test::loadTestFont();
        KavAnimationClock::install(&animationClock_);
        KavFrameScheduler::instance().setManual(true);
    }
    void cleanupTestCase()
    {
        // The installed clock is a member of this object, so it is taken out before the object is
        // destroyed.
        KavFrameScheduler::instance().setManual(false);
        KavAnimationClock::install(nullptr);
    }
    // Runs after every test and every data row. The delete test can end with its menu still open,
    // and a popup left behind would spoil the next check that none is active.
    void cleanup() { dismissActiveLinkedPopup(); }

    // The presence badge's hint comes after the pointer's own short rest, not the platform's
    // tooltip delay; leaving the badge takes it away, and a hint never shows for a spot left.
    void presenceHintAfterAShortRest()
    {
        // The clock is stepped to 1 ms before the delay, where no hint may show, and then by 1 ms
        // more, where it must.
        Stage stage;
        stage.tree->setSessions(fourChats());
        QWidget *viewport = stage.tree->viewport();
        // The badge's place comes from the same paint geometry the row uses, so the test follows
        // the layout if it changes.
        const QPoint badge = convRowBadgeRect(QRectF(stage.tree->rowRect(kBob))).center().toPoint();
        const QPoint text = stage.centreOf(kBob);

        QTest::mouseMove(viewport, badge);
        stage.clock.advance(KavRosterTreeMetrics::kHintDelayMs - 1);
        QCOMPARE(stage.tree->shownHint(), QString());
        stage.clock.advance(1);
        // Bob's session never sets isOnline, which is why his hint reads "offline".
        QCOMPARE(stage.tree->shownHint(), QStringLiteral("offline"));
        QVERIFY(QToolTip::isVisible());

        // No time passes between this move and the check: leaving the badge takes the hint away at
        // once.
        QTest::mouseMove(viewport, text);
        QCOMPARE(stage.tree->shownHint(), QString());
        // Here the pointer leaves before the rest is over. The full delay then runs out, and the
        // empty hint proves that leaving cancelled the pending one.
        QTest::mouseMove(viewport, badge);
        QTest::mouseMove(viewport, text);
        stage.clock.advance(KavRosterTreeMetrics::kHintDelayMs);
        QCOMPARE(stage.tree->shownHint(), QString());
    }

    void groupsFollowTheCollapseMap_data()
    {
        QTest::addColumn<QStringList>("collapsed");
        QTest::addColumn<QStringList>("friends");
        QTest::addColumn<QStringList>("groups");
        // With an empty map Groups starts collapsed and Friends open. Anna is missing from Friends
        // because her 2 unread messages put her in Unread, and the own chat comes before Bob in
        // spite of its older activity.
        QTest::newRow("fresh install: groups collapsed") << QStringList{} << QStringList{kOwn, kBob} << QStringList{};
        // The map names only Friends, so Groups falls back to its collapsed default and both lists
        // are empty.
        QTest::newRow("friends collapsed by the map") << QStringList{"friends"} << QStringList{} << QStringList{};
    }
    void groupsFollowTheCollapseMap()
    {
        QFETCH(QStringList, collapsed);
        QFETCH(QStringList, friends);
        QFETCH(QStringList, groups);
        Stage stage;
        TreeCollapseMap map;
        for (const QString &id : collapsed)
            map.insert(id, true);
        stage.tree->setTreeCollapse(map, [&](const QString &) { ++stage.toggles; });
        stage.tree->setSessions(fourChats());
        // groupJids gives only the rows on show: a collapsed group yields an empty list even
        // though it has chats.
        QCOMPARE(stage.tree->groupJids("unread"), QStringList{kAnna});
        QCOMPARE(stage.tree->groupJids("friends"), friends);
        QCOMPARE(stage.tree->groupJids("groups"), groups);
        QVERIFY(stage.tree->isGroupCollapsed("groups"));
        // Collapsing hides a group's rows but not its head, which has to stay to be clicked open
        // again.
        for (const char *id : {"unread", "friends", "groups"})
            QVERIFY(stage.tree->groupHeadRect(id).isValid());
    }

    // A screen reader hears a group's head with its size, in the language's plural form.
    void groupSizeIsSpokenInItsPlural_data()
    {
        QTest::addColumn<int>("chats");
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("description");
        // The language travels through the data table as an int, to match the column's type, and
        // is cast back in the test.
        const int en = int(UiLanguage::English), ru = int(UiLanguage::Russian), uk = int(UiLanguage::Ukrainian);
        QTest::newRow("English, one") << 1 << en << "1 conversation";
        QTest::newRow("English, three") << 3 << en << "3 conversations";
        QTest::newRow("Russian, one") << 1 << ru << "1 разговор";
        QTest::newRow("Russian, three") << 3 << ru << "3 разговора";
        // Twelve ends in 2 but takes the same form as five, while twenty-one below goes back to
        // the form for one. A rule that looked only at the last digit would get 12 wrong, and one
        // that tested only for the number 1 would get 21 wrong.
        QTest::newRow("Russian, twelve") << 12 << ru << "12 разговоров";
        QTest::newRow("Russian, twenty-one") << 21 << ru << "21 разговор";
        QTest::newRow("Ukrainian, two") << 2 << uk << "2 розмови";
        QTest::newRow("Ukrainian, five") << 5 << uk << "5 розмов";
    }
    void groupSizeIsSpokenInItsPlural()
    {
        QFETCH(int, chats);
        QFETCH(int, language);
        QFETCH(QString, description);
        Stage stage;
        stage.tree->setLanguage(UiLanguage(language));
        // Has to be set for the tree to have groups at all. None of the sessions made below is
        // unread, a room or the own chat, so all of them land in Friends and the size of that
        // group equals the chats column.
        stage.tree->setTreeCollapse(TreeCollapseMap{{QStringLiteral("friends"), false}}, [](const QString &) {});
        QList<ChatSession> sessions;
        for (int i = 0; i < chats; ++i)
            sessions.append(session(QStringLiteral("p%1@example.org").arg(i), 100 + i));
        stage.tree->setSessions(sessions);
        // Heads and chats share one list of accessible rows, so the head is found by its key.
        // Starting from -1 makes a missing head fail the check below instead of reading a wrong
        // row.
        int head = -1;
        for (int i = 0; i < stage.tree->accessibleRowCount(); ++i) {
            if (stage.tree->accessibleRowKey(i) == QLatin1String("#friends"))
                head = i;
        }
        QVERIFY(head >= 0);
        QCOMPARE(stage.tree->accessibleRow(head).description, description);
    }

    void emptyTreeShowsOnlyTheText()
    {
        Stage stage;
        stage.tree->setTreeCollapse(TreeCollapseMap{}, [](const QString &) {});
        // With no sessions at all even the group heads are left out, so the text stands alone.
        QVERIFY(stage.tree->showsEmptyText());
        QVERIFY(!stage.tree->groupHeadRect("unread").isValid());
        // Sessions present but none unread: the Unread head is still there.
        stage.tree->setSessions({session(kBob, 1)});
        QVERIFY(stage.tree->groupHeadRect("unread").isValid());
        QVERIFY(stage.tree->groupJids("unread").isEmpty());
    }

    void clickingHeadTogglesAndPreferenceIsSaved()
    {
        // The preference file goes to a temporary directory, so the run neither reads nor changes
        // the user's own settings.
        QTemporaryDir dir;
        RosterCollapseKeeper keeper{UiPrefsStore(dir.path())};
        // The stored map has to be loaded before it is first applied, or the tree would start from
        // defaults.
        varnel::test::await(keeper.load());
        Stage stage;
        // This closes the loop: a click on a head calls the callback, the keeper toggles its map
        // and emits changed, and the tree is handed the new map. Passing stage.tree as the
        // connection's context ends the connection when the tree goes, which is before the keeper
        // does.
        auto apply = [&] { stage.tree->setTreeCollapse(keeper.map(), [&](const QString &id) { keeper.toggle(id); }); };
        connect(&keeper, &RosterCollapseKeeper::changed, stage.tree, apply);
        // Nothing has changed yet, so no signal would bring the first map to the tree.
        apply();
        stage.tree->setSessions(fourChats());
        QVERIFY(stage.tree->isGroupCollapsed("groups"));
        // Groups has no entry from the user yet, so the first click must turn the collapsed
        // default into an explicit "open".
        QTest::mouseClick(stage.tree->viewport(), Qt::LeftButton, {}, stage.tree->groupHeadRect("groups").center());
        QVERIFY(!stage.tree->isGroupCollapsed("groups"));
        QCOMPARE(stage.tree->groupJids("groups"), QStringList{kRoom});
        QTest::mouseClick(stage.tree->viewport(), Qt::LeftButton, {}, stage.tree->groupHeadRect("friends").center());
        QVERIFY(stage.tree->isGroupCollapsed("friends"));
        // Saving is asynchronous; without waiting here the file might not exist or might hold an
        // older map.
        varnel::test::await(keeper.flush());

        QFile file(dir.filePath("ui_prefs.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object().value("treeCollapse").toObject();
        // Each default is the opposite of the expected value, so a missing key fails the check
        // instead of passing for a stored one. Unread is written as well, though nobody clicked
        // it.
        QCOMPARE(stored.value("groups").toBool(true), false);
        QCOMPARE(stored.value("friends").toBool(false), true);
        QCOMPARE(stored.value("unread").toBool(true), false);
        // A new keeper over the same directory reads the choice back.
        RosterCollapseKeeper again{UiPrefsStore(dir.path())};
        varnel::test::await(again.load());
        QVERIFY(!rosterGroupCollapsed(again.map(), "groups"));
        QVERIFY(rosterGroupCollapsed(again.map(), "friends"));
    }

    void expandingFadesRowsIn()
    {
        // Forces motion on whatever the machine prefers, since with reduced motion there may be no
        // fade to measure. The override is cleared at the end for the tests that follow.
        KavMotion::setReduced(false);
        Stage stage;
        TreeCollapseMap map;
        stage.tree->setTreeCollapse(map, [](const QString &) {});
        stage.tree->setSessions(fourChats());
        map.insert("groups", false);
        stage.tree->setTreeCollapse(map, [](const QString &) {});
        // The animation clock has not moved since the group opened, so the fade stands at its very
        // start.
        QCOMPARE(stage.tree->groupOpacity("groups"), 0.0);
        animationClock_.advance(110);
        const qreal midway = stage.tree->groupOpacity("groups");
        QVERIFY(midway > 0.4 && midway < 1);
        // 110 + 120 = 230 ms have passed since opening. By then the fade must have ended at
        // exactly 1, not merely close to it.
        animationClock_.advance(120);
        QCOMPARE(stage.tree->groupOpacity("groups"), 1.0);
        // Collapsing does not fade.
        map.insert("groups", true);
        stage.tree->setTreeCollapse(map, [](const QString &) {});
        QCOMPARE(stage.tree->groupOpacity("friends"), 1.0);
        KavMotion::setReduced(std::nullopt);
    }

    void clickOnRowSelectsChat_data()
    {
        QTest::addColumn<bool>("grouped");
        QTest::newRow("tree") << true;
        QTest::newRow("flat list") << false;
    }
    // Without a call to setTreeCollapse the tree shows a flat list with no groups. A click must
    // send the same single event in both modes.
    void clickOnRowSelectsChat()
    {
        QFETCH(bool, grouped);
        Stage stage;
        if (grouped)
            stage.tree->setTreeCollapse(TreeCollapseMap{}, [](const QString &) {});
        stage.tree->setSessions(fourChats());
        QTest::mouseClick(stage.tree->viewport(), Qt::LeftButton, {}, stage.centreOf(kBob));
        QCOMPARE(stage.events.size(), 1);
        QVERIFY(std::holds_alternative<SelectChat>(stage.events[0]));
        QCOMPARE(std::get<SelectChat>(stage.events[0]).jid, kBob);
    }

    void deleteWantsTwoClicksWithinThreeSeconds_data()
    {
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<bool>("deletes");
        // The two rows pin the edge of the window: 2999 ms after the first click still counts,
        // 3000 ms is already too late.
        QTest::newRow("second click at 2999 ms deletes") << 2999 << true;
        QTest::newRow("second click at 3000 ms only arms again") << 3000 << false;
    }
    void deleteWantsTwoClicksWithinThreeSeconds()
    {
        QFETCH(int, gapMs);
        QFETCH(bool, deletes);
        Stage stage;
        stage.tree->setSessions(fourChats());
        // The menu opens as a linked popup, of which there is one active at a time, so the test
        // finds it through activeLinkedPopup().
        QTest::mouseClick(stage.tree->viewport(), Qt::RightButton, {}, stage.centreOf(kBob));
        QVERIFY(activeLinkedPopup());
        auto *menu = qobject_cast<KavChatActionMenu *>(activeLinkedPopup()->body());
        QVERIFY(menu);
        QVERIFY(!menu->callRow() && !menu->verifyRow());
        // The first click only arms the row and must send nothing.
        QTest::mouseClick(menu->deleteRow(), Qt::LeftButton);
        QVERIFY(stage.events.isEmpty());
        // Only the manual clock moves, so the three seconds cost no real time.
        stage.clock.advance(gapMs);
        QTest::mouseClick(menu->deleteRow(), Qt::LeftButton);
        // After a delete the popup is gone, so the menu pointer is not touched again on this path.
        // After a late click the menu is still open and armed afresh, so one more click in time
        // would delete; cleanup() closes it.
        if (deletes) {
            QCOMPARE(stage.events.size(), 1);
            QCOMPARE(std::get<DeleteConversation>(stage.events[0]).jid, std::optional<QString>(kBob));
            QVERIFY(!activeLinkedPopup());
        } else {
            QVERIFY(stage.events.isEmpty());
            QVERIFY(menu->isArmed());
        }
    }

    void noMenuOnOwnNotesOrRooms_data()
    {
        QTest::addColumn<QString>("jid");
        QTest::newRow("saved messages") << kOwn;
        QTest::newRow("room") << kRoom;
    }
    // The flat list is used on purpose: in a grouped tree the room would sit in the collapsed
    // Groups and have no row to click.
    void noMenuOnOwnNotesOrRooms()
    {
        QFETCH(QString, jid);
        Stage stage;
        stage.tree->setSessions(fourChats());
        QTest::mouseClick(stage.tree->viewport(), Qt::RightButton, {}, stage.centreOf(jid));
        QVERIFY(!activeLinkedPopup());
        QVERIFY(stage.events.isEmpty());
    }

    // Opening another chat repaints the row it left and the row it reached, and no other; the
    // same list handed in again repaints nothing.
    void openingAnotherChatRepaintsItsTwoRows()
    {
        Stage stage;
        const QList<ChatSession> chats = fourChats();
        stage.tree->setSessions(chats);
        stage.change([](ChatState &s) { s.activeChatJid = kAnna; });
        // Paints at once, so the paint owed for selecting Anna is not counted in the figures taken
        // below.
        stage.tree->viewport()->repaint();
        QVERIFY(stage.tree->rowView(kAnna)->selected);

        const int before = stage.tree->totalRowPaints();
        const int anna = stage.tree->rowPaints(kAnna);
        const int bob = stage.tree->rowPaints(kBob);
        stage.change([](ChatState &s) { s.activeChatJid = kBob; });
        // Handing in the same list right after the change must not add a paint: both fall
        // together, and each of the two rows is painted once.
        stage.tree->setSessions(chats);
        QVERIFY(!stage.tree->rowView(kAnna)->selected);
        QVERIFY(stage.tree->rowView(kBob)->selected);
        QVERIFY(varnel::test::settle());
        QCOMPARE(stage.tree->rowPaints(kAnna), anna + 1);
        QCOMPARE(stage.tree->rowPaints(kBob), bob + 1);
        // The total rises by exactly the two rows checked above, which rules out a paint of any
        // other row.
        QCOMPARE(stage.tree->totalRowPaints(), before + 2);

        stage.tree->setSessions(chats);
        QVERIFY(varnel::test::settle());
        QCOMPARE(stage.tree->totalRowPaints(), before + 2);
    }

    void nudgeShakesOnlyRowsOfChatsNotOpen()
    {
        Stage stage;
        // The rows exist before the first nudge, so every later rise of the epoch is news to them.
        stage.tree->setSessions(fourChats());
        stage.change([](ChatState &s) { s.activeChatJid = kAnna; });
        // From the open chat: no shake.
        stage.change([](ChatState &s) {
            s.nudgeSignalEpoch = 1;
            s.nudgeSignalJid = kAnna;
        });
        // The scheduler is manual, so a shake starts only when a frame is pumped. Everything
        // published between two pumps counts as one frame.
        KavFrameScheduler::instance().pump();
        QCOMPARE(stage.tree->shakes(kAnna), 0);
        // From another chat: that row shakes, once for two nudges within one frame.
        stage.change([](ChatState &s) {
            s.nudgeSignalEpoch = 2;
            s.nudgeSignalJid = kBob;
        });
        // Epoch 2 becomes 3 before any frame runs. The JID is still Bob's from the change before,
        // so his row sees one rise, not two.
        stage.change([](ChatState &s) { s.nudgeSignalEpoch = 3; });
        KavFrameScheduler::instance().pump();
        QCOMPARE(stage.tree->shakes(kBob), 1);
        QCOMPARE(stage.tree->shakes(kAnna), 0);
        // A later rise shakes again; the same epoch does nothing.
        stage.change([](ChatState &s) { s.nudgeSignalEpoch = 4; });
        KavFrameScheduler::instance().pump();
        // An unrelated change publishes the state again with the nudge epoch still 4. Bob's count
        // stays at 2: one shake for epochs 2 and 3 together, one for 4.
        stage.change([](ChatState &s) { s.rosterEpoch += 1; });
        KavFrameScheduler::instance().pump();
        QCOMPARE(stage.tree->shakes(kBob), 2);
    }

    // A new row takes the epoch it finds, here 3, as already seen. Otherwise old nudges would
    // shake a row each time it was made anew; only the rise to 4 counts.
    void rowMadeAfterNudgesDoesNotShakeForThem()
    {
        Stage stage;
        stage.change([](ChatState &s) {
            s.nudgeSignalEpoch = 3;
            s.nudgeSignalJid = kBob;
        });
        stage.tree->setSessions(fourChats());
        KavFrameScheduler::instance().pump();
        QCOMPARE(stage.tree->shakes(kBob), 0);
        stage.change([](ChatState &s) { s.nudgeSignalEpoch = 4; });
        KavFrameScheduler::instance().pump();
        QCOMPARE(stage.tree->shakes(kBob), 1);
    }

    void shakeTravelsAndSettles()
    {
        KavMotion::setReduced(false);
        Stage stage;
        stage.tree->setSessions(fourChats());
        stage.change([](ChatState &s) {
            s.nudgeSignalEpoch = 1;
            s.nudgeSignalJid = kBob;
        });
        KavFrameScheduler::instance().pump();
        qreal furthest = 0;
        // Thirty steps of 16 ms cover 480 ms, by which time the shake must be over. The offset
        // swings to both sides, so its absolute value is sampled at each step to find the peak.
        for (int i = 0; i < 30; ++i) {
            animationClock_.advance(16);
            furthest = qMax(furthest, qAbs(stage.tree->shakeOffset(kBob)));
        }
        // Cleared before the checks, because a failing check returns from the function and would
        // leave the override on for later tests.
        KavMotion::setReduced(std::nullopt);
        QVERIFY(furthest > 2 && furthest <= 4);
        QCOMPARE(stage.tree->shakeOffset(kBob), 0.0);
    }

    void rowRepaintsOnlyWhenItsValuesChange()
    {
        Stage stage;
        // Groups is opened so that the room has a row whose paints can be counted.
        stage.tree->setTreeCollapse(TreeCollapseMap{{"groups", false}}, [](const QString &) {});
        QList<ChatSession> chats = fourChats();
        stage.tree->setSessions(chats);
        QVERIFY(varnel::test::waitUntil([&] { return stage.tree->rowPaints(kRoom) > 0; }));
        QVERIFY(varnel::test::settle());
        // The counts come in the order of fourChats(): 0 own, 1 Anna, 2 Bob, 3 room. The indexes
        // below rely on it.
        auto counts = [&] {
            QList<int> out;
            for (const QString &jid : {kOwn, kAnna, kBob, kRoom})
                out << stage.tree->rowPaints(jid);
            return out;
        };
        const QList<int> before = counts();

        // A state change no row selects: nothing repaints.
        stage.change([](ChatState &s) { s.contentEpoch += 1; });
        QVERIFY(varnel::test::settle());
        QCOMPARE(counts(), before);

        // Bob comes online: his row alone repaints (the order of Friends does not change).
        chats[2].isOnline = true;
        // Bob's activity drops from 200 to 50, but the own chat stands before him either way, so
        // no row moves and only his has something new to show.
        chats[2].lastActivityAt = 50;
        stage.tree->setSessions(chats);
        QVERIFY(varnel::test::waitUntil([&] { return stage.tree->rowPaints(kBob) > before[2]; }));
        // Waiting for Bob's paint alone would end too early to notice a stray paint of another
        // row, so the queue is drained before comparing.
        QVERIFY(varnel::test::settle());
        QList<int> after = counts();
        QCOMPARE(after[0], before[0]);
        QCOMPARE(after[1], before[1]);
        QCOMPARE(after[3], before[3]);

        // Opening a chat repaints the rows whose selection changed, nothing else.
        const QList<int> beforeSelect = counts();
        // No chat was open before, so no row loses its selection and the room's is the only one
        // that changes.
        stage.change([](ChatState &s) { s.activeChatJid = kRoom; });
        QVERIFY(varnel::test::waitUntil([&] { return stage.tree->rowPaints(kRoom) > beforeSelect[3]; }));
        QVERIFY(varnel::test::settle());
        after = counts();
        QCOMPARE(after[0], beforeSelect[0]);
        QCOMPARE(after[1], beforeSelect[1]);
        QCOMPARE(after[2], beforeSelect[2]);
        QVERIFY(stage.tree->rowView(kRoom)->selected);
    }

    // The tree keeps each row's values between rebuilds: after any run of changes, every row
    // shows what a row built afresh from its conversation would show, and rows that left are gone.
    void rowValuesFollowEveryChange()
    {
        Stage stage;
        TreeCollapseMap map{{"groups", false}};
        stage.tree->setTreeCollapse(map, [](const QString &) {});
        QList<ChatSession> chats = fourChats();
        UiLanguage language = UiLanguage::English;
        // Compares each kept row with one worked out on the spot from the same inputs. The chats,
        // map and language are captured by reference, so every step has to update both the local
        // value and the tree before calling this.
        auto matches = [&](const QString &step) {
            const std::optional<QString> active = stage.source.state().activeChatJid;
            for (const ChatSession &chat : std::as_const(chats)) {
                // Rooms are the only chats this test ever hides, and a hidden chat must have no
                // row view at all, not an outdated one.
                const bool hidden = isGroupChatJid(chat.remoteJid) && map.value("groups");
                const RosterRowView *shown = stage.tree->rowView(chat.remoteJid);
                if (hidden) {
                    QVERIFY2(!shown, qPrintable(step + ": " + chat.remoteJid));
                    continue;
                }
                QVERIFY2(shown, qPrintable(step + ": " + chat.remoteJid));
                QVERIFY2(*shown == rosterRowView(chat, kOwn, active, language),
                         qPrintable(step + ": " + chat.remoteJid));
            }
        };
        stage.tree->setSessions(chats);
        matches("first build");

        chats[2].isOnline = true;
        chats[2].standardId = QStringLiteral("away");
        stage.tree->setSessions(chats);
        matches("presence");

        chats[1].displayName = QStringLiteral("Anna K.");
        // A reaction is one string: the emoji, a zero character, then the number as text. The zero
        // is added as a QChar because it would end a plain C string.
        chats[1].lastMessageReactions = {QString::fromUtf8("👍") + QChar(0) + QStringLiteral("3")};
        stage.tree->setSessions(chats);
        matches("rename and reaction");

        stage.change([](ChatState &s) { s.activeChatJid = kBob; });
        matches("select");
        stage.change([](ChatState &s) { s.activeChatJid = kRoom; });
        matches("select another");

        language = UiLanguage::Russian;
        stage.tree->setLanguage(language);
        matches("language");

        // The room leaves while it is still the open chat, and comes back below with another last
        // message. A row kept from before would show the old text.
        const ChatSession room = chats.takeLast();
        stage.tree->setSessions(chats);
        QVERIFY(!stage.tree->rowView(kRoom));
        chats << room;
        chats.last().lastMessage = QStringLiteral("back again");
        stage.tree->setSessions(chats);
        matches("left and came back changed");

        map.insert("groups", true);
        stage.tree->setTreeCollapse(map, [](const QString &) {});
        // The room changes while its group is collapsed and it has no row, and its last message is
        // removed altogether. Opening the group must show these values, not those from before it
        // closed.
        chats.last().groupSubject = QStringLiteral("while hidden");
        chats.last().lastMessage.reset();
        stage.tree->setSessions(chats);
        matches("collapsed");
        map.insert("groups", false);
        stage.tree->setTreeCollapse(map, [](const QString &) {});
        matches("expanded again");
    }

    // Rows are worked out when first painted. Rows changed while out of view, painted before or
    // never, show on scrolling in exactly what a tree built afresh over the same values shows.
    void rowsChangedOutOfViewShowTheirNewestValues()
    {
        QList<ChatSession> chats;
        // Activity falls from 1000 to 961, so the list order is the index order: chats[0] at the
        // top, chats[39] at the bottom. The index in the JID is padded to two digits.
        for (int i = 0; i < 40; ++i) {
            chats << session(QStringLiteral("peer%1@home.example").arg(i, 2, 10, QLatin1Char('0')), 1000 - i);
            chats.last().displayName = QStringLiteral("Peer %1").arg(i);
        }
        const QString picked = chats[37].remoteJid;
        // Grabs the viewport at the top, the middle and the bottom. A grab paints at once, and the
        // scroll bar is put back at the top afterwards.
        auto pictures = [](Stage &stage) {
            QList<QImage> out;
            QScrollBar *bar = stage.tree->verticalScrollBar();
            for (int value : {0, bar->maximum() / 2, bar->maximum()}) {
                bar->setValue(value);
                out << stage.tree->viewport()->grab().toImage();
            }
            bar->setValue(0);
            return out;
        };
        Stage changed;
        changed.tree->setSessions(chats);
        QScrollBar *bar = changed.tree->verticalScrollBar();
        // Makes sure the three pictures do not overlap. With a viewport 640 high the maximum is at
        // least 1281, so the top covers 0 to 640, the middle starts at 640 and the bottom at 1281
        // or below.
        QVERIFY(bar->maximum() > 2 * changed.tree->viewport()->height());
        // The top and the bottom are painted; the middle is not until the changes are made.
        changed.tree->viewport()->grab();
        bar->setValue(bar->maximum());
        changed.tree->viewport()->grab();
        bar->setValue(0);

        // Chats 38 and 39 were painted at the bottom before this change; chats 20 and 21 lie in
        // the middle and have never been painted.
        chats[39].isOnline = true;
        chats[39].standardId = QStringLiteral("away");
        chats[38].displayName = QStringLiteral("Renamed at the bottom");
        chats[20].lastMessageReactions = {QString::fromUtf8("👍") + QChar(0) + QStringLiteral("2")};
        chats[21].lastMessage = QStringLiteral("changed while out of view");
        changed.tree->setSessions(chats);
        // The selection and the language change as well while the view is at the top, so the rows
        // out of view have three kinds of news to take in.
        changed.change([&](ChatState &s) { s.activeChatJid = picked; });
        changed.tree->setLanguage(UiLanguage::Russian);

        // The comparison tree gets the state and language first and its sessions last, so its rows
        // are never built from older values.
        Stage fresh;
        fresh.change([&](ChatState &s) { s.activeChatJid = picked; });
        fresh.tree->setLanguage(UiLanguage::Russian);
        fresh.tree->setSessions(chats);
        const QList<QImage> got = pictures(changed);
        const QList<QImage> want = pictures(fresh);
        QCOMPARE(got.size(), want.size());
        for (int i = 0; i < got.size(); ++i)
            QVERIFY2(got[i] == want[i], qPrintable(QStringLiteral("picture %1").arg(i)));
    }

private:
    // A member, so that it lives through all the tests while it is installed as the shared
    // animation clock.
    KavManualAnimationClock animationClock_;
};

// The application has to exist before any widget, and being declared first it also outlives the
// test object. The exit code is that of qExec, which is 0 when every test passes.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestRosterTree test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_roster_tree.moc"
