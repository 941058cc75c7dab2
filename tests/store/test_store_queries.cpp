// ChatDatabase message reads: lookups by id inside one conversation, paging, the stretch around a
// search hit, the searches, the history sync's starting points, and the outgoing delivery and
// read-state queries and bulk updates.

#include "store_db_fixture.h"

#include "varnel/store/store_tables.h"

#include <QUuid>

using namespace varnel;
using namespace varnel::test;

// The direction is a column of the id lookup table, so Qt Test needs its meta type.
Q_DECLARE_METATYPE(varnel::MessageDirection)

namespace {

// Keeps the order of the messages, so comparing the result checks sorting as well as membership.
QStringList ids(const QList<ChatMessage> &messages)
{
    QStringList out;
    for (const ChatMessage &m : messages)
        out.append(m.localId);
    return out;
}

} // namespace

// The tests share db_ from the fixture, which init and cleanup renew for each function and data
// row. Rows enter either one by one through upsertMessage or as an archive batch through storeAll
// and fill, and several tests use both because ordering and merging must not depend on the way in.
class TestStoreQueries : public QObject, private StoreFixture {
    Q_OBJECT
private slots:
    void init() { setUpStore(); }
    void cleanup() { tearDownStore(); }

    void pagingBoundsAndOrder();
    void pagingNextToAMessage_data();
    void pagingNextToAMessage();
    void sameTimeKeepsServerOrder_data();
    void sameTimeKeepsServerOrder();
    void pagingThroughOneSecondMissesNothing_data();
    void pagingThroughOneSecondMissesNothing();
    void copiesKeepTheFirstServerPlace_data();
    void copiesKeepTheFirstServerPlace();
    void olderStoreKeepsItsOrder();
    void retractedRowsHidden();
    void messagesAroundLimits_data();
    void messagesAroundLimits();
    void searchInChat();
    void searchFoldsAsQtDoes_data();
    void searchFoldsAsQtDoes();
    void chatsMatchingQuery();
    void latestTimestamps();
    void idLookupsInOneChat_data();
    void idLookupsInOneChat();
    void bothIdsInOneRead_data();
    void bothIdsInOneRead();

    void outgoingLookups();
    void markOutgoingReadThrough();
    void receiptIds();
    void incomingRead();
    void followedRowsReadThroughTheirIds_data();
    void followedRowsReadThroughTheirIds();

private:
    // Two chats whose rows share ids: the same local and stanza id in Anna's and Bob's chat, an
    // empty stanza id, and one id in both directions of Anna's chat.
    void storeIdFixture()
    {
        // Anna's and Bob's rows agree in both ids and differ in chat and body, so a lookup that
        // ignored the chat would show the wrong body.
        ChatMessage anna = received(kAnna, "X", "anna's", 10);
        anna.stanzaId = QString("SX");
        ChatMessage bob = received(kBob, "X", "bob's", 11);
        bob.stanzaId = QString("SX");
        ChatMessage only = received(kAnna, "onlyAnna", "only", 12);
        only.stanzaId = QString("SA");
        // An empty stanza id is stored as a value, which is not the same as having none. Lookups
        // by an empty id must still not find this row.
        ChatMessage emptyStanza = sent(kAnna, "E", "empty stanza id", 13);
        emptyStanza.stanzaId = QString("");
        ChatMessage mine = sent(kAnna, "D", "my D", 14);
        // Both D rows share the chat, the local id and the stanza id and differ in direction, so
        // they must remain two rows. Mine goes in first, which the tests rely on when they expect
        // it ahead of hers.
        mine.stanzaId = QString("SD");
        ChatMessage hers = received(kAnna, "D", "her D", 15);
        hers.stanzaId = QString("SD");
        for (const ChatMessage &m : {anna, bob, only, emptyStanza, mine, hers})
            await(db_->upsertMessage(m));
    }
    // Everything goes in as a single batch. The order of the list matters: among equal times, a
    // later entry counts as the newer arrival.
    void storeAll(const QList<ChatMessage> &messages)
    {
        QList<ArchiveUpsert> batch;
        for (const ChatMessage &m : messages)
            batch.append({m, 0});
        await(db_->upsertArchiveBatch(batch));
    }
    // `count` messages of Anna's chat at times from `firstTs` on, `step` apart, ids prefix + n.
    void fill(const QString &prefix, int count, qint64 firstTs, qint64 step)
    {
        // A step of 0 puts all messages on the same time, and a count of 0 ends in an empty batch.
        // With count 3, firstTs 100 and step 10, the times are 100, 110 and 120.
        QList<ChatMessage> batch;
        for (int i = 0; i < count; ++i)
            batch.append(received(kAnna, prefix + QString::number(i), "m", firstTs + i * step));
        storeAll(batch);
    }
};

void TestStoreQueries::pagingBoundsAndOrder()
{
    storeAll({received(kAnna, "a", "x", 10), received(kAnna, "b", "x", 20), received(kAnna, "c", "x", 20),
              received(kAnna, "d", "x", 30), received(kBob, "z", "x", 15)});
    // Equal times come newest arrival first.
    QCOMPARE(ids(await(db_->getMessages(kAnna + "/tab", 10))), QStringList({"d", "c", "b", "a"}));
    // The upper bound is exclusive, so the message at exactly 30 is left out. With a limit of 2,
    // the next line shows that the rows nearest below the bound are kept.
    QCOMPARE(ids(await(db_->getMessagesBefore(kAnna, 30, 10))), QStringList({"c", "b", "a"}));
    QCOMPARE(ids(await(db_->getMessagesBefore(kAnna, 30, 2))), QStringList({"c", "b"}));
    // Both ends are exclusive: 10 and 30 drop the messages sitting on them, while 9 and 31 take in
    // all four.
    QCOMPARE(ids(await(db_->getMessagesBetween(kAnna, 10, 30))), QStringList({"c", "b"}));
    QCOMPARE(ids(await(db_->getMessagesBetween(kAnna, 9, 31))), QStringList({"d", "c", "b", "a"}));
    QCOMPARE(*await(db_->oldestTimestamp(kAnna)), 10);
    QCOMPARE(await(db_->messageCount(kAnna)), 4);
    QVERIFY(!await(db_->oldestTimestamp("nobody@x.org")));
}

