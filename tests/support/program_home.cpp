/*
 * Creates the folders a whole-program test runs in and points environment variables at them,
 * either in this process or in the environment given to a child. Both entry points build every
 * folder first and change variables only afterwards, so a failure leaves the environment as it
 * was.
 */
#include "support/program_home.h"

#include <QDir>
#include <QFile>
#include <QMap>

namespace varnel::test {

namespace {

// Variable -> folder, or empty when a folder cannot be made.
QMap<QByteArray, QString> makeProgramHome(const QString &root, ProgramHomeOptions options)
{
    QList<QByteArray> names = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
    if (options.runtime)
        names.append("XDG_RUNTIME_DIR");
    if (options.temp)
        names.append("TMPDIR");
    QMap<QByteArray, QString> folders;
    for (const QByteArray &name : names) {
        // With root /tmp/t, XDG_DATA_HOME becomes /tmp/t/xdg_data_home.
        const QString dir = root + QLatin1Char('/') + QString::fromLatin1(name).toLower();
        // Owner-only: the runtime folder must be (the instance socket lives there), and the rest
        // hold a profile's keys and messages.
        if (!QDir().mkpath(dir) ||
            !QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            return {};
        folders.insert(name, dir);
    }
    return folders;
}

} // namespace

bool usePrivateProgramHome(const QString &root, ProgramHomeOptions options)
{
    const QMap<QByteArray, QString> folders = makeProgramHome(root, options);
    // Empty can only mean failure here, because the three base names are in the list whatever the
    // options say.
    if (folders.isEmpty())
        return false;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
        qputenv(it.key().constData(), QFile::encodeName(it.value()));
    qunsetenv("VARNEL_INSTANCE");
    return true;
}

bool addPrivateProgramHome(QProcessEnvironment &env, const QString &root, ProgramHomeOptions options)
{
    const QMap<QByteArray, QString> folders = makeProgramHome(root, options);
    if (folders.isEmpty())
        return false;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
        env.insert(QString::fromLatin1(it.key()), it.value());
    // Only the given environment is edited; this process keeps its own variables.
    env.remove(QStringLiteral("VARNEL_INSTANCE"));
    return true;
}

} // namespace varnel::test
