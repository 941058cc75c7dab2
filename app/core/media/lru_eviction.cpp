/*
 * Chooses the files a bounded cache should drop by sorting its own copy of the list and walking it
 * until both limits hold.
 */
#include "varnel/core/media/lru_eviction.h"

#include <algorithm>

namespace varnel {

QStringList leastRecentlyUsedBeyond(QList<CachedFile> files, int objectLimit, qint64 byteLimit)
{
    qsizetype count = files.size();
    qint64 bytes = 0;
    for (const CachedFile &file : files)
        bytes += file.bytes;
    QStringList dropped;
    if (count <= objectLimit && bytes <= byteLimit)
        return dropped;
    std::sort(files.begin(), files.end(), [](const CachedFile &a, const CachedFile &b) {
        return a.usedMs != b.usedMs ? a.usedMs < b.usedMs : a.name < b.name;
    });
    // Three 4-byte files under limits of 5 files and 8 bytes lose only the oldest: 12 becomes 8,
    // which fits.
    for (const CachedFile &file : std::as_const(files)) {
        if (count <= objectLimit && bytes <= byteLimit)
            break;
        if (file.kept)
            continue;
        dropped.append(file.name);
        --count;
        bytes -= file.bytes;
    }
    return dropped;
}

} // namespace varnel
