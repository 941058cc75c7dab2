#pragma once
// The stream-management store: one SQLite database with the state of each account
// ("s_m_state_entries") and the outbound stanzas the server has not acknowledged yet
// ("unacked_stanza_entries").
//
// SQLite runs on the store's own worker thread (SqlWorker); every operation that touches the
// database is a coroutine the caller awaits, so the GUI thread never waits on the disk. The
// unacknowledged queue is mirrored in memory: pops are served from there at once and the row
// deletes follow in the background. All calls come from one thread (the client's); the
// in-memory queue is changed before an operation's first wait, so it always reflects the calls
// in the order they were made.
//
// Secrets stay off the disk: an IQ, a stanza with a "text-private" data-form field or a
// password element, or any stanza the caller marks memory-only, is queued in memory only.

#include "sorvo/async/guard.h"
#include "sorvo/database/sm_state.h"
#include "sorvo/database/sql_worker.h"

#include <QCoroTask>
#include <QFuture>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringView>

#include <chrono>
#include <memory>
#include <optional>

namespace sorvo {

enum class UnackedStorage {
    automatic,  // persisted unless the text itself must stay in memory (mustStayInMemory)
    memoryOnly, // never written to the file
};

class DatabaseController {
public:
    struct Options {
        // Opening retries after a transient failure (another process holding the file's
        // lock): attempts in all, and the first wait, doubled after each attempt.
        int maxAttempts = 5;
        std::chrono::milliseconds firstRetryDelay{100};
    };

    // An empty directory counts as none.
    explicit DatabaseController(std::optional<QString> directory = std::nullopt);
    DatabaseController(std::optional<QString> directory, Options options);
    ~DatabaseController();
    DatabaseController(const DatabaseController &) = delete;
    DatabaseController &operator=(const DatabaseController &) = delete;

    // Opens the database, at most once at a time; a call while one runs waits for it. Falls
    // back to an in-memory database when the file cannot be used. Then loads the stored
    // unacknowledged stanzas into the in-memory queue. Throws DatabaseException.
    QCoro::Task<> initialize();

    // Initialised and holding a database.
    bool isReady() const { return initialized_ && open_; }
    // Ready on the in-memory fallback (nothing survives the process).
    bool isInMemory() const { return inMemory_; }

    // The directory: the given one, else $APPDATA/sorvo, else <working directory>/sorvo.
    QString databaseDirectory() const;
    QString databaseName() const;
    QString databasePath() const;
    // "sorvo.db" without a directory, else "sorvo_" + base 36 of directoryHash + ".db".
    static QString databaseNameFor(const std::optional<QString> &directory);
    // Jenkins one-at-a-time over the UTF-16 units, cut to 30 bits; 0 becomes 1.
    static quint32 directoryHash(QStringView directory);
    static QString base36(quint32 value);

    QCoro::Task<std::optional<SMState>> readFromSMBox(QString jidKey);
    // state: the JSON form of SMState.
    QCoro::Task<> writeToSMBox(QString jidKey, QJsonObject state);
    QCoro::Task<> writeUnackedXml(quint32 sequence, QString xml, UnackedStorage storage = UnackedStorage::automatic);
    // Removes and returns the queued stanza with the smallest sequence; never waits. Nothing
    // when the store is not ready, or when the queue is absent or empty (which starts a reload
    // from the table).
    std::optional<QString> popUnacked();
    // Removes and returns the queued stanza with this sequence; never waits. Nothing when it is
    // not queued or the store is not ready.
    std::optional<QString> takeUnacked(quint32 sequence);
    // The smallest queued sequence that is not below `sequence` (no wrap), if any.
    std::optional<quint32> firstUnackedFrom(quint32 sequence) const;
    QCoro::Task<> refreshUnackedsCache();
    QCoro::Task<> clearUnackeds();

    // Entries in the in-memory queue; nothing while it has not been loaded or written.
    std::optional<qsizetype> unackedCount() const;
    // The queued entries (sequence, text), smallest sequence first, left in the queue: what a
    // resumed stream sends again. Empty while the queue has not been loaded or written.
    QList<std::pair<quint32, QString>> unackedEntries() const;

    // True for a stanza text that must not be written to disk: an IQ, one carrying a data-form
    // field of type "text-private" or a password element, or text that does not parse.
    static bool mustStayInMemory(const QString &xml);

private:
    struct State;
    using Rows = QList<std::pair<quint32, QString>>;

    void ensureInitialized() const;
    SqlPending<Rows> beginRefresh();
    static QCoro::Task<> finishRefresh(std::shared_ptr<State> state, SqlPending<Rows> rows);
    static QCoro::Task<> finishDelete(std::shared_ptr<State> state, SqlPending<int> done, quint32 sequence, QString xml,
                                      bool memoryOnly);
    static QCoro::Task<> backgroundRefresh(std::shared_ptr<State> state, SqlPending<Rows> rows);
    QString dropRow(quint32 sequence, QString xml);

    std::optional<QString> directory_;
    Options options_;
    bool initialized_ = false;
    bool initializing_ = false;
    bool open_ = false;
    bool inMemory_ = false;
    std::optional<QFuture<void>> initDone_;
    std::shared_ptr<State> state_;
    std::unique_ptr<SqlWorker> worker_;
    // Expires with the controller: a coroutine that resumes after its owner went stops there.
    LifetimeToken lifetime_;
};

} // namespace sorvo
