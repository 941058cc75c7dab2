/*
 * Tests a SQLite-backed store that keeps XMPP stream-management state per account and a queue of
 * unacknowledged stanzas, driving it through DatabaseController against real files in temporary
 * directories. A typical test builds a controller, awaits initialize(), makes its calls and checks
 * the returned values, the captured log lines and the table rows as the sqlite3 shell sees them,
 * so that program must be on the search path. Queue changes show in memory at once while the rows
 * follow on a worker, so tests either spin the event loop until a result appears or destroy the
 * controller before reading the file. Log capture starts after the setup steps, which keeps the
 * expected lines limited to the step under test.
 */
#include "sorvo/database/database_controller.h"
#include "sorvo/database/sqlite_connection.h"
#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log_capture.h"
#include "support/wait.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace sorvo;
using varnel::test::await;

namespace {

// Runs the operation and returns the DatabaseException it threw (nothing when it did not).
template <typename T> std::optional<DatabaseException> failureOf(QCoro::Task<T> &&task)
{
    // The task's exception is expected to surface here through await. Types other than
    // DatabaseException pass through and fail the test instead of being reported as a refusal.
    try {
        await(std::move(task));
    } catch (const DatabaseException &e) {
        // Returned by value, because the caught object dies with the handler.
        return e;
    }
    return std::nullopt;
}

// The counters are 64-bit here although the store holds 32-bit ones, so that tests can pass values
// outside the range, such as -1 or 4294967296.
QJsonObject stateJson(const QString &id, qint64 sequence, qint64 handled, qint64 lastAck)
{
    return QJsonObject{{"id", id}, {"sequence", sequence}, {"handled", handled}, {"last_ack", lastAck}};
}

// Reads the file the way any other program would: the sqlite3 command-line shell.
QString sqliteShell(const QString &path, const QString &sql)
{
    QProcess shell;
    // The path and the SQL go as separate arguments with no command shell between, so quotes
    // inside the SQL arrive unchanged.
    shell.start(QStringLiteral("sqlite3"), {path, sql});
    // waitForFinished() is also false when the program cannot be started. The marker text matters
    // because a successful INSERT or DROP prints nothing: returning an empty string on failure
    // would look like success to callers that compare with "".
    if (!shell.waitForFinished(10000) || shell.exitCode() != 0)
        return QStringLiteral("<sqlite3 failed: %1>").arg(QString::fromUtf8(shell.readAllStandardError()));
    // Trimming removes the newline after the last row, but newlines between rows stay, so two rows
    // read as "7:...\n9:...".
    return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
}

// Every byte SQLite may have put on disk for this database.
QByteArray bytesOnDisk(const QString &path)
{
    QByteArray all;
    // The empty suffix is the database file itself. The side files count too, since committed
    // pages can sit in the write-ahead log before they are copied into the main file.
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-journal")}) {
        QFile file(path + suffix);
        // A file that cannot be opened adds nothing, so a wrong path yields empty bytes. A caller
        // that checks for absent text must also check for text that has to be there.
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}

// Sets or removes APPDATA for one test and puts the old value back afterwards.
class AppDataGuard {
public:
    // Being set is recorded apart from the value, because an unset variable and an empty one both
    // read as empty bytes, and the store treats the two differently.
    AppDataGuard() : wasSet_(qEnvironmentVariableIsSet("APPDATA")), old_(qgetenv("APPDATA")) {}
    // Restoring in the destructor also covers failed checks, since the QtTest macros leave the
    // test function early with a return.
    ~AppDataGuard()
    {
        if (wasSet_)
            qputenv("APPDATA", old_);
        else
            qunsetenv("APPDATA");
    }

private:
    bool wasSet_;
    QByteArray old_;
};

} // namespace

// QtTest runs the private slots in the order declared, and a slot ending in _data fills the rows
// for the slot of the same name. The class has no fields, so tests share just process-wide things
// such as the environment.
class TestSmStore : public QObject {
    Q_OBJECT
private slots:
    void fileName_data();
    void fileName();
    void directoryHash_data();
    void directoryHash();
    void missingAppDataFolderIsCreated();
    void stateRoundTrip();
    void badStateJsonChangesNothing_data();
    void badStateJsonChangesNothing();
    void unackedQueueOrderAndReplace();
    void clearEmptiesQueueAndTable();
    void popOnEmptyQueueReloadsFromTable();
    void reloadKeepsCallsMadeMeanwhile();
    void beforeInitializeEverythingRefuses();
    void failuresAreLoggedAndRolledBack();
    void unwritableDirectoryFallsBackToMemory();
    void unreadableFileFallsBackToMemoryAndIsKept();
    void initializeIsSingleFlight();
    void controllerGoneWhileOpening();
    void lockedFileIsRetriedThenFails();
    void lockReleasedDuringRetriesOpens();
    void memoryOnlyDecision_data();
    void memoryOnlyDecision();
    void secretsNeverReachTheFile();
    void reopeningLoadsStoredRows();
};

