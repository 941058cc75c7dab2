#pragma once
// Stopping a test server's process: SIGTERM by its process id, SIGKILL after 5 s, and reaped.

#include <QProcess>

#include <memory>

namespace varnel::test {

void stopServerProcess(std::unique_ptr<QProcess> &process);

} // namespace varnel::test
