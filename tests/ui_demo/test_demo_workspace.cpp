// The demo workspace's data: what the seed holds and badges, what marking read changes and
// announces, and what a search matches.

#include "varnel/ui/demo/demo_workspace.h"

#include <QSignalSpy>
#include <QTest>

using namespace varnel::ui;

Q_DECLARE_METATYPE(varnel::ui::WorkspaceKind)

namespace {

QStringList idsOf(const QList<WorkspaceItem> &items)
{
    QStringList ids;
    for (const WorkspaceItem &item : items)
        ids.append(workspaceItemId(item));
    return ids;
}

} // namespace

class TestDemoWorkspace : public QObject {
    Q_OBJECT

private slots:
    void seedBadgesAndSizes_data()
    {
        QTest::addColumn<WorkspaceKind>("kind");
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("badge");
        QTest::newRow("mail: two unread of four") << WorkspaceKind::mail << 4 << 2;
        QTest::newRow("notes count every note") << WorkspaceKind::notes << 5 << 5;
        QTest::newRow("calendar counts every event") << WorkspaceKind::calendar << 3 << 3;
        QTest::newRow("reminders count the open ones") << WorkspaceKind::reminders << 7 << 6;
        QTest::newRow("agent mail: three unread of five") << WorkspaceKind::agentmail << 5 << 3;
        QTest::newRow("contacts are never unread") << WorkspaceKind::contacts << 10 << 0;
        QTest::newRow("rooms sum their unread counts, not rooms") << WorkspaceKind::rooms << 4 << 8;
    }
    void seedBadgesAndSizes()
    {
        QFETCH(WorkspaceKind, kind);
        QFETCH(int, items);
        QFETCH(int, badge);
        const DemoWorkspaceRepository repository;
        QCOMPARE(repository.itemsFor(kind).size(), items);
        QCOMPARE(repository.badgeFor(kind), badge);
    }

    // The seed's flags sit where the views and the shell's first pick expect them.
    void seedShape()
    {
        const DemoWorkspaceRepository repository;
        const QList<WorkspaceItem> mail = repository.itemsFor(WorkspaceKind::mail);
        QVERIFY(workspaceItemUnread(mail.at(0)) && workspaceItemUnread(mail.at(1)));
        for (const WorkspaceItem &item : mail)
            QCOMPARE(std::get<MailItem>(item).agentAction, std::nullopt);

        QList<std::optional<AgentMailAction>> actions;
        QList<bool> unread;
        for (const WorkspaceItem &item : repository.itemsFor(WorkspaceKind::agentmail)) {
            actions.append(std::get<MailItem>(item).agentAction);
            unread.append(workspaceItemUnread(item));
        }
        QCOMPARE(actions, (QList<std::optional<AgentMailAction>>{AgentMailAction::info, AgentMailAction::replied,
                                                                 AgentMailAction::draft, AgentMailAction::forward,
                                                                 AgentMailAction::sent}));
        QCOMPARE(unread, (QList<bool>{false, true, true, true, false}));

        QHash<QString, int> groups, presence;
        int withStatus = 0;
        for (const WorkspaceItem &item : repository.itemsFor(WorkspaceKind::contacts)) {
            const ContactItem &person = std::get<ContactItem>(item);
            ++groups[person.group];
            ++presence[person.presence];
            withStatus += person.status ? 1 : 0;
        }
        QCOMPARE(groups, (QHash<QString, int>{{"team", 4}, {"friends", 2}, {"beta", 4}}));
        QCOMPARE(presence, (QHash<QString, int>{{"online", 4}, {"away", 1}, {"offline", 5}}));
        QCOMPARE(withStatus, 1);

        QList<int> members, counts;
        for (const WorkspaceItem &item : repository.itemsFor(WorkspaceKind::rooms)) {
            members.append(std::get<RoomItem>(item).members);
            counts.append(std::get<RoomItem>(item).unreadCount);
        }
        QCOMPARE(members, (QList<int>{24, 6, 18, 4}));
        QCOMPARE(counts, (QList<int>{0, 2, 5, 1}));
        QVERIFY(std::get<NoteItem>(repository.itemsFor(WorkspaceKind::notes).at(0)).pinned);
        QVERIFY(std::get<ReminderItem>(repository.itemsFor(WorkspaceKind::reminders).at(5)).done);
    }

