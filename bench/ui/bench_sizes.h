#pragma once
// The sizes of a benchmark's data, from its command line or the environment, so that a run can
// try a smaller or larger case without a rebuild. `--NAME=N` on the command line is taken out
// before Google Benchmark reads the rest and put into the environment as VARNEL_BENCH_NAME
// (upper case, '-' as '_'), where a child process the benchmark starts again finds it too; a
// size neither gives is the benchmark's default.

#include <QByteArray>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace varnel::bench {

inline QByteArray sizeVariable(const char *name)
{
    QByteArray variable = QByteArray("VARNEL_BENCH_") + QByteArray(name).toUpper();
    variable.replace('-', '_');
    return variable;
}

// A size must be a whole number from 1 up; anything else is refused rather than read as a default.
inline bool parseSize(const QByteArray &text, int &size)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 1)
        return false;
    size = value;
    return true;
}

// Moves each `--NAME=N` of `names` from argv to the environment. False, with a line on stderr,
// when a value is not a size.
inline bool takeSizeArguments(int &argc, char **argv, std::initializer_list<const char *> names)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        bool taken = false;
        for (const char *name : names) {
            const QByteArray prefix = QByteArray("--") + name + '=';
            if (!argument.startsWith(prefix))
                continue;
            int size = 0;
            if (!parseSize(argument.mid(prefix.size()), size)) {
                std::fprintf(stderr, "%s: --%s takes a whole number from 1 up\n", argv[0], name);
                return false;
            }
            qputenv(sizeVariable(name).constData(), QByteArray::number(size));
            taken = true;
            break;
        }
        if (!taken)
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return true;
}

// The size called `name`: the environment's, else `fallback`. A value in the environment that is
// not a size ends the program with a line on stderr.
inline int benchSize(const char *name, int fallback)
{
    const QByteArray variable = sizeVariable(name);
    const QByteArray text = qgetenv(variable.constData());
    if (text.isEmpty())
        return fallback;
    int size = 0;
    if (!parseSize(text, size)) {
        std::fprintf(stderr, "%s must be a whole number from 1 up, not \"%s\"\n", variable.constData(),
                     text.constData());
        std::exit(2);
    }
    return size;
}

} // namespace varnel::bench
