#include "varnel/core/start/data_dir.h"

#include "varnel/core/start/startup_arguments.h"
#include "varnel/store/app_paths.h"
#include "varnel/store/store_exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel {

QString instanceDataDirectory(const QString &appDataDirectory, const QString &profile)
{
    if (!isValidInstanceProfile(profile))
        return QString();
    if (profile.isEmpty())
        return appDataDirectory;
    return appDataDirectory + QStringLiteral("/instances/") + profile;
}

namespace {

// Apart from the coroutine: GCC 12 mishandles QStringLiteral inside coroutine bodies.
QString createInstanceDataDirectory(const QString &base, const QString &profile)
{
    const QString path = instanceDataDirectory(base, profile);
    if (path.isEmpty())
        throw StoreException(StoreException::Kind::Open, QStringLiteral("Not a valid instance profile: ") + profile);
    // The default profile's files sit in the base itself, so it is narrowed for named profiles too.
    const bool created = createDataDirectory(base) &&
                         (profile.isEmpty() || createDataDirectory(base + QStringLiteral("/instances"))) &&
                         createDataDirectory(path);
    if (!created)
        throw StoreException(StoreException::Kind::Open, QStringLiteral("Cannot create the data directory ") + path);
    return path;
}

struct ProcessProfile {
    std::mutex mutex;
    QString profile;
};

ProcessProfile &processProfileState()
{
    static ProcessProfile state;
    return state;
}

QString cacheBase()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

// Something that is not this user's private folder stands where one belongs: a link or a file
// goes (the link only, never what it points to); a folder of another user cannot be emptied, so
// it is renamed out of the way.
bool moveAside(const QString &path, const struct stat &st)
{
    const QByteArray native = QFile::encodeName(path);
    if (!S_ISDIR(st.st_mode))
        return ::unlink(native.constData()) == 0 || errno == ENOENT;
    const QString aside =
        path + QStringLiteral(".refused-") + QString::number(QRandomGenerator::global()->generate64(), 36);
    return ::rename(native.constData(), QFile::encodeName(aside).constData()) == 0;
}

bool ensureOneFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // Made, then checked; or moved aside, made and checked.
    for (int attempt = 0; attempt < 4; ++attempt) {
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0) {
            if (errno != ENOENT)
                return false;
            if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
                return false;
            continue;
        }
        if (S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) {
            // Checked above without following a link: this is the folder itself.
            return (st.st_mode & 07777) == 0700 || ::chmod(native.constData(), 0700) == 0;
        }
        if (!moveAside(path, st))
            return false;
    }
    return false;
}

// The anchor and what is missing above it: made 0700 (they lead to private folders); folders that
// exist are the user's own and stay as they are.
bool makeMissingFolders(const QString &path)
{
    QString current;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return QFileInfo(path).isDir();
}

} // namespace

QCoro::Task<QString> prepareInstanceDataDirectory(QString profile)
{
    QCoro::Task<QString> resolving = resolveAppDataDirectory();
    const QString base = co_await resolving;
    co_return createInstanceDataDirectory(base, profile);
}

QString instanceCacheDirectory(const QString &cacheBase, const QString &profile)
{
    if (!isValidInstanceProfile(profile) || cacheBase.isEmpty())
        return QString();
    if (profile.isEmpty())
        return cacheBase + QStringLiteral("/default");
    return cacheBase + QStringLiteral("/instances/") + profile;
}

void setProcessProfile(const QString &profile)
{
    ProcessProfile &state = processProfileState();
    std::lock_guard lock(state.mutex);
    state.profile = profile;
}

QString processProfile()
{
    ProcessProfile &state = processProfileState();
    std::lock_guard lock(state.mutex);
    return state.profile;
}

QString profileCacheDirectory()
{
    return instanceCacheDirectory(cacheBase(), processProfile());
}

QString profileCacheFolder(const QString &name)
{
    const QString base = cacheBase();
    const QString directory = instanceCacheDirectory(base, processProfile());
    if (directory.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return QString();
    const QString path = directory + QLatin1Char('/') + name;
    // The user's cache location itself ("~/.cache") is theirs; from the program's folder in it down,
    // every folder is checked.
    return ensurePrivateDirectory(path, QFileInfo(base).absolutePath()) ? path : QString();
}

bool ensurePrivateDirectory(const QString &path, const QString &anchor)
{
    const QString target = QDir::cleanPath(QDir(path).absolutePath());
    const QString root = QDir::cleanPath(QDir(anchor).absolutePath());
    if (target != root && !target.startsWith(root + QLatin1Char('/')))
        return false;
    if (!makeMissingFolders(root))
        return false;
    QString current = root == QLatin1String("/") ? QString() : root;
    const QStringList parts = target.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        if (!ensureOneFolder(current))
            return false;
    }
    return true;
}

} // namespace varnel
