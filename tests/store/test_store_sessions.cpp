// ChatDatabase conversations: activity, unread counts, presence, mood and typing, whole-row
// upserts, the maintenance passes and the live views.

#include "store_db_fixture.h"

#include <QSignalSpy>

using namespace varnel;
using namespace varnel::test;

// Exercises the conversation rows of ChatDatabase through its asynchronous calls, each awaited
// before the next so that results can be read back in order. Writes by activity, presence, mood,
// typing and whole-row upsert are checked against the rows getSession returns, and the deletion
// marker for what it blocks and what it leaves. The maintenance tests close the store, alter its
// tables through a raw connection and reopen it, so that it meets rows it did not write itself.
// The last tests hold a live view and count its updates. The metatype declared here lets
// presence_data carry a SessionPresence in a column.
Q_DECLARE_METATYPE(SessionPresence)

class TestStoreSessions : public QObject, private StoreFixture {
    Q_OBJECT
private slots:
    // Qt Test runs init and cleanup around each test function and again for each data row, so a
    // row of presence() or watchMessages() does not start from what the previous one stored.
    void init() { setUpStore(); }
    void cleanup() { tearDownStore(); }

    void bumpActivity();
    void presence_data();
    void presence();
    void presenceCreationAndMarkers();
    void moodAndStateNeedRow();
    void unreadCounts();
    void upsertSessionKeepsRowId();
    void staleComposingClearedOnOpen();
    void backfillUsesVisibleMessages();
    void cleanupAndDedupe();

    void watchSessions();
    void watchMessages_data();
    void watchMessages();
};

// ---- conversations ----------------------------------------------------------------------------

void TestStoreSessions::bumpActivity()
{
    // Activity is stored under the bare address: the call names a resource, yet the row is found
    // by kAnna. The missing row is created, with its display name taken from the part before the
    // @.
    await(db_->bumpSessionActivity(kAnna + "/phone", 100, 3));
    ChatSession s = *await(db_->getSession(kAnna));
    QCOMPARE(s.displayName, QString("anna"));
    QCOMPARE(s.lastActivityAt, 100);
    QCOMPARE(s.unreadCount, 3);

    // The activity time moves forward but not back, so 50 leaves 100 in place. The unread count is
    // held between 0 and 9999: 3 - 10 gives 0, and 0 + 20000 gives 9999.
    await(db_->bumpSessionActivity(kAnna, 50, -10)); // older time, negative delta
    s = *await(db_->getSession(kAnna));
    QCOMPARE(s.lastActivityAt, 100);
    QCOMPARE(s.unreadCount, 0);
    await(db_->bumpSessionActivity(kAnna, 50, 20000));
    QCOMPARE(await(db_->getSession(kAnna))->unreadCount, 9999);

    // The marker stops later activity from reaching the row even though the row stays; time 500
    // would otherwise win over 100.
    await(db_->markConversationDeleted(kAnna, 10, std::nullopt));
    await(db_->bumpSessionActivity(kAnna, 500, 1)); // marked: nothing at all
    QCOMPARE(await(db_->getSession(kAnna))->lastActivityAt, 100);
    await(db_->bumpSessionActivity(kBob, 0, 0));
    await(db_->markConversationDeleted(kBob, 10, std::nullopt));
    QVERIFY(await(db_->getSession(kBob))); // existing rows are not removed by the marker
}

// Each update is applied on top of the detailed presence that presence() stores first. The
// expected list holds the details left afterwards; of these updates, only going offline ends
// typing.
void TestStoreSessions::presence_data()
{
    QTest::addColumn<SessionPresence>("update");
    QTest::addColumn<QStringList>("expected"); // show, statusText, standardId, xstatusId, xstatusDesc, birthday
    QTest::addColumn<bool>("composingKept");
    QTest::newRow("offline clears everything")
        << SessionPresence{.online = false} << QStringList{"", "", "", "", "", "0"} << false;
    // Empty strings count as no detail, just like fields left out, so the stored details stay as
    // they were.
    QTest::newRow("available without detail keeps")
        << SessionPresence{.online = true, .statusText = "", .xstatusDesc = ""}
        << QStringList{"away", "out", "lunch", "x7", "cake", "1"} << true;
    QTest::newRow("birthday alone is no detail") << SessionPresence{.online = true, .xstatusBirthday = true}
                                                 << QStringList{"away", "out", "lunch", "x7", "cake", "1"} << true;
    // One non-empty detail is enough to replace the whole set. Fields the update leaves out are
    // emptied, not merged: show goes from away to empty and the birthday flag from 1 to 0.
    QTest::newRow("status text alone replaces all")
        << SessionPresence{.online = true, .statusText = "back"} << QStringList{"", "back", "", "", "", "0"} << true;
    // The clear flag outranks a detail in the same update: the dnd given here is not stored.
    QTest::newRow("clear flag clears details, keeps typing")
        << SessionPresence{.online = true, .clear = true, .show = "dnd"} << QStringList{"", "", "", "", "", "0"}
        << true;
}

