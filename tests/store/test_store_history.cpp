// Archive coverage cursors (interval arithmetic, JSON form, side-file storage) and conversation
// deletion with the tombstone prune.

#include "store_db_fixture.h"
#include "varnel/store/mam_cursor.h"

#include "varnel/store/json_file.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

using namespace varnel;
using namespace varnel::test;

using Intervals = QList<MamCursor::Interval>;
using Hole = std::optional<MamCursor::Interval>;
// QTest::addColumn and QFETCH carry values by meta type, so both aliases are registered before any
// data function uses them as a column.
Q_DECLARE_METATYPE(Intervals)
Q_DECLARE_METATYPE(Hole)

namespace {

// Feeds the spans to addCover one at a time in the given order, so merging happens exactly as the
// table row lists it. The timestamps and the completion flag stay at their defaults, and callers
// set those they need.
MamCursor covering(const Intervals &spans)
{
    MamCursor c;
    for (const auto &[a, b] : spans)
        c.addCover(a, b);
    return c;
}

// A file that does not parse, or whose top level is not an object, comes back as an empty object,
// so later lookups yield empty values instead of failing here.
QJsonObject fileObject(const QString &path)
{
    return QJsonDocument::fromJson(readAll(path)).object();
}

// Makes a directory refuse new files: by its mode, or for a user whom modes do not stop, by the
// file system's immutable flag. False when neither holds here.
bool refuseNewFiles(const QString &dir, bool refuse)
{
    // The flag has to go first: while a directory is immutable, its mode cannot be changed either,
    // even by root.
    if (!refuse)
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), dir});
    // Read and execute stay set so that files already inside can still be opened. Taking write
    // away from a directory stops entries from being created or renamed in it, not writing into an
    // existing file in place.
    QFile::setPermissions(dir, refuse ? QFile::ReadOwner | QFile::ExeOwner
                                      : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!refuse)
        return true;
    // Tries the real thing instead of reading the mode bits, since root may create files whatever
    // the mode says. The probe removes itself, so the directory is left as found.
    auto writable = [&] {
        QFile probe(dir + QStringLiteral("/probe"));
        const bool ok = probe.open(QIODevice::WriteOnly);
        if (ok)
            probe.remove();
        return ok;
    };
    // Reached only when the mode alone did not help. The second probe below decides the result,
    // because chattr may be absent or the file system may not know the flag.
    if (writable())
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), dir});
    return !writable();
}

} // namespace

// Qt Test calls init and cleanup around each test function and each data row, so no row sees what
// another stored. QObject must stay the first base, as moc requires.
class TestStoreHistory : public QObject, private StoreFixture {
    Q_OBJECT
private slots:
    void init() { setUpStore(); }
    void cleanup() { tearDownStore(); }

    void addCover_data();
    void addCover();
    void covers();
    void firstUncoveredHole_data();
    void firstUncoveredHole();
    void jsonForm();
    void cursorStorage();
    void lastActiveChatOutlivesTheStore_data();
    void lastActiveChatOutlivesTheStore();
    void lastActiveChatFailedWriteKeepsTheFile();

    void deleteChat();
    void pruneTombstonedSessions();
};

// Bounds are inclusive milliseconds: 5 and 6 are neighbours and merge, while 5 and 7 leave 6
// uncovered. In the bridging row, {4, 21} overlaps {1, 5} at its low end and {20, 30} at its high
// end, so all three become {1, 30}.
void TestStoreHistory::addCover_data()
{
    QTest::addColumn<Intervals>("added");
    QTest::addColumn<Intervals>("expected");
    QTest::newRow("reversed bounds") << Intervals{{5, 3}} << Intervals{{3, 5}};
    QTest::newRow("touching spans merge") << Intervals{{1, 5}, {6, 9}} << Intervals{{1, 9}};
    QTest::newRow("a one-ms gap keeps two") << Intervals{{1, 5}, {7, 9}} << Intervals{{1, 5}, {7, 9}};
    QTest::newRow("inside an existing span") << Intervals{{1, 10}, {3, 4}} << Intervals{{1, 10}};
    QTest::newRow("bridging two spans") << Intervals{{20, 30}, {1, 5}, {4, 21}} << Intervals{{1, 30}};
}

void TestStoreHistory::addCover()
{
    QFETCH(Intervals, added);
    QFETCH(Intervals, expected);
    QCOMPARE(covering(added).covered, expected);
}

// A range counts as covered only if one single interval holds all of it, ends included, and its
// bounds may come in either order. An empty cursor covers nothing, not even the point 0.
void TestStoreHistory::covers()
{
    const MamCursor c = covering({{1, 5}, {7, 9}});
    QVERIFY(c.covers(2, 4));
    QVERIFY(c.covers(4, 2));
    QVERIFY(!c.covers(4, 8)); // spans two intervals
    QVERIFY(c.covers(5, 5));
    QVERIFY(!c.covers(6, 6));
    QVERIFY(!MamCursor().covers(0, 0));
}

