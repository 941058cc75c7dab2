// scripts/demo-server in a temporary cache directory: start prints the client's settings and the
// four accounts (kept 0600), alice signs in with them over wss and the printed CA (sorvo-tool,
// the library's own client), stop leaves no server process; a second start keeps the CA and the
// passwords, so a client set up once keeps working.
#include "support/server_available.h"
#include "support/test_paths.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/stat.h>

namespace {

// The result of one finished child process. `exitCode` stays -1 unless the process ended normally,
// so a crash or a kill after a timeout never passes for a success.
struct Run {
    int exitCode = -1;
    QString output;
};

// What `parse` could read from the script's output. A `pid` of 0 means no line named a running
// server, which `start` treats as a failure.
struct Started {
    qint64 pid = 0;
    QMap<QString, QString> settings; // NAME=value lines
    QMap<QString, QString> accounts; // JID -> password
};

// Returns just the permission bits, for example 0600 for a regular file whose full `st_mode` is
// 0100600. When `stat` fails the result has all bits set, which no masked value can equal, so a
// missing file fails the comparison.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : mode_t(-1);
}

// A server that exited and was reaped has no /proc entry; a zombie counts as gone as well.
bool processRuns(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The line reads `pid (name) state ...`, and the name may itself hold spaces or parentheses,
    // so the search runs from the end. In `42 (a) b) Z 1` the last `)` is followed by a space and
    // then the state letter, hence `close + 2`.
    const qsizetype close = text.lastIndexOf(')');
    // Text without a `)` counts as running.
    return close < 0 || text.mid(close + 2, 1) != "Z";
}

} // namespace

// The test slots share one cache directory and run in declaration order, the second building on
// the files the first leaves behind.
class TestDemoServer : public QObject {
    Q_OBJECT

    QTemporaryDir cache_;
    // Every pid that `start` has seen, so that `cleanupTestCase` can end servers a failed test
    // left running.
    QList<qint64> pids_;

    Run script(const QString &command)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cache_.path());
        // An inherited value must not reach the script, because the tests look for the server's
        // files under `cache_`.
        env.remove(QStringLiteral("VARNEL_DEMO_DIR"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(varnel::test::sourcePath(u"/scripts/demo-server"), {command});
        Run run;
        // Two minutes at most. The second wait, after the kill, reaps the process so that its exit
        // status is settled before it is read below.
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
        }
        run.output = QString::fromUtf8(process.readAll());
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return run;
    }

    // Sorts the output line by line into pid, settings and accounts, and ignores lines that fit
    // none of them. Splitting first matters because `^` and `$` here match only at the ends of the
    // whole subject string.
    static Started parse(const QString &output)
    {
        Started started;
        static const QRegularExpression running(QStringLiteral("running \\(pid (\\d+)\\)"));
        // The name cannot contain `=`, so the first one splits the line and the value may hold
        // more of them or be empty: `VARNEL_DOMAIN=localhost` gives `VARNEL_DOMAIN` and
        // `localhost`.
        static const QRegularExpression setting(QStringLiteral("^([A-Z_]+)=(.*)$"));
        static const QRegularExpression account(QStringLiteral("^  (\\S+@\\S+)\\s+(\\S+)$"));
        for (const QString &line : output.split(QLatin1Char('\n'))) {
            if (const auto m = running.match(line); m.hasMatch())
                started.pid = m.captured(1).toLongLong();
            else if (const auto m = setting.match(line); m.hasMatch())
                started.settings.insert(m.captured(1), m.captured(2));
            else if (const auto m = account.match(line); m.hasMatch())
                started.accounts.insert(m.captured(1), m.captured(2));
        }
        return started;
    }

    Started start()
    {
        const Run run = script(QStringLiteral("start"));
        const Started started = parse(run.output);
        // Recorded before the check below, so a server that came up despite a bad exit code is
        // still cleaned up.
        if (started.pid > 0)
            pids_.append(started.pid);
        // `QVERIFY2` leaves its function with a plain `return;`, which would not compile in one
        // that returns a value, so it sits in a lambda. A failure therefore does not stop the
        // caller, which has to ask `QTest::currentTestFailed()`.
        [&] { QVERIFY2(run.exitCode == 0 && started.pid > 0, qPrintable(run.output)); }();
        return started;
    }

    Run signIn(const Started &server, const QString &jid)
    {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The password travels in the environment rather than among the arguments. A JID that is
        // not in `accounts` gives an empty one.
        env.insert(QStringLiteral("SORVO_PASSWORD"), server.accounts.value(jid));
        tool.setProcessEnvironment(env);
        tool.start(varnel::test::binaryPath(u"/bin/sorvo-tool"),
                   {QStringLiteral("login"), QStringLiteral("--url"), server.settings.value("VARNEL_SERVER_URL"),
                    QStringLiteral("--ca"), server.settings.value("VARNEL_TEST_CA_FILE"), QStringLiteral("--jid"),
                    jid});
        Run run;
        if (!tool.waitForFinished(60000)) {
            tool.kill();
            tool.waitForFinished();
        }
        // The two channels are read separately and joined, so the text does not show how their
        // lines interleaved.
        run.output = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
        run.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
        return run;
    }

    // A failed check returns from this helper only, so the tests call it as their last step.
    void stopAndCheckGone(qint64 pid)
    {
        const Run stopped = script(QStringLiteral("stop"));
        QVERIFY2(stopped.exitCode == 0, qPrintable(stopped.output));
        QVERIFY2(!processRuns(pid), qPrintable(QStringLiteral("pid %1 still runs").arg(pid)));
        // `status` exits with 3 once the server is stopped, against 0 while it runs.
        QCOMPARE(script(QStringLiteral("status")).exitCode, 3);
    }

