#pragma once
// What every fuzz target shares: a check that stops the run with a message (libFuzzer and the
// replay driver both report an abort as a finding), and quiet library logging.

#include "sorvo/log/log.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define FUZZ_LEAK_CHECKS 1
#endif
#endif

namespace fuzz {

[[noreturn]] inline void fail(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what, detail.toUtf8().constData());
    std::abort();
}

// A name the URL file cache gives a file it keeps: the SHA-256 of the URL and an extension.
inline bool isCacheFileName(const QString &name)
{
    static const QRegularExpression own(QStringLiteral("^[0-9a-f]{64}\\.[a-z0-9]{1,7}$"));
    return own.match(name).hasMatch();
}

// The library logs dropped input as warnings; a fuzzer feeds millions of those.
inline void silenceLog()
{
    sorvo::Log::setOutput([](const QString &) {});
}

// While one lives, what is allocated is not reported as leaked: for the set-up of libraries that
// keep what they make for the life of the process without a pointer the leak checker sees (the
// font configuration a Qt platform loads). A leak in a run of the target is still a finding.
class IgnoredLeaks {
public:
    IgnoredLeaks()
    {
#ifdef FUZZ_LEAK_CHECKS
        __lsan_disable();
#endif
    }
    ~IgnoredLeaks()
    {
#ifdef FUZZ_LEAK_CHECKS
        __lsan_enable();
#endif
    }
    IgnoredLeaks(const IgnoredLeaks &) = delete;
    IgnoredLeaks &operator=(const IgnoredLeaks &) = delete;
};

// Makes the Qt application a target's code needs (files, timers, pictures) once, for the whole
// run. It is never destroyed: it keeps references to its arguments, and at exit it would go after
// parts of Qt it still uses.
template <typename Application> void startApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    const IgnoredLeaks setUp;
    static Application *application = new Application(argc, argv);
    (void)application;
}

// A folder of the run's own for the targets that read files, kept until the process ends.
inline QString scratchFolder()
{
    static QTemporaryDir folder;
    if (!folder.isValid())
        fail("no scratch directory");
    return folder.path();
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
