#pragma once
// What every fuzz target shares: a check that stops the run with a message (libFuzzer and the
// replay driver both report an abort as a finding), and quiet library logging.

#include "sorvo/log/log.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

[[noreturn]] inline void fail(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what, detail.toUtf8().constData());
    std::abort();
}

// The library logs dropped input as warnings; a fuzzer feeds millions of those.
inline void silenceLog()
{
    sorvo::Log::setOutput([](const QString &) {});
}

inline QByteArray bytesOf(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

} // namespace fuzz

#define FUZZ_CHECK(condition, detail)                                                                                  \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::fuzz::fail(#condition, (detail));                                                                        \
    } while (false)