// ---------------------------------------------------------------------------------------------
// Where the file lives

void TestSmStore::fileName_data()
{
    // Kept apart from the directory text so that a row can tell "no argument" from "an empty
    // argument"; the last row relies on this.
    QTest::addColumn<bool>("directoryGiven");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("appData"); // "<unset>" removes the variable
    QTest::addColumn<QString>("path");

    const QString cwd = QDir::currentPath();
    // The name is joined with a forward slash even after a backslash path, and APPDATA has no
    // influence once a directory is given. The hash text is the one pinned for the same directory
    // in directoryHash_data().
    QTest::newRow("given directory C:\\data: hash f9jw9r") << true << "C:\\data"
                                                           << "/ignored"
                                                           << "C:\\data/sorvo_f9jw9r.db";
    // The expected name is built with the controller's own hash functions, so this row checks the
    // layout of the path; the hash values are checked separately in directoryHash().
    QTest::newRow("given directory, APPDATA unset")
        << true << "/srv/x"
        << "<unset>"
        << "/srv/x/sorvo_" + DatabaseController::base36(DatabaseController::directoryHash(u"/srv/x")) + ".db";
    QTest::newRow("no directory: sorvo.db in APPDATA/sorvo") << false << ""
                                                             << "/tmp/appdata"
                                                             << "/tmp/appdata/sorvo/sorvo.db";
    QTest::newRow("APPDATA with trailing slash") << false << ""
                                                 << "/tmp/appdata/"
                                                 << "/tmp/appdata/sorvo/sorvo.db";
    // Set but empty gives a path relative to the working directory, whereas the unset case in the
    // next row gives an absolute one.
    QTest::newRow("APPDATA empty: relative sorvo") << false << ""
                                                   << ""
                                                   << "sorvo/sorvo.db";
    QTest::newRow("APPDATA unset: working directory") << false << ""
                                                      << "<unset>" << cwd + "/sorvo/sorvo.db";
    QTest::newRow("empty directory text counts as none") << true << ""
                                                         << "/tmp/appdata"
                                                         << "/tmp/appdata/sorvo/sorvo.db";
}

void TestSmStore::fileName()
{
    QFETCH(bool, directoryGiven);
    QFETCH(QString, directory);
    QFETCH(QString, appData);
    QFETCH(QString, path);

    // Must come before the variable is changed, because the guard reads the old value in its
    // constructor.
    AppDataGuard guard;
    if (appData == QLatin1String("<unset>"))
        qunsetenv("APPDATA");
    else
        qputenv("APPDATA", appData.toUtf8());
    // The path is available without initialize(), so the rows can name directories that do not
    // exist on the machine running the test.
    DatabaseController controller(directoryGiven ? std::optional<QString>(directory) : std::nullopt);
    QCOMPARE(controller.databasePath(), path);
    QCOMPARE(controller.databasePath().section(u'/', -1), controller.databaseName());
}

void TestSmStore::directoryHash_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("base36");
    // Computed by an independent implementation of the 30-bit one-at-a-time hash.
    QTest::newRow("C:\\data") << "C:\\data"
                              << "f9jw9r";
    QTest::newRow("unix data directory") << "/home/user/.local/share/varnel"
                                         << "4p16oi";
    // The escapes decode to one UTF-16 unit for the accented letter and two for the emoji, so the
    // text has 11 units but 14 UTF-8 bytes. Hashing the bytes would give another name for the same
    // directory.
    QTest::newRow("non-ASCII and a surrogate pair hash by UTF-16 unit")
        << QString::fromUtf8("/tmp/d\xc3\xbcr/\xf0\x9f\x98\x80") << "55f717";
    QTest::newRow("one letter") << "a"
                                << "2tpd8i";
    QTest::newRow("empty text hashes to 1, never 0") << ""
                                                     << "1";
}

void TestSmStore::directoryHash()
{
    QFETCH(QString, directory);
    QFETCH(QString, base36);
    QCOMPARE(DatabaseController::base36(DatabaseController::directoryHash(directory)), base36);
}

void TestSmStore::missingAppDataFolderIsCreated()
{
    // Declared first so that it is destroyed last: the controller closes its file before the
    // folder is removed. The same order is used in the other tests.
    QTemporaryDir temp;
    AppDataGuard guard;
    // Neither "roaming" nor "sorvo" below it exists yet, so two levels have to be created; SQLite
    // makes a missing file but not a missing folder.
    qputenv("APPDATA", (temp.path() + "/roaming").toUtf8());
    DatabaseController controller;
    await(controller.initialize());
    QVERIFY(controller.isReady());
    QVERIFY(!controller.isInMemory());
    QVERIFY(QFile::exists(temp.path() + "/roaming/sorvo/sorvo.db"));
}

// ---------------------------------------------------------------------------------------------
// Stream-management state

