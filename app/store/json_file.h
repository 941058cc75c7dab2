#pragma once
// Small JSON files that are read whole and rewritten whole (the per-account side file and the
// preferences file). Every update is a read-modify-write on the calling (main) thread against the
// newest content, including writes still in flight, so no update loses another. The bytes go to
// disk on one background thread, in order, through a temporary file that is flushed and renamed
// over the old one: a crash leaves either the old or the new file, never a truncated one.
//
// A write in flight belongs to nobody but its coroutine: it keeps its own path and result, so
// whoever started it may go before it completes. Owners that want their file complete before
// they finish (a store that closes) wait for settled().

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

namespace varnel::JsonFile {

enum class State {
    Missing,    // no such file
    Object,     // a JSON object
    NotObject,  // valid JSON, but not an object
    Unreadable, // cannot be read, or not valid UTF-8 JSON
};

struct Content {
    State state = State::Missing;
    QJsonObject object;
};

// The file's current content (or the content of the newest write still in flight). The file is
// re-read whenever it changed on disk since it was last read or written.
Content read(const QString &path);

// Replaces the whole file by `object`. The in-memory content changes at once; the coroutine
// completes once the file is on disk (true) or the write failed (false; the change is lost).
QCoro::Task<bool> write(const QString &path, const QJsonObject &object);

// Completes once no write of the file is in flight any more (at once when none is), after the
// writers' own coroutines have heard of their results. Writes that begin meanwhile are waited
// for too.
QCoro::Task<> settled(QString path);

} // namespace varnel::JsonFile
