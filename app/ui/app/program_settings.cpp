/*
 * Builds start-up values from outside sources: the process environment for the service, package
 * info for the updater, and the first line of an accounts file for a demo sign-in. The functions
 * share no state. A domain or socket address the environment does not give keeps its
 * ServiceSettings default.
 */
#include "varnel/ui/app/program_settings.h"

#include "varnel/ui/version/app_version.h"

#include <QFile>
#include <QUrl>

namespace varnel::ui {

ServiceSettings programServiceSettings(const QProcessEnvironment &environment)
{
    ServiceSettings settings;
    const QUrl url(environment.value(QStringLiteral("VARNEL_SERVER_URL")));
    const QString domain = environment.value(QStringLiteral("VARNEL_DOMAIN"));
    // A named domain wins over the URL's host. With only a URL on localhost, the domain becomes
    // localhost.
    if (!domain.isEmpty())
        settings.domain = domain;
    else if (url.isValid() && !url.host().isEmpty())
        settings.domain = url.host();
    if (url.isValid() && !url.isEmpty())
        settings.webSocketUrl = url;
    settings.testCaFile = environment.value(QStringLiteral("VARNEL_TEST_CA_FILE"));
    return settings;
}

AppcastUpdaterSettings programUpdaterSettings()
{
    AppcastUpdaterSettings settings;
    settings.feedUrl = &AppcastUpdater::configuredFeedUrl;
    settings.currentVersion = appVersionText(appPackageInfo());
    return settings;
}

std::optional<std::pair<QString, QString>> firstDemoAccount(const QString &accountsFile)
{
    QFile file(accountsFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The line's newline is trimmed and runs of spaces count as one, so "a  b c" gives a and b.
    const QStringList fields = QString::fromUtf8(file.readLine()).trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() < 2)
        return std::nullopt;
    return std::make_pair(fields.at(0), fields.at(1));
}

} // namespace varnel::ui