void TestSmStore::stateRoundTrip()
{
    QTemporaryDir temp;
    DatabaseController controller(temp.path());
    await(controller.initialize());

    // An account without a row is an ordinary answer, an empty optional, and not an exception.
    QCOMPARE(await(controller.readFromSMBox("a@example.com")), std::nullopt);
    // 4294967295 is 2^32 - 1, the largest value an unsigned 32-bit counter can hold, so it must
    // come back without turning negative or being cut.
    await(controller.writeToSMBox("a@example.com", stateJson("sm-1", 4294967295LL, 7, 3)));
    await(controller.writeToSMBox("b@example.com", stateJson("sm-2", 0, 0, 0)));
    const SMState expected{QStringLiteral("sm-1"), 4294967295u, 7, 3};
    QCOMPARE(await(controller.readFromSMBox("a@example.com")), expected);

    // The row is replaced whole; the other account's row is untouched.
    await(controller.writeToSMBox("a@example.com", stateJson("sm-3", 1, 2, 1)));
    // The extra parentheses are required: the preprocessor does not treat braces as grouping, so
    // the commas inside would be taken as separators between macro arguments.
    QCOMPARE(await(controller.readFromSMBox("a@example.com")), (SMState{QStringLiteral("sm-3"), 1, 2, 1}));
    QCOMPARE(await(controller.readFromSMBox("b@example.com")), (SMState{QStringLiteral("sm-2"), 0, 0, 0}));
    // Keys match exactly.
    QCOMPARE(await(controller.readFromSMBox("A@example.com")), std::nullopt);
    QCOMPARE(SMState::fromJson(expected.toJson()), expected);
}

void TestSmStore::badStateJsonChangesNothing_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QString>("key"); // the key the error names

    // Each bad object starts from a valid one and gets a single defect, so just one key can be the
    // one named in the error.
    QJsonObject noLastAck = stateJson("x", 1, 1, 1);
    noLastAck.remove("last_ack");
    QTest::newRow("no last_ack") << noLastAck << "last_ack";
    QJsonObject numericId = stateJson("x", 1, 1, 1);
    numericId["id"] = 5;
    QTest::newRow("id not a string") << numericId << "id";
    // The counters are unsigned, so the first value below the range must be refused, not wrapped
    // round to 4294967295.
    QTest::newRow("negative counter") << stateJson("x", -1, 1, 1) << "sequence";
    // 2^32 is the first value above the range. Cut to 32 bits it would become 0 and pass for a
    // fresh counter.
    QTest::newRow("counter beyond 32 bits") << stateJson("x", 1, 4294967296LL, 1) << "handled";
    QJsonObject fraction = stateJson("x", 1, 1, 1);
    fraction["last_ack"] = 1.5;
    QTest::newRow("fractional counter") << fraction << "last_ack";
}

void TestSmStore::badStateJsonChangesNothing()
{
    QFETCH(QJsonObject, json);
    QFETCH(QString, key);

    QTemporaryDir temp;
    DatabaseController controller(temp.path());
    await(controller.initialize());
    // Gives the account a good row first, so that the last check can tell a refused write from one
    // that wiped or half replaced the row.
    await(controller.writeToSMBox("a@example.com", stateJson("before", 9, 9, 9)));

    // Started after the good write, so the count of one line below belongs to the refused write
    // alone.
    LogCapture capture;
    const auto failure = failureOf(controller.writeToSMBox("a@example.com", json));
    QVERIFY(failure);
    QVERIFY(failure->message().startsWith("Failed to write SM state: "));
    QVERIFY2(failure->message().contains('"' + key + '"'), qPrintable(failure->message()));
    QCOMPARE(capture.hookTexts().size(), 1);
    // The log line names the account, while the exception message checked above has the same
    // wording without it.
    QVERIFY(capture.hookTexts().first().startsWith("error Failed to write SM state for JID a@example.com: "));
    QCOMPARE(await(controller.readFromSMBox("a@example.com")), (SMState{QStringLiteral("before"), 9, 9, 9}));
}

// ---------------------------------------------------------------------------------------------
// Unacknowledged stanzas

void TestSmStore::unackedQueueOrderAndReplace()
{
    QTemporaryDir temp;
    const QString message7 = "<message id='7'><body>seven</body></message>";
    const QString message3 = "<message id='3'><body>three</body></message>";
    {
        DatabaseController controller(temp.path());
        await(controller.initialize());
        // Zero means loaded and empty. Before initialize() the count is an empty optional instead,
        // which beforeInitializeEverythingRefuses() checks.
        QCOMPARE(controller.unackedCount(), std::optional<qsizetype>(0)); // loaded (empty) at start

        // 7 goes in before 3, so a queue that kept the order of insertion would fail the pop
        // below.
        await(controller.writeUnackedXml(7, message7));
        await(controller.writeUnackedXml(3, "<message id='3'><body>old</body></message>"));
        await(controller.writeUnackedXml(3, message3)); // replaced in memory and in the table
        // Three writes but two entries, since the second write for 3 took the place of the first.
        QCOMPARE(controller.unackedCount(), std::optional<qsizetype>(2));

        // The lowest sequence leaves first, and with its newer text. The pop returns without
        // waiting for the row to be deleted on the worker.
        QCOMPARE(controller.popUnacked(), std::optional<QString>(message3));
        QCOMPARE(controller.unackedCount(), std::optional<qsizetype>(1));
        await(controller.writeUnackedXml(9, "<presence/>"));
    }
    // The controller is gone and its worker has finished: 3 was deleted, 7 and 9 remain.
    const QString path = temp.path() + '/' + DatabaseController::databaseNameFor(temp.path());
    QCOMPARE(sqliteShell(path, "SELECT sequence || ':' || xml FROM unacked_stanza_entries ORDER BY sequence"),
             "7:" + message7 + "\n9:<presence/>");
}

