#pragma once
// The options record the shell keeps for the options window, and the window's tabs.
//
// The shell holds one committed record and, while the window is open, a draft of it; only the
// language leaves the record (through the shell's language callback). Records are plain values:
// copy one and set a field to make the next.

#include "varnel/store/jid_helpers.h"

#include <QString>

namespace varnel::ui {

// The tabs in their fixed order; the navigation groups them differently.
enum class KavSettingsTab {
    general,
    appearance,
    notifications,
    messages,
    privacy,
    calls,
    encryption,
    history,
    connection,
    updates,
    advanced,
    account,
    adminUsers,
    adminRequests,
    adminOnline,
    adminServer,
    adminHost,
};

// The administration tabs, shown only to administrators.
inline bool isAdminTab(KavSettingsTab tab)
{
    switch (tab) {
    case KavSettingsTab::adminUsers:
    case KavSettingsTab::adminRequests:
    case KavSettingsTab::adminOnline:
    case KavSettingsTab::adminServer:
    case KavSettingsTab::adminHost:
        return true;
    default:
        return false;
    }
}

struct KavSettingsValues {
    QString connectionMode = QStringLiteral("auto");
    QString host = defaultServiceDomain();
    QString port = QStringLiteral("5222");
    QString wsUrl = QStringLiteral("wss://") + defaultServiceDomain() + QStringLiteral("/xmpp-websocket");
    QString proxyType = QStringLiteral("none");
    QString proxyHost;
    QString proxyPort = QStringLiteral("0");
    bool proxyAuth = false;
    QString proxyUser;
    QString proxyPass;
    QString resource = QStringLiteral("varnel-desktop");
    bool launchAtLogin = false;
    QString themePref = QStringLiteral("light");
    QString languagePref = QStringLiteral("system");
    bool desktopNotifs = true;
    bool soundNotifs = true;
    bool previewLinks = true;
    QString autoDownloadMedia = QStringLiteral("wifi");
    bool readReceipts = true;
    QString lastSeen = QStringLiteral("contacts");
    QString callsWho = QStringLiteral("everyone");
    bool callsP2p = true;
    bool callsLowData = false;
    bool callsNative = true;
    QString historyDays = QStringLiteral("forever");
    bool checkUpdates = true;

    bool manualConnection() const { return connectionMode == QLatin1String("manual"); }
    KavSettingsValues withLanguagePref(QString pref) const
    {
        KavSettingsValues next = *this;
        next.languagePref = std::move(pref);
        return next;
    }
};

} // namespace varnel::ui
