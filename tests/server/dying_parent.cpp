// A test that dies with its server running: starts Prosody or coturn through the harness, writes
// the server's pid and directory on one line, and dies as a crashed test does, killed or aborted.
// The harness's own tests run it and look for the server it leaves behind.
//
//   testserver_dying_parent prosody|coturn kill|abort

#include "test_server.h"
#include "test_turn_server.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

using varnel::test::TestServer;
using varnel::test::TestTurnServer;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3)
        return 2;
    // Never destroyed: their destructors would stop the servers, which is what a crash skips.
    qint64 pid = 0;
    QString directory;
    if (arguments.at(1) == u"prosody") {
        auto *server = new TestServer;
        if (!server->start()) {
            std::fprintf(stderr, "%s\n", qPrintable(server->errorString()));
            return 1;
        }
        pid = server->pid();
        directory = server->directory();
    } else if (arguments.at(1) == u"coturn") {
        auto *turn = new TestTurnServer;
        if (!turn->start()) {
            std::fprintf(stderr, "%s\n", qPrintable(turn->errorString()));
            return 1;
        }
        pid = turn->pid();
        directory = turn->directory();
    } else {
        return 2;
    }
    std::printf("%lld %s\n", static_cast<long long>(pid), qPrintable(directory));
    std::fflush(stdout);
    if (arguments.at(2) == u"abort") {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        std::abort();
    }
    ::kill(::getpid(), SIGKILL);
    return 3;
}