void TestStoreQueries::pagingNextToAMessage_data()
{
    QTest::addColumn<bool>("newer");
    QTest::addColumn<qint64>("ts");
    QTest::addColumn<QString>("localId");
    QTest::addColumn<int>("limit");
    // The expected lists follow from the rows the test stores: a at 10, b, c and d at 20 in that
    // order of arrival, a retracted e at 25, and f at 30. Results are newest first in both
    // directions.
    QTest::addColumn<QStringList>("expected");
    // Three rows share time 20: a page edge inside them skips and repeats none.
    QTest::newRow("older, inside a shared time") << false << qint64(20) << "c" << 10 << QStringList{"b", "a"};
    QTest::newRow("older, one") << false << qint64(20) << "d" << 1 << QStringList{"c"};
    QTest::newRow("older than the oldest") << false << qint64(10) << "a" << 10 << QStringList{};
    QTest::newRow("newer, inside a shared time") << true << qint64(20) << "c" << 10 << QStringList{"f", "d"};
    // The limit picks the rows closest to the edge, not the newest ones. Of b, c, d and f above a,
    // it takes b and c, and the page then lists them newest first as c, b.
    QTest::newRow("newer, the nearest two") << true << qint64(10) << "a" << 2 << QStringList{"c", "b"};
    QTest::newRow("newer than the newest") << true << qint64(30) << "f" << 10 << QStringList{};
    // No stored row has this id, so the sequence falls back to 0. Time 15 lies between the stored
    // times, so time alone decides and everything from 20 on qualifies.
    QTest::newRow("an edge that is no row") << true << qint64(15) << "zz" << 10 << QStringList{"f", "d", "c", "b"};
}

void TestStoreQueries::pagingNextToAMessage()
{
    QFETCH(bool, newer);
    QFETCH(qint64, ts);
    QFETCH(QString, localId);
    QFETCH(int, limit);
    QFETCH(QStringList, expected);
    // Lies between d and f in time, so each page reaching across 25 would show it if retracted
    // rows were not filtered.
    ChatMessage gone = received(kAnna, "e", "x", 25);
    gone.isRetracted = true;
    storeAll({received(kAnna, "a", "x", 10), received(kAnna, "b", "x", 20), received(kAnna, "c", "x", 20),
              received(kAnna, "d", "x", 20), gone, received(kAnna, "f", "x", 30), received(kBob, "y", "x", 20)});
    // The edge is a message's place: its time and its arrival sequence.
    const std::optional<ChatMessage> edge = await(db_->getByLocalIdInChat(kAnna, localId));
    // Time alone cannot name a place among the three rows at 20. The sequence read from the stored
    // row tells which of them lie before and after the edge.
    const qint64 seq = edge ? edge->arrivalSeq : 0;
    const QList<ChatMessage> page = newer ? await(db_->getMessagesNewerThan(kAnna + "/tab", ts, seq, limit))
                                          : await(db_->getMessagesOlderThan(kAnna + "/tab", ts, seq, limit));
    QCOMPARE(ids(page), expected);
}

// Stamps have whole seconds, and local ids are random: messages of one second come back in the
// order the server gave them, however they were stored.
void TestStoreQueries::sameTimeKeepsServerOrder_data()
{
    // Each road writes the same eight messages in a different way, and all must read back in the
    // same order.
    QTest::addColumn<QString>("road");
    QTest::newRow("one by one") << "single";
    QTest::newRow("one archive batch") << "batch";
    QTest::newRow("archive batches of two") << "batches";
    QTest::newRow("paged back, newest first") << "below";
    QTest::newRow("numbers taken on arrival, stored in another order") << "taken";
}

void TestStoreQueries::sameTimeKeepsServerOrder()
{
    QFETCH(QString, road);
    // Server order; local ids that sort otherwise, and a later second in between.
    const QStringList serverOrder{"8", "5", "10", "3", "1", "13", "b2", "a9"};
    QList<ChatMessage> messages;
    for (const QString &id : serverOrder)
        messages.append(received(kAnna, id, "m" + id, id == "b2" ? 2000 : 1000));
    if (road == "single") {
        for (const ChatMessage &m : messages)
            await(db_->upsertMessage(m));
    } else if (road == "batch") {
        storeAll(messages);
    } else if (road == "batches") {
        for (qsizetype i = 0; i < messages.size(); i += 2)
            storeAll(messages.mid(i, 2));
    } else if (road == "below") {
        // A walk back through the archive meets the newest first and puts each before the rest.
        for (qsizetype i = messages.size() - 1; i >= 0; --i) {
            ChatMessage m = messages[i];
            // Each call hands out a number lower than those before it. The walk starts with the
            // newest message, so each older one lands beneath it, as the server had them.
            m.arrivalSeq = db_->arrivals().below();
            storeAll({m});
        }
    } else {
        // Numbers are taken in server order and the list is then reversed before storing. The
        // result must follow the numbers and not the order of insertion.
        for (ChatMessage &m : messages)
            m.arrivalSeq = db_->arrivals().next();
        std::reverse(messages.begin(), messages.end());
        for (const ChatMessage &m : messages)
            await(db_->upsertMessage(m));
    }
    // b2 leads through its later second. The rest is the server order backwards: a9, 13, 1, 3, 10,
    // 5, 8.
    const QStringList newestFirst{"b2", "a9", "13", "1", "3", "10", "5", "8"};
    QCOMPARE(ids(await(db_->getMessages(kAnna, 50))), newestFirst);
    QCOMPARE(ids(await(db_->getMessagesBefore(kAnna, 2000, 50))), newestFirst.mid(1));
    // A stored message that changes keeps its place.
    ChatMessage edited = *await(db_->getByLocalIdInChat(kAnna, "3"));
    // Clears the place before writing the edit back, so the row can stay where it was only if the
    // upsert keeps the stored sequence.
    edited.arrivalSeq = 0;
    edited.body = "changed";
    await(db_->upsertMessage(edited));
    QCOMPARE(ids(await(db_->getMessages(kAnna, 50))), newestFirst);
    // The conversation's preview is the newest of the latest second in that order.
    QCOMPARE(await(db_->getSession(kAnna))->lastMessage, QStringLiteral("mb2"));
}

