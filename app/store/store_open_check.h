#pragma once
// What an account's store file must look like before SQLite is given it, and why it could not be
// opened when that failed.
//
// A damaged file is never handed to SQLite: SQLite takes an empty file for a new database and
// writes a fresh store into it, and deletes a write-ahead log it finds beside an empty file (the
// last commits, possibly). The checks only read: the file's size and its first 100 bytes.

#include "varnel/store/store_exception.h"

#include <QString>

namespace varnel {

// Throws StoreOpenException (Damaged) when the file at `path` exists and is not a regular file (a
// named pipe, a device, a folder), is empty, is not an SQLite database, or is shorter than its
// header says without a write-ahead log beside it to complete it (cut short). Never waits on what
// is there. A file that is missing or cannot be read passes: opening it says what is wrong.
void checkStoreFile(const QString &path);

// The problem behind `failure`, a failure to open or set up the store at `path`, with the
// system's own words for it. Looks at the file and its folder (reading only) to tell a store
// that cannot be read from one that cannot be written.
StoreOpenException explainStoreOpenFailure(const QString &path, const StoreException &failure);

} // namespace varnel
