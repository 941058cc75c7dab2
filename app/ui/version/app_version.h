#pragma once
// The running application's version, as the package was built: the project's version and an
// optional build number (the CMake cache entry VARNEL_BUILD_NUMBER).

#include <QString>

namespace varnel::ui {

struct AppPackageInfo {
    QString version;
    QString buildNumber;

    bool operator==(const AppPackageInfo &) const = default;
};

AppPackageInfo appPackageInfo();

// The version text: the version, then "+" and the build number when that is not blank.
QString appVersionText(const AppPackageInfo &info);

} // namespace varnel::ui
