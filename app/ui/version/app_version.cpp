/*
 * Joins the version and build number compiled in as macros: 1.4.0 and 57 give "1.4.0+57", a blank
 * build "1.4.0".
 */
#include "varnel/ui/version/app_version.h"

namespace varnel::ui {

AppPackageInfo appPackageInfo()
{
    return {QStringLiteral(VARNEL_APP_VERSION), QStringLiteral(VARNEL_APP_BUILD_NUMBER)};
}

QString appVersionText(const AppPackageInfo &info)
{
    const QString build = info.buildNumber.trimmed();
    return build.isEmpty() ? info.version : info.version + QLatin1Char('+') + build;
}

} // namespace varnel::ui
