#pragma once
// Files that hold a person's data are readable by their owner only, whatever the process's umask.
// A database engine makes its file with its own default mode (0644 less the umask) and gives its
// journal, WAL and shared-memory files the mode of the main file: the main file is made (or
// narrowed) to 0600 before the engine opens it, so every file beside it follows.

#include <QString>

namespace sorvo {

// Creates the file 0600 when it is missing, narrows an existing one to 0600; a link is neither
// followed nor changed (false). False also when the file cannot be made or changed. The names
// SQLite keeps in memory (empty, ":memory:", "file:" URIs) are left alone. The files are never
// opened, so this is safe beside connections already open on them (a close would drop their locks).
bool preparePrivateFile(const QString &path);

// The same for a database file, then narrows its "-wal", "-shm" and "-journal" files that a
// run under an older build left readable to others.
bool preparePrivateDatabaseFile(const QString &path);

// A file opened for reading without blocking, kept only when it is a regular file: a FIFO or a
// device in a file's place would hold the open or a read until something wrote to it.
struct RegularFile {
    int fd = -1;             // close-on-exec; the caller closes it
    qint64 size = 0;         // when opened
    bool notRegular = false; // the path names something that is not a regular file
    QString error;           // why fd is -1
};
RegularFile openRegularFile(const QString &path);

} // namespace sorvo