// Copies of the same message come live, as carbons, in archive pages of several walks, re-sent
// and archived a second time, or as the echo of an own message; whichever comes last, each
// message stays where the server first put it, and the conversation reads in the sender's
// order. A step is one of:
//   "live ID T"  a message taken live at this machine's time T (its clock is its server time);
//   "sent ID T"  an own message sent at this machine's time T;
//   "page ID@S ..."  one archive page, in archive order, stamped S; the server sends it newest
//               first. "ID'" is the re-sent copy of ID, archived again under its own archive id.
// Times are milliseconds; the archive's stamps are whole seconds.
void TestStoreQueries::copiesKeepTheFirstServerPlace_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<QString>("placed"); // "ID@S": where that message ends

    // Each scenario becomes two rows, one per way of writing: "single" reads, merges and writes
    // each copy, and "batch" hands a whole page to the store. Both must end with the same order
    // and place.
    const QList<std::pair<const char *, QString>> roads{{"copy by copy", "single"}, {"archive batch", "batch"}};
    for (const auto &[roadName, road] : roads) {
        const auto row = [&](const char *name) {
            // Returned by address because the lambda's deduced return type would otherwise ask for
            // a copy of the row object, which cannot be copied.
            return &QTest::newRow(qPrintable(QString("%1, %2").arg(name, roadName)));
        };
        *row("live, then the archive's copies")
            << road << QStringList{"live a 1600", "live b 1700", "page a@1000 b@1000 c@1000"}
            << QStringList{"a", "b", "c"} << "a@1000";
        *row("live, then copies from two walks one after the other")
            << road
            << QStringList{"live a 1200", "live b 1500", "live c 1700", "page a@1000 b@1000 c@1000",
                           "page a@1000 b@1000 c@1000 d@2000"}
            << QStringList{"a", "b", "c", "d"} << "c@1000";
        *row("two walks, the second with a re-sent copy of the first one's message")
            << road << QStringList{"page a@1000 b@1000 c@2000", "page a@1000 b@1000 c@2000 a'@3000"}
            << QStringList{"a", "b", "c"} << "a@1000";
        *row("an archive page, then a re-sent copy archived seconds later")
            << road << QStringList{"page a@1000 b@1000 c@2000", "page a'@4000"} << QStringList{"a", "b", "c"}
            << "a@1000";
        *row("a re-sent copy met first, as its page comes newest first")
            << road << QStringList{"page a@1000 b@1000 a'@4000"} << QStringList{"a", "b"} << "a@1000";
        *row("taken live, then both archivings in one page")
            << road << QStringList{"live a 1200", "live b 1500", "page a@1000 b@1000 a'@4000"} << QStringList{"a", "b"}
            << "a@1000";
        *row("own messages: their echoes, then a re-sent copy's echo")
            << road
            << QStringList{"sent a 1300", "sent b 1400", "sent c 2200", "page a@1000 b@1000 c@2000", "page a'@5000"}
            << QStringList{"a", "b", "c"} << "a@1000";
    }
}

// Replays the steps and then checks four things: the order of the messages, the time of one chosen
// message, its server time, and that no copy became a row of its own. The variables own and pages
// carry state from step to step, so steps must run in the given order.
void TestStoreQueries::copiesKeepTheFirstServerPlace()
{
    QFETCH(QString, road);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, order);
    QFETCH(QString, placed);

    QSet<QString> own;
    int pages = 0;
    for (const QString &step : steps) {
        const QStringList words = step.split(' ');
        if (words[0] == "live" || words[0] == "sent") {
            const QString id = words[1];
            const qint64 at = words[2].toLongLong();
            ChatMessage m = words[0] == "sent" ? sent(kAnna, id, id, at) : received(kAnna, id, id, at);
            if (words[0] == "sent") {
                // Remembered so that later archive copies of this id are built as outgoing
                // messages. Built as incoming, they would not match the stored row, since the
                // direction separates rows with equal ids.
                own.insert(id);
            } else {
                // A message taken live has its server time from the start, while an own one gets
                // it from its archive echo.
                m.serverTimestamp = at;
            }
            m.arrivalSeq = db_->arrivals().next();
            await(db_->upsertMessage(m));
            continue;
        }
        // A forward page: a block of numbers after all stored, oldest lowest, its results
        // arriving newest first.
        ++pages;
        const QStringList items = words.mid(1);
        // Reserves one number per result before any is processed. Because the results are handled
        // newest first, taking numbers one by one would reverse the page.
        const qint64 base = db_->arrivals().reserve(int(items.size()));
        QList<ChatMessage> copies;
        for (qsizetype i = items.size() - 1; i >= 0; --i) {
            // Splits an item such as "a'@4000" into the id with its quote mark and the stamp 4000.
            QString id = items[i].section('@', 0, 0);
            const qint64 stamp = items[i].section('@', 1).toLongLong();
            // Built before the quote mark is removed, so a re-sent copy has an archive id of its
            // own, such as arch-2-a', while its local id becomes plain a and meets the stored
            // message.
            const QString archiveId = QString("arch-%1-%2").arg(pages).arg(id);
            id.remove('\'');
            ChatMessage copy = own.contains(id) ? sent(kAnna, id, id, stamp) : received(kAnna, id, id, stamp);
            copy.stanzaId = archiveId;
            copy.serverTimestamp = stamp;
            copy.deliveryStatus = DeliveryStatus::kSent;
            // The index is the position in archive order, not in the reversed loop. For "page
            // a@1000 b@1000 c@1000", the list holds c, b, a with base + 2, base + 1 and base.
            copy.arrivalSeq = base + i;
            copies.append(copy);
        }
        if (road == "batch") {
            storeAll(copies);
            continue;
        }
        for (ChatMessage copy : copies) {
            // The services' road: a stored message is read, offered the copy's stamp and place,
            // and written back; a new one is written as it came.
            if (const auto stored = await(db_->getByLocalIdInChat(kAnna, copy.localId))) {
                // Starts from the stored row so that its body and other fields survive, and puts
                // in only the time, server time and sequence of the copy. Whether that offered
                // place is accepted is up to the upsert.
                ChatMessage offered = *stored;
                offered.timestamp = copy.timestamp;
                offered.serverTimestamp = copy.serverTimestamp;
                offered.arrivalSeq = copy.arrivalSeq;
                // The first archive id stays: a second archiving of the same message must not
                // replace it.
                if (!offered.stanzaId)
                    offered.stanzaId = copy.stanzaId;
                // Taking the larger value means an archive copy can raise a message to sent but
                // cannot lower a status that is already further along.
                offered.deliveryStatus = std::max(offered.deliveryStatus, int(DeliveryStatus::kSent));
                copy = offered;
            }
            // New and merged messages both go through this call, flagged as archive input that
            // carries a place.
            await(db_->upsertMessage(copy, UpsertOptions{.archiveIngest = true, .archivePlace = true}));
        }
    }

    // Reads come newest first, while the steps' expected order is oldest first.
    QList<ChatMessage> shown = await(db_->getMessages(kAnna, 50));
    std::reverse(shown.begin(), shown.end());
    // Only for the failure text: each entry shows id, time and sequence, so a wrong order can be
    // traced to one of the two sort keys.
    QStringList places;
    for (const ChatMessage &m : shown)
        places.append(QString("%1@%2#%3").arg(m.localId).arg(m.timestamp).arg(m.arrivalSeq));
    QVERIFY2(ids(shown) == order, qPrintable(places.join(' ')));
    const auto target = await(db_->getByLocalIdInChat(kAnna, placed.section('@', 0, 0)));
    QVERIFY(target);
    // The earliest archive stamp has to win, whichever copy came first. In "page a@1000 b@1000
    // a'@4000", a' is handled first and places a at 4000, and the original then has to bring it
    // back to 1000.
    QCOMPARE(target->timestamp, placed.section('@', 1).toLongLong());
    QCOMPARE(target->serverTimestamp, std::optional<qint64>(target->timestamp));
    // Stored once, whatever came twice.
    QCOMPARE(await(db_->messageCount(kAnna)), qint64(order.size()));
}