private slots:
    void initTestCase()
    {
        VARNEL_SKIP_WITHOUT_PROSODY();
        QVERIFY(cache_.isValid());
    }

    // Runs after failed tests too: the script gets the first chance to stop the server, and
    // SIGKILL goes only to recorded pids that are still running.
    void cleanupTestCase()
    {
        script(QStringLiteral("stop"));
        for (const qint64 pid : pids_) {
            if (processRuns(pid))
                ::kill(pid_t(pid), SIGKILL);
        }
    }

    void startsSignsInAndStops()
    {
        const Started server = start();
        if (QTest::currentTestFailed())
            return;
        const QString dir = cache_.path() + QStringLiteral("/varnel/demo-server");
        QCOMPARE(server.settings.value("VARNEL_DEMO_DIR"), dir);
        QCOMPARE(server.settings.value("VARNEL_DOMAIN"), QStringLiteral("localhost"));
        QVERIFY2(QRegularExpression(QStringLiteral("^wss://localhost:\\d+/xmpp-websocket$"))
                     .match(server.settings.value("VARNEL_SERVER_URL"))
                     .hasMatch(),
                 qPrintable(server.settings.value("VARNEL_SERVER_URL")));
        QCOMPARE(server.settings.value("VARNEL_TEST_CA_FILE"), dir + QStringLiteral("/certs/ca.crt"));
        // `QMap` returns its keys sorted, so the expected list has to be in alphabetical order.
        QCOMPARE(server.accounts.keys(),
                 (QStringList{"admin@localhost", "alice@localhost", "bob@localhost", "feedback@localhost"}));
        QCOMPARE(server.accounts.value("alice@localhost").size(), 24);
        QVERIFY(server.accounts.value("alice@localhost") != server.accounts.value("bob@localhost"));
        QCOMPARE(modeOf(dir), mode_t(0700));
        QCOMPARE(modeOf(dir + QStringLiteral("/accounts")), mode_t(0600));
        QCOMPARE(modeOf(dir + QStringLiteral("/certs/ca.key")), mode_t(0600));

        const Run status = script(QStringLiteral("status"));
        QVERIFY2(status.exitCode == 0, qPrintable(status.output));
        const Run env = script(QStringLiteral("env"));
        // `env` must print the same settings as `start`, with none added or lacking, since whole
        // maps are compared.
        QCOMPARE(parse(env.output).settings, server.settings);

        const Run login = signIn(server, QStringLiteral("alice@localhost"));
        QVERIFY2(login.exitCode == 0, qPrintable(login.output));
        // The trailing slash requires a full JID, meaning that a resource was bound and not just
        // the account accepted.
        QVERIFY2(login.output.contains(QLatin1String("bound alice@localhost/")), qPrintable(login.output));
        QVERIFY2(login.output.contains(QLatin1String("streamNegotiated")), qPrintable(login.output));

        stopAndCheckGone(server.pid);
    }

    // Needs the files left by `startsSignsInAndStops`; run alone, it fails at the first `open`.
    // Both files are read before `start`, so that a rewrite by the second start would show as a
    // difference.
    void secondStartKeepsTheCaAndTheAccounts()
    {
        const QString dir = cache_.path() + QStringLiteral("/varnel/demo-server");
        QFile ca(dir + QStringLiteral("/certs/ca.crt"));
        QVERIFY(ca.open(QIODevice::ReadOnly));
        const QByteArray firstCa = ca.readAll();
        // Closing lets the same `QFile` be opened again after the start and read from the
        // beginning.
        ca.close();
        QFile accounts(dir + QStringLiteral("/accounts"));
        QVERIFY(accounts.open(QIODevice::ReadOnly));
        const QByteArray firstAccounts = accounts.readAll();
        accounts.close();

        const Started server = start();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(ca.open(QIODevice::ReadOnly));
        QCOMPARE(ca.readAll(), firstCa);
        QVERIFY(accounts.open(QIODevice::ReadOnly));
        QCOMPARE(accounts.readAll(), firstAccounts);
        // The same account signs in again: the data directory kept it.
        const Run login = signIn(server, QStringLiteral("bob@localhost"));
        QVERIFY2(login.exitCode == 0, qPrintable(login.output));
        stopAndCheckGone(server.pid);
    }
};

QTEST_GUILESS_MAIN(TestDemoServer)
#include "test_demo_server.moc"
