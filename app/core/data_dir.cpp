#include "varnel/core/data_dir.h"

#include "varnel/core/startup_args.h"
#include "varnel/store/app_paths.h"
#include "varnel/store/store_exception.h"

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

} // namespace

QCoro::Task<QString> prepareInstanceDataDirectory(QString profile)
{
    QCoro::Task<QString> resolving = resolveAppDataDirectory();
    const QString base = co_await resolving;
    co_return createInstanceDataDirectory(base, profile);
}

} // namespace varnel
