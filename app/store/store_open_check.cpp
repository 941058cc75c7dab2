#include "varnel/store/store_open_check.h"

#include "sorvo/database/private_file.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel {

namespace {

constexpr int kHeaderSize = 100;
constexpr char kMagic[] = "SQLite format 3";

quint32 bigEndian(const unsigned char *bytes, int size)
{
    quint32 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Opens for reading only, as a person's tools would; the errno when that fails, else 0.
int readFailure(const QString &path, int flags)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

[[noreturn]] void damaged(const QString &path, const QString &detail)
{
    throw StoreOpenException(StoreOpenProblem::Damaged, path, detail, SQLITE_NOTADB);
}

} // namespace

void checkStoreFile(const QString &path)
{
    // Without blocking: a named pipe in the store's place would hold the open (and a read) until
    // something wrote to it. Only a regular file can be a store.
    const sorvo::RegularFile opened = sorvo::openRegularFile(path);
    if (opened.notRegular)
        damaged(path, QStringLiteral("it is not a regular file"));
    if (opened.fd < 0)
        return;
    QByteArray head;
    if (opened.size > 0) {
        head.resize(kHeaderSize);
        const ssize_t got = ::pread(opened.fd, head.data(), kHeaderSize, 0);
        head.resize(got > 0 ? got : 0);
    }
    ::close(opened.fd);
    const qint64 size = opened.size;
    if (size == 0)
        damaged(path, QStringLiteral("the file is empty"));
    if (head.size() < kHeaderSize || std::memcmp(head.constData(), kMagic, sizeof kMagic) != 0)
        damaged(path, QStringLiteral("file is not a database"));
    const auto *bytes = reinterpret_cast<const unsigned char *>(head.constData());
    const quint32 rawPageSize = bigEndian(bytes + 16, 2);
    const qint64 pageSize = rawPageSize == 1 ? 65536 : rawPageSize;
    const quint32 changeCounter = bigEndian(bytes + 24, 4);
    const quint32 pages = bigEndian(bytes + 28, 4);
    const quint32 validFor = bigEndian(bytes + 92, 4);
    // The page count is the file's own only when the header says it is current. A checkpoint
    // that stopped half-way leaves the file shorter than its new header with the log still
    // beside it, and SQLite completes it from there: only a file without a log is cut short.
    const QFileInfo log(path + QStringLiteral("-wal"));
    const bool logBeside = log.exists() && log.size() > 0;
    if (validFor == changeCounter && pages > 0 && size < pageSize * pages && !logBeside) {
        damaged(path, QStringLiteral("the file is cut short: %1 of %2 bytes").arg(size).arg(pageSize * qint64(pages)));
    }
}

StoreOpenException explainStoreOpenFailure(const QString &path, const StoreException &failure)
{
    const int code = failure.code();
    const QString detail = code != 0 ? QString::fromUtf8(sqlite3_errstr(code)) : failure.message();
    switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return StoreOpenException(StoreOpenProblem::Damaged, path, detail, code);
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_AUTH: {
        // Readable (the file, or the folder a new file would go in) but not usable: the writes
        // are what is refused.
        const QFileInfo info(path);
        const int fileFailure = readFailure(path, 0);
        const int refused = fileFailure == ENOENT ? readFailure(info.absolutePath(), O_DIRECTORY) : fileFailure;
        if (refused == 0)
            return StoreOpenException(StoreOpenProblem::ReadOnly, path, detail, code);
        return StoreOpenException(
            StoreOpenProblem::NoAccess, path,
            detail + QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(refused)) + QLatin1Char(')'), code);
    }
    default:
        return StoreOpenException(StoreOpenProblem::Other, path, detail, code);
    }
}

} // namespace varnel
