#pragma once
// A test server's process: tied to the test's life when it starts, and stopped by its process id
// (SIGTERM, SIGKILL after 5 s, and reaped).

#include <QProcess>

#include <memory>

namespace varnel::test {

// Makes the kernel send SIGTERM to the process about to be started once this test process dies,
// however it dies: a test that crashes or aborts would otherwise leave its server running, with
// its ports and temporary directory, for the rest of the run. The signal follows the thread
// that starts the child, not the process, so only the main thread (whose end is the process's)
// may start one: false, and the process left as it was, on any other thread.
bool tieToThisProcess(QProcess &process);

void stopServerProcess(std::unique_ptr<QProcess> &process);

} // namespace varnel::test