void TestSmStore::clearEmptiesQueueAndTable()
{
    QTemporaryDir temp;
    // Worked out up front from the static name function, because the shell reads the file after
    // the controller is gone.
    const QString path = temp.path() + '/' + DatabaseController::databaseNameFor(temp.path());
    {
        DatabaseController controller(temp.path());
        await(controller.initialize());
        await(controller.writeUnackedXml(1, "<message id='1'/>"));
        // An IQ is held in memory without a row, so the clear is tested on both kinds of entry.
        await(controller.writeUnackedXml(2, "<iq type='get' id='2'/>"));
        await(controller.clearUnackeds());
        QCOMPARE(controller.unackedCount(), std::optional<qsizetype>(0));
        // This pop finds nothing and so starts a reload, which may still be running when the block
        // ends and the controller is destroyed.
        QCOMPARE(controller.popUnacked(), std::nullopt);
    }
    QCOMPARE(sqliteShell(path, "SELECT count(*) FROM unacked_stanza_entries"), "0");
}

void TestSmStore::popOnEmptyQueueReloadsFromTable()
{
    QTemporaryDir temp;
    DatabaseController controller(temp.path());
    // The load made during opening finds an empty table, so the queue knows nothing of the rows
    // inserted next.
    await(controller.initialize());
    // Rows that reach the table behind the controller's back (another run, say).
    QCOMPARE(sqliteShell(controller.databasePath(),
                         "INSERT INTO unacked_stanza_entries VALUES (12, '<message id=\"12\"/>'), "
                         "(5, '<message id=\"5\"/>')"),
             "");

    QCOMPARE(controller.popUnacked(), std::nullopt); // empty queue: nothing now, reload started
    // The reload finishes through the event loop, which this macro keeps running while it polls; a
    // plain QCOMPARE would look too early.
    QTRY_COMPARE(controller.unackedCount(), std::optional<qsizetype>(2));
    // 5 leaves before 12 although it was inserted second. The order is numeric: compared as text,
    // "12" would come first.
    QCOMPARE(controller.popUnacked(), std::optional<QString>("<message id=\"5\"/>"));
    QCOMPARE(controller.popUnacked(), std::optional<QString>("<message id=\"12\"/>"));
}

void TestSmStore::reloadKeepsCallsMadeMeanwhile()
{
    QTemporaryDir temp;
    DatabaseController controller(temp.path());
    await(controller.initialize());

    // Popped after the reload's select was queued: its row comes back in the reload's result,
    // but must not come back into the queue.
    await(controller.writeUnackedXml(1, "<message id='1'/>"));
    // A QCoro task starts running when it is called, so the select is already queued although
    // nothing awaits it yet. That leaves a gap in which the next line can change the queue.
    auto reload = controller.refreshUnackedsCache();
    QCOMPARE(controller.popUnacked(), std::optional<QString>("<message id='1'/>"));
    await(std::move(reload));
    // The select may still have seen row 1. Merging it back would send a stanza again that has
    // already been released.
    QCOMPARE(controller.unackedCount(), std::optional<qsizetype>(0));

    // Written after the select was queued: not in the result, must stay queued. Likewise an
    // entry that lives only in memory.
    QCOMPARE(
        sqliteShell(controller.databasePath(), "INSERT INTO unacked_stanza_entries VALUES (5, '<message id=\"5\"/>')"),
        "");
    // The IQ has no row, so a reload that simply replaced the queue with the table's rows would
    // lose it.
    await(controller.writeUnackedXml(3, "<iq type='get' id='3'/>"));
    // The order of these two calls is the test: the select is queued ahead of the insert, so row
    // 20 is missing from its result.
    auto second = controller.refreshUnackedsCache();
    auto write = controller.writeUnackedXml(20, "<message id='20'/>");
    await(std::move(second));
    await(std::move(write));
    // The three are 3 from memory, 5 from the table and 20 from the write made during the reload.
    // They also leave in that order, whatever their source.
    QCOMPARE(controller.unackedCount(), std::optional<qsizetype>(3));
    QCOMPARE(controller.popUnacked(), std::optional<QString>("<iq type='get' id='3'/>"));
    QCOMPARE(controller.popUnacked(), std::optional<QString>("<message id=\"5\"/>"));
    QCOMPARE(controller.popUnacked(), std::optional<QString>("<message id='20'/>"));
}

