#include "varnel/store/store_schema.h"

#include "varnel/store/message_writes.h"
#include "varnel/store/sqlite_db.h"

#include <QChar>
#include <cstring>
#include <string>

namespace varnel {

namespace {

// Bumped when a later version adds to the schema; creation is idempotent up to this version, and
// each older version is brought up by its migration below.
constexpr int kSchemaVersion = 8;

// Booleans are 0/1 integers, times are ms since the epoch, lists of texts are JSON arrays.
// Unique indexes replace on conflict because every writer stores with INSERT OR REPLACE.
constexpr const char *kSchema = R"sql(
CREATE TABLE IF NOT EXISTS ChatSession (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  remoteJid TEXT NOT NULL,
  displayName TEXT,
  groupSubject TEXT,
  avatarUrl TEXT,
  lastActivityAt INTEGER NOT NULL,
  isOnline INTEGER NOT NULL DEFAULT 0,
  chatState TEXT,
  mood TEXT,
  moodText TEXT,
  standardId TEXT,
  show TEXT,
  statusText TEXT,
  xstatusId TEXT,
  xstatusBirthday INTEGER NOT NULL DEFAULT 0,
  xstatusDesc TEXT,
  unreadCount INTEGER NOT NULL DEFAULT 0,
  isMuted INTEGER NOT NULL DEFAULT 0,
  isPinned INTEGER NOT NULL DEFAULT 0,
  lastMessage TEXT,
  lastMessageFromMe INTEGER NOT NULL DEFAULT 0,
  lastMessageForwarded INTEGER NOT NULL DEFAULT 0,
  lastMessageReactions TEXT NOT NULL DEFAULT '[]'
);
CREATE UNIQUE INDEX IF NOT EXISTS ChatSession_remoteJid ON ChatSession(remoteJid);
CREATE INDEX IF NOT EXISTS ChatSession_lastActivityAt ON ChatSession(lastActivityAt);

CREATE TABLE IF NOT EXISTS ChatMessage (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  chatJid TEXT NOT NULL,
  localId TEXT NOT NULL,
  stanzaId TEXT,
  fromJid TEXT NOT NULL,
  toJid TEXT NOT NULL,
  body TEXT NOT NULL,
  timestamp INTEGER NOT NULL,
  serverTimestamp INTEGER,
  isRead INTEGER NOT NULL DEFAULT 0,
  isOutgoing INTEGER NOT NULL DEFAULT 0,
  pushPreview INTEGER NOT NULL DEFAULT 0,
  deliveryStatus INTEGER NOT NULL DEFAULT 0,
  attachmentUrl TEXT,
  attachmentMime TEXT,
  attachmentWidth INTEGER,
  attachmentHeight INTEGER,
  attachmentKey TEXT,
  attachmentNonce TEXT,
  attachmentSha256 TEXT,
  attachmentName TEXT,
  attachmentSize INTEGER,
  wireFormat TEXT NOT NULL DEFAULT 'e2e',
  senderDeviceId INTEGER,
  decryptState TEXT NOT NULL DEFAULT 'ok',
  mamId TEXT,
  replyToLocalId TEXT,
  replyToStanzaId TEXT,
  isEdited INTEGER NOT NULL DEFAULT 0,
  isRetracted INTEGER NOT NULL DEFAULT 0,
  editedAt INTEGER,
  forwardFromName TEXT,
  forwardFromChat TEXT,
  forwardBody TEXT,
  forwardPayloadXml TEXT,
  callOutcome TEXT,
  callDirection TEXT,
  callDurationSeconds INTEGER,
  reactionsRaw TEXT NOT NULL DEFAULT '[]',
  reactionStamps TEXT NOT NULL DEFAULT '[]',
  arrivalSeq INTEGER NOT NULL DEFAULT 0,
  placeSettled INTEGER NOT NULL DEFAULT 0
);
-- Pages, live views and the newest visible message of a chat, in canonical order.
CREATE INDEX IF NOT EXISTS ChatMessage_chatOrder ON ChatMessage(chatJid, isRetracted, timestamp, arrivalSeq);
-- The ends of the arrival sequence, read once when the store opens.
CREATE INDEX IF NOT EXISTS ChatMessage_arrivalSeq ON ChatMessage(arrivalSeq);
CREATE INDEX IF NOT EXISTS ChatMessage_localId ON ChatMessage(localId);
CREATE INDEX IF NOT EXISTS ChatMessage_stanzaId ON ChatMessage(stanzaId);
-- The unread recount of a chat reads only this small index.
CREATE INDEX IF NOT EXISTS ChatMessage_unread ON ChatMessage(chatJid) WHERE isOutgoing = 0 AND isRead = 0;
-- Opening a chat asks whether its outbox holds anything: only sending and failed rows are here.
CREATE INDEX IF NOT EXISTS ChatMessage_outboxPending ON ChatMessage(chatJid) WHERE isOutgoing = 1 AND deliveryStatus IN (0, 3);

CREATE TABLE IF NOT EXISTS LinkPreviewCache (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  url TEXT NOT NULL,
  site TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  imageUrl TEXT,
  fetchedAt INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS LinkPreviewCache_url ON LinkPreviewCache(url);
CREATE INDEX IF NOT EXISTS LinkPreviewCache_fetchedAt ON LinkPreviewCache(fetchedAt);

CREATE TABLE IF NOT EXISTS DeviceIdentity (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  jid TEXT NOT NULL,
  deviceId INTEGER NOT NULL,
  accountPickleEnc TEXT NOT NULL,
  pickleVersion TEXT NOT NULL,
  signedByMsk INTEGER NOT NULL DEFAULT 0,
  fallbackKeyRotatedAt INTEGER
);
CREATE UNIQUE INDEX IF NOT EXISTS DeviceIdentity_jid ON DeviceIdentity(jid);

CREATE TABLE IF NOT EXISTS AccountIdentity (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  bareJid TEXT NOT NULL,
  mskPublic TEXT NOT NULL DEFAULT '',
  verified INTEGER NOT NULL DEFAULT 0,
  firstSeen INTEGER,
  changedAt INTEGER,
  deviceListVersion INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS AccountIdentity_bareJid ON AccountIdentity(bareJid);

CREATE TABLE IF NOT EXISTS PeerDevice (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  bareJid TEXT NOT NULL,
  deviceId INTEGER NOT NULL,
  curve25519 TEXT NOT NULL,
  ed25519 TEXT NOT NULL,
  mskSignature TEXT NOT NULL DEFAULT '',
  active INTEGER NOT NULL DEFAULT 1,
  lastSeen INTEGER
);
CREATE INDEX IF NOT EXISTS PeerDevice_bareJid ON PeerDevice(bareJid);

CREATE TABLE IF NOT EXISTS OlmSession (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  bareJid TEXT NOT NULL,
  deviceId INTEGER NOT NULL,
  sessionId TEXT NOT NULL,
  sessionPickleEnc TEXT NOT NULL,
  lastUsed INTEGER,
  lastDecryptedAt INTEGER,
  version INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS OlmSession_bareJid ON OlmSession(bareJid);
CREATE UNIQUE INDEX IF NOT EXISTS OlmSession_sessionId ON OlmSession(sessionId);

-- processed stays nullable: a row without a stored value matches neither processed = 0 nor
-- processed = 1 until the repair pass writes one.
CREATE TABLE IF NOT EXISTS InboundCiphertext (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  dedupeKey TEXT NOT NULL,
  fromJid TEXT NOT NULL,
  senderDeviceId INTEGER NOT NULL DEFAULT 0,
  toJid TEXT NOT NULL DEFAULT '',
  encryptedXml TEXT NOT NULL,
  mamId TEXT,
  serverOrder INTEGER NOT NULL DEFAULT 0,
  failedReason TEXT,
  attempts INTEGER NOT NULL DEFAULT 0,
  isControl INTEGER NOT NULL DEFAULT 0,
  processed INTEGER,
  arrivalSeq INTEGER NOT NULL DEFAULT 0,
  placeSettled INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS InboundCiphertext_dedupeKey ON InboundCiphertext(dedupeKey);
-- The drain's page in its own order, so that a page reads its 40 rows instead of sorting every
-- pending row (thousands after a long absence) for each page.
DROP INDEX IF EXISTS InboundCiphertext_pending;
CREATE INDEX IF NOT EXISTS InboundCiphertext_drainOrder
  ON InboundCiphertext(attempts, serverOrder, arrivalSeq, id) WHERE processed = 0;

-- The searchable texts of every message, folded as icontains compares them, under a trigram
-- index: a search asks it for the few rows worth checking instead of reading every message.
-- It only narrows: icontains still decides. The folding is Qt's, which SQL alone cannot do, so
-- the triggers (which any connection runs) only note which rows changed, and the store folds
-- those many at a time (foldStaleMessageTextsWhenMany) and once writes pause; a search also
-- checks every row still noted. The folding follows
-- Qt's Unicode tables: the version they were folded with is kept, and another refolds all.
-- The index keeps only which rows hold a trigram (no positions, columns or lengths): a search
-- asks for rows holding all of the needle's trigrams, and icontains checks order and field.
-- That is a fraction of the bytes to write and merge, and its lists read faster too.
CREATE VIRTUAL TABLE IF NOT EXISTS ChatMessageText USING fts5(body, forwardBody, attachmentUrl,
  tokenize = 'trigram case_sensitive 1', detail = none, columnsize = 0);
CREATE TABLE IF NOT EXISTS ChatMessageTextStale (id INTEGER PRIMARY KEY);
CREATE TABLE IF NOT EXISTS ChatMessageTextFolding (unicodeVersion INTEGER NOT NULL);
CREATE TRIGGER IF NOT EXISTS ChatMessageText_insert AFTER INSERT ON ChatMessage BEGIN
  INSERT OR IGNORE INTO ChatMessageTextStale (id) VALUES (new.id);
END;
-- Most updates (delivery, reactions, read marks) leave the texts alone and skip this.
CREATE TRIGGER IF NOT EXISTS ChatMessageText_update AFTER UPDATE OF id, body, forwardBody, attachmentUrl ON ChatMessage
  WHEN old.id IS NOT new.id OR old.body IS NOT new.body OR old.forwardBody IS NOT new.forwardBody
    OR old.attachmentUrl IS NOT new.attachmentUrl BEGIN
  DELETE FROM ChatMessageText WHERE rowid = old.id AND old.id IS NOT new.id;
  DELETE FROM ChatMessageTextStale WHERE id = old.id AND old.id IS NOT new.id;
  INSERT OR IGNORE INTO ChatMessageTextStale (id) VALUES (new.id);
END;
CREATE TRIGGER IF NOT EXISTS ChatMessageText_delete AFTER DELETE ON ChatMessage BEGIN
  DELETE FROM ChatMessageText WHERE rowid = old.id;
  DELETE FROM ChatMessageTextStale WHERE id = old.id;
END;
)sql";

// FTS5 merges its segments once 4 of a level exist; at 8 a store that takes pages of archived
// messages rewrites its index about half as often, and a search still reads few segments. The
// setting is kept in the index itself.
constexpr const char *kTextIndexMerging = "INSERT INTO ChatMessageText (ChatMessageText, rank) VALUES ('automerge', 8)";

// Notes every stored message for folding, for a store that had no text index yet or one folded
// with other Unicode tables.
constexpr const char *kRefoldAll = R"sql(
DELETE FROM ChatMessageText;
INSERT OR IGNORE INTO ChatMessageTextStale (id) SELECT id FROM ChatMessage;
DELETE FROM ChatMessageTextFolding;
)sql";

// Version 1 to 2: messages of the same time are ordered by the arrival sequence instead of their
// random local ids. Stored rows get a sequence in their old order (time, then local id), so
// nothing moves; queued ciphertexts keep 0 and are placed when they are stored.
constexpr const char *kMigrationTo2 = R"sql(
ALTER TABLE ChatMessage ADD COLUMN arrivalSeq INTEGER NOT NULL DEFAULT 0;
UPDATE ChatMessage SET arrivalSeq = ranked.n
  FROM (SELECT id, row_number() OVER (ORDER BY chatJid, timestamp, localId, id) AS n FROM ChatMessage) AS ranked
  WHERE ChatMessage.id = ranked.id;
DROP INDEX IF EXISTS ChatMessage_chatOrder;
CREATE INDEX ChatMessage_chatOrder ON ChatMessage(chatJid, isRetracted, timestamp, arrivalSeq);
CREATE INDEX ChatMessage_arrivalSeq ON ChatMessage(arrivalSeq);
ALTER TABLE InboundCiphertext ADD COLUMN arrivalSeq INTEGER NOT NULL DEFAULT 0;
)sql";

struct TableName {
    const char *name;
    Collection collection;
};

constexpr TableName kTables[] = {
    {"ChatSession", Collection::ChatSession},
    {"ChatMessage", Collection::ChatMessage},
    {"LinkPreviewCache", Collection::LinkPreviewCache},
    {"DeviceIdentity", Collection::DeviceIdentity},
    {"AccountIdentity", Collection::AccountIdentity},
    {"PeerDevice", Collection::PeerDevice},
    {"OlmSession", Collection::OlmSession},
    {"InboundCiphertext", Collection::InboundCiphertext},
};

} // namespace

Collections collectionOfTable(const char *table)
{
    for (const TableName &t : kTables) {
        if (std::strcmp(t.name, table) == 0)
            return t.collection;
    }
    return {};
}

void foldStaleMessageTexts(SqliteDb &db)
{
    db.query("INSERT OR REPLACE INTO ChatMessageText (rowid, body, forwardBody, attachmentUrl) "
             "SELECT m.id, searchfold(m.body), searchfold(m.forwardBody), searchfold(m.attachmentUrl) "
             "FROM ChatMessageTextStale AS s JOIN ChatMessage AS m ON m.id = s.id")
        .exec();
    db.query("DELETE FROM ChatMessageTextStale").exec();
}

void foldStaleMessageTextsWhenMany(SqliteDb &db)
{
    auto q = db.query("SELECT COUNT(*) FROM ChatMessageTextStale");
    const qint64 waiting = q.next() ? q.int64(0) : 0;
    if (waiting >= kTextFoldBatch)
        foldStaleMessageTexts(db);
}

bool hasColumn(SqliteDb &db, const char *table, const QString &column)
{
    auto q = db.query(("PRAGMA table_info(" + std::string(table) + ")").c_str());
    while (q.next()) {
        if (q.text(1) == column)
            return true;
    }
    return false;
}

void createStoreSchema(SqliteDb &db)
{
    int version = 0;
    {
        auto q = db.query("PRAGMA user_version");
        if (q.next())
            version = int(q.int64(0));
    }
    if (version > kSchemaVersion)
        return; // written by a newer version, which knows its own schema
    const int unicodeVersion = int(QChar::currentUnicodeVersion());
    bool foldedAsNow = false;
    if (version >= 3) {
        auto q = db.query("SELECT unicodeVersion FROM ChatMessageTextFolding");
        foldedAsNow = q.next() && q.int64(0) == unicodeVersion;
    }
    if (version >= kSchemaVersion && foldedAsNow)
        return;
    // One transaction: a migration that fails leaves the file as it was.
    db.exec("BEGIN IMMEDIATE");
    try {
        if (version == 1)
            db.exec(kMigrationTo2);
        // Version 6 to 7: the index of stores from 3 on kept positions; it is built anew in
        // the leaner form, from every stored row.
        if (version >= 3 && version < 7) {
            db.exec("DROP TABLE IF EXISTS ChatMessageText");
            foldedAsNow = false;
        }
        db.exec(kSchema);
        if (!foldedAsNow) {
            db.exec(kRefoldAll);
            foldStaleMessageTexts(db);
            auto q = db.query("INSERT INTO ChatMessageTextFolding (unicodeVersion) VALUES (?1)");
            q.bind(1, unicodeVersion);
            q.exec();
        }
        // Version 3 to 4: conversation previews are kept current by every message write, so
        // stores of older versions have theirs refreshed once here instead of at every open.
        if (version < 4)
            refreshAllSessionPreviews(db);
        // Version 4 to 5: sessions keep the version of their pickle.
        if (!hasColumn(db, "OlmSession", QStringLiteral("version")))
            db.exec("ALTER TABLE OlmSession ADD COLUMN version INTEGER NOT NULL DEFAULT 0");
        // The text index merges less often (kept in the index, so set again when it is new).
        if (version < 7)
            db.exec(kTextIndexMerging);
        // Also 5 to 6: a place an archive page gave is kept. Stored rows start unsettled, so
        // the next page that meets one gives it its place as before, once.
        for (const char *table : {"ChatMessage", "InboundCiphertext"}) {
            if (!hasColumn(db, table, QStringLiteral("placeSettled")))
                db.exec(("ALTER TABLE " + std::string(table) + " ADD COLUMN placeSettled INTEGER NOT NULL DEFAULT 0")
                            .c_str());
        }
        // Version 7 to 8: reactions keep when each reactor's set was made.
        if (!hasColumn(db, "ChatMessage", QStringLiteral("reactionStamps")))
            db.exec("ALTER TABLE ChatMessage ADD COLUMN reactionStamps TEXT NOT NULL DEFAULT '[]'");
        if (version < kSchemaVersion)
            db.exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
        db.exec("COMMIT");
    } catch (...) {
        db.exec("ROLLBACK");
        throw;
    }
}

} // namespace varnel
