/*
 * Keeps stream-management state and the queue of unacknowledged stanzas in SQLite, with the queue
 * mirrored in memory. Statements run as jobs on one worker; coroutines await their outcome and
 * turn errors into DatabaseException. initialize() must come first: it opens the file, or an
 * in-memory database if the file cannot be used, and then loads the queue. Queue calls change the
 * in-memory map at once and let the table follow, so a reload running at the same time has to be
 * merged with what changed meanwhile. The map and its bookkeeping sit in a shared State that
 * background coroutines hold on to.
 */
#include "sorvo/database/database_controller.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "sorvo/xml/xml_parser.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDir>

namespace sorvo {

namespace {

const QString kNotInitialized = QStringLiteral("Database not initialized. Call initialize() first.");

// SQLite's primary result codes that mean "this file cannot be used here": the fallback to an
// in-memory database keeps the client connecting. The first group is what the "not
// writable" warning is about; the second is a file that is not (or no longer) a database,
// which is left untouched on disk.
constexpr int kSqlitePerm = 3;
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteCantOpen = 14;
constexpr int kSqliteNotADb = 26;

// Looks at the error text as well as the code, so an error that names the cause just in its
// message still leads to the in-memory fallback.
bool unopenable(const QString &error, int code)
{
    return error.contains(QLatin1String("unable to open database file")) ||
           error.contains(QLatin1String("SqliteException(14)")) || error.contains(QLatin1String("code 14")) ||
           code == kSqliteCantOpen || code == kSqliteReadOnly || code == kSqlitePerm;
}

bool unreadable(int code)
{
    return code == kSqliteNotADb || code == kSqliteCorrupt;
}

// The codes initialize() retries: another connection holds a lock that it may soon release.
bool transient(int code)
{
    return code == kSqliteBusy || code == kSqliteLocked;
}

QString joinPath(const QString &directory, const QString &name)
{
    // Avoids a leading or doubled slash: an empty directory with a.db gives a.db, and both /data
    // and /data/ give /data/a.db.
    if (directory.isEmpty())
        return name;
    if (directory.endsWith(u'/'))
        return directory + name;
    return directory + u'/' + name;
}

// Schema version 1: both tables, created when the file is new.
void prepareSchema(SqliteConnection &connection, bool file)
{
    // Set ahead of the transaction below, because SQLite cannot switch to WAL inside one. With
    // WAL, synchronous=NORMAL keeps the file consistent after a power loss, though the last
    // commits may be missing. A memory database has no log file, so it skips both.
    if (file) {
        connection.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        connection.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    // A new database reports version 0. The version is raised in the same transaction that creates
    // the tables, so an interrupted first start leaves 0 and the next open runs the step again; IF
    // NOT EXISTS lets it pass over tables already there.
    if (connection.queryInt(QStringLiteral("PRAGMA user_version")) == 0) {
        connection.transaction([&] {
            connection.exec(
                QStringLiteral("CREATE TABLE IF NOT EXISTS s_m_state_entries ("
                               "jid TEXT NOT NULL PRIMARY KEY, sm_id TEXT NOT NULL, sequence INTEGER NOT NULL, "
                               "handled INTEGER NOT NULL, last_ack INTEGER NOT NULL)"));
            connection.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS unacked_stanza_entries ("
                                           "sequence INTEGER NOT NULL PRIMARY KEY, xml TEXT NOT NULL)"));
            connection.exec(QStringLiteral("PRAGMA user_version = 1"));
        });
    }
    connection.queryInt(QStringLiteral("SELECT 1"));
}

SqliteConnection &connected(SqlWorker::Connection &connection)
{
    // The slot is empty until an open job has filled it, and again after a failed reopening. The
    // throw ends the job, and its caller sees the error in the outcome.
    if (!connection)
        throw SqliteError(21, QStringLiteral("database is closed"));
    return *connection;
}

// The jobs are built by plain functions: a lambda or other temporary inside a co_await
// expression is destroyed twice by GCC 12's coroutine lowering.
SqlPending<bool> openFile(SqlWorker &worker, const QString &directory, const QString &path)
{
    // Captured by value, because the job runs on the worker and may start after the caller's
    // strings are gone.
    return worker.run<bool>([directory, path](SqlWorker::Connection &c) {
        if (!QDir(directory).exists())
            QDir().mkpath(directory);
        // Closes what the slot held before the path is opened again. The new connection moves in
        // after its schema is ready, so a failed attempt leaves the slot empty and not half
        // prepared.
        c.reset();
        auto connection = std::make_unique<SqliteConnection>(path);
        prepareSchema(*connection, true);
        c = std::move(connection);
        return true;
    });
}

SqlPending<bool> openMemory(SqlWorker &worker)
{
    // Gets the same tables as the file, so the other jobs need not know which kind of database
    // they run on.
    return worker.run<bool>([](SqlWorker::Connection &c) {
        auto connection = std::make_unique<SqliteConnection>(SqliteConnection::memoryPath());
        prepareSchema(*connection, false);
        c = std::move(connection);
        return true;
    });
}

SqlPending<std::optional<SMState>> selectState(SqlWorker &worker, const QString &jidKey)
{
    return worker.run<std::optional<SMState>>([jidKey](SqlWorker::Connection &c) -> std::optional<SMState> {
        SqliteStatement select = connected(c).prepare(
            QStringLiteral("SELECT sm_id, sequence, handled, last_ack FROM s_m_state_entries WHERE jid = ?"));
        select.bind(1, jidKey);
        // No row for this JID is a normal result, distinct from an error.
        if (!select.step())
            return std::nullopt;
        SMState state;
        state.id = select.columnText(0);
        state.sequence = static_cast<quint32>(select.columnInt(1));
        state.handled = static_cast<quint32>(select.columnInt(2));
        state.lastAck = static_cast<quint32>(select.columnInt(3));
        return state;
    });
}

SqlPending<bool> upsertState(SqlWorker &worker, const QString &jidKey, const SMState &state)
{
    return worker.run<bool>([jidKey, state](SqlWorker::Connection &c) {
        // The JID is the primary key, so a second write for the same account replaces the four
        // values and the table keeps one row per account.
        SqliteStatement upsert = connected(c).prepare(QStringLiteral(
            "INSERT INTO s_m_state_entries (jid, sm_id, sequence, handled, last_ack) VALUES (?, ?, ?, ?, ?) "
            "ON CONFLICT(jid) DO UPDATE SET sm_id = excluded.sm_id, sequence = excluded.sequence, "
            "handled = excluded.handled, last_ack = excluded.last_ack"));
        upsert.bind(1, jidKey).bind(2, state.id.value_or(QString()));
        // Widened to 64 bits because SQLite integers are signed: 4294967295 is stored as that
        // positive number, and the cast in selectState gives the same quint32 back.
        upsert.bind(3, qint64(state.sequence)).bind(4, qint64(state.handled)).bind(5, qint64(state.lastAck));
        upsert.step();
        return true;
    });
}

SqlPending<bool> storeUnacked(SqlWorker &worker, quint32 sequence, const QString &xml, bool memoryOnly)
{
    return worker.run<bool>([sequence, xml, memoryOnly](SqlWorker::Connection &c) {
        SqliteConnection &connection = connected(c);
        if (memoryOnly) {
            // Only drops a stale row an earlier run may have left under this sequence.
            SqliteStatement remove =
                connection.prepare(QStringLiteral("DELETE FROM unacked_stanza_entries WHERE sequence = ?"));
            remove.bind(1, qint64(sequence)).step();
        } else {
            SqliteStatement upsert =
                connection.prepare(QStringLiteral("INSERT INTO unacked_stanza_entries (sequence, xml) VALUES (?, ?) "
                                                  "ON CONFLICT(sequence) DO UPDATE SET xml = excluded.xml"));
            upsert.bind(1, qint64(sequence)).bind(2, xml).step();
        }
        return true;
    });
}

SqlPending<int> deleteUnacked(SqlWorker &worker, quint32 sequence)
{
    return worker.run<int>([sequence](SqlWorker::Connection &c) {
        // Matching no row is no error, which memory-only entries depend on as they have none. The
        // 0 returned is a placeholder and not a count of deleted rows.
        SqliteStatement remove =
            connected(c).prepare(QStringLiteral("DELETE FROM unacked_stanza_entries WHERE sequence = ?"));
        remove.bind(1, qint64(sequence)).step();
        return 0;
    });
}

SqlPending<bool> deleteAllUnacked(SqlWorker &worker)
{
    return worker.run<bool>([](SqlWorker::Connection &c) {
        connected(c).exec(QStringLiteral("DELETE FROM unacked_stanza_entries"));
        return true;
    });
}

// Searches the whole tree depth first and stops at the first hit: an element called password, or a
// data-form field of type text-private. Local names are compared, so a namespace prefix makes no
// difference, and a field nested several levels down is found too.
bool hasSecret(const XmlElement &element)
{
    const QString name = element.localName();
    if (name == QLatin1String("password"))
        return true;
    if (name == QLatin1String("field") && element.attributeValue(u"type") == QLatin1String("text-private"))
        return true;
    for (const XmlElement *child : element.childElements()) {
        if (hasSecret(*child))
            return true;
    }
    return false;
}

} // namespace

// Held by shared_ptr: a background delete or reload takes its own reference and works on this
// alone, so it can finish after the controller is gone.
struct DatabaseController::State {
    // sequence -> stanza text; absent until written, cleared or loaded in this process.
    std::optional<QMap<quint32, QString>> cache;
    // Queued entries that have no row (and must never get one).
    QSet<quint32> memoryOnly;
    // What happened to the queue while a reload was on its way, so the rows it brings back
    // do not resurrect popped entries or drop newer ones.
    int refreshesRunning = 0;
    // Sequences taken from the queue while a reload runs. Filled by dropRow, read by
    // finishRefresh, and emptied when a reload starts with no other one running.
    QSet<quint32> poppedDuringRefresh;
    bool clearedDuringRefresh = false;
};

DatabaseController::DatabaseController(std::optional<QString> directory)
    : DatabaseController(std::move(directory), Options())
{
}

// Opens nothing; that is left to initialize(). An empty directory is stored as none, so the
// directory and the file name both fall back to their defaults together.
DatabaseController::DatabaseController(std::optional<QString> directory, Options options)
    : directory_(directory && !directory->isEmpty() ? std::move(directory) : std::nullopt), options_(options),
      state_(std::make_shared<State>()), worker_(std::make_unique<SqlWorker>())
{
}

// The worker finishes every queued statement before the connection closes.
DatabaseController::~DatabaseController() = default;

// Paths --------------------------------------------------------------------------------------------

QString DatabaseController::databaseDirectory() const
{
    if (directory_)
        return *directory_;
    // APPDATA is normally set on Windows; elsewhere the folder lies below the current directory,
    // so the default path then depends on where the process was started.
    if (qEnvironmentVariableIsSet("APPDATA"))
        return joinPath(qEnvironmentVariable("APPDATA"), QStringLiteral("sorvo"));
    return joinPath(QDir::currentPath(), QStringLiteral("sorvo"));
}

QString DatabaseController::databaseName() const
{
    return databaseNameFor(directory_);
}

QString DatabaseController::databasePath() const
{
    return joinPath(databaseDirectory(), databaseName());
}

QString DatabaseController::databaseNameFor(const std::optional<QString> &directory)
{
    if (!directory || directory->isEmpty())
        return QStringLiteral("sorvo.db");
    // The name is derived from the directory text alone, so the same text leads to the same file
    // on each run. Changing the hash or the base would leave existing files behind under their old
    // names.
    return QStringLiteral("sorvo_") + base36(directoryHash(*directory)) + QStringLiteral(".db");
}

// Mixes in one UTF-16 unit at a time; quint32 arithmetic wraps, which the mixing relies on. For
// "a" (97) the loop yields 98928 and the final steps, cut to 30 bits, yield 170824770, which
// base36 writes as 2tpd8i, so the file is sorvo_2tpd8i.db. The text is hashed as given: a trailing
// slash gives another value.
quint32 DatabaseController::directoryHash(QStringView directory)
{
    quint32 h = 0;
    for (const QChar unit : directory) {
        h += unit.unicode();
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    // Keeps 30 bits, at most six digits in base 36. Zero is replaced by 1, which is also the
    // result for empty text.
    h &= (1u << 30) - 1;
    return h == 0 ? 1 : h;
}

QString DatabaseController::base36(quint32 value)
{
    return QString::number(value, 36);
}

// Opening ------------------------------------------------------------------------------------------

void DatabaseController::ensureInitialized() const
{
    // Used by the calls that return a task. popUnacked and takeUnacked report nothing instead of
    // throwing.
    if (!isReady())
        throw DatabaseException(kNotInitialized);
}

QCoro::Task<> DatabaseController::initialize()
{
    if (isReady())
        co_return;
    if (initializing_) {
        // Single flight: wait for the running attempt; after a failed one, return at once.
        if (initDone_)
            co_await *initDone_;
        co_return;
    }
    initializing_ = true;
    const OwnerGuard guard(lifetime_);
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    initDone_ = done->future();
    // Finishes the promise on each way out, including an exception and a vanished controller, so
    // callers waiting on initDone_ are not left suspended.
    struct FinishOnExit {
        std::shared_ptr<QPromise<void>> promise;
        ~FinishOnExit() { promise->finish(); }
    } finishOnExit{done};

    const QString directory = databaseDirectory();
    const QString path = databasePath();
    std::chrono::milliseconds delay = options_.firstRetryDelay;
    for (int attempt = 1;; ++attempt) {
        SqlPending<bool> opening = openFile(*worker_, directory, path);
        const SqlOutcome<bool> opened = co_await *opening;
        if (!guard)
            co_return;
        if (opened.error.isEmpty())
            break;

        const bool cannotWrite = unopenable(opened.error, opened.code);
        if (cannotWrite || unreadable(opened.code)) {
            if (cannotWrite)
                Log::warning(QStringLiteral("Database file not writable at ") + path +
                             QStringLiteral(", using in-memory DB (SM state will not persist)."));
            else
                Log::warning(QStringLiteral("Database file unreadable at ") + path + QStringLiteral(" (") +
                             opened.error + QStringLiteral("), using in-memory DB (SM state will not persist)."));
            SqlPending<bool> openingMemory = openMemory(*worker_);
            const SqlOutcome<bool> memory = co_await *openingMemory;
            if (!guard)
                co_return;
            // If memory fails as well, control drops to the error below, which reports why the
            // file could not be opened and not why memory failed.
            if (memory.error.isEmpty()) {
                inMemory_ = true;
                break;
            }
        } else if (transient(opened.code) && attempt < options_.maxAttempts) {
            // The wait doubles each time. With a first delay of 50 ms and four attempts the pauses
            // are 50, 100 and 200 ms; a fourth busy result is then reported as an error.
            QCoro::Task<> pause = QCoro::sleepFor(delay);
            co_await pause;
            if (!guard)
                co_return;
            delay *= 2;
            continue;
        }
        Log::error(QStringLiteral("Unexpected error during database initialization: ") + opened.error);
        throw DatabaseException(QStringLiteral("Unexpected database error: ") + opened.error, opened.error);
    }
    // Set before the queue is loaded, so a failed load costs a warning and not the use of the
    // database.
    open_ = true;
    initialized_ = true;

    // Stanzas an earlier run left unacknowledged are queued again, so the server's next ack
    // (or a resumed stream's h) releases them instead of leaving them in the file for ever.
    try {
        QCoro::Task<> load = finishRefresh(state_, beginRefresh());
        co_await load;
    } catch (const DatabaseException &e) {
        Log::warning(QStringLiteral("Failed to refresh unackeds cache: ") + e.toString());
    }
}

// Stream-management state ----------------------------------------------------------------------

QCoro::Task<std::optional<SMState>> DatabaseController::readFromSMBox(QString jidKey)
{
    ensureInitialized();
    SqlPending<std::optional<SMState>> selecting = selectState(*worker_, jidKey);
    const SqlOutcome<std::optional<SMState>> outcome = co_await *selecting;
    if (!outcome.error.isEmpty()) {
        Log::error(QStringLiteral("Failed to read SM state for JID ") + jidKey + QStringLiteral(": ") + outcome.error);
        throw DatabaseException(QStringLiteral("Failed to read SM state: ") + outcome.error, outcome.error);
    }
    // The inner optional is passed on: empty means that no state is stored for this JID.
    co_return *outcome.value;
}

QCoro::Task<> DatabaseController::writeToSMBox(QString jidKey, QJsonObject json)
{
    ensureInitialized();
    QString error;
    try {
        // JSON that does not describe a state throws here; the message joins the path of the SQL
        // errors, so callers deal with one exception type.
        const SMState state = SMState::fromJson(json);
        SqlPending<bool> writing = upsertState(*worker_, jidKey, state);
        const SqlOutcome<bool> outcome = co_await *writing;
        error = outcome.error;
    } catch (const std::invalid_argument &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!error.isEmpty()) {
        Log::error(QStringLiteral("Failed to write SM state for JID ") + jidKey + QStringLiteral(": ") + error);
        throw DatabaseException(QStringLiteral("Failed to write SM state: ") + error, error);
    }
}

// Unacknowledged stanzas -----------------------------------------------------------------------

bool DatabaseController::mustStayInMemory(const QString &xml)
{
    // Parses the stanza to decide whether its text may reach the file. Each iq stays out whatever
    // it contains; a message or presence stays out if hasSecret finds something in it.
    try {
        const XmlElement root = parseXmlDocument(xml);
        return root.localName() == QLatin1String("iq") || hasSecret(root);
    } catch (const XmlParseError &) {
        return true; // what cannot be read cannot be vouched for
    }
}

std::optional<qsizetype> DatabaseController::unackedCount() const
{
    // No value means the queue has not been loaded or written yet, which differs from a count of
    // 0.
    if (!state_->cache)
        return std::nullopt;
    return state_->cache->size();
}

QList<std::pair<quint32, QString>> DatabaseController::unackedEntries() const
{
    QList<std::pair<quint32, QString>> entries;
    if (!state_->cache)
        return entries;
    entries.reserve(state_->cache->size());
    // QMap iterates by key, so the list comes out in ascending sequence.
    for (auto it = state_->cache->cbegin(); it != state_->cache->cend(); ++it)
        entries.append({it.key(), it.value()});
    return entries;
}

QCoro::Task<> DatabaseController::writeUnackedXml(quint32 sequence, QString xml, UnackedStorage storage)
{
    ensureInitialized();
    // The content can override the caller: asking for ordinary storage does not put a sensitive
    // stanza into the file.
    const bool memoryOnly = storage == UnackedStorage::memoryOnly || mustStayInMemory(xml);
    State &state = *state_;
    if (!state.cache)
        state.cache.emplace();
    // The map changes and the job is queued before the first suspension, so a pop right after this
    // call finds the stanza, and its delete lines up behind this write.
    state.cache->insert(sequence, xml);
    if (memoryOnly)
        state.memoryOnly.insert(sequence);
    else
        state.memoryOnly.remove(sequence);

    SqlPending<bool> writing = storeUnacked(*worker_, sequence, xml, memoryOnly);
    // A reference of its own, because after the await the controller may no longer exist.
    const std::shared_ptr<State> keep = state_;
    const SqlOutcome<bool> outcome = co_await *writing;
    if (!outcome.error.isEmpty()) {
        // Undoes the insertion, so a stanza reported as not written does not remain queued.
        if (keep->cache)
            keep->cache->remove(sequence);
        keep->memoryOnly.remove(sequence);
        Log::error(QStringLiteral("Failed to write unacked stanza for sequence ") + QString::number(sequence) +
                   QStringLiteral(": ") + outcome.error);
        throw DatabaseException(QStringLiteral("Failed to write unacked stanza: ") + outcome.error, outcome.error);
    }
}

std::optional<QString> DatabaseController::popUnacked()
{
    if (!isReady())
        return std::nullopt;
    State &state = *state_;
    // An empty queue in memory does not prove an empty table, so a reload starts in the
    // background. This call still returns nothing; a later one may find what the reload brings.
    if (!state.cache || state.cache->isEmpty()) {
        backgroundRefresh(state_, beginRefresh());
        return std::nullopt;
    }
    // The smallest key is the first entry: with 4 and 7 queued, 4 is taken.
    const auto first = state.cache->begin();
    const quint32 sequence = first.key();
    QString xml = first.value();
    state.cache->erase(first);
    return dropRow(sequence, std::move(xml));
}

std::optional<quint32> DatabaseController::firstUnackedFrom(quint32 sequence) const
{
    if (!state_->cache)
        return std::nullopt;
    // Finds the first key not below the argument: with 3, 5 and 9 queued, 4 gives 5, 5 gives 5,
    // and 10 gives nothing.
    const auto found = state_->cache->lowerBound(sequence);
    if (found == state_->cache->cend())
        return std::nullopt;
    return found.key();
}

std::optional<QString> DatabaseController::takeUnacked(quint32 sequence)
{
    // Unlike popUnacked, a miss here starts no reload.
    if (!isReady() || !state_->cache)
        return std::nullopt;
    const auto found = state_->cache->find(sequence);
    if (found == state_->cache->end())
        return std::nullopt;
    QString xml = found.value();
    state_->cache->erase(found);
    return dropRow(sequence, std::move(xml));
}

// The entry has left the in-memory queue; its row goes in the background.
QString DatabaseController::dropRow(quint32 sequence, QString xml)
{
    State &state = *state_;
    // The flag is taken out but remembered, so that finishDelete can restore it if the entry has
    // to come back.
    const bool memoryOnly = state.memoryOnly.remove(sequence);
    // A running reload may have read the row before the delete below reaches it; the note keeps
    // finishRefresh from queueing the entry again.
    if (state.refreshesRunning > 0)
        state.poppedDuringRefresh.insert(sequence);

    SqlPending<int> deleted = deleteUnacked(*worker_, sequence);
    finishDelete(state_, deleted, sequence, xml, memoryOnly);
    return xml;
}

// Runs on after dropRow has returned. If the delete fails, the row is still in the table, so the
// entry goes back into the queue with its memory-only flag and a later pop can hand it out again.
QCoro::Task<> DatabaseController::finishDelete(std::shared_ptr<State> state, SqlPending<int> done, quint32 sequence,
                                               QString xml, bool memoryOnly)
{
    const SqlOutcome<int> outcome = co_await *done;
    if (outcome.error.isEmpty())
        co_return;
    Log::warning(QStringLiteral("Failed to delete unacked stanza from DB: ") + outcome.error);
    if (!state->cache)
        state->cache.emplace();
    state->cache->insert(sequence, xml);
    if (memoryOnly)
        state->memoryOnly.insert(sequence);
}

SqlPending<DatabaseController::Rows> DatabaseController::beginRefresh()
{
    State &state = *state_;
    // The counter is raised as the read is queued, so pops from here on are noted. Overlapping
    // reloads share the notes; clearing them for a second one would lose what the first still
    // needs.
    if (state.refreshesRunning++ == 0) {
        state.poppedDuringRefresh.clear();
        state.clearedDuringRefresh = false;
    }
    return worker_->run<Rows>([](SqlWorker::Connection &c) {
        Rows rows;
        SqliteStatement select =
            connected(c).prepare(QStringLiteral("SELECT sequence, xml FROM unacked_stanza_entries"));
        while (select.step())
            rows.append({static_cast<quint32>(select.columnInt(0)), select.columnText(1)});
        return rows;
    });
}

QCoro::Task<> DatabaseController::finishRefresh(std::shared_ptr<State> state, SqlPending<Rows> rows)
{
    const SqlOutcome<Rows> outcome = co_await *rows;
    // Lowered before the error check, so a failed reload does not leave pops being noted for good.
    --state->refreshesRunning;
    if (!outcome.error.isEmpty()) {
        const QString message = QStringLiteral("Failed to refresh unacked stanzas cache: ") + outcome.error;
        Log::error(message);
        throw DatabaseException(message, outcome.error);
    }
    // The rows reflect every call made before the reload; what was popped or cleared since
    // stays gone, and whatever is in memory now (newer writes, memory-only entries) stays.
    QMap<quint32, QString> merged;
    // Example: the rows are 1, 2 and 3, entry 2 was popped meanwhile, and memory holds a newer 3
    // and a 4. The result is 1, the newer 3 and 4, because the entries in memory are inserted last
    // and overwrite the rows.
    if (!state->clearedDuringRefresh) {
        for (const auto &[sequence, xml] : *outcome.value) {
            if (!state->poppedDuringRefresh.contains(sequence))
                merged.insert(sequence, xml);
        }
    }
    if (state->cache) {
        for (auto it = state->cache->cbegin(); it != state->cache->cend(); ++it)
            merged.insert(it.key(), it.value());
    }
    state->cache = std::move(merged);
}

QCoro::Task<> DatabaseController::backgroundRefresh(std::shared_ptr<State> state, SqlPending<Rows> rows)
{
    // Nobody awaits this task, so the error has to end here as a warning.
    try {
        QCoro::Task<> refresh = finishRefresh(std::move(state), std::move(rows));
        co_await refresh;
    } catch (const DatabaseException &e) {
        Log::warning(QStringLiteral("Failed to refresh unackeds cache: ") + e.toString());
    }
}

QCoro::Task<> DatabaseController::refreshUnackedsCache()
{
    ensureInitialized();
    // Here a failure does reach the caller as DatabaseException, and the queue in memory keeps its
    // former content.
    QCoro::Task<> refresh = finishRefresh(state_, beginRefresh());
    co_await refresh;
}

QCoro::Task<> DatabaseController::clearUnackeds()
{
    ensureInitialized();
    State &state = *state_;
    // An empty map and not an absent one: the queue is known to be empty, so unackedCount() gives
    // 0.
    state.cache = QMap<quint32, QString>();
    state.memoryOnly.clear();
    // Makes a reload already under way drop the rows it read before the delete; stanzas written
    // after this call are in the map and survive the merge.
    if (state.refreshesRunning > 0)
        state.clearedDuringRefresh = true;
    SqlPending<bool> clearing = deleteAllUnacked(*worker_);
    const SqlOutcome<bool> outcome = co_await *clearing;
    // The queue in memory stays empty even now, while the rows may still be in the table, from
    // where a later reload would bring them back.
    if (!outcome.error.isEmpty()) {
        const QString message = QStringLiteral("Failed to clear unacked stanzas: ") + outcome.error;
        Log::error(message);
        throw DatabaseException(message, outcome.error);
    }
}

} // namespace sorvo
