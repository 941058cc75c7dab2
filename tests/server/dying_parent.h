#pragma once
// The harness's tests of a test that dies with its server running (dying_parent.cpp): this test
// process adopts the orphans of its children, so the server the dead one leaves is a child of
// this one, reaped here once it ends and ended here if it does not (no pid reused meanwhile, no
// stray server after a failure).

#include "support/test_paths.h"

#include <QDir>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace varnel::test {

struct LeftServer {
    qint64 pid = 0;
    QString directory;
    QString error; // empty when the dead test started its server
};

// Runs the dying test: kind "prosody" or "coturn", death "kill" or "abort".
inline LeftServer runDyingParent(const QString &kind, const QString &death)
{
    LeftServer left;
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    QProcess parent;
    parent.start(binaryPath(u"/bin/testserver_dying_parent"), {kind, death});
    if (!parent.waitForFinished(60000)) {
        parent.kill();
        parent.waitForFinished();
        left.error = QStringLiteral("the dying test never ended");
        return left;
    }
    const QString line = QString::fromUtf8(parent.readAllStandardOutput()).trimmed();
    const qsizetype space = line.indexOf(QLatin1Char(' '));
    left.pid = space > 0 ? line.left(space).toLongLong() : 0;
    left.directory = space > 0 ? line.mid(space + 1) : QString();
    if (left.pid <= 0)
        left.error = QStringLiteral("no server: ") + QString::fromUtf8(parent.readAllStandardError());
    else if (parent.exitStatus() != QProcess::CrashExit)
        left.error = QStringLiteral("the dying test exited instead of dying");
    return left;
}

// Waits for the orphan to end (a generous bound: the wait is for its end, not its speed), and
// ends it when it does not. True when it ended by itself.
inline bool endsByItself(const LeftServer &left)
{
    const pid_t pid = pid_t(left.pid);
    const bool ended = QTest::qWaitFor(
        [pid] {
            const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
            // Not a child here (the adoption refused): then only gone counts.
            return reaped == pid || (reaped < 0 && ::kill(pid, 0) < 0 && errno == ESRCH);
        },
        60000);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    if (!left.directory.isEmpty())
        QDir(left.directory).removeRecursively();
    return ended;
}

} // namespace varnel::test