void TestStoreSessions::presence()
{
    QFETCH(SessionPresence, update);
    QFETCH(QStringList, expected);
    // Each detail starts with a value of its own, so a kept field can be told from a cleared one.
    // Presence has to come first because it creates the row; state and mood write nothing without
    // one, as moodAndStateNeedRow() shows.
    await(db_->setSessionPresence(kAnna, {.online = true,
                                          .show = "away",
                                          .standardId = "lunch",
                                          .statusText = "out",
                                          .xstatusBirthday = true,
                                          .xstatusDesc = "cake",
                                          .xstatusId = "x7"}));
    await(db_->setSessionState(kAnna, kComposing));
    await(db_->setSessionMood(kAnna, QStringLiteral("happy"), QStringLiteral("sun")));
    await(db_->setSessionPresence(kAnna, update));
    const ChatSession s = *await(db_->getSession(kAnna));
    // A null and an empty detail are treated alike here, so the test does not fix which of the two
    // clearing leaves behind.
    const QStringList actual{s.show.value_or(""),      s.statusText.value_or(""),  s.standardId.value_or(""),
                             s.xstatusId.value_or(""), s.xstatusDesc.value_or(""), s.xstatusBirthday ? "1" : "0"};
    QCOMPARE(actual, expected);
    QCOMPARE(s.isOnline, update.online);
    QTEST(s.chatState == kComposing, "composingKept");
    QCOMPARE(s.mood, QString("happy")); // mood belongs to the following setSessionMood
}

void TestStoreSessions::presenceCreationAndMarkers()
{
    // Presence also creates a missing row, stamped with the fixture's clock, but leaves the
    // display name unset, unlike bumpSessionActivity.
    await(db_->setSessionPresence(kAnna + "/desk", {.online = true}));
    const auto anna = await(db_->getSession(kAnna));
    QVERIFY(anna);
    QCOMPARE(anna->lastActivityAt, clock_.nowMs());
    QVERIFY(!anna->displayName);

    // With a marker and no row, a presence update must not bring the deleted conversation back
    // into the list.
    await(db_->markConversationDeleted(kBob, 10, std::nullopt));
    await(db_->setSessionPresence(kBob, {.online = true}));
    QVERIFY(!await(db_->getSession(kBob)));
    // A marked conversation that still has a row gets its presence updated.
    await(db_->markConversationDeleted(kAnna, 10, std::nullopt));
    await(db_->setSessionPresence(kAnna, {.online = false}));
    QVERIFY(!await(db_->getSession(kAnna))->isOnline);
}

void TestStoreSessions::moodAndStateNeedRow()
{
    // The spy is attached before the four calls, so a change announced without leaving a row
    // behind would still be counted.
    QSignalSpy changes(db_.get(), &ChatDatabase::collectionsChanged);
    await(db_->setSessionMood(kAnna, QStringLiteral("happy"), std::nullopt));
    await(db_->setSessionState(kAnna, kComposing));
    await(db_->setSessionRead(kAnna));
    await(db_->refreshSessionUnread(kAnna));
    QVERIFY(!await(db_->getSession(kAnna)));
    QCOMPARE(changes.count(), 0); // nothing was written
}

void TestStoreSessions::unreadCounts()
{
    // These three are what refreshSessionUnread has to count. The message already read and the one
    // sent from this side are left out, so five messages give 3.
    for (int i = 0; i < 3; ++i)
        await(db_->upsertMessage(received(kAnna, QString::number(i), "hi", 10 + i)));
    ChatMessage read = received(kAnna, "r", "read", 20);
    read.isRead = true;
    await(db_->upsertMessage(read));
    await(db_->upsertMessage(sent(kAnna, "s", "mine", 30)));
    await(db_->refreshSessionUnread(kAnna));
    QCOMPARE(await(db_->getSession(kAnna))->unreadCount, 3);

    // unreadTotal leaves out the conversation it is given: without Bob the sum is 3 + 9000 = 9003.
    // An address with no row excludes nothing, and 3 + 9000 + 9000 = 18003 is capped at 9999.
    await(db_->bumpSessionActivity(kBob, 1, 9000));
    await(db_->bumpSessionActivity(QStringLiteral("carl@x.org"), 1, 9000));
    QCOMPARE(await(db_->unreadTotal(kBob)), 9003);
    QCOMPARE(await(db_->unreadTotal(QStringLiteral("nobody@x.org"))), 9999);
    await(db_->setSessionRead(kAnna + "/phone"));
    QCOMPARE(await(db_->getSession(kAnna))->unreadCount, 0);
}