void TestSmStore::beforeInitializeEverythingRefuses()
{
    QTemporaryDir temp;
    DatabaseController controller(temp.path());
    LogCapture capture;
    const QString text = QStringLiteral("Database not initialized. Call initialize() first.");

    // The calls are wrapped in lambdas so that each task is created inside the loop, one at a
    // time, and its failure is tied to the name printed with it.
    std::vector<std::pair<const char *, std::function<std::optional<DatabaseException>()>>> operations{
        {"readFromSMBox", [&] { return failureOf(controller.readFromSMBox("a@example.com")); }},
        {"writeToSMBox", [&] { return failureOf(controller.writeToSMBox("a@example.com", stateJson("x", 0, 0, 0))); }},
        {"writeUnackedXml", [&] { return failureOf(controller.writeUnackedXml(1, "<message/>")); }},
        {"refreshUnackedsCache", [&] { return failureOf(controller.refreshUnackedsCache()); }},
        {"clearUnackeds", [&] { return failureOf(controller.clearUnackeds()); }},
    };
    for (const auto &[name, operation] : operations) {
        const auto failure = operation();
        QVERIFY2(failure, name);
        QCOMPARE(failure->message(), text);
        QCOMPARE(failure->toString(), "DatabaseException: " + text);
        // The refusal comes before SQLite is reached, so there is no underlying error to carry.
        QCOMPARE(failure->underlying(), std::nullopt);
    }
    // These two are plain calls and not tasks, and they answer with an empty optional where the
    // others throw.
    QCOMPARE(controller.popUnacked(), std::nullopt);
    QCOMPARE(controller.unackedCount(), std::nullopt);
    QVERIFY(capture.hookTexts().isEmpty());
    // Neither the constructor nor a refused call creates the file; that is left to initialize().
    QVERIFY(!QFile::exists(controller.databasePath()));
}

void TestSmStore::failuresAreLoggedAndRolledBack()
{
    QTemporaryDir temp;
    DatabaseController controller(temp.path());
    await(controller.initialize());
    // Leaves one good entry in the queue, needed further down for a pop whose row delete fails.
    await(controller.writeUnackedXml(1, "<message id='1'/>"));
    // Somebody else breaks the file under the running store.
    QCOMPARE(sqliteShell(controller.databasePath(), "DROP TABLE unacked_stanza_entries; DROP TABLE s_m_state_entries"),
             "");
    // The expected text carries SQLite's result code, 1 for a general SQL error, followed by its
    // own message.
    const QString noUnacked = QStringLiteral("SqliteException(1): no such table: unacked_stanza_entries");
    const QString noState = QStringLiteral("SqliteException(1): no such table: s_m_state_entries");
    LogCapture capture;

    auto failure = failureOf(controller.writeUnackedXml(2, "<message id='2'/>"));
    QVERIFY(failure);
    QCOMPARE(failure->message(), "Failed to write unacked stanza: " + noUnacked);
    QCOMPARE(failure->underlying(), std::optional<QString>(noUnacked));
    QCOMPARE(capture.hookTexts().last(), "error Failed to write unacked stanza for sequence 2: " + noUnacked);
    QCOMPARE(controller.unackedCount(), std::optional<qsizetype>(1)); // 2 taken out again

    // The pop answers at once; the failed row delete puts the entry back (the worker may already
    // have failed by the time the pop waits on it, so the entry can be back at once).
    QCOMPARE(controller.popUnacked(), std::optional<QString>("<message id='1'/>"));
    QTRY_COMPARE(controller.unackedCount(), std::optional<qsizetype>(1));
    // Logged as a warning because the pop has already returned its stanza, so no caller is left to
    // receive an exception.
    QCOMPARE(capture.hookTexts().last(), "warning Failed to delete unacked stanza from DB: " + noUnacked);

    failure = failureOf(controller.refreshUnackedsCache());
    QVERIFY(failure);
    QCOMPARE(failure->message(), "Failed to refresh unacked stanzas cache: " + noUnacked);
    QCOMPARE(capture.hookTexts().last(), "error Failed to refresh unacked stanzas cache: " + noUnacked);

    // The table cannot be cleared and the caller gets an exception, yet the queue in memory is
    // empty afterwards, as the next pop shows.
    failure = failureOf(controller.clearUnackeds());
    QVERIFY(failure);
    QCOMPARE(failure->message(), "Failed to clear unacked stanzas: " + noUnacked);
    QCOMPARE(capture.hookTexts().last(), "error Failed to clear unacked stanzas: " + noUnacked);

    // A pop on the (now empty) queue starts a reload whose failure is only a warning.
    capture.clear();
    QCOMPARE(controller.popUnacked(), std::nullopt);
    // Two lines come from one failure: the reload logs an error and throws, and the pop that
    // started it catches that and logs a warning.
    QTRY_COMPARE(capture.hookTexts().size(), 2);
    // The warning holds the exception's full text, which gains an "Original:" line when there is
    // an underlying error. The refusals before initialize() have none and so end after the
    // message.
    QCOMPARE(capture.hookTexts(), (QStringList{"error Failed to refresh unacked stanzas cache: " + noUnacked,
                                               "warning Failed to refresh unackeds cache: DatabaseException: "
                                               "Failed to refresh unacked stanzas cache: " +
                                                   noUnacked + "\nOriginal: " + noUnacked}));

    failure = failureOf(controller.readFromSMBox("a@example.com"));
    QVERIFY(failure);
    QCOMPARE(failure->message(), "Failed to read SM state: " + noState);
    QCOMPARE(capture.hookTexts().last(), "error Failed to read SM state for JID a@example.com: " + noState);

    failure = failureOf(controller.writeToSMBox("a@example.com", stateJson("x", 1, 1, 1)));
    QVERIFY(failure);
    QCOMPARE(failure->message(), "Failed to write SM state: " + noState);
    QCOMPARE(capture.hookTexts().last(), "error Failed to write SM state for JID a@example.com: " + noState);
}

