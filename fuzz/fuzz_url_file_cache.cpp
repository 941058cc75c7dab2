// The URL file cache read back from whatever its folders hold: its index, the files its index
// names, and the earlier layouts it takes over (the picture cache's folder and index, the media
// download folder). The input's lines up to one of "--" lay the disk out, one entry a line:
// "<where> <kind> <name>", where is "files", "media" (the earlier media folder) or "pictures"
// (the earlier picture folder) and kind is "file", "empty", "dir", "link" (to a file outside every
// folder) or "fifo"; "index <kind>" makes the index itself such a thing (but a link: the folders
// are the owner's alone, and a link the owner put in the index's place is written through, as
// QSaveFile does), and "legacy" puts the index where the earlier picture cache kept its own. The
// rest is the index. Every file name the
// index gives is a file in the folder unless a line says otherwise.
//
// The cache loads, hands out what it holds, takes a new file and writes its index without
// throwing or waiting on anything; every file it hands out is one of its own names inside its
// folder and a regular file; nothing outside its folders is removed or written (not through a
// link either); and what it writes reads back to as many files as it held.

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

#include <sys/stat.h>

namespace {

struct Layout {
    QString root;
    QString files;
    QString index;
    QString pictures;
    QString picturesIndex;
    QString media;
    QString outside;
};

Layout layout()
{
    const QDir root(fuzz::scratchFolder());
    return {root.path(),
            root.filePath(QStringLiteral("url_files")),
            root.filePath(QStringLiteral("url_files.json")),
            root.filePath(QStringLiteral("varnel_images")),
            root.filePath(QStringLiteral("varnel_images.json")),
            root.filePath(QStringLiteral("media_playback")),
            root.filePath(QStringLiteral("outside.png"))};
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        fuzz::fail("cannot write the scratch file", path);
}

bool isPlainName(const QString &name)
{
    return !name.isEmpty() && QFile::encodeName(name).size() <= 200 && !name.contains(u'/') &&
           !name.contains(QChar(0)) && name != u"." && name != u"..";
}

// Makes one entry of the given kind; false for a kind it does not know.
bool make(const QString &path, const QString &kind, const Layout &disk)
{
    QFile::remove(path);
    QDir(path).removeRecursively();
    if (kind == u"file")
        writeFile(path, QByteArrayLiteral("p"));
    else if (kind == u"empty")
        writeFile(path, QByteArray());
    else if (kind == u"dir")
        QDir().mkpath(path);
    else if (kind == u"link")
        QFile::link(disk.outside, path);
    else if (kind == u"fifo")
        ::mkfifo(QFile::encodeName(path).constData(), 0600);
    else
        return false;
    return true;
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
    const qsizetype cut = input.startsWith("--\n") ? 0 : input.indexOf("\n--\n");
    if (cut < 0)
        return 0;
    const QList<QByteArray> lines = cut == 0 ? QList<QByteArray>() : input.left(cut).split('\n');
    const QByteArray index = input.mid(cut == 0 ? 3 : cut + 4);
    const QString detail = QString::fromUtf8(input);
    const Layout disk = layout();

    for (const QString &folder : {disk.files, disk.pictures, disk.media})
        QDir(folder).removeRecursively();
    for (const QString &file : {disk.index, disk.picturesIndex}) {
        QFile::remove(file);
        QDir(file).removeRecursively();
    }
    writeFile(disk.outside, QByteArrayLiteral("keep"));
    QDir().mkpath(disk.files);
    QDir().mkpath(disk.pictures);
    QDir().mkpath(disk.media);

    bool legacy = false;
    QString indexKind = QStringLiteral("file");
    QStringList laidOut;
    for (const QByteArray &line : lines) {
        const QString text = QString::fromUtf8(line);
        if (text == u"legacy") {
            legacy = true;
            continue;
        }
        const QString where = text.section(u' ', 0, 0);
        const QString kind = text.section(u' ', 1, 1);
        const QString name = text.section(u' ', 2);
        if (where == u"index") {
            indexKind = kind;
            continue;
        }
        const QString folder = where == u"files"      ? disk.files
                               : where == u"media"    ? disk.media
                               : where == u"pictures" ? disk.pictures
                                                      : QString();
        if (folder.isEmpty() || !isPlainName(name))
            continue;
        if (make(QDir(folder).filePath(name), kind, disk) && where == u"files")
            laidOut << name;
    }
    const QString home = legacy ? disk.pictures : disk.files;
    const QJsonArray entries = QJsonDocument::fromJson(index).object().value(QStringLiteral("entries")).toArray();
    for (const QJsonValue &entry : entries) {
        const QString name = entry.toObject().value(QStringLiteral("file")).toString();
        if (isPlainName(name) && !laidOut.contains(name) && !QFileInfo::exists(QDir(home).filePath(name)))
            writeFile(QDir(home).filePath(name), QByteArrayLiteral("p"));
    }
    const QString indexPath = legacy ? disk.picturesIndex : disk.index;
    if (indexKind == u"file" || indexKind == u"link")
        writeFile(indexPath, index);
    else
        make(indexPath, indexKind, disk);

    varnel::test::ManualClock clock;
    int held = 0;
    {
        varnel::UrlFileCache cache(disk.files, disk.index, clock);
        cache.setLegacyLayout({disk.pictures, disk.picturesIndex, disk.media});
        cache.size();
        for (const QJsonValue &entry : entries) {
            const QString url = entry.toObject().value(QStringLiteral("url")).toString();
            const std::optional<QString> path = cache.cachedFile(url);
            if (!path)
                continue;
            const QFileInfo info(*path);
            FUZZ_CHECK(info.absolutePath() == QFileInfo(disk.files).absoluteFilePath() &&
                           fuzz::isCacheFileName(info.fileName()) && info.isFile(),
                       detail + QStringLiteral("\nhanded out: ") + *path);
        }
        cache.setObjectLimit(2);
        try {
            cache.putFile(QStringLiteral("https://example.org/new.png"), QByteArrayLiteral("new"),
                          QStringLiteral("png"));
        } catch (const varnel::FileCacheError &) {
            // The name is taken by something that is no file.
        }
        FUZZ_CHECK(cache.size() <= 2, detail);
        cache.flushIndex();
        held = cache.size();
    }
    QFile outside(disk.outside);
    FUZZ_CHECK(outside.open(QIODevice::ReadOnly) && outside.readAll() == QByteArrayLiteral("keep"), detail);
    // A directory in the index's place cannot be written over.
    if (!QFileInfo(disk.index).isDir()) {
        varnel::UrlFileCache again(disk.files, disk.index, clock);
        FUZZ_CHECK(again.size() == held,
                   detail + QStringLiteral("\nheld %1, read back %2").arg(held).arg(again.size()));
    }
    return 0;
}