// Paging from a window's edge through many rows of one second, in pages that end inside it.
void TestStoreQueries::pagingThroughOneSecondMissesNothing_data()
{
    QTest::addColumn<int>("limit");
    QTest::newRow("pages of one") << 1;
    QTest::newRow("pages of seven") << 7;
    QTest::newRow("one page beyond all") << 100;
}

void TestStoreQueries::pagingThroughOneSecondMissesNothing()
{
    QFETCH(int, limit);
    QList<ChatMessage> messages{received(kAnna, "early", "x", 500)};
    // Random ids make it practically impossible for a sort by id to give the right order by
    // chance.
    for (int i = 0; i < 40; ++i)
        messages.append(received(kAnna, QUuid::createUuid().toString(), "x", 1000));
    messages.append(received(kAnna, "late", "x", 1500));
    // The first 20 messages go in as one batch and the other 22 singly, with the switch inside the
    // shared second. The sequence therefore has to run on from one way of storing to the other.
    storeAll(messages.mid(0, 20));
    for (const ChatMessage &m : messages.mid(20))
        await(db_->upsertMessage(m));
    QStringList serverOrder;
    for (const ChatMessage &m : messages)
        serverOrder.append(m.localId);
    QStringList newestFirst = serverOrder;
    std::reverse(newestFirst.begin(), newestFirst.end());
    QCOMPARE(ids(await(db_->getMessages(kAnna, 100))), newestFirst);

    QStringList older{"late"};
    ChatMessage edge = *await(db_->getByLocalIdInChat(kAnna, "late"));
    // The last row of each page is the oldest on it and becomes the next edge, which is itself
    // excluded. There are 41 rows below "late", so a limit of 7 gives five full pages, one of six,
    // and then an empty one that ends the loop.
    for (;;) {
        const QList<ChatMessage> page = await(db_->getMessagesOlderThan(kAnna, edge.timestamp, edge.arrivalSeq, limit));
        QVERIFY(page.size() <= limit);
        if (page.isEmpty())
            break;
        older += ids(page);
        edge = page.last();
    }
    QCOMPARE(older, newestFirst);

    QStringList newer{"early"};
    edge = *await(db_->getByLocalIdInChat(kAnna, "early"));
    for (;;) {
        const QList<ChatMessage> page = await(db_->getMessagesNewerThan(kAnna, edge.timestamp, edge.arrivalSeq, limit));
        if (page.isEmpty())
            break;
        // A page of newer rows is also listed newest first, so each is turned round before it is
        // appended to a list that grows forward in time.
        QStringList pageIds = ids(page);
        std::reverse(pageIds.begin(), pageIds.end());
        newer += pageIds;
        // Walking forward, the newest row of the page is the next edge. Using the last one would
        // fetch part of the same page again.
        edge = page.first();
    }
    QCOMPARE(newer, serverOrder);
}

// A store written before the arrival sequence existed: its rows keep the order they had (time,
// then local id), and what arrives later comes after them.
void TestStoreQueries::olderStoreKeepsItsOrder()
{
    await(db_->close());
    // The store has to be closed and gone before its file is replaced, since the next lines create
    // a different database under the same path.
    db_.reset();
    QFile::remove(dbPath());
    {
        // The block ends this connection before the store opens the file. The schema has no
        // arrival sequence in either table, and the rows are inserted in an order that fits
        // neither time nor local id.
        RawDb raw(dbPath());
        raw.exec(R"sql(
CREATE TABLE ChatMessage (id INTEGER PRIMARY KEY AUTOINCREMENT, chatJid TEXT NOT NULL, localId TEXT NOT NULL,
  stanzaId TEXT, fromJid TEXT NOT NULL, toJid TEXT NOT NULL, body TEXT NOT NULL, timestamp INTEGER NOT NULL,
  serverTimestamp INTEGER, isRead INTEGER NOT NULL DEFAULT 0, isOutgoing INTEGER NOT NULL DEFAULT 0,
  pushPreview INTEGER NOT NULL DEFAULT 0, deliveryStatus INTEGER NOT NULL DEFAULT 0, attachmentUrl TEXT,
  attachmentMime TEXT, attachmentWidth INTEGER, attachmentHeight INTEGER, attachmentKey TEXT, attachmentNonce TEXT,
  attachmentSha256 TEXT, attachmentName TEXT, attachmentSize INTEGER, wireFormat TEXT NOT NULL DEFAULT 'e2e',
  senderDeviceId INTEGER, decryptState TEXT NOT NULL DEFAULT 'ok', mamId TEXT, replyToLocalId TEXT,
  replyToStanzaId TEXT, isEdited INTEGER NOT NULL DEFAULT 0, isRetracted INTEGER NOT NULL DEFAULT 0, editedAt INTEGER,
  forwardFromName TEXT, forwardFromChat TEXT, forwardBody TEXT, forwardPayloadXml TEXT, callOutcome TEXT,
  callDirection TEXT, callDurationSeconds INTEGER, reactionsRaw TEXT NOT NULL DEFAULT '[]');
CREATE INDEX ChatMessage_chatOrder ON ChatMessage(chatJid, isRetracted, timestamp, localId);
CREATE TABLE InboundCiphertext (id INTEGER PRIMARY KEY AUTOINCREMENT, dedupeKey TEXT NOT NULL,
  fromJid TEXT NOT NULL, senderDeviceId INTEGER NOT NULL DEFAULT 0, toJid TEXT NOT NULL DEFAULT '',
  encryptedXml TEXT NOT NULL, mamId TEXT, serverOrder INTEGER NOT NULL DEFAULT 0, failedReason TEXT,
  attempts INTEGER NOT NULL DEFAULT 0, isControl INTEGER NOT NULL DEFAULT 0, processed INTEGER);
INSERT INTO ChatMessage (chatJid, localId, fromJid, toJid, body, timestamp) VALUES
  ('anna@x.org', 'c', 'anna@x.org', 'me@home.example', 'x', 20),
  ('anna@x.org', 'a', 'anna@x.org', 'me@home.example', 'x', 20),
  ('bob@x.org', 'z', 'bob@x.org', 'me@home.example', 'x', 20),
  ('anna@x.org', 'b', 'anna@x.org', 'me@home.example', 'x', 20),
  ('anna@x.org', 'old', 'anna@x.org', 'me@home.example', 'x', 10);
INSERT INTO InboundCiphertext (dedupeKey, fromJid, encryptedXml, serverOrder, processed)
  VALUES ('anna@x.org|q', 'anna@x.org', '<x/>', 20, 0);
PRAGMA user_version = 1;
)sql");
    }
    db_ = openStore();
    // Equal times fall back to local id, highest first. Going by insertion among the rows at 20
    // would have given b, a, c instead.
    QCOMPARE(ids(await(db_->getMessages(kAnna, 10))), QStringList({"c", "b", "a", "old"}));
    // A waiting inbound row from the older schema reads with sequence 0, as nothing recorded its
    // arrival.
    QCOMPARE(await(db_->getPendingInbound()).value(0).arrivalSeq, 0);
    // The id "0" sorts below the letters, so the old rule would place it last among the rows at
    // 20. As the latest arrival, it must come first.
    await(db_->upsertMessage(received(kAnna, "0", "x", 20)));
    QCOMPARE(ids(await(db_->getMessages(kAnna, 10))), QStringList({"0", "c", "b", "a", "old"}));
    // Only "old" may lie below a. That requires the rows taken over at time 20 to have distinct
    // sequences, or paging from a would repeat or skip its neighbours.
    const ChatMessage a = *await(db_->getByLocalIdInChat(kAnna, "a"));
    QCOMPARE(ids(await(db_->getMessagesOlderThan(kAnna, 20, a.arrivalSeq, 10))), QStringList({"old"}));
    // Opened again, nothing moves.
    await(db_->close());
    // A second opening must not number the rows afresh, or "0" would fall back among the others by
    // its id.
    db_ = openStore();
    QCOMPARE(ids(await(db_->getMessages(kAnna, 10))), QStringList({"0", "c", "b", "a", "old"}));
}

