// The search through the trigram index of folded message texts finds exactly what reading every
// row finds, however the rows came to be (written by the store, edited, retracted, deleted,
// written by another connection, stored before the index existed, folded with other Unicode
// tables), and building the index for an older store either completes or changes nothing.

#include "store_db_fixture.h"

#include "varnel/store/sqlite_db.h"
#include "varnel/store/store_exception.h"
#include "varnel/store/store_tables.h"

#include <sqlite3.h>

using namespace varnel;
using namespace varnel::test;

namespace {

using MessageTable::TextField;
using MessageTable::TextLookup;

// One message per chat, so the chats a search returns name the messages it found.
QString chat(const char *name)
{
    return QString::fromUtf8(name) + QStringLiteral("@x.org");
}

qint64 scalar(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    qint64 value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

// What a store of the version before the index looks like: the same tables, without the index.
constexpr const char *kBackToPreviousSchema = R"sql(
DROP TRIGGER ChatMessageText_insert;
DROP TRIGGER ChatMessageText_update;
DROP TRIGGER ChatMessageText_delete;
DROP TABLE ChatMessageText;
DROP TABLE ChatMessageTextStale;
DROP TABLE ChatMessageTextFolding;
PRAGMA user_version = 2;
)sql";

// A store of the version before this index form: its index kept positions, columns and lengths.
// Its rows hold the texts as SQLite lowers them, so only a rebuilt index finds non-ASCII words.
constexpr const char *kBackToPositionalIndex = R"sql(
DROP TABLE ChatMessageText;
CREATE VIRTUAL TABLE ChatMessageText USING fts5(body, forwardBody, attachmentUrl,
  tokenize = 'trigram case_sensitive 1');
INSERT INTO ChatMessageText (rowid, body, forwardBody, attachmentUrl)
  SELECT id, lower(body), lower(forwardBody), lower(attachmentUrl) FROM ChatMessage;
PRAGMA user_version = 6;
)sql";

constexpr qint64 kCurrentVersion = 8;

} // namespace

class TestStoreSearchIndex : public QObject, private StoreFixture {
    Q_OBJECT
private slots:
    void init() { setUpStore(); }
    void cleanup() { tearDownStore(); }

    void indexFindsWhatTheScanFinds_data();
    void indexFindsWhatTheScanFinds();
    void inChatSearchFinds_data();
    void inChatSearchFinds();
    void failedIndexBuildKeepsTheOlderStore();

private:
    void storeCorpus();
    void reopenWith(const char *sql)
    {
        await(db_->close());
        db_.reset();
        RawDb(dbPath()).exec(sql);
        db_ = openStore();
    }
    // Every field through the index and by the scan, and the chats the store's search names.
    void checkSearch(const QString &needle, const QStringList &expected)
    {
        auto reader = SqliteDb::open(dbPath(), {.queryOnly = true});
        const QList<QList<TextField>> fieldSets = {{TextField::Body},
                                                   {TextField::ForwardBody},
                                                   {TextField::AttachmentUrl},
                                                   {TextField::Body, TextField::ForwardBody, TextField::AttachmentUrl}};
        for (const QList<TextField> &fields : fieldSets) {
            QCOMPARE(MessageTable::chatsContaining(*reader, needle, fields, TextLookup::Indexed),
                     MessageTable::chatsContaining(*reader, needle, fields, TextLookup::Scan));
        }
        QCOMPARE(await(db_->chatJidsMatchingQuery(needle)), expected);
    }
    void storeChat();
    // The chat's hits through the index and by the scan, and what the store's search answers.
    void checkChatSearch(const QString &needle, const QStringList &expected)
    {
        auto reader = SqliteDb::open(dbPath(), {.queryOnly = true});
        auto idsOf = [](const QList<ChatMessage> &messages) {
            QStringList ids;
            for (const ChatMessage &m : messages)
                ids << m.localId;
            return ids;
        };
        const QString trimmed = needle.trimmed();
        QCOMPARE(idsOf(MessageTable::visibleContaining(*reader, kAnna, trimmed, 40, TextLookup::Indexed)),
                 idsOf(MessageTable::visibleContaining(*reader, kAnna, trimmed, 40, TextLookup::Scan)));
        QCOMPARE(idsOf(await(db_->searchChatMessages(kAnna, needle))), expected);
    }
};

