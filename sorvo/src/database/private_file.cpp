#include "sorvo/database/private_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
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

// Sets the mode of a regular file by its name. No descriptor of the file is opened: closing any
// descriptor of a file drops every POSIX lock the process holds on it, SQLite's locks of the
// connections already open on it among them, and another process would then take the store for
// unused and reset its shared memory under them. A link is refused, not followed.
bool setModeByName(const QByteArray &native, mode_t mode)
{
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return (st.st_mode & 07777) == mode || ::fchmodat(AT_FDCWD, native.constData(), mode, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

bool preparePrivateFile(const QString &path)
{
    if (isFileless(path))
        return true;
    const QByteArray native = QFile::encodeName(path);
    // Made without opening it (an existing name, a link too, is left to the check below); the
    // mode asked for is cut by the umask, and an existing file keeps its own, so both are set.
    // An existing file is only narrowed, so one that may be read but not written still reaches
    // the engine, which says why it cannot be used.
    if (::mknod(native.constData(), S_IFREG | 0600, 0) != 0 && errno != EEXIST)
        return false;
    return setModeByName(native, 0600);
}

bool preparePrivateDatabaseFile(const QString &path)
{
    if (!preparePrivateFile(path))
        return false;
    if (isFileless(path))
        return true;
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        const QByteArray native = QFile::encodeName(path + QLatin1String(suffix));
        struct stat st {};
        // None yet: the engine makes it with the main file's mode.
        if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0)
            continue;
        setModeByName(native, st.st_mode & 0600);
    }
    return true;
}

RegularFile openRegularFile(const QString &path)
{
    RegularFile file;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        file.error = QString::fromLocal8Bit(std::strerror(errno));
        return file;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        file.notRegular = true;
        file.error = QStringLiteral("not a regular file");
        return file;
    }
    file.fd = fd;
    file.size = st.st_size;
    return file;
}

} // namespace sorvo