void TestStoreQueries::retractedRowsHidden()
{
    // One retracted row is older and one newer than the kept message, so both ends of the
    // conversation are tested.
    ChatMessage gone = received(kAnna, "gone", "secret word", 5);
    gone.isRetracted = true;
    ChatMessage newestGone = received(kAnna, "late", "secret", 50);
    newestGone.isRetracted = true;
    storeAll({gone, received(kAnna, "kept", "plain", 10), newestGone});
    QCOMPARE(ids(await(db_->getMessages(kAnna, 10))), QStringList({"kept"}));
    QCOMPARE(await(db_->messageCount(kAnna)), 1);
    QCOMPARE(*await(db_->oldestTimestamp(kAnna)), 10);
    QVERIFY(await(db_->searchChatMessages(kAnna, "secret")).isEmpty());
    QVERIFY(await(db_->chatJidsMatchingQuery("secret")).isEmpty());
    // The latest timestamps do count retracted rows, unlike the oldest timestamp, the count and
    // the searches: here 50 comes from the retracted message, although the newest visible one is
    // at 10.
    QCOMPARE(await(db_->globalLatestTimestamp()), std::optional<qint64>(50));
    QCOMPARE(await(db_->latestTimestamp(kAnna)), std::optional<qint64>(50));
    QVERIFY(await(db_->hasAnyMessages()));
}

// The rows show three separate limits: up to 36 newer messages, 16 at the very time and 24 older.
// The last column is true when fewer than 24 older ones were found.
void TestStoreQueries::messagesAroundLimits_data()
{
    QTest::addColumn<int>("newer");
    QTest::addColumn<int>("same");
    QTest::addColumn<int>("older");
    QTest::addColumn<int>("expectedCount");
    QTest::addColumn<bool>("exhausted");
    QTest::newRow("no hit at the time, plenty each side") << 50 << 0 << 50 << 36 + 24 << false;
    QTest::newRow("23 older: exhausted") << 5 << 1 << 23 << 5 + 1 + 23 << true;
    // A full set of 24 is not taken as the end, even though no further row exists here. Only a
    // short set proves that nothing older is left.
    QTest::newRow("exactly 24 older: not exhausted") << 0 << 1 << 24 << 1 + 24 << false;
    QTest::newRow("20 at the time: 16 of them") << 0 << 20 << 0 << 16 << true;
}

void TestStoreQueries::messagesAroundLimits()
{
    QFETCH(int, newer);
    QFETCH(int, same);
    QFETCH(int, older);
    QFETCH(int, expectedCount);
    QFETCH(bool, exhausted);
    const qint64 at = 100000;
    // The start is chosen so that the last older message falls 10 before the hit: with 50 of them,
    // the times run from 99500 to 99990.
    fill("old", older, at - 10 * older, 10);
    fill("same", same, at, 0);
    fill("new", newer, at + 10, 10);
    const MessagesAround around = await(db_->messagesAround(kAnna, at));
    QCOMPARE(around.messages.size(), expectedCount);
    QCOMPARE(around.olderExhausted, exhausted);
    for (qsizetype i = 1; i < around.messages.size(); ++i)
        QVERIFY(around.messages[i - 1].timestamp >= around.messages[i].timestamp);
    // The 36th message after the hit is at 100360. Taking the newest 36 of 50 instead would start
    // the list at 100500.
    if (newer > 36) // the nearest newer ones, not the newest
        QCOMPARE(around.messages.first().timestamp, at + 360);
    // In the same way, the 24th message before the hit is at 99760, which has to close the list.
    if (older > 24)
        QCOMPARE(around.messages.last().timestamp, at - 240);
}

void TestStoreQueries::searchInChat()
{
    // Its own body lacks the word, so it can be found only through the forwarded text.
    ChatMessage forwarded = received(kAnna, "fwd", "see below", 30);
    forwarded.forwardBody = QStringLiteral("The Meeting moved");
    // Matches in both texts but must be listed once.
    ChatMessage both = received(kAnna, "both", "meeting at noon", 40);
    both.forwardBody = QStringLiteral("meeting notes");
    storeAll({received(kAnna, "a", "Meeting today?", 10), received(kAnna, "b", "ВСТРЕЧА завтра", 20), forwarded, both,
              received(kAnna, "pct", "100% sure_", 50), received(kBob, "other", "meeting", 60)});
    // The blanks around the query are cut and its case is ignored. Hits come newest first: both at
    // 40, fwd at 30, a at 10. Bob's matching message stays out because the search is bound to one
    // chat.
    QCOMPARE(ids(await(db_->searchChatMessages(kAnna, "  MEETING "))), QStringList({"both", "fwd", "a"}));
    QCOMPARE(ids(await(db_->searchChatMessages(kAnna, "встреча"))), QStringList({"b"})); // any script's case
    // Wildcards of SQL are plain text here.
    QCOMPARE(ids(await(db_->searchChatMessages(kAnna, "%"))), QStringList({"pct"}));
    QVERIFY(await(db_->searchChatMessages(kAnna, "_x")).isEmpty());
    // A query of blanks is empty once trimmed, and finds nothing instead of matching everything.
    QVERIFY(await(db_->searchChatMessages(kAnna, "   ")).isEmpty());

    // A search returns at most 40 messages. With 45 matches, the newest are kept, so the list
    // starts at many44 and the five oldest fall away.
    QList<ChatMessage> many;
    for (int i = 0; i < 45; ++i)
        many.append(received(kBob, "many" + QString::number(i), "needle", 100 + i));
    storeAll(many);
    const QList<ChatMessage> hits = await(db_->searchChatMessages(kBob, "needle"));
    QCOMPARE(hits.size(), 40);
    QCOMPARE(hits.first().localId, QString("many44"));
}