void TestStoreHistory::firstUncoveredHole_data()
{
    QTest::addColumn<Intervals>("covered");
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<Hole>("expected");
    // Walking down from 100, the step to 90 is covered, but 90 to 80 is not, since the cover stops
    // at 85. The step from 80 to 70 is open too, so the hole grows to {70, 90}.
    QTest::newRow("hole below the cover") << Intervals{{85, 100}} << QList<qint64>{100, 90, 80, 70} << Hole({70, 90});
    QTest::newRow("hole above the cover") << Intervals{{70, 80}} << QList<qint64>{100, 90, 80, 70} << Hole({80, 100});
    QTest::newRow("equal times are skipped") << Intervals{} << QList<qint64>{100, 100, 90} << Hole({90, 100});
    QTest::newRow("ascending list") << Intervals{} << QList<qint64>{1, 2, 3} << Hole();
    QTest::newRow("one time") << Intervals{} << QList<qint64>{5} << Hole();
    QTest::newRow("no times") << Intervals{} << QList<qint64>{} << Hole();
    QTest::newRow("all covered") << Intervals{{0, 200}} << QList<qint64>{100, 90, 80} << Hole();
    // The open step 100 to 90 is followed by the covered step 90 to 80, which ends the hole. The
    // later gap from 80 to 70 is not reported.
    QTest::newRow("first hole only") << Intervals{{80, 90}} << QList<qint64>{100, 90, 80, 70} << Hole({90, 100});
}

void TestStoreHistory::firstUncoveredHole()
{
    QFETCH(Intervals, covered);
    QFETCH(QList<qint64>, times);
    QFETCH(Hole, expected);
    QCOMPARE(covering(covered).firstUncoveredHole(times), expected);
}

void TestStoreHistory::jsonForm()
{
    const QJsonObject empty = MamCursor().toJson();
    QCOMPARE(QJsonDocument(empty).toJson(QJsonDocument::Compact),
             QByteArray(R"({"cov":[],"done":false,"head":null,"tail":null})"));

    // Reading drops what it cannot use instead of rejecting the whole: [3], "x" and [7,"8"]
    // vanish, [4,5,6] keeps its first two numbers, fractions are cut (2.9 to 2, 12.7 to 12), and
    // the string "true" does not count as a boolean.
    const QJsonObject read = QJsonDocument::fromJson(R"({"cov":[[1,2.9],[3],"x",[4,5,6],[7,"8"]],
        "tail":12.7,"head":null,"done":"true"})")
                                 .object();
    const MamCursor c = MamCursor::fromJson(read);
    QCOMPARE(c.covered, (Intervals{{1, 2}, {4, 5}}));
    QCOMPARE(c.tailTs, std::optional<qint64>(12));
    QVERIFY(!c.headTs);
    QVERIFY(!c.archiveComplete);

    MamCursor full = covering({{1'700'000'000'000, 1'700'000'000'500}});
    full.tailTs = 1'700'000'000'500;
    full.headTs = 3;
    full.archiveComplete = true;
    QCOMPARE(MamCursor::fromJson(full.toJson()), full);
}

void TestStoreHistory::cursorStorage()
{
    QCOMPARE(await(db_->getMamCursor(kAnna)), MamCursor());
    MamCursor c = covering({{10, 20}});
    c.tailTs = 20;
    await(db_->setLastActiveChat(kBob));
    // Stored under a full JID and read back under the bare one: the resource is not part of the
    // cursor's key.
    await(db_->setMamCursor(kAnna + "/phone", c));
    await(db_->setMamCursor(kBob, covering({{1, 2}})));
    QCOMPARE(await(db_->getMamCursor(kAnna)), c);
    QCOMPARE(await(db_->lastActiveChat()), std::optional<QString>(kBob)); // other members survive

    await(db_->clearMamCursor(kAnna));
    QCOMPARE(await(db_->getMamCursor(kAnna)), MamCursor());
    QCOMPARE(await(db_->getMamCursor(kBob)).covered, (Intervals{{1, 2}}));

    // A member that is not an object reads as an empty cursor and is replaced on the next store.
    writeAll(db_->sideFilePath(), R"({"mamCursors":{"anna@x.org":[1]},"keep":1})");
    QCOMPARE(await(db_->getMamCursor(kAnna)), MamCursor());
    writeAll(db_->sideFilePath(), R"({"mamCursors":"broken","keep":1})");
    await(db_->clearMamCursor(kAnna)); // nothing to remove from: the file stays as it is
    QCOMPARE(readAll(db_->sideFilePath()), QByteArray(R"({"mamCursors":"broken","keep":1})"));
    await(db_->setMamCursor(kAnna, c));
    QCOMPARE(await(db_->getMamCursor(kAnna)), c);
    QVERIFY(readAll(db_->sideFilePath()).contains("\"keep\""));
}