void TestStoreSessions::upsertSessionKeepsRowId()
{
    ChatSession s;
    // The row is tidied on its way in: the resource is dropped from the address, and a display
    // name that merely repeats the address becomes the part before the @.
    s.remoteJid = kAnna + "/desk";
    s.displayName = QStringLiteral("anna@x.org");
    s.lastActivityAt = 5;
    await(db_->upsertSession(s));
    const ChatSession first = *await(db_->getSession(kAnna));
    QCOMPARE(first.displayName, QString("anna"));

    ChatSession again;
    again.id = 777; // a stale id must not matter
    // The existing row is matched by its address, which is why its id stays. No activity time is
    // set here, so the default 0 replaces the stored 5, and the name loses its outer spaces.
    again.remoteJid = kAnna;
    again.displayName = QStringLiteral(" Anna B ");
    again.unreadCount = 4;
    await(db_->upsertSession(again));
    const ChatSession second = *await(db_->getSession(kAnna));
    QCOMPARE(second.id, first.id);
    QCOMPARE(second.displayName, QString("Anna B"));
    QCOMPARE(second.lastActivityAt, 0); // replaced whole
    QCOMPARE(await(db_->getAllSessions()).size(), 1);

    // A marker without a row also blocks a whole-row upsert from creating one.
    await(db_->markConversationDeleted(kBob, 1, std::nullopt));
    ChatSession bob;
    bob.remoteJid = kBob;
    await(db_->upsertSession(bob));
    QVERIFY(!await(db_->getSession(kBob)));
}

void TestStoreSessions::staleComposingClearedOnOpen()
{
    // Creates the row that setSessionState needs.
    await(db_->bumpSessionActivity(kAnna, 1));
    await(db_->setSessionState(kAnna, kComposing));
    QCOMPARE(await(db_->getSession(kAnna))->chatState, kComposing);
    // A typing state left in the file says nothing about what the contact is doing now, so opening
    // the store has to clear it.
    await(db_->close());
    db_ = openStore();
    QVERIFY(!await(db_->getSession(kAnna))->chatState);
}

void TestStoreSessions::backfillUsesVisibleMessages()
{
    await(db_->upsertMessage(received(kAnna, "m1", "hello", 10)));
    // The newer message is retracted, so the preview has to step back to m1 at time 10 and must
    // not mention the photo.
    ChatMessage photo = received(kAnna, "m2", "", 20);
    photo.attachment.url = QStringLiteral("https://x.org/p.jpg");
    photo.attachment.mime = QStringLiteral("image/jpeg");
    photo.isRetracted = true;
    await(db_->upsertMessage(photo));
    await(db_->upsertMessage(received(kBob, "b1", "bye", 10)));
    await(db_->close());
    {
        // Leave the rows as an older version would have: a JID as name, a stale preview.
        RawDb raw(dbPath());
        raw.exec("UPDATE ChatSession SET displayName = remoteJid, lastMessage = 'Photo'");
        // This hides Bob's one message without the store noticing, so his stale preview has to
        // become empty.
        raw.exec("UPDATE ChatMessage SET isRetracted = 1 WHERE chatJid = 'bob@x.org'");
        raw.exec("PRAGMA user_version = 2");
    }
    db_ = openStore();
    const ChatSession anna = *await(db_->getSession(kAnna));
    QCOMPARE(anna.displayName, QString("anna"));
    QCOMPARE(anna.lastMessage, QString("hello"));
    QCOMPARE(await(db_->getSession(kBob))->lastMessage, QString("")); // nothing visible left
}

