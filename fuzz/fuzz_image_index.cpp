// The URL file cache's index (as the earlier "varnel_images.json" left it, too) whatever it holds,
// over a folder where every plain file name the index mentions exists. The cache loads it, hands
// out cached files, takes a new picture (evicting down to a small limit) and writes its index;
// nothing throws. An index edited by someone else never points the cache outside its folder:
// every file it hands out is one of its own names (the URL's hash and a short extension of
// letters and digits) inside the folder, and a file beside the folder survives. What it writes
// reads back to as many files as it held.

#include "fuzz_check.h"

#include "support/manual_clock.h"
#include "varnel/core/media/url_file_cache.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        fuzz::fail("cannot write the scratch file", path);
}

// Every name the index gives that could be a file in the folder, made there.
void makeNamedFiles(const QByteArray &index, const QString &folder)
{
    const QJsonArray entries = QJsonDocument::fromJson(index).object().value(QStringLiteral("entries")).toArray();
    for (const QJsonValue &entry : entries) {
        const QString name = entry.toObject().value(QStringLiteral("file")).toString();
        if (name.isEmpty() || name.size() > 200 || name.contains(u'/') || name.contains(QChar(0)) || name == u"." ||
            name == u"..")
            continue;
        writeFile(QDir(folder).filePath(name), QByteArrayLiteral("p"));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceLog();
    fuzz::startApplication<QCoreApplication>();
    fuzz::scratchFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytesOf(data, size);
    const QString detail = QString::fromUtf8(input);
    const QDir root(fuzz::scratchFolder());
    const QString folder = root.filePath(QStringLiteral("images"));
    const QString indexFile = root.filePath(QStringLiteral("varnel_images.json"));
    const QString beside = root.filePath(QStringLiteral("beside.png"));
    QDir(folder).removeRecursively();
    root.mkpath(QStringLiteral("images"));
    writeFile(beside, QByteArrayLiteral("keep"));
    writeFile(indexFile, input);
    makeNamedFiles(input, folder);

    varnel::test::ManualClock clock;
    int held = 0;
    {
        varnel::UrlFileCache cache(folder, indexFile, clock);
        cache.size();
        const QJsonArray entries = QJsonDocument::fromJson(input).object().value(QStringLiteral("entries")).toArray();
        for (const QJsonValue &entry : entries) {
            const QString url = entry.toObject().value(QStringLiteral("url")).toString();
            const std::optional<QString> path = cache.cachedFile(url);
            if (!path)
                continue;
            const QFileInfo info(*path);
            FUZZ_CHECK(info.absolutePath() == QFileInfo(folder).absoluteFilePath() &&
                           fuzz::isCacheFileName(info.fileName()),
                       detail + QStringLiteral("\nhanded out: ") + *path);
        }
        cache.setObjectLimit(2);
        cache.putFile(QStringLiteral("https://example.org/new.png"), QByteArrayLiteral("new"), QStringLiteral("png"));
        FUZZ_CHECK(cache.size() <= 2, detail);
        cache.flushIndex();
        held = cache.size();
    }
    FUZZ_CHECK(QFile::exists(beside), detail);
    varnel::UrlFileCache again(folder, indexFile, clock);
    FUZZ_CHECK(again.size() == held, detail + QStringLiteral("\nheld %1, read back %2").arg(held).arg(again.size()));
    return 0;
}
