#pragma once
// The bound the on-disk caches share (the URL file cache, the video stills): beyond a number of
// files or a total size, the least recently used go first. Pure: it names what to drop, the
// cache removes it.

#include <QList>
#include <QString>
#include <QStringList>

namespace varnel {

// One file of a bounded cache as the bound sees it.
struct CachedFile {
    QString name;
    qint64 usedMs = 0;
    qint64 bytes = 0;
    // Stays whatever its age: the file just stored, or one in use.
    bool kept = false;
};

// The names to drop so that at most objectLimit files of at most byteLimit bytes in all remain:
// the least recently used first (ties by name), never a kept file. Kept files count toward the
// bounds, so when they fill one alone every other file goes.
QStringList leastRecentlyUsedBeyond(QList<CachedFile> files, int objectLimit, qint64 byteLimit);

} // namespace varnel
