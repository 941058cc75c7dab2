#include "server_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace varnel::test {

bool tieToThisProcess(QProcess &process)
{
    const pid_t self = ::getpid();
    if (::gettid() != self)
        return false;
    process.setChildProcessModifier([self] {
        // Between fork and exec: only async-signal-safe calls. The signal outlives the exec of a
        // program without set-id bits or file capabilities, which Prosody's and coturn's are.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // This process may have died before the request took effect: nobody would send it then.
        if (::getppid() != self)
            ::_exit(127);
    });
    return true;
}

void stopServerProcess(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        const qint64 id = process->processId();
        if (id > 0)
            ::kill(pid_t(id), SIGTERM);
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    process.reset();
}

} // namespace varnel::test
