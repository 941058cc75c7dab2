#include "sorvo/database/private_file.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvo {

namespace {

// SQLite's names for a database that has no file of its own.
bool isFileless(const QString &path)
{
    return path.isEmpty() || path == QLatin1String(":memory:") || path.startsWith(QLatin1String("file:"));
}

} // namespace

bool preparePrivateFile(const QString &path)
{
    if (isFileless(path))
        return true;
    const QByteArray native = QFile::encodeName(path);
    // An existing file is only narrowed, so one that may be read but not written still reaches
    // the engine, which says why it cannot be used.
    int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat st {};
    // The mode asked for at creation is cut by the umask, and an existing file keeps its own.
    const bool narrowed =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ((st.st_mode & 07777) == 0600 || ::fchmod(fd, 0600) == 0);
    ::close(fd);
    return narrowed;
}

bool preparePrivateDatabaseFile(const QString &path)
{
    if (!preparePrivateFile(path))
        return false;
    if (isFileless(path))
        return true;
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        const QByteArray native = QFile::encodeName(path + QLatin1String(suffix));
        const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue; // none yet: the engine makes it with the main file's mode
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
            ::fchmod(fd, st.st_mode & 0600);
        ::close(fd);
    }
    return true;
}

} // namespace sorvo
