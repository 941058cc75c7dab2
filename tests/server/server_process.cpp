#include "server_process.h"

#include <signal.h>

namespace varnel::test {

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