    void markRead_data()
    {
        QTest::addColumn<WorkspaceKind>("kind");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("notifies");
        QTest::addColumn<int>("badgeAfter");
        QTest::newRow("an unread mail") << WorkspaceKind::mail << "m1" << true << 1;
        QTest::newRow("a read mail changes nothing") << WorkspaceKind::mail << "m3" << false << 2;
        QTest::newRow("an id no item has") << WorkspaceKind::mail << "m9" << false << 2;
        QTest::newRow("the room with five unread") << WorkspaceKind::rooms << "g3" << true << 3;
        QTest::newRow("a room already read") << WorkspaceKind::rooms << "g1" << false << 8;
        QTest::newRow("an id of another kind") << WorkspaceKind::rooms << "m1" << false << 8;
        QTest::newRow("a contact is never unread") << WorkspaceKind::contacts << "p1" << false << 0;
    }
    void markRead()
    {
        QFETCH(WorkspaceKind, kind);
        QFETCH(QString, id);
        QFETCH(bool, notifies);
        QFETCH(int, badgeAfter);
        DemoWorkspaceRepository repository;
        QSignalSpy changed(&repository, &WorkspaceRepository::changed);
        const QList<WorkspaceItem> before = repository.itemsFor(kind);
        repository.markRead(kind, id);
        QCOMPARE(changed.size(), notifies ? 1 : 0);
        QCOMPARE(repository.badgeFor(kind), badgeAfter);
        if (const std::optional<WorkspaceItem> item = repository.item(kind, id))
            QVERIFY(!workspaceItemUnread(*item));
        // Only that item changed, in place.
        const QList<WorkspaceItem> after = repository.itemsFor(kind);
        QCOMPARE(idsOf(after), idsOf(before));
        for (int i = 0; i < after.size(); ++i) {
            if (workspaceItemId(after.at(i)) != id)
                QCOMPARE(after.at(i), before.at(i));
        }
        // A second time finds it read.
        repository.markRead(kind, id);
        QCOMPARE(changed.size(), notifies ? 1 : 0);
    }

    void handedOutListsStayAsTheyWere()
    {
        DemoWorkspaceRepository repository;
        const QList<WorkspaceItem> mail = repository.itemsFor(WorkspaceKind::mail);
        repository.markRead(WorkspaceKind::mail, QStringLiteral("m1"));
        QVERIFY(workspaceItemUnread(mail.at(0)));
        QVERIFY(!workspaceItemUnread(repository.itemsFor(WorkspaceKind::mail).at(0)));
        // A new repository starts from the seed again.
        QVERIFY(workspaceItemUnread(DemoWorkspaceRepository().itemsFor(WorkspaceKind::mail).at(0)));
    }

    void searchMatch_data()
    {
        QTest::addColumn<WorkspaceKind>("kind");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("no query matches everything") << WorkspaceKind::calendar << "" << QStringList{"c1", "c2", "c3"};
        QTest::newRow("blanks alone match everything")
            << WorkspaceKind::rooms << "   " << QStringList{"g1", "g2", "g3", "g4"};
        QTest::newRow("TEAM in capitals matches the team group")
            << WorkspaceKind::contacts << "  TEAM " << QStringList{"p1", "p2", "p3", "p4"};
        QTest::newRow("TEAM matches a mail only by its text") << WorkspaceKind::mail << " TEAM" << QStringList{"m4"};
        QTest::newRow("a sender's address") << WorkspaceKind::mail << "northwind" << QStringList{"m1", "m4"};
        QTest::newRow("a room's last line") << WorkspaceKind::rooms << "voice messages" << QStringList{"g3"};
        QTest::newRow("a reminder's list") << WorkspaceKind::reminders << "operations" << QStringList{"r1", "r5"};
        QTest::newRow("a calendar day") << WorkspaceKind::calendar << "friday" << QStringList{"c3"};
        QTest::newRow("nothing") << WorkspaceKind::notes << "zebra" << QStringList{};
    }
    void searchMatch()
    {
        QFETCH(WorkspaceKind, kind);
        QFETCH(QString, query);
        QFETCH(QStringList, ids);
        const DemoWorkspaceRepository repository;
        QStringList matched;
        for (const WorkspaceItem &item : repository.itemsFor(kind)) {
            if (workspaceMatchesSearch(item, query))
                matched.append(workspaceItemId(item));
        }
        QCOMPARE(matched, ids);
    }

    void namesRoundTrip()
    {
        for (WorkspaceKind kind : kWorkspaceKinds)
            QCOMPARE(workspaceKindFromString(toString(kind)), std::optional<WorkspaceKind>(kind));
        QCOMPARE(toString(WorkspaceKind::agentmail), QStringLiteral("WorkspaceKind.agentmail"));
        QCOMPARE(toString(AgentMailAction::forward), QStringLiteral("AgentMailAction.forward"));
        QCOMPARE(agentMailActionFromString(QStringLiteral("AgentMailAction.draft")),
                 std::optional<AgentMailAction>(AgentMailAction::draft));
        QCOMPARE(workspaceKindFromString(QStringLiteral("mail")), std::nullopt);
        QCOMPARE(agentMailActionFromString(QStringLiteral("AgentMailAction.")), std::nullopt);
    }
};

QTEST_MAIN(TestDemoWorkspace)
#include "test_demo_workspace.moc"
