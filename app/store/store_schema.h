#pragma once
// The eight collections of an account's store, one SQLite table each, and their schema.

#include <QFlags>
#include <QMetaType>

namespace varnel {

class SqliteDb;

enum class Collection : unsigned {
    ChatSession = 1u << 0,
    ChatMessage = 1u << 1,
    LinkPreviewCache = 1u << 2,
    DeviceIdentity = 1u << 3,
    AccountIdentity = 1u << 4,
    PeerDevice = 1u << 5,
    OlmSession = 1u << 6,
    InboundCiphertext = 1u << 7,
};
Q_DECLARE_FLAGS(Collections, Collection)
Q_DECLARE_OPERATORS_FOR_FLAGS(Collections)

// The collection a table name belongs to (the tables carry the collection names); none for
// SQLite's own tables.
Collections collectionOfTable(const char *table);

// Creates the tables and indexes that are missing; runs in one transaction.
void createStoreSchema(SqliteDb &db);

// Brings the search index of message texts up to date with the rows written since it was last
// brought up to date. Only a connection opened by SqliteDb (which knows the folding) can run it.
void foldStaleMessageTexts(SqliteDb &db);
// The same once kTextFoldBatch rows or more wait; the writer runs it before every commit that
// changed messages. The index takes rows far cheaper many at a time than a page at a time, and a
// search reads the few waiting rows itself; the store folds what is left once writes pause.
constexpr int kTextFoldBatch = 400;
void foldStaleMessageTextsWhenMany(SqliteDb &db);

} // namespace varnel

Q_DECLARE_METATYPE(varnel::Collections)