// The search folds letter case in every script the way QString's case-insensitive search does,
// which stays the oracle: each row is checked against it.
void TestStoreQueries::searchFoldsAsQtDoes_data()
{
    // There is no column for the expected result, since the test takes it from QString. The row
    // names describe the case, and some rows are meant to find nothing.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("needle");
    QTest::newRow("Cyrillic, other case") << QString("Привет, как ДЕЛА?") << QString("дела");
    QTest::newRow("Cyrillic, no match") << QString("Привет") << QString("пока");
    QTest::newRow("Latin needle in Cyrillic text") << QString("встреча в Zoom") << QString("zoom");
    QTest::newRow("Ukrainian letters") << QString("ЇЖАК і ґанок") << QString("їжак І ҐАНОК");
    // The lower-case final sigma and the ordinary one fold to the same letter, so lowering the
    // case alone would miss this match.
    QTest::newRow("Greek final sigma") << QString("ΟΔΟΣ") << QString("οδος");
    QTest::newRow("Kelvin sign folds to k") << QString("5 \u212A") << QString("5 k");
    // One letter is folded to one letter here, so the sharp s does not turn into two, and the
    // needle is not found.
    QTest::newRow("German sharp s stays one letter") << QString("Straße") << QString("STRASSE");
    // These letters lie outside the 16-bit range and take two code units each in a QString.
    // Folding unit by unit would miss the match between U+10400 and U+10428.
    QTest::newRow("astral letters") << QString("\U00010400\U00010401") << QString("\U00010428");
    QTest::newRow("emoji") << QString("ok 👍🏽 done") << QString("👍🏽 DONE");
    QTest::newRow("needle longer than text") << QString("дом") << QString("домик");
    QTest::newRow("accent is not folded away") << QString("café") << QString("cafe");
}

void TestStoreQueries::searchFoldsAsQtDoes()
{
    QFETCH(QString, text);
    QFETCH(QString, needle);
    storeAll({received(kAnna, "m", text, 10)});
    // Both the search within a chat and the search across chats are held to this one answer, so
    // they cannot drift apart from Qt or from each other.
    const bool expected = text.contains(needle, Qt::CaseInsensitive);
    QCOMPARE(!await(db_->searchChatMessages(kAnna, needle)).isEmpty(), expected);
    QCOMPARE(await(db_->chatJidsMatchingQuery(needle)).contains(kAnna), expected);
}

void TestStoreQueries::chatsMatchingQuery()
{
    // Each matching chat is found through a different field: Anna's by the body, Bob's by the
    // forwarded text, and this one by its attachment URL alone. The fourth chat has no match and
    // must not appear.
    ChatMessage photo = received("carl@x.org", "p", "", 5);
    photo.attachment.url = QStringLiteral("https://files.example/Holiday.jpg");
    ChatMessage forwarded = received(kBob, "f", "", 6);
    forwarded.forwardBody = QStringLiteral("holiday plans");
    storeAll({received(kAnna, "a", "my holiday", 1), forwarded, photo, received("dora@x.org", "d", "work", 7)});
    QCOMPARE(await(db_->chatJidsMatchingQuery(" HOLIDAY")), QStringList({kAnna, kBob, "carl@x.org"}));
    QVERIFY(await(db_->chatJidsMatchingQuery("")).isEmpty());
}

void TestStoreQueries::latestTimestamps()
{
    // An empty store yields no value instead of 0, so callers can tell "nothing yet" from a real
    // time.
    QVERIFY(!await(db_->globalLatestTimestamp()));
    QVERIFY(!await(db_->hasAnyMessages()));
    // A preview is newer than all else here. By default it counts, giving 90, and with the flag
    // set it is left out, giving 40 over all chats and 10 for Anna's.
    ChatMessage preview = received(kAnna, "push", "from a notification", 90);
    preview.pushPreview = true;
    storeAll({received(kAnna, "a", "x", 10), preview, received(kBob, "b", "x", 40)});
    QCOMPARE(await(db_->globalLatestTimestamp()), std::optional<qint64>(90));
    QCOMPARE(await(db_->globalLatestTimestamp(true)), std::optional<qint64>(40));
    QCOMPARE(await(db_->latestTimestamp(kAnna)), std::optional<qint64>(90));
    QCOMPARE(await(db_->latestTimestamp(kAnna, true)), std::optional<qint64>(10));

    // This chat holds nothing but a preview, so leaving previews out must give no value at all,
    // not the time of another chat.
    storeAll({copyWith(preview, [](ChatMessage &m) {
        m.chatJid = "carl@x.org";
        m.localId = "carl-push";
    })});
    QCOMPARE(await(db_->latestTimestamp("carl@x.org")), std::optional<qint64>(90));
    QVERIFY(!await(db_->latestTimestamp("carl@x.org", true)));
}

// ---- outgoing delivery and read state ---------------------------------------------------------

// The same ids in two chats and in both directions of one chat, then one lookup per row.
void TestStoreQueries::idLookupsInOneChat_data()
{
    QTest::addColumn<bool>("byStanzaId");
    QTest::addColumn<QString>("chat");
    QTest::addColumn<QString>("id");
    QTest::addColumn<MessageDirection>("direction");
    QTest::addColumn<QString>("body"); // of the row found; empty: none

    const auto Any = MessageDirection::Any;
    QTest::newRow("local id, first chat") << false << kAnna << "X" << Any << "anna's";
    QTest::newRow("local id, second chat") << false << kBob << "X" << Any << "bob's";
    QTest::newRow("stanza id, first chat") << true << kAnna << "SX" << Any << "anna's";
    QTest::newRow("stanza id, second chat") << true << kBob << "SX" << Any << "bob's";
    const QString bobsPhone = kBob + "/phone";
    QTest::newRow("chat given with a resource") << false << bobsPhone << "X" << Any << "bob's";
    QTest::newRow("id only another chat has") << false << kBob << "onlyAnna" << Any << "";
    QTest::newRow("stanza id only another chat has") << true << kBob << "SA" << Any << "";
    QTest::newRow("missing id") << false << kAnna << "nope" << Any << "";
    // The same text exists as a local id in this chat, but the two kinds of id are not
    // interchangeable.
    QTest::newRow("local id taken for a stanza id") << true << kAnna << "X" << Any << "";
    QTest::newRow("empty stanza id, though a row carries one") << true << kAnna << "" << Any << "";
    QTest::newRow("empty local id") << false << kAnna << "" << Any << "";
    QTest::newRow("both directions: incoming") << false << kAnna << "D" << MessageDirection::Incoming << "her D";
    QTest::newRow("both directions: outgoing") << false << kAnna << "D" << MessageDirection::Outgoing << "my D";
    // Without a direction, both D rows qualify. The one stored first, at time 14, is returned and
    // not the newer one.
    QTest::newRow("both directions: any is the older row") << false << kAnna << "D" << Any << "my D";
    QTest::newRow("stanza id, direction filter") << true << kAnna << "SD" << MessageDirection::Incoming << "her D";
    QTest::newRow("no row of that direction") << false << kBob << "X" << MessageDirection::Outgoing << "";
}