// ---------------------------------------------------------------------------------------------
// Opening failures

void TestSmStore::unwritableDirectoryFallsBackToMemory()
{
    QTemporaryDir temp;
    // A plain file used as a folder in the path makes creating "/sm" below it impossible, whatever
    // rights the test runs with; permission bits would not stop an administrator.
    QFile blocker(temp.path() + "/not-a-directory");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString directory = blocker.fileName() + "/sm";

    LogCapture capture;
    DatabaseController controller(directory);
    await(controller.initialize());
    QVERIFY(controller.isReady());
    QVERIFY(controller.isInMemory());
    // databasePath() keeps reporting the intended file even though the data is in memory, so
    // isInMemory() is what tells the two apart.
    QCOMPARE(capture.hookTexts(), QStringList{"warning Database file not writable at " + controller.databasePath() +
                                              ", using in-memory DB (SM state will not persist)."});

    // It works as a store for this process.
    await(controller.writeToSMBox("a@example.com", stateJson("mem", 1, 2, 3)));
    QCOMPARE(await(controller.readFromSMBox("a@example.com")), (SMState{QStringLiteral("mem"), 1, 2, 3}));
    await(controller.writeUnackedXml(1, "<message id='1'/>"));
    QCOMPARE(controller.popUnacked(), std::optional<QString>("<message id='1'/>"));

    // And nothing of it outlives the controller.
    DatabaseController second(directory);
    await(second.initialize());
    QCOMPARE(await(second.readFromSMBox("a@example.com")), std::nullopt);
}