void TestStoreSessions::cleanupAndDedupe()
{
    await(db_->upsertMessage(received(kAnna, "a1", "keep", 10)));
    await(db_->close());
    {
        RawDb raw(dbPath());
        // The store's own writes reduce an address with a resource to its bare form, so rows like
        // these have to be inserted with plain SQL.
        raw.exec("INSERT INTO ChatSession (remoteJid, lastActivityAt) VALUES "
                 "('bob@x.org/phone', 1), ('me@x.org/desk', 1), ('nodomain', 1)");
        raw.exec("INSERT INTO ChatMessage (chatJid, localId, fromJid, toJid, body, timestamp) VALUES "
                 "('bob@x.org/phone', 'b1', 'bob@x.org', 'me', 'x', 1), ('nodomain', 'n1', 'n', 'me', 'x', 1)");
    }
    db_ = openStore();
    // Of the two rows with a resource, the one matching the address passed in is kept and the
    // other goes. The name without a domain is not touched by this pass.
    await(db_->cleanupSessions(QStringLiteral("me@x.org/desk")));
    QStringList left;
    for (const ChatSession &s : await(db_->getAllSessions()))
        left << s.remoteJid;
    // Sorting keeps the comparison independent of the order in which the list is returned.
    left.sort();
    QCOMPARE(left, (QStringList{"anna@x.org", "me@x.org/desk", "nodomain"}));
    QVERIFY(!await(db_->getByLocalId("b1"))); // its messages went with it

    await(db_->dedupeSessions());
    left.clear();
    for (const ChatSession &s : await(db_->getAllSessions()))
        left << s.remoteJid;
    QCOMPARE(left, QStringList{"anna@x.org"});
    QVERIFY(!await(db_->getByLocalId("n1")));
    QCOMPARE(await(db_->getMessages(kAnna, 10)).size(), 1);
}

// ---- live views -------------------------------------------------------------------------------

void TestStoreSessions::watchSessions()
{
    await(db_->bumpSessionActivity(kAnna, 10));
    auto watch = db_->watchSessions();
    QSignalSpy spy(watch.get(), &LiveQueryBase::updated);
    QTRY_COMPARE(spy.count(), 1); // before any change
    QCOMPARE(watch->value().size(), 1);

    await(db_->bumpSessionActivity(kBob, 20));
    QTRY_COMPARE(spy.count(), 2);
    QCOMPARE(watch->value().first().remoteJid, kBob); // newest activity first

    // A message-only write leaves the conversation list alone.
    await(db_->upsertMessage(received(kAnna, "old", "x", 1), {.archiveIngest = true}));
    // QTRY_COMPARE would pass at once because the count is already 2, so it could not show that no
    // further update follows.
    QVERIFY(settle());
    QCOMPARE(spy.count(), 2);

    // Closing the store ends the view even though the caller still holds it.
    await(db_->close());
    QVERIFY(!watch->isActive());
}

void TestStoreSessions::watchMessages_data()
{
    QTest::addColumn<int>("pageRead"); // rows the caller read just before, handed to the watch; 0: none
    QTest::newRow("reads its rows") << 0;
    // With 45 messages stored, a limit of 50 returns 45 rows, more than the 40 the view keeps, so
    // the page has to be cut. A limit of 40 returns a page that lacks m04, which the view needs
    // later.
    QTest::newRow("starts from a larger page just read") << 50;
    QTest::newRow("starts from a page of its own size") << 40;
}

void TestStoreSessions::watchMessages()
{
    QFETCH(int, pageRead);
    // Padding to two digits gives m00 to m44 at times 100 to 144, so a higher number is a newer
    // message.
    for (int i = 0; i < 45; ++i)
        await(db_->upsertMessage(received(kAnna, QStringLiteral("m%1").arg(i, 2, 10, QChar('0')), "x", 100 + i)));
    const QList<ChatMessage> page = await(db_->getMessages(kAnna, pageRead));
    auto watch = db_->watchMessages(kAnna + "/phone", pageRead > 0 ? &page : nullptr);
    QSignalSpy spy(watch.get(), &LiveQueryBase::updated);
    QTRY_COMPARE(spy.count(), 1);
    // Newest first, the 40 rows run from m44 down to m05.
    QCOMPARE(watch->value().size(), 40);
    QCOMPARE(watch->value().first().localId, QString("m44"));

    ChatMessage newest = *await(db_->getByLocalId("m44"));
    newest.retract();
    await(db_->upsertMessage(newest));
    QTRY_COMPARE(spy.count(), 2);
    QCOMPARE(watch->value().first().localId, QString("m43"));
    // Retracting m44 frees a place that is filled from the older rows: m43 down to m04 is 40
    // again, though m04 was outside the view before.
    QCOMPARE(watch->value().last().localId, QString("m04"));
}

// The awaited calls and QTRY_COMPARE need an event loop; this main provides a QCoreApplication
// without any GUI.
QTEST_GUILESS_MAIN(TestStoreSessions)
#include "test_store_sessions.moc"
