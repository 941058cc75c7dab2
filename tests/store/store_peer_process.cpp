// Another process beside a running store, as a backup tool or sqlite3 on the file would be.
//
//   store_peer_process locks DB     who holds SQLite's locks on the file and its shared memory:
//                                   "shm PID" and "db PID" lines, 0 for nobody
//   store_peer_process read DB N    opens the store with SQLite and counts its messages N times;
//                                   "read N" and exit 0, or the engine's error and exit 1

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// SQLite's lock bytes: the shared-memory file's "dead man switch", which every process with the
// store open holds shared, and the database file's range of shared locks.
constexpr off_t kShmDms = 128;
constexpr off_t kDbSharedFirst = 0x40000000 + 2;
constexpr off_t kDbSharedSize = 510;

// The process holding a lock that a write lock on the range would meet; 0 for none, -1 on error.
long holder(const std::string &path, off_t start, off_t length)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    const int rc = ::fcntl(fd, F_GETLK, &lock);
    ::close(fd);
    if (rc != 0)
        return -1;
    return lock.l_type == F_UNLCK ? 0 : static_cast<long>(lock.l_pid);
}

int reportLocks(const std::string &db)
{
    std::printf("shm %ld\ndb %ld\n", holder(db + "-shm", kShmDms, 1), holder(db, kDbSharedFirst, kDbSharedSize));
    return 0;
}

int readRepeatedly(const std::string &db, int times)
{
    sqlite3 *handle = nullptr;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "open: %s\n", sqlite3_errmsg(handle));
        sqlite3_close(handle);
        return 1;
    }
    sqlite3_busy_timeout(handle, 10000);
    int done = 0;
    for (; done < times; ++done) {
        sqlite3_stmt *statement = nullptr;
        int rc = sqlite3_prepare_v2(handle, "SELECT count(*) FROM ChatMessage", -1, &statement, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_step(statement);
        sqlite3_finalize(statement);
        if (rc != SQLITE_ROW) {
            std::fprintf(stderr, "read %d: %s\n", done, sqlite3_errmsg(handle));
            break;
        }
    }
    sqlite3_close(handle);
    std::printf("read %d\n", done);
    return done == times ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "locks") == 0)
        return reportLocks(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "read") == 0)
        return readRepeatedly(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: store_peer_process locks DB | read DB TIMES\n");
    return 2;
}
