#pragma once
// Points the program started in this process at a test server: it signs in over the server's
// secure WebSocket, on its domain, trusting the server's own certificate authority.

#include "server/test_server.h"

#include <QFile>

namespace varnel::test {

inline void pointProgramAtServer(const TestServer &server)
{
    qputenv("VARNEL_SERVER_URL", server.webSocketUrl(true).toString().toUtf8());
    qputenv("VARNEL_DOMAIN", server.domain().toUtf8());
    qputenv("VARNEL_TEST_CA_FILE", QFile::encodeName(server.caCertificatePath()));
}

} // namespace varnel::test