void TestStoreQueries::idLookupsInOneChat()
{
    QFETCH(bool, byStanzaId);
    QFETCH(QString, chat);
    QFETCH(QString, id);
    QFETCH(MessageDirection, direction);
    QFETCH(QString, body);

    storeIdFixture();
    // The five are X, onlyAnna, E and the two D rows. A count of 4 would mean that rows were
    // matched by chat and local id without the direction.
    QCOMPARE(await(db_->messageCount(kAnna)), 5); // Anna's D did not replace mine

    const std::optional<ChatMessage> found = byStanzaId ? await(db_->getByStanzaIdInChat(chat, id, direction))
                                                        : await(db_->getByLocalIdInChat(chat, id, direction));
    // A missing row is compared as a null QString, which Qt treats as equal to the empty text in
    // the table. No row of the fixture has an empty body, so an empty value cannot hide a hit.
    QCOMPARE(found ? found->body : QString(), body);
    // The found row carries the bare JID, even when the lookup was given one with a resource.
    if (found)
        QCOMPARE(found->chatJid, chat.section(u'/', 0, 0));
}

// A row matches if either id fits its own column. The expected lists hold bodies because local ids
// repeat in the fixture and could not tell the rows apart.
void TestStoreQueries::bothIdsInOneRead_data()
{
    QTest::addColumn<QString>("chat");
    QTest::addColumn<QString>("localId");
    QTest::addColumn<QString>("stanzaId");
    QTest::addColumn<QStringList>("bodies"); // of the rows found, in row order

    // Both ids point to the same row, which must be returned once, not once per id.
    QTest::newRow("both ids of one row") << kAnna << "X"
                                         << "SX" << QStringList{"anna's"};
    // The local id belongs to the later row and the stanza id to the earlier one. The result
    // follows the stored order, not the order of the arguments.
    QTest::newRow("each id on another row, in row order") << kAnna << "onlyAnna"
                                                          << "SX" << QStringList{"anna's", "only"};
    QTest::newRow("a local id is not looked for as a stanza id") << kAnna << ""
                                                                 << "X" << QStringList{};
    QTest::newRow("a stanza id is not looked for as a local id") << kAnna << "SX"
                                                                 << "" << QStringList{};
    QTest::newRow("rows of another chat left out") << kBob << "onlyAnna"
                                                   << "SA" << QStringList{};
    QTest::newRow("both directions") << kAnna << "D"
                                     << "" << QStringList{"my D", "her D"};
    QTest::newRow("by stanza id alone") << kAnna << ""
                                        << "SD" << QStringList{"my D", "her D"};
    // The same text is passed as both ids, for callers that cannot tell which kind they hold. Here
    // it fits the local id column, and in the next row the stanza id column.
    QTest::newRow("one id as both, carried as local id") << kAnna << "D"
                                                         << "D" << QStringList{"my D", "her D"};
    QTest::newRow("one id as both, carried as stanza id") << kAnna << "SD"
                                                          << "SD" << QStringList{"my D", "her D"};
    QTest::newRow("chat given with a resource") << kBob + "/phone"
                                                << "X"
                                                << "SX" << QStringList{"bob's"};
    // The fixture does hold a row with an empty stanza id, so an empty argument must switch off
    // that half of the search.
    QTest::newRow("empty stanza id finds no row that has one empty") << kAnna << "nope"
                                                                     << "" << QStringList{};
    QTest::newRow("no ids") << kAnna << ""
                            << "" << QStringList{};
}

void TestStoreQueries::bothIdsInOneRead()
{
    QFETCH(QString, chat);
    QFETCH(QString, localId);
    QFETCH(QString, stanzaId);
    QFETCH(QStringList, bodies);

    storeIdFixture();

    QStringList found;
    for (const ChatMessage &row : await(db_->getByIdsInChat(chat, localId, stanzaId)))
        found.append(row.body);
    QCOMPARE(found, bodies);
}

void TestStoreQueries::outgoingLookups()
{
    // Has the sending status and the same text as the outgoing message below, so a query that
    // forgot to check the direction would return it.
    ChatMessage incomingSending = received(kAnna, "in0", "hello", 1);
    incomingSending.deliveryStatus = 0;
    ChatMessage sending = sent(kAnna, "s0", "hello", 2);
    ChatMessage emptyStanza = sent(kAnna, "s1", "hi there", 3);
    emptyStanza.stanzaId = QString("");
    emptyStanza.deliveryStatus = 1;
    ChatMessage sentBob = sent(kBob, "b1", "x", 5);
    sentBob.deliveryStatus = 1;
    await(db_->upsertMessage(incomingSending));
    await(db_->upsertMessage(sending));
    await(db_->upsertMessage(emptyStanza));
    await(db_->upsertMessage(sentBob));
    {
        // A row stored under a full JID (as an older version did) still belongs to its peer.
        await(db_->close());
        // The row is added while the store is closed and through a separate connection, which the
        // end of the block releases before the store opens again.
        RawDb raw(dbPath());
        raw.exec("INSERT INTO ChatMessage (chatJid, localId, fromJid, toJid, body, timestamp, isOutgoing, "
                 "deliveryStatus) VALUES ('bob@x.org/laptop', 'f1', 'me@home.example', 'bob@x.org', 'x', 4, 1, 3)");
    }
    db_ = openStore();

    QCOMPARE(ids(await(db_->getSendingMessages())), QStringList({"s0"}));
    QCOMPARE(await(db_->findPendingOutgoing(kAnna, "hello"))->localId, QString("s0"));
    // The text is compared exactly, capitals included, unlike in the searches.
    QVERIFY(!await(db_->findPendingOutgoing(kAnna, "Hello")));
    QVERIFY(!await(db_->findPendingOutgoing(kAnna, "hi there"))); // stanza id "" is present
    // Looks up the peer by a different resource from the one the row was stored under, so both
    // sides have to be reduced to the bare JID.
    QCOMPARE(ids(await(db_->getFailedOutgoingForPeer(kBob + "/phone"))), QStringList({"f1"}));
    QVERIFY(await(db_->hasOutboundPendingForPeer(kBob)));
    QVERIFY(await(db_->hasOutboundPendingForPeer(kAnna)));
    QVERIFY(!await(db_->hasOutboundPendingForPeer("carl@x.org")));
}