void TestStoreSearchIndex::storeCorpus()
{
    ChatMessage forwarded = received(chat("forward"), "f", "", 9);
    forwarded.forwardBody = QStringLiteral("Пересланное СООБЩЕНИЕ");
    ChatMessage note = received(chat("note"), "n", "", 16);
    note.forwardBody = QStringLiteral("Ticket stub");
    ChatMessage picture = received(chat("picture"), "p", "", 10);
    picture.attachment.url = QStringLiteral("https://files.example/Holiday.JPG");
    await(db_->upsertArchiveBatch({
        {received(chat("latin"), "l", "Meeting at the Library tomorrow", 1), 0},
        {received(chat("cyrillic"), "c", "Привет, как ДЕЛА?", 2), 0},
        {received(chat("yo"), "yo", "Ёлка в парке", 3), 0},
        {received(chat("ye"), "ye", "Елка у дома", 4), 0},
        {received(chat("ukrainian"), "u", "ЇЖАК і ґанок, Європа", 5), 0},
        {received(chat("emoji"), "e", "ok 👍🏽 done 🎉🎉🎉", 6), 0},
        {received(chat("edited"), "ed", "old draft words", 7), 0},
        {received(chat("retracted"), "r", "secret plan", 8), 0},
        {forwarded, 0},
        {picture, 0},
        {received(chat("quote"), "q", "say \"hi\" now", 11), 0},
        {received(chat("greek"), "g", "ΟΔΟΣ", 12), 0},
        {received(chat("kelvin"), "k", "5 \u212A", 13), 0},
        {received(chat("deleted"), "d", "Library card", 14), 0},
        {note, 0},
        {received(chat("ticket"), "t", "My TICKET", 17), 0},
    }));
    ChatMessage edited = *await(db_->getByLocalIdInChat(chat("edited"), "ed"));
    edited.body = QStringLiteral("final wording here");
    edited.isEdited = true;
    await(db_->upsertMessage(edited));
    ChatMessage retracted = *await(db_->getByLocalIdInChat(chat("retracted"), "r"));
    retracted.isRetracted = true;
    await(db_->upsertMessage(retracted));
    await(db_->deleteChat(chat("deleted")));
    // Another connection (another process, an older version) stores a row: only the store's own
    // connections can fold it, so it waits, noted, for the next write.
    reopenWith("INSERT INTO ChatMessage (chatJid, localId, fromJid, toJid, body, timestamp) VALUES "
               "('elsewhere@x.org', 'w', 'elsewhere@x.org', 'me@home.example', 'Written ELSEWHERE', 15)");
}

void TestStoreSearchIndex::indexFindsWhatTheScanFinds_data()
{
    QTest::addColumn<QString>("needle");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("Latin, other case") << "LIBRARY tom" << QStringList{chat("latin")};
    QTest::newRow("Cyrillic, other case") << "как дела" << QStringList{chat("cyrillic")};
    QTest::newRow("ё is not е") << "ёлк" << QStringList{chat("yo")};
    QTest::newRow("е is not ё") << "ЕЛКА" << QStringList{chat("ye")};
    QTest::newRow("Ukrainian ї, і, ґ") << "їжак І ҐАН" << QStringList{chat("ukrainian")};
    QTest::newRow("Ukrainian є") << "європа" << QStringList{chat("ukrainian")};
    QTest::newRow("emoji with a modifier") << "👍🏽 DONE" << QStringList{chat("emoji")};
    QTest::newRow("three emoji") << "🎉🎉🎉" << QStringList{chat("emoji")};
    QTest::newRow("one emoji, too short for the index") << "🎉" << QStringList{chat("emoji")};
    QTest::newRow("two letters, too short for the index") << "OK" << QStringList{chat("emoji")};
    QTest::newRow("the edited text") << "wording" << QStringList{chat("edited")};
    QTest::newRow("the text before the edit") << "draft" << QStringList{};
    QTest::newRow("a retracted message") << "secret" << QStringList{};
    QTest::newRow("a deleted chat") << "card" << QStringList{};
    QTest::newRow("a forwarded text") << "сообщение" << QStringList{chat("forward")};
    QTest::newRow("an attachment address") << "holiday.jpg" << QStringList{chat("picture")};
    QTest::newRow("quotes in the needle") << "\"hi\" n" << QStringList{chat("quote")};
    QTest::newRow("a lone quote") << "\"" << QStringList{chat("quote")};
    QTest::newRow("Greek final sigma") << "οδος" << QStringList{chat("greek")};
    QTest::newRow("Kelvin sign") << "5 k" << QStringList{chat("kelvin")};
    QTest::newRow("written by another connection") << "elsewhere" << QStringList{"elsewhere@x.org"};
    QTest::newRow("found in several chats") << "ING" << QStringList{chat("latin"), chat("edited")};
    QTest::newRow("nothing") << "no such text" << QStringList{};
    QTest::newRow("chats of body hits before those of forwarded texts")
        << "ticket" << QStringList{chat("ticket"), chat("note")};
    QTest::newRow("a needle spread over four trigrams") << "ing at the lib" << QStringList{chat("latin")};
    QTest::newRow("the trigrams in another order") << "library the at" << QStringList{};
}