void TestStoreHistory::lastActiveChatOutlivesTheStore_data()
{
    QTest::addColumn<bool>("closed");
    QTest::newRow("closed") << true;
    QTest::newRow("destroyed without close") << false;
}

void TestStoreHistory::lastActiveChatOutlivesTheStore()
{
    QFETCH(bool, closed);
    const QString path = db_->sideFilePath();
    writeAll(path, R"({"keep":1})");
    // Selections in quick succession, some within one step and some a step apart.
    QString last;
    for (int i = 0; i < 40; ++i) {
        last = QStringLiteral("peer%1@x.org").arg(i);
        QCoro::Task<> setting = db_->setLastActiveChat(last);
        // Only i = 0, 8, 16, 24 and 32 are awaited. QCoro tasks start at once, so the others have
        // begun as well, and the new value must be readable straight away.
        if (i % 8 == 0)
            await(std::move(setting)); // lets the event loop run: a write may start meanwhile
        QCOMPARE(await(db_->lastActiveChat()), std::optional<QString>(last));
    }
    if (closed)
        await(db_->close());
    db_.reset();
    // The store is gone by now, so the wait goes by the file's path. Reading earlier could meet a
    // file that does not hold the last selection yet.
    await(JsonFile::settled(path));
    const QJsonObject file = fileObject(path);
    QCOMPARE(file.value("lastActiveChat").toString(), last);
    QCOMPARE(file.value("keep").toInt(), 1);

    db_ = openStore();
    QCOMPARE(await(db_->lastActiveChat()), std::optional<QString>(last));
}

void TestStoreHistory::lastActiveChatFailedWriteKeepsTheFile()
{
    const QString path = db_->sideFilePath();
    const QByteArray stored = R"({"keep":1,"lastActiveChat":"anna@x.org"})";
    writeAll(path, stored);

    if (!refuseNewFiles(dir_->path(), true))
        QSKIP("this file system lets every user write anywhere");
    await(db_->setLastActiveChat(kBob));
    await(db_->close()); // the write goes out and fails
    // The directory is opened again before any check, because a failing check returns from the
    // function and would leave it locked.
    const bool reopened = refuseNewFiles(dir_->path(), false);
    QVERIFY(reopened);
    QCOMPARE(readAll(path), stored);
    QCOMPARE(await(db_->lastActiveChat()), std::optional<QString>(kBob)); // still known in memory
}

// ---- deletion ---------------------------------------------------------------------------------

void TestStoreHistory::deleteChat()
{
    await(db_->upsertMessage(received(kAnna, "a1", "one", 10)));
    await(db_->upsertMessage(received(kAnna + "/phone", "a2", "two", 20)));
    await(db_->upsertMessage(received(kBob, "b1", "bob", 30)));
    await(db_->setMamCursor(kAnna, covering({{1, 5}})));
    await(db_->markConversationDeleted(kAnna, 25, std::nullopt));

    // A full JID is passed on purpose: messages, session and cursor of the bare conversation all
    // have to go.
    await(db_->deleteChat(kAnna + "/laptop"));
    QCOMPARE(await(db_->messageCount(kAnna)), 0);
    QVERIFY(!await(db_->getSession(kAnna)));
    QCOMPARE(await(db_->getMamCursor(kAnna)), MamCursor());
    QVERIFY(await(db_->isConversationDeleted(kAnna))); // the marker stays
    QCOMPARE(await(db_->messageCount(kBob)), 1);
    QVERIFY(await(db_->getSession(kBob)));

    // After close the database part does nothing, the cursor still goes.
    await(db_->setMamCursor(kBob, covering({{1, 5}})));
    await(db_->close());
    await(db_->deleteChat(kBob));
    QCOMPARE(await(db_->getMamCursor(kBob)), MamCursor());
    db_ = openStore();
    QCOMPARE(await(db_->messageCount(kBob)), 1);
}

void TestStoreHistory::pruneTombstonedSessions()
{
    await(db_->upsertMessage(received(kAnna, "a1", "one", 10)));
    await(db_->upsertMessage(received(kBob, "b1", "bob", 30)));
    int commits = 0;
    // Counts the change signal to tell whether the prune wrote anything.
    connect(db_.get(), &ChatDatabase::collectionsChanged, this, [&] { ++commits; });
    await(db_->pruneTombstonedSessions()); // no marker: nothing written
    QCOMPARE(commits, 0);

    await(db_->markConversationDeleted(kAnna, 5, 7));
    await(db_->markConversationDeleted("carl@x.org", 5, std::nullopt)); // no row at all
    await(db_->pruneTombstonedSessions());
    QVERIFY(!await(db_->getSession(kAnna)));
    QCOMPARE(await(db_->messageCount(kAnna)), 1); // messages and markers stay
    QCOMPARE(await(db_->getConversationDeleted(kAnna)), std::optional(DeletedConversationMarker{5, 7}));
    QVERIFY(await(db_->getSession(kBob)));
}

QTEST_GUILESS_MAIN(TestStoreHistory)
#include "test_store_history.moc"