void TestStoreQueries::markOutgoingReadThrough()
{
    QList<ChatMessage> rows;
    // One message per status, from 0 to 3 at times 100 to 103, so the time limit covers all four
    // and only the status decides which are changed.
    for (int status = 0; status <= 3; ++status) {
        ChatMessage m = sent(kAnna, "s" + QString::number(status), "x", 100 + status);
        m.deliveryStatus = status;
        rows.append(m);
    }
    rows.append(copyWith(sent(kAnna, "later", "x", 104), [](ChatMessage &m) { m.deliveryStatus = 1; }));
    rows.append(copyWith(received(kAnna, "in", "x", 100), [](ChatMessage &m) { m.deliveryStatus = 0; }));
    storeAll(rows);

    // Only s0 and s1 are raised to 2. s2 is there already, s3 keeps its 3, "later" lies past the
    // limit and "in" is not outgoing, which makes the count 2.
    QCOMPARE(await(db_->markOutgoingReadThrough(kAnna, 103)), 2);
    QCOMPARE(await(db_->getByLocalId("s0"))->deliveryStatus, 2);
    QCOMPARE(await(db_->getByLocalId("s1"))->deliveryStatus, 2);
    QCOMPARE(await(db_->getByLocalId("s3"))->deliveryStatus, 3);
    QCOMPARE(await(db_->getByLocalId("later"))->deliveryStatus, 1); // one millisecond later
    QCOMPARE(await(db_->getByLocalId("in"))->deliveryStatus, 0);
    // The result counts rows that really changed, so a repeated call reports 0.
    QCOMPARE(await(db_->markOutgoingReadThrough(kAnna, 103)), 0);
    QCOMPARE(await(db_->markOutgoingReadThrough(kAnna, 104)), 1); // inclusive
}

void TestStoreQueries::receiptIds()
{
    QList<ChatMessage> rows;
    for (int status = 0; status <= 3; ++status) {
        ChatMessage m = sent(kAnna, "s" + QString::number(status), "x", 100 + status);
        m.deliveryStatus = status;
        // The message with status 2 gets an empty stanza id, so it may add only its local id to
        // the set and no empty entry.
        m.stanzaId = status == 2 ? QString("") : "wire" + QString::number(status);
        rows.append(m);
    }
    rows.append(copyWith(received(kAnna, "in", "x", 1), [](ChatMessage &m) { m.deliveryStatus = 2; }));
    storeAll(rows);
    // The threshold compares plain numbers, so status 3 is included. Each message gives its local
    // id and, where it is not empty, its stanza id. The incoming row has status 2 as well and is
    // left out.
    QCOMPARE(await(db_->outgoingReceiptIdsAtOrAbove(2)), QSet<QString>({"s2", "s3", "wire3"}));
    QCOMPARE(await(db_->outgoingReceiptIdsAtOrAbove(1)), QSet<QString>({"s1", "wire1", "s2", "s3", "wire3"}));
}

void TestStoreQueries::incomingRead()
{
    storeAll({received(kAnna, "a", "x", 10), received(kAnna, "b", "x", 20), sent(kAnna, "c", "x", 15),
              received(kBob, "z", "x", 10)});
    // The message sent at 15 is not listed, as only incoming ones can be unread here.
    QCOMPARE(ids(await(db_->unreadIncoming(kAnna))), QStringList({"b", "a"}));
    await(db_->markIncomingRead(kAnna, 5)); // older than all: nothing
    QCOMPARE(await(db_->unreadIncoming(kAnna)).size(), 2);
    // The limit is inclusive: the message at exactly 10 becomes read and the one at 20 stays
    // unread.
    await(db_->markIncomingRead(kAnna, 10));
    QCOMPARE(ids(await(db_->unreadIncoming(kAnna))), QStringList({"b"}));
    // Without a time, everything incoming in the chat is marked. Bob's message shows that the mark
    // does not leave the conversation.
    await(db_->markIncomingRead(kAnna + "/x"));
    QVERIFY(await(db_->unreadIncoming(kAnna)).isEmpty());
    QCOMPARE(await(db_->unreadIncoming(kBob)).size(), 1);
}

// The open chat's delivery and alteration watches run these on the main thread after every
// commit: they look the asked rows up by id instead of walking the chat (its whole length).
void TestStoreQueries::followedRowsReadThroughTheirIds_data()
{
    // The statements come from the table's own constants, so the test examines the text the store
    // defines. The second constant is only a condition and needs a SELECT in front to be prepared.
    QTest::addColumn<QString>("sql");
    QTest::newRow("delivery marks") << QString::fromUtf8(MessageTable::kOutgoingStatusesSql);
    QTest::newRow("retracted or edited") << QStringLiteral("SELECT id FROM ChatMessage ") +
                                                QString::fromUtf8(MessageTable::kAlteredAmongWhere);
}

void TestStoreQueries::followedRowsReadThroughTheirIds()
{
    QFETCH(QString, sql);
    for (int i = 0; i < 30; ++i) {
        await(db_->upsertMessage(sent(kAnna, QStringLiteral("own-%1").arg(i), QStringLiteral("hi"), 1000 + i)));
    }
    sqlite3 *raw = nullptr;
    // A second, read-only connection inspects the file while the store still has it open.
    QCOMPARE(sqlite3_open_v2(dbPath().toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *stmt = nullptr;
    // SQLite then describes how it would run the statement without running it. The placeholders
    // can stay unbound, because the plan is made when the statement is prepared.
    const QByteArray explain = "EXPLAIN QUERY PLAN " + sql.toUtf8();
    const int prepared = sqlite3_prepare_v2(raw, explain.constData(), -1, &stmt, nullptr);
    QStringList plan;
    // The fourth column of a plan row holds the readable description. If preparing failed, stmt is
    // null and the loop is never entered.
    while (prepared == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        plan.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 3))));
    // Both handles are released before the first check on the outcome, because a failing check
    // leaves the function. Finalizing a null statement does nothing.
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    QCOMPARE(prepared, SQLITE_OK);
    const QString text = plan.join(QLatin1Char('\n'));
    // The rows have to be reached through the index on local ids. A scan, or a search through
    // another index, would have different wording in the plan.
    QVERIFY2(text.contains(QStringLiteral("SEARCH ChatMessage USING INDEX ChatMessage_localId (localId=?)")),
             qPrintable(text));
    // A search term on the chat would mean that SQLite goes through the conversation's rows, so
    // the cost would grow with its length instead of with the number of ids asked for.
    QVERIFY2(!text.contains(QStringLiteral("chatJid=?")), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestStoreQueries)
#include "test_store_queries.moc"