void TestStoreSearchIndex::indexFindsWhatTheScanFinds()
{
    QFETCH(QString, needle);
    QFETCH(QStringList, expected);
    storeCorpus();
    checkSearch(needle, expected);

    // Once messages rest, the store folds what is left, also the row the other connection left.
    await(db_->upsertMessage(received(kAnna, "a", "after", 16)));
    QVERIFY(scalar(dbPath(), "SELECT COUNT(*) FROM ChatMessageTextStale") > 0);
    checkSearch(needle, expected);
    clock_.advance(ChatDatabase::kTextFoldQuiet);
    QTRY_COMPARE(db_->activeWriteTxns(), 0);
    QCOMPARE(scalar(dbPath(), "SELECT COUNT(*) FROM ChatMessageTextStale"), 0);
    checkSearch(needle, expected);

    // A store of the version before, its index merging as SQLite does by default, keeps what its
    // index holds and merges less often from now on.
    reopenWith("DELETE FROM ChatMessageText_config WHERE k = 'automerge'; PRAGMA user_version = 5;");
    QCOMPARE(scalar(dbPath(), "SELECT v FROM ChatMessageText_config WHERE k = 'automerge'"), 8);
    QCOMPARE(scalar(dbPath(), "PRAGMA user_version"), kCurrentVersion);
    checkSearch(needle, expected);

    // Opened by this version, a store from before the index gets it for all its rows.
    reopenWith(kBackToPreviousSchema);
    QCOMPARE(scalar(dbPath(), "PRAGMA user_version"), kCurrentVersion);
    checkSearch(needle, expected);

    // A store whose index kept positions gets the leaner index, built from every row.
    reopenWith(kBackToPositionalIndex);
    QCOMPARE(scalar(dbPath(), "PRAGMA user_version"), kCurrentVersion);
    QCOMPARE(scalar(dbPath(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'ChatMessageText' "
                              "AND sql LIKE '%detail = none%'"),
             1);
    QCOMPARE(scalar(dbPath(), "SELECT v FROM ChatMessageText_config WHERE k = 'automerge'"), 8);
    checkSearch(needle, expected);

    // An index folded with other Unicode tables is folded again, whatever it held.
    reopenWith("UPDATE ChatMessageTextFolding SET unicodeVersion = -1; DELETE FROM ChatMessageText;");
    checkSearch(needle, expected);
}

// One chat's history as the in-chat search sees it: texts, forwarded texts, a retracted row,
// rows of the same time, and a word another chat holds.
void TestStoreSearchIndex::storeChat()
{
    ChatMessage forwarded = received(kAnna, "fwd", "see below", 30);
    forwarded.forwardBody = QStringLiteral("The Meeting moved to Friday");
    ChatMessage both = received(kAnna, "both", "meeting at noon", 40);
    both.forwardBody = QStringLiteral("meeting notes");
    ChatMessage gone = received(kAnna, "gone", "secret meeting", 45);
    gone.isRetracted = true;
    // Two of the same time, the forwarded one arriving last: the chat shows it below the other,
    // so the search, newest first, lists it first.
    ChatMessage sameTimeForward = received(kAnna, "same2", "", 70);
    sameTimeForward.forwardBody = QStringLiteral("holiday photos");
    await(db_->upsertArchiveBatch({
        {received(kAnna, "a", "Meeting today?", 10), 0},
        {received(kAnna, "b", "ВСТРЕЧА завтра в 10:00", 20), 0},
        {forwarded, 0},
        {both, 0},
        {gone, 0},
        {received(kAnna, "pct", "100% sure_about it", 50), 0},
        {received(kAnna, "punct", "Well... at 5, ok? (maybe)", 55), 0},
        {received(kAnna, "uk", "Їжак і ґанок", 60), 0},
        {received(kAnna, "quote", "say \"hi\" now", 65), 0},
        {received(kAnna, "same1", "Holiday plans", 70), 0},
        {sameTimeForward, 0},
        {received(kBob, "other", "meeting elsewhere", 80), 0},
    }));
}

void TestStoreSearchIndex::inChatSearchFinds_data()
{
    QTest::addColumn<QString>("needle");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("a word, other case, blanks trimmed") << "  MEETING " << QStringList{"both", "fwd", "a"};
    QTest::newRow("the beginning of a word") << "meet" << QStringList{"both", "fwd", "a"};
    QTest::newRow("inside a word") << "eetin" << QStringList{"both", "fwd", "a"};
    QTest::newRow("across words") << "ting at no" << QStringList{"both"};
    QTest::newRow("only in a forwarded text") << "friday" << QStringList{"fwd"};
    QTest::newRow("Cyrillic, other case") << "встреча" << QStringList{"b"};
    QTest::newRow("Cyrillic, the beginning of a word") << "ВСТР" << QStringList{"b"};
    QTest::newRow("Ukrainian letters, other case") << "ЇЖАК І ҐАН" << QStringList{"uk"};
    QTest::newRow("digits and a colon") << "10:00" << QStringList{"b"};
    QTest::newRow("punctuation in the needle") << "at 5, ok? (" << QStringList{"punct"};
    QTest::newRow("dots") << "well..." << QStringList{"punct"};
    QTest::newRow("SQL wildcards are plain text") << "0% sure_" << QStringList{"pct"};
    QTest::newRow("a lone percent sign") << "%" << QStringList{"pct"};
    QTest::newRow("an underscore matches only itself") << "_x" << QStringList{};
    QTest::newRow("quotes in the needle") << "\"hi\" n" << QStringList{"quote"};
    QTest::newRow("two letters, too short for the index") << "ok" << QStringList{"punct"};
    QTest::newRow("one letter") << "ї" << QStringList{"uk"};
    QTest::newRow("a retracted message") << "secret" << QStringList{};
    QTest::newRow("another chat's message") << "elsewhere" << QStringList{};
    QTest::newRow("rows of the same time in the chat's order") << "holiday" << QStringList{"same2", "same1"};
    QTest::newRow("the trigrams in another order") << "noon at meeting" << QStringList{};
    QTest::newRow("nothing") << "no such text" << QStringList{};
    QTest::newRow("blanks only") << "   " << QStringList{};
}

void TestStoreSearchIndex::inChatSearchFinds()
{
    QFETCH(QString, needle);
    QFETCH(QStringList, expected);
    storeChat();
    checkChatSearch(needle, expected);
    // Once the texts are folded into the index, the same.
    clock_.advance(ChatDatabase::kTextFoldQuiet);
    QTRY_COMPARE(db_->activeWriteTxns(), 0);
    QCOMPARE(scalar(dbPath(), "SELECT COUNT(*) FROM ChatMessageTextStale"), 0);
    checkChatSearch(needle, expected);
}

void TestStoreSearchIndex::failedIndexBuildKeepsTheOlderStore()
{
    await(db_->upsertArchiveBatch(
        {{received(kAnna, "a", "Привет из прошлого", 1), 0}, {received(kBob, "b", "hello from the past", 2), 0}}));
    await(db_->close());
    db_.reset();
    // A table in the index's place makes filling the index fail half way.
    RawDb(dbPath()).exec((std::string(kBackToPreviousSchema) + "CREATE TABLE ChatMessageText (x);").c_str());
    bool failed = false;
    try {
        db_ = openStore();
    } catch (const StoreException &) {
        failed = true;
    }
    QVERIFY(failed);
    QCOMPARE(scalar(dbPath(), "PRAGMA user_version"), 2);
    QCOMPARE(scalar(dbPath(), "SELECT COUNT(*) FROM ChatMessage"), 2);
    QCOMPARE(scalar(dbPath(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'ChatMessageTextStale'"), 0);

    RawDb(dbPath()).exec("DROP TABLE ChatMessageText;");
    db_ = openStore();
    QCOMPARE(await(db_->chatJidsMatchingQuery("ПРОШЛ")), QStringList{kAnna});
    QCOMPARE(await(db_->chatJidsMatchingQuery("the past")), QStringList{kBob});
}

QTEST_GUILESS_MAIN(TestStoreSearchIndex)
#include "test_store_search_index.moc"
