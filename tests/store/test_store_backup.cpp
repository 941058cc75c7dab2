// The chat backup: the exported text, merging it into a store, malformed documents, and the round
// trip of a whole store into a fresh one.

#include "store_db_fixture.h"
#include "varnel/store/chat_backup.h"
#include "varnel/store/store_exception.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace varnel;
using namespace varnel::test;

namespace {

// An emoji, a zero character and a name. The zero is appended as a QChar because it is part of the
// string, and it must survive the export, where it appears as an escape.
const QString kReaction = QStringLiteral("👍") + QChar(0) + "me";

// Text that is not a JSON object gives an empty object, so a broken export fails in the
// comparisons that follow.
QJsonObject parse(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// An undefined value leaves the sessions member out altogether. That differs from null, which
// importWithoutSessions writes itself.
QString backupWith(const QJsonArray &rows, const QJsonValue &sessions = QJsonValue::Undefined)
{
    QJsonObject o{{"v", 3}, {"rows", rows}};
    if (!sessions.isUndefined())
        o.insert("sessions", sessions);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// An incoming message with no optional members. Tests insert reactions or media members, or remove
// and replace one of these, to get the case they need.
QJsonObject row(const QString &chat, const QString &localId, const QString &body, qint64 ts)
{
    return {{"chat", chat}, {"localId", localId}, {"from", chat}, {"to", "me@home.example"},
            {"body", body}, {"ts", ts},           {"out", false}};
}

// What a backup carries of a message, for comparing stores.
QString carried(const ChatMessage &m)
{
    // Absent optionals become a dash or -1, so a lost value shows up as a difference. The row id
    // and the read flag are left out: the id belongs to one store, and the export does not carry
    // the flag.
    return QStringList{m.chatJid,
                       m.localId,
                       m.stanzaId.value_or("-"),
                       m.fromJid,
                       m.toJid,
                       m.body,
                       QString::number(m.timestamp),
                       QString::number(m.serverTimestamp.value_or(-1)),
                       QString::number(m.isOutgoing),
                       QString::number(m.isEdited),
                       m.reactionsRaw.join("|"),
                       m.replyToStanzaId.value_or("-"),
                       m.attachment.url.value_or("-"),
                       m.attachment.name.value_or("-"),
                       QString::number(m.attachment.size.value_or(-1))}
        .join(",");
}

// Same form as for messages, so sessions and messages can go into one list and a mismatch prints
// as a readable line.
QString carried(const ChatSession &s)
{
    return QStringList{s.remoteJid,
                       s.displayName.value_or("-"),
                       s.groupSubject.value_or("-"),
                       QString::number(s.lastActivityAt),
                       QString::number(s.unreadCount),
                       QString::number(s.isMuted),
                       QString::number(s.isPinned),
                       s.lastMessage.value_or("-"),
                       QString::number(s.lastMessageFromMe),
                       s.lastMessageReactions.join("|")}
        .join(",");
}

} // namespace

// Qt Test calls init and cleanup around each test function and each of its data rows, so every row
// starts with an empty store.
class TestStoreBackup : public QObject, private StoreFixture {
    Q_OBJECT
private slots:
    void init() { setUpStore(); }
    void cleanup() { tearDownStore(); }

    void exportedText();
    void exportLimit();
    void exportFollowsQueuedWrites_data();
    void exportFollowsQueuedWrites();
    void importMerging();
    void importSessions();
    void importWithoutSessions();
    void malformedWritesNothing_data();
    void malformedWritesNothing();
    void roundTripIntoFreshStore();
};

void TestStoreBackup::exportedText()
{
    // Quotes, a line break, a control character and an emoji outside the 16-bit range in one body,
    // so that the text comparison below covers each kind of JSON escaping.
    ChatMessage m = sent(kAnna, "m1", "say \"hi\"\n\x01 😀", 10);
    m.stanzaId = "s1";
    // The expected text has 11 as ts, not the 10 given to sent: the server's time takes the place
    // of the local one.
    m.serverTimestamp = 11;
    m.reactionsRaw = {kReaction};
    m.attachment.size = 1234;
    m.isRead = true; // not carried
    ChatMessage placeholder = received(kBob, "p1", "", 5);
    placeholder.decryptState = "failed";
    await(db_->upsertMessage(m));
    await(db_->upsertMessage(placeholder));
    // Bob's only message is the unreadable placeholder, so his conversation can reach the export
    // only through the sessions list.
    await(db_->bumpSessionActivity(kBob, 5, 0));

    const QString text = await(db_->exportBackupJson());
    // Compared as text and not as parsed JSON, which fixes the order of the members, the escapes
    // for U+0001 and U+0000, and the emoji being written unescaped.
    const QString expectedStart =
        QStringLiteral("{\"v\":3,\"rows\":[{\"chat\":\"anna@x.org\",\"localId\":\"m1\",\"stanzaId\":\"s1\","
                       "\"from\":\"me@home.example\",\"to\":\"anna@x.org\",\"body\":\"say \\\"hi\\\"\\n\\u0001 😀\","
                       "\"ts\":11,\"serverTs\":11,\"out\":true,\"retracted\":false,\"edited\":false,"
                       "\"reactions\":[\"👍\\u0000me\"],\"reply\":null,\"mediaUrl\":null,");
    QVERIFY2(text.startsWith(expectedStart), qPrintable(text));
    const QJsonObject doc = parse(text);
    QCOMPARE(doc.value("rows").toArray().size(), 1); // the placeholder is not readable
    QCOMPARE(doc.value("rows").toArray()[0].toObject().value("mediaSize").toInteger(), 1234);
    QCOMPARE(doc.value("rows").toArray()[0].toObject().value("body").toString(), m.body);
    const QJsonArray sessions = doc.value("sessions").toArray();
    QCOMPARE(sessions.size(), 2); // every conversation, with or without readable messages
    QCOMPARE(QJsonDocument(sessions[0].toObject()).object().keys().size(), 12);
}

void TestStoreBackup::exportLimit()
{
    // m0 gets the latest time, 10000, and m119 the earliest, 9881, so an export in row order and
    // one in time order cannot be confused.
    QList<ArchiveUpsert> batch;
    for (int i = 0; i < 120; ++i) // row order runs against time order
        batch.append({received(kAnna, "m" + QString::number(i), "x", 10'000 - i), 0});
    await(db_->upsertArchiveBatch(batch));
    // The newest 50 are m0 to m49 with times 9951 to 10000. They are listed oldest first, so the
    // export begins with m49.
    const QJsonArray rows = parse(await(db_->exportBackupJson(50))).value("rows").toArray();
    QCOMPARE(rows.size(), 50);
    QCOMPARE(rows.first().toObject().value("ts").toInteger(), 10'000 - 49);
    QCOMPARE(rows.last().toObject().value("ts").toInteger(), 10'000);
    // A limit equal to the number of messages cuts nothing, and the rows then come in the order
    // they were stored, beginning with m0 although it is the newest.
    const QJsonArray all = parse(await(db_->exportBackupJson(120))).value("rows").toArray();
    QCOMPARE(all.size(), 120);
    QCOMPARE(all.first().toObject().value("localId").toString(), QString("m0")); // row order
}

// An export is read in the writers' order: a message whose write was asked for before it is in
// the text even though nobody waited for that write, whole or cut to the newest rows.
void TestStoreBackup::exportFollowsQueuedWrites_data()
{
    QTest::addColumn<int>("limit"); // 0: the whole history
    QTest::newRow("whole history") << 0;
    QTest::newRow("newest rows") << 2;
}

void TestStoreBackup::exportFollowsQueuedWrites()
{
    QFETCH(int, limit);
    await(db_->upsertMessage(received(kAnna, "m1", "first", 10)));
    await(db_->upsertMessage(received(kAnna, "m2", "second", 20)));
    // A QCoro task starts running when it is called, so the write is requested here, before the
    // export, and is deliberately not awaited yet.
    QCoro::Task<ChatMessage> writing = db_->upsertMessage(received(kAnna, "m3", "written meanwhile", 30));
    // Zero stands for the call without an argument, so both forms of the export are covered.
    const QString text = await(limit ? db_->exportBackupJson(limit) : db_->exportBackupJson());
    // Awaited only after the export has returned, so that the write is finished before cleanup
    // closes the store.
    await(std::move(writing));
    QStringList bodies;
    for (const QJsonValue &r : parse(text).value("rows").toArray())
        bodies << r.toObject().value("body").toString();
    QVERIFY2(bodies.contains(QStringLiteral("written meanwhile")), qPrintable(bodies.join(u'|')));
    // With a limit of 2 the texts are those of m2 and m3; without one all three messages are
    // there.
    QCOMPARE(bodies.size(), limit ? limit : 3);
}

void TestStoreBackup::importMerging()
{
    // An empty body with a failed decrypt state marks a message that could not be read. It is the
    // one kind of stored row whose text an import may replace.
    ChatMessage placeholder = received(kAnna, "p", "", 5);
    placeholder.decryptState = "failed";
    placeholder.reactionsRaw = {kReaction};
    await(db_->upsertMessage(placeholder));
    await(db_->upsertMessage(received(kAnna, "plain", "stored text", 6)));
    ChatMessage reacted = received(kAnna, "reacted", "stored", 7);
    reacted.reactionsRaw = {kReaction};
    await(db_->upsertMessage(reacted));
    // Kept to show that the import fills in the existing row and does not delete it and insert a
    // new one.
    const qint64 placeholderId = await(db_->getByLocalId("p"))->id;

    QJsonObject withReactions = row(kAnna, "plain", "backup text", 6);
    withReactions.insert("reactions", QJsonArray{"❤" + QString(QChar(0)) + "anna"});
    QJsonObject otherReactions = row(kAnna, "reacted", "backup", 7);
    otherReactions.insert("reactions", QJsonArray{"❤" + QString(QChar(0)) + "anna"});
    // Four cases in one document: a placeholder to fill, under a JID with a resource that must be
    // reduced to the bare one; a readable row without reactions; a readable row that has its own;
    // and a message the store does not know.
    const QString backup = backupWith(
        {row(kAnna + "/phone", "p", "now readable", 5), withReactions, otherReactions, row(kBob, "b1", "hi bob", 9)});
    // The result counts messages added or made readable. The row that only gains reactions is not
    // counted.
    QCOMPARE(await(db_->importBackupJson(backup)), 2); // the placeholder and Bob's row
    const ChatMessage replaced = *await(db_->getByLocalId("p"));
    QCOMPARE(replaced.id, placeholderId);
    QCOMPARE(replaced.body, QString("now readable"));
    QCOMPARE(replaced.decryptState, QString("ok"));
    QCOMPARE(replaced.chatJid, kAnna);
    const ChatMessage plain = *await(db_->getByLocalId("plain"));
    QCOMPARE(plain.body, QString("stored text")); // a readable row is never overwritten...
    QCOMPARE(plain.reactionsRaw.size(), 1);       // ...but gains reactions it lacks
    QCOMPARE(await(db_->getByLocalId("reacted"))->reactionsRaw, QStringList({kReaction}));
    // The backup has no sessions member, so Bob's conversation and its last message come from his
    // imported row.
    QCOMPARE(await(db_->getSession(kBob))->lastMessage, QString("hi bob"));

    // By now the placeholder is readable and the plain row has reactions, so nothing is left to
    // merge. The count of three for Anna shows that no row was doubled.
    QCOMPARE(await(db_->importBackupJson(backup)), 0); // a second import adds nothing
    QCOMPARE(await(db_->messageCount(kAnna)), 3);

    // On a closed store an import returns 0 and does not throw, even though the document holds a
    // new message. The cleanup closes the store once more, so a second close must be harmless too.
    await(db_->close());
    QCOMPARE(await(db_->importBackupJson(backupWith({row("carl@x.org", "c", "x", 1)}))), 0);
}

void TestStoreBackup::importSessions()
{
    await(db_->bumpSessionActivity(kAnna, 500, 2));
    // The mark is at time 10, and the message for this conversation in the backup is from 60,
    // after it.
    await(db_->markConversationDeleted("dora@x.org", 10, std::nullopt));
    // One entry for each rule: same age as the stored session, a new one with a resource and
    // out-of-range values, a negative count, a JID that is empty once its resource is removed, and
    // a conversation marked as deleted.
    const QJsonArray sessions{
        QJsonObject{{"remoteJid", kAnna}, {"lastActivityAt", 500}, {"displayName", "Anna"}}, // not newer
        QJsonObject{{"remoteJid", kBob + "/phone"},
                    {"lastActivityAt", 900.7},
                    {"displayName", "Bob"},
                    {"unreadCount", 123456},
                    {"isPinned", true},
                    {"lastMessage", "see you"},
                    {"lastMessageReactions", QJsonArray{"x"}}},
        QJsonObject{{"remoteJid", "carl@x.org"}, {"lastActivityAt", 50}, {"unreadCount", -4}},
        QJsonObject{{"remoteJid", "/res"}, {"lastActivityAt", 50}}, // empty bare JID
        QJsonObject{{"remoteJid", "dora@x.org"}, {"lastActivityAt", 50}},
    };
    const QString text = backupWith({row("dora@x.org", "d1", "still here", 60)}, sessions);
    // Counts the one message; the sessions taken over do not add to it.
    QCOMPARE(await(db_->importBackupJson(text)), 1);

    const ChatSession anna = *await(db_->getSession(kAnna));
    // The name is still the part of the JID before the at sign, because an entry with the same
    // time, 500, does not replace the stored session.
    QCOMPARE(anna.displayName, QString("anna"));
    QCOMPARE(anna.unreadCount, 2);
    const ChatSession bob = *await(db_->getSession(kBob));
    // The fraction of 900.7 is cut off, not rounded up to 901.
    QCOMPARE(bob.lastActivityAt, 900);
    QCOMPARE(bob.displayName, QString("Bob"));
    QCOMPARE(bob.unreadCount, 9999); // clamped like every other unread count
    QVERIFY(bob.isPinned);
    QCOMPARE(bob.lastMessageReactions, QStringList({"x"}));
    QCOMPARE(await(db_->getSession("carl@x.org"))->unreadCount, 0);
    // Anna, Bob, Carl and Dora; the entry with only a resource created nothing.
    QCOMPARE(await(db_->getAllSessions()).size(), 4);
    // A marked conversation takes no session object, but its rows still bring it back.
    const ChatSession dora = *await(db_->getSession("dora@x.org"));
    // 60 is the time of the imported message; the 50 of the refused session object would show here
    // if it had been used.
    QCOMPARE(dora.lastActivityAt, 60);
    QCOMPARE(dora.lastMessage, QString("still here"));
}

void TestStoreBackup::importWithoutSessions()
{
    // Gives Bob a session later than his message in the backup, which must not move it back to 10.
    await(db_->bumpSessionActivity(kBob, 1000, 0));
    QJsonObject newest = row(kAnna, "a2", "newest", 30);
    newest.insert("out", true);
    newest.insert("reactions", QJsonArray{kReaction});
    QJsonObject old = row(kAnna, "a1", "older", 20);
    // Another version number and a null sessions member must both be accepted; null counts as no
    // sessions at all.
    QJsonObject versionless{
        {"v", 7}, {"rows", QJsonArray{old, newest, row(kBob, "b", "old for bob", 10)}}, {"sessions", QJsonValue::Null}};
    QCOMPARE(await(db_->importBackupJson(QString::fromUtf8(QJsonDocument(versionless).toJson()))), 3);
    // This session is derived from the rows alone. The row at time 30 wins over the one at 20 and
    // supplies the text, the direction and the reactions.
    const ChatSession anna = *await(db_->getSession(kAnna));
    QCOMPARE(anna.displayName, QString("anna"));
    QCOMPARE(anna.lastActivityAt, 30);
    QCOMPARE(anna.lastMessage, QString("newest"));
    QVERIFY(anna.lastMessageFromMe);
    QCOMPARE(anna.lastMessageReactions.size(), 1);
    QCOMPARE(await(db_->getSession(kBob))->lastActivityAt, 1000); // newer than the backup's row
    const ChatMessage imported = *await(db_->getByLocalId("a1"));
    // The row says nothing about delivery, reading or wire format, so these are the values an
    // import fills in for an incoming message.
    QCOMPARE(imported.deliveryStatus, 1);
    QVERIFY(!imported.isRead);
    QCOMPARE(imported.wireFormat, QString("e2e"));
}

// Most of the broken members sit behind a valid row. An import that wrote rows while still
// checking the document would leave that first row in the store.
void TestStoreBackup::malformedWritesNothing_data()
{
    QTest::addColumn<QString>("text");
    QJsonObject noBody = row(kAnna, "x", "b", 1);
    noBody.remove("body");
    QJsonObject stringTs = row(kAnna, "x", "b", 1);
    stringTs.insert("ts", "1");
    QJsonObject badReaction = row(kAnna, "x", "b", 1);
    badReaction.insert("reactions", QJsonArray{1});
    QJsonObject badOptional = row(kAnna, "x", "b", 1);
    badOptional.insert("mediaUrl", 5);
    QJsonObject hugeTs = row(kAnna, "x", "b", 1);
    // About 1.08 times 2^63, so still an ordinary JSON number but too large for the 64-bit time.
    hugeTs.insert("ts", 1e19);
    QJsonObject hugeNegativeTs = row(kAnna, "x", "b", 1);
    hugeNegativeTs.insert("ts", -1e19);
    QJsonObject edgeTs = row(kAnna, "x", "b", 1);
    // The largest 64-bit number has no exact double and rounds up to this very value, so a range
    // check made with doubles must refuse equality as well.
    edgeTs.insert("ts", 9223372036854775808.0); // 2^63, one past the largest 64-bit number
    QTest::newRow("not JSON") << "{";
    QTest::newRow("not an object") << "[]";
    QTest::newRow("rows missing") << R"({"v":3})";
    QTest::newRow("sessions not an array") << R"({"rows":[],"sessions":{}})";
    QTest::newRow("row not an object") << backupWith({row(kAnna, "ok", "ok", 1), 5});
    QTest::newRow("required member missing") << backupWith({row(kAnna, "ok", "ok", 1), noBody});
    QTest::newRow("number as text") << backupWith({row(kAnna, "ok", "ok", 1), stringTs});
    QTest::newRow("reaction not a string") << backupWith({row(kAnna, "ok", "ok", 1), badReaction});
    QTest::newRow("optional member of another type") << backupWith({row(kAnna, "ok", "ok", 1), badOptional});
    QTest::newRow("time beyond 64 bits") << backupWith({row(kAnna, "ok", "ok", 1), hugeTs});
    QTest::newRow("time below 64 bits") << backupWith({row(kAnna, "ok", "ok", 1), hugeNegativeTs});
    QTest::newRow("time at 2^63") << backupWith({row(kAnna, "ok", "ok", 1), edgeTs});
    // The row is valid here and only the session lacks its time, so a fault in the second list
    // must also keep the first from being written.
    QTest::newRow("session without time")
        << backupWith({row(kAnna, "ok", "ok", 1)}, QJsonArray{QJsonObject{{"remoteJid", kBob}}});
}

void TestStoreBackup::malformedWritesNothing()
{
    QFETCH(QString, text);
    // As text, and as the UTF-8 a restore reads on the writer's thread; bytes that are not UTF-8
    // only that way.
    const QByteArray notUtf8 = QByteArrayLiteral("{\"v\":\"\xff\",\"rows\":[]}");
    // Entry 0 is the text, 1 the same text as UTF-8 and 2 the invalid bytes, which do not depend
    // on the data row.
    for (const int entry : {0, 1, 2}) {
        try {
            if (entry == 0)
                await(db_->importBackupJson(text));
            else
                await(db_->importBackupUtf8(entry == 1 ? text.toUtf8() : notUtf8));
            QFAIL(qPrintable(QStringLiteral("accepted by entry %1").arg(entry)));
        } catch (const StoreException &e) {
            // The kind matters: an import that failed for another reason, such as a storage error,
            // must not pass as a refused document.
            QCOMPARE(e.kind(), StoreException::Kind::Format);
        }
    }
    // Checked after all three attempts, so none of them may have left a message or a session
    // behind.
    QVERIFY(!await(db_->hasAnyMessages()));
    QVERIFY(await(db_->getAllSessions()).isEmpty());
}

void TestStoreBackup::roundTripIntoFreshStore()
{
    // The body is empty, yet the message must be exported: unlike a placeholder it was not marked
    // as failed, and it has an attachment.
    ChatMessage photo = sent(kAnna, "photo", "", 40);
    photo.attachment.url = "https://files.example/p.jpg";
    photo.attachment.name = "p.jpg";
    photo.attachment.size = 2048;
    photo.stanzaId = "wire-photo";
    photo.replyToStanzaId = "wire-1";
    ChatMessage reacted = received(kAnna + "/phone", "a1", "hello", 30);
    reacted.reactionsRaw = {kReaction};
    reacted.serverTimestamp = 31;
    ChatMessage edited = received(kBob, "b1", "fixed typo", 50);
    edited.isEdited = true;
    for (const ChatMessage &m : {reacted, photo, edited})
        await(db_->upsertMessage(m));
    // Changes the session that storing Bob's message created, so its time and last message stay as
    // the store derived them.
    ChatSession named = *await(db_->getSession(kBob));
    named.displayName = "Bobby";
    named.isMuted = true;
    named.groupSubject = "Planning";
    await(db_->upsertSession(named));
    await(db_->bumpSessionActivity(kAnna, 40, 3));

    const QString text = await(db_->exportBackupJson());
    // Declared before the second store, so the store is destroyed before its directory is removed.
    QTemporaryDir otherDir;
    ChatDatabase::Options options;
    options.clock = &clock_;
    auto fresh = await(ChatDatabase::open(otherDir.path(), "varnel_v2_other", options));
    QCOMPARE(await(fresh->importBackupJson(text)), 3);

    // Each list holds a session followed by its messages, so the comparison covers the order of
    // both as well as their contents. The limit of 100 is far above the three messages stored.
    QStringList before;
    QStringList after;
    for (const ChatSession &s : await(db_->getAllSessions())) {
        before.append(carried(s));
        for (const ChatMessage &m : await(db_->getMessages(s.remoteJid, 100)))
            before.append(carried(m));
    }
    for (const ChatSession &s : await(fresh->getAllSessions())) {
        after.append(carried(s));
        for (const ChatMessage &m : await(fresh->getMessages(s.remoteJid, 100)))
            after.append(carried(m));
    }
    QCOMPARE(after, before);
    // The cleanup only knows the fixture's own store, so this one is closed here.
    await(fresh->close());
}

QTEST_GUILESS_MAIN(TestStoreBackup)
#include "test_store_backup.moc"