void TestSmStore::unreadableFileFallsBackToMemoryAndIsKept()
{
    QTemporaryDir temp;
    // Built before the file exists, to learn its path. Nothing is opened until initialize().
    DatabaseController controller(temp.path());
    // The content must not be empty, since SQLite accepts an empty file as a new database.
    // Repeated, the line gives 5200 bytes without a valid header.
    const QByteArray garbage = QByteArray("this is not an SQLite database, but somebody's file\n").repeated(100);
    {
        // The block closes the file, which writes out buffered bytes before SQLite reads it.
        QFile file(controller.databasePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    LogCapture capture;
    await(controller.initialize());
    QVERIFY(controller.isReady());
    QVERIFY(controller.isInMemory());
    QCOMPARE(capture.hookTexts().size(), 1);
    // Just the start and the end of the line are compared, which leaves the reason between them
    // free to change.
    QVERIFY2(capture.hookTexts().first().startsWith("warning Database file unreadable at " + controller.databasePath()),
             qPrintable(capture.hookTexts().first()));
    QVERIFY(capture.hookTexts().first().endsWith(", using in-memory DB (SM state will not persist)."));

    QFile file(controller.databasePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The foreign file must be byte for byte what it was: falling back may not truncate, replace
    // or repair it.
    QCOMPARE(file.readAll(), garbage);
}

void TestSmStore::initializeIsSingleFlight()
{
    QTemporaryDir temp;
    DatabaseController controller(temp.path());
    // Both tasks are started before either can finish, so the second call meets an opening already
    // under way.
    auto first = controller.initialize();
    auto second = controller.initialize();
    QVERIFY(!controller.isReady()); // both are still waiting on the worker
    // The second is awaited first on purpose. If it returned early because an opening was in
    // progress, isReady() would still be false on the next line.
    await(std::move(second));
    QVERIFY(controller.isReady()); // the second returned only after the first had opened
    await(std::move(first));
    await(controller.initialize()); // ready: returns at once
}

void TestSmStore::controllerGoneWhileOpening()
{
    // A client torn down during its connect destroys the store while the worker still opens the
    // file; the opening must end quietly instead of touching the controller that went.
    QTemporaryDir temp;
    // How far the worker has got when the controller goes can differ from round to round, so one
    // pass would prove little. Later rounds reuse the same file.
    for (int round = 0; round < 20; ++round) {
        auto controller = std::make_unique<DatabaseController>(temp.path());
        auto opening = controller->initialize();
        // Confirms that the task is really suspended; had it finished already, the reset would
        // test nothing.
        QVERIFY(!opening.isReady());
        controller.reset();
        // The task outlives its controller and must still complete, because a caller awaiting it
        // would otherwise hang.
        QTRY_VERIFY(opening.isReady());
    }
    // The file the abandoned openings made is still a good database.
    DatabaseController controller(temp.path());
    await(controller.initialize());
    QVERIFY(controller.isReady());
}

void TestSmStore::lockedFileIsRetriedThenFails()
{
    QTemporaryDir temp;
    const QString path = temp.path() + "/" + DatabaseController::databaseNameFor(temp.path());
    // Another process holding the file exclusively.
    SqliteConnection holder(path);
    // Setting the mode takes no lock by itself. The write on the next line does, and in this mode
    // SQLite keeps it after the statement ends.
    holder.exec("PRAGMA locking_mode=EXCLUSIVE");
    holder.exec("CREATE TABLE held (x)");

    DatabaseController::Options options;
    // A short first delay keeps the test quick, as the retries have to run out before the failure
    // is reported.
    options.firstRetryDelay = std::chrono::milliseconds(1);
    DatabaseController controller(temp.path(), options);
    LogCapture capture;
    const auto failure = failureOf(controller.initialize());
    QVERIFY(failure);
    // Code 5 is SQLite's busy result. A locked file ends in an exception and not in the in-memory
    // fallback used for unwritable or unreadable files.
    QCOMPARE(failure->message(), "Unexpected database error: SqliteException(5): database is locked");
    QCOMPARE(failure->underlying(), std::optional<QString>("SqliteException(5): database is locked"));
    QCOMPARE(
        capture.hookTexts(),
        QStringList{"error Unexpected error during database initialization: SqliteException(5): database is locked"});

    // The failure is final for this controller: a later call returns without a new attempt.
    holder.exec("PRAGMA locking_mode=NORMAL");
    holder.exec("SELECT 1");
    // Returns without throwing although the store cannot be used, so after a failed attempt a
    // caller has to ask isReady(), not rely on the lack of an exception.
    await(controller.initialize());
    QVERIFY(!controller.isReady());
    QVERIFY(failureOf(controller.readFromSMBox("a@example.com")));
}

void TestSmStore::lockReleasedDuringRetriesOpens()
{
    QTemporaryDir temp;
    const QString path = temp.path() + "/" + DatabaseController::databaseNameFor(temp.path());
    // Held by pointer so that the timer can drop the lock by destroying the connection.
    auto holder = std::make_unique<SqliteConnection>(path);
    holder->exec("PRAGMA locking_mode=EXCLUSIVE");
    holder->exec("CREATE TABLE held (x)");

    DatabaseController::Options options;
    // The lock goes after about 10 ms and the first wait lasts 40 ms, so an attempt that meets the
    // lock is repeated when the file is already free.
    options.firstRetryDelay = std::chrono::milliseconds(40);
    DatabaseController controller(temp.path(), options);
    // The timer needs the event loop, so it fires while the await below is running it. The
    // captured holder is still in scope then.
    QTimer::singleShot(10, [&] { holder.reset(); });
    LogCapture capture;
    await(controller.initialize());
    QVERIFY(controller.isReady());
    QVERIFY(!controller.isInMemory());
    // Retries that end in success leave no trace in the log.
    QVERIFY(capture.hookTexts().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Secrets

void TestSmStore::memoryOnlyDecision_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<bool>("memoryOnly");

    QTest::newRow("chat message") << "<message to='a@b' id='1'><body>hi</body></message>" << false;
    QTest::newRow("presence") << "<presence><show>away</show></presence>" << false;
    // A harmless ping stays in memory too: the decision goes by the element, without judging what
    // the IQ carries.
    QTest::newRow("any iq") << "<iq type='get' id='1'><ping xmlns='urn:xmpp:ping'/></iq>" << true;
    // The element counts as an IQ by its local name, so a test of the raw text for "<iq" would
    // miss it.
    QTest::newRow("prefixed iq") << "<client:iq xmlns:client='jabber:client' type='result' id='1'/>" << true;
    QTest::newRow("text-private form field")
        << "<message><x xmlns='jabber:x:data' type='submit'><field var='pw' type='text-private'>"
           "<value>s</value></field></x></message>"
        << true;
    // Much the same form as the row above but with an ordinary field type, so a form alone does
    // not keep a message out of the file.
    QTest::newRow("text-single form field")
        << "<message><x xmlns='jabber:x:data' type='submit'><field var='name' type='text-single'>"
           "<value>s</value></field></x></message>"
        << false;
    QTest::newRow("room invitation with a password")
        << "<message><x xmlns='http://jabber.org/protocol/muc#user'><invite to='c@d'/>"
           "<password>s</password></x></message>"
        << true;
    // Text that cannot be parsed cannot be shown to be free of secrets, so it is kept out of the
    // file.
    QTest::newRow("text that does not parse") << "<message><body>cut" << true;
}

void TestSmStore::memoryOnlyDecision()
{
    QFETCH(QString, xml);
    QFETCH(bool, memoryOnly);
    QCOMPARE(DatabaseController::mustStayInMemory(xml), memoryOnly);
}

void TestSmStore::secretsNeverReachTheFile()
{
    QTemporaryDir temp;
    QString path;
    const QString visible = "<message id='1'><body>visible-body</body></message>";
    // One marker for each way a secret can arrive: an IQ, a private form field, the caller's own
    // flag, a room password and a sequence number used again.
    const QStringList secretTexts{"hunter2-register", "formsecret-xyz", "marked-by-caller", "room-pass-42",
                                  "stale-secret-row"};
    {
        DatabaseController controller(temp.path());
        path = controller.databasePath();
        await(controller.initialize());
        // A row left under sequence 6 by an earlier run, then reused for a secret.
        await(controller.writeUnackedXml(6, "<message id='6'><body>old</body></message>"));

        await(controller.writeUnackedXml(1, visible));
        await(controller.writeUnackedXml(2, "<iq type='set' id='2'><query xmlns='jabber:iq:register'>"
                                            "<username>u</username><password>hunter2-register</password>"
                                            "</query></iq>"));
        await(controller.writeUnackedXml(3, "<message id='3'><x xmlns='jabber:x:data' type='submit'>"
                                            "<field var='pin' type='text-private'><value>formsecret-xyz</value>"
                                            "</field></x></message>"));
        // Judged by its content this plain message would be stored, as the "chat message" row
        // shows, so the explicit argument is what keeps it out.
        await(controller.writeUnackedXml(4, "<message id='4'><body>marked-by-caller</body></message>",
                                         UnackedStorage::memoryOnly));
        await(controller.writeUnackedXml(5, "<message id='5'><x xmlns='http://jabber.org/protocol/muc#user'>"
                                            "<invite to='x@y'/><password>room-pass-42</password></x></message>"));
        // It is not enough to skip the insert here: the older row under 6 has to go as well, or a
        // restart would load a stanza that has been replaced.
        await(controller.writeUnackedXml(6, "<iq type='set' id='6'><query><password>stale-secret-row</password>"
                                            "</query></iq>"));

        // In memory everything is queued, in order, for the acks to release.
        QCOMPARE(controller.unackedCount(), std::optional<qsizetype>(6));
        QCOMPARE(controller.popUnacked(), std::optional<QString>(visible));
        QVERIFY(controller.popUnacked()->contains("hunter2-register"));
        // The first pop deleted the row for sequence 1, so it is written again to leave one known
        // row in the file.
        await(controller.writeUnackedXml(1, visible));
    }
    QCOMPARE(sqliteShell(path, "SELECT group_concat(sequence) FROM unacked_stanza_entries"), "1");
    const QByteArray disk = bytesOnDisk(path);
    // Shows that the search below runs over real content; with empty bytes the secrets would be
    // absent as well.
    QVERIFY(disk.contains("visible-body"));
    // Raw bytes are searched, not rows, because SQLite can leave deleted content in unused parts
    // of the file where a query no longer shows it.
    for (const QString &secret : secretTexts)
        QVERIFY2(!disk.contains(secret.toUtf8()), qPrintable(secret));
}

void TestSmStore::reopeningLoadsStoredRows()
{
    QTemporaryDir temp;
    {
        DatabaseController controller(temp.path());
        await(controller.initialize());
        await(controller.writeToSMBox("a@example.com", stateJson("resume-me", 4, 2, 1)));
        for (quint32 sequence : {1u, 2u, 3u})
            await(controller.writeUnackedXml(sequence, QStringLiteral("<message id='%1'/>").arg(sequence)));
        await(controller.writeUnackedXml(4, "<iq type='get' id='4'/>"));
        // Removes row 1 as well. The end of the block waits for that delete, so the reopened store
        // does not see it.
        QCOMPARE(controller.popUnacked(), std::optional<QString>("<message id='1'/>"));
    }
    DatabaseController reopened(temp.path());
    await(reopened.initialize());
    QCOMPARE(await(reopened.readFromSMBox("a@example.com")), (SMState{QStringLiteral("resume-me"), 4, 2, 1}));
    // Loaded at start, without waiting for a pop to find the queue empty; the IQ was never stored.
    QCOMPARE(reopened.unackedCount(), std::optional<qsizetype>(2));
    QCOMPARE(reopened.popUnacked(), std::optional<QString>("<message id='2'/>"));
    QCOMPARE(reopened.popUnacked(), std::optional<QString>("<message id='3'/>"));
    QCOMPARE(reopened.popUnacked(), std::nullopt);
}

// Provides main() with an event loop but no GUI, which the coroutines, timers and QProcess rely
// on. The moc output is included after it because the Q_OBJECT class is declared in a source file
// and not in a header.
QTEST_GUILESS_MAIN(TestSmStore)
#include "test_sm_store.moc"
