#include "sorvo/native/library_search.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <dlfcn.h>

#ifndef SORVO_MULTIARCH
#define SORVO_MULTIARCH ""
#endif

namespace sorvo {

namespace {

QString canonicalDirectory(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

// Why the loader path entry may not be searched; empty when it may.
QString refusalOf(const QString &entry, const QString &workingDirectory)
{
    if (entry.isEmpty())
        return QStringLiteral("an empty entry is the working directory");
    if (entry.contains(QLatin1Char('$')))
        return QStringLiteral("loader tokens are not expanded here");
    if (!QDir::isAbsolutePath(entry))
        return QStringLiteral("a relative entry names the working directory or one below it");
    const QString canonical = canonicalDirectory(entry);
    if (!canonical.isEmpty() && canonical == workingDirectory)
        return QStringLiteral("the working directory");
    return QString();
}

} // namespace

QString NativeLibrarySearch::applicationDirectory()
{
    // The link names the file the process was started from. Once that file is replaced (an
    // upgrade while the program runs) the kernel appends " (deleted)" and the file is gone, but its
    // directory, where the new libraries are, still stands.
    QString executable = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const QLatin1StringView deleted(" (deleted)");
    if (executable.endsWith(deleted) && !QFileInfo::exists(executable))
        executable.chop(deleted.size());
    if (executable.isEmpty())
        return QString();
    return QFileInfo(QFileInfo(executable).absolutePath()).canonicalFilePath();
}

QStringList NativeLibrarySearch::ownDirectoriesOf(const QString &applicationDirectory)
{
    if (applicationDirectory.isEmpty())
        return {};
    return {QDir::cleanPath(applicationDirectory), QDir::cleanPath(applicationDirectory + QStringLiteral("/../lib"))};
}

NativeLibrarySearch NativeLibrarySearch::forThisProcess()
{
    return {ownDirectoriesOf(applicationDirectory()), true};
}

QStringList NativeLibrarySearch::systemLibraryDirectories()
{
    // In the order of Debian's ld.so.conf, then the loader's built-in directories.
    const QString multiarch = QStringLiteral(SORVO_MULTIARCH);
    QStringList dirs;
    if (!multiarch.isEmpty())
        dirs << QStringLiteral("/usr/local/lib/") + multiarch;
    dirs << QStringLiteral("/usr/local/lib");
    if (!multiarch.isEmpty())
        dirs << QStringLiteral("/lib/") + multiarch << QStringLiteral("/usr/lib/") + multiarch;
    dirs << QStringLiteral("/lib") << QStringLiteral("/usr/lib");
    return dirs;
}

QStringList NativeLibrarySearch::directories(QStringList *refused) const
{
    QStringList dirs = ownDirectories;
    if (!systemDirectories)
        return dirs;
    const QString workingDirectory = QDir::current().canonicalPath();
    // The loader splits on ':' and ';' and reads an empty entry as the working directory.
    const QString loaderPath = QFile::decodeName(qgetenv("LD_LIBRARY_PATH"));
    if (!loaderPath.isEmpty()) {
        const QStringList entries = loaderPath.split(QRegularExpression(QStringLiteral("[:;]")));
        for (const QString &entry : entries) {
            const QString why = refusalOf(entry, workingDirectory);
            if (why.isEmpty())
                dirs << QDir::cleanPath(entry);
            else if (refused)
                refused->append(QStringLiteral("refused LD_LIBRARY_PATH entry \"%1\": %2").arg(entry, why));
        }
    }
    dirs << systemLibraryDirectories();
    dirs.removeDuplicates();
    return dirs;
}

QStringList NativeLibrarySearch::candidates(const QString &fileName, QStringList *refused) const
{
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')))
        return {};
    QStringList found;
    for (const QString &dir : directories(refused)) {
        const QString path = dir + QLatin1Char('/') + fileName;
        if (QFileInfo(path).isFile() && !found.contains(path))
            found << path;
    }
    return found;
}

void *openLibraryAt(const QString &absolutePath, QString *error)
{
    if (!QDir::isAbsolutePath(absolutePath)) {
        if (error)
            *error = QStringLiteral("not an absolute path");
        return nullptr;
    }
    void *library = dlopen(QFile::encodeName(absolutePath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library && error) {
        const char *text = dlerror();
        *error = text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error");
    }
    return library;
}

void *openLibrarySymbol(const QString &fileName, const char *symbol, QString *error)
{
    QString why = QStringLiteral("%1 not found").arg(fileName);
    for (const QString &path : NativeLibrarySearch::forThisProcess().candidates(fileName)) {
        void *library = openLibraryAt(path, &why);
        if (!library)
            continue;
        if (void *address = dlsym(library, symbol))
            return address;
        why = QStringLiteral("%1 has no %2").arg(path, QString::fromLatin1(symbol));
        dlclose(library);
    }
    if (error)
        *error = why;
    return nullptr;
}

} // namespace sorvo
