#pragma once
// Where the program connects: the build's service by default, or the server the environment
// names (scripts/run and scripts/demo-server set these): VARNEL_DOMAIN, VARNEL_SERVER_URL and,
// for a local server with a CA of its own, VARNEL_TEST_CA_FILE.

#include "varnel/core/start/app_updater.h"
#include "varnel/service/service_settings.h"

#include <QProcessEnvironment>

namespace varnel::ui {

ServiceSettings programServiceSettings(const QProcessEnvironment &environment);

// The updater's settings: the configured feed, read before every check, and this build's
// version as the version chip shows it.
AppcastUpdaterSettings programUpdaterSettings();

// The first account of the demo server's accounts file ("JID PASSWORD" lines), for the smoke run.
std::optional<std::pair<QString, QString>> firstDemoAccount(const QString &accountsFile);

} // namespace varnel::ui
