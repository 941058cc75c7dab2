#pragma once
// The first line of every test that starts its own Prosody: without the server's programs
// (prosody, prosodyctl, openssl; scripts/setup installs them) the test is skipped, not failed.

#include "server/test_server.h"

#include <QTest>

#define VARNEL_SKIP_WITHOUT_PROSODY()                                                                                  \
    do {                                                                                                               \
        if (!::varnel::test::TestServer::isAvailable())                                                                \
            QSKIP("prosody is not installed (scripts/setup installs it)");                                             \
    } while (false)
