/*
 * Holds the options record as a plain value with built-in defaults, and derives changed records
 * from it: copyWith lays a patch of optional fields over a copy, restoreConnectionDefaults puts
 * the connection group back, and withLanguagePref swaps one field. They are const and return a new
 * record, so the receiver keeps its values. ShellOptionsHost uses copyWith to lay the live
 * settings over a record, and isAdminTab to turn away non-administrators. A new field has to be
 * added by hand to the record, the patch and copyWith, since nothing ties the three together.
 */
#pragma once
// The options record the shell keeps for the options window, and the window's tabs.
//
// The shell holds one committed record and, while the window is open, a draft of it. What takes
// effect (the language, the notification style, the demo switch and the calls fields) leaves the
// record only when it is committed. Records are plain values: copy one and set a field to make
// the next.

#include "varnel/store/jid_helpers.h"

#include <QString>

#include <optional>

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
    // The host starts on this tab and returns to it whenever the window closes.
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
    // A new administration tab has to be listed above: left out, it lands here, counts as an
    // ordinary tab, and ShellOptionsHost::selectTab then opens it without asking for administrator
    // rights.
    default:
        return false;
    }
}

// The fields a copy replaces; an unset one keeps the receiver's value.
struct KavSettingsPatch {
    // Declaration order matters to callers. C++20 designated initializers must follow it, so a
    // list such as the one in withLive (languagePref, notificationStyle, callsWho and on to
    // showDemoChrome) stops compiling when these fields are reordered.
    std::optional<QString> connectionMode;
    std::optional<QString> host;
    std::optional<QString> port;
    std::optional<QString> wsUrl;
    std::optional<QString> proxyType;
    std::optional<QString> proxyHost;
    std::optional<QString> proxyPort;
    std::optional<bool> proxyAuth;
    std::optional<QString> proxyUser;
    std::optional<QString> proxyPass;
    std::optional<QString> resource;
    std::optional<bool> launchAtLogin;
    std::optional<QString> themePref;
    std::optional<QString> languagePref;
    std::optional<bool> desktopNotifs;
    std::optional<bool> soundNotifs;
    std::optional<QString> notificationStyle;
    std::optional<bool> previewLinks;
    std::optional<QString> autoDownloadMedia;
    std::optional<bool> readReceipts;
    std::optional<QString> lastSeen;
    std::optional<QString> callsWho;
    std::optional<bool> callsP2p;
    std::optional<bool> callsLowData;
    std::optional<bool> callsNative;
    std::optional<QString> historyDays;
    std::optional<bool> checkUpdates;
    std::optional<bool> showDemoChrome;
};

// The member initializers are the one place where the default values stand; a default-constructed
// record is the set of defaults, which restoreConnectionDefaults relies on.
struct KavSettingsValues {
    QString connectionMode = QStringLiteral("auto");
    QString host = defaultServiceDomain();
    QString port = QStringLiteral("5222");
    // Built from the same domain as host, so the two defaults name one server. They are
    // independent afterwards: replacing host leaves wsUrl as it was, and a caller that wants both
    // moved has to set both.
    QString wsUrl = QStringLiteral("wss://") + defaultServiceDomain() + QStringLiteral("/xmpp-websocket");
    QString proxyType = QStringLiteral("none");
    QString proxyHost;
    // Ports are kept as text, here and in port above; the record neither parses them nor checks
    // their range.
    QString proxyPort = QStringLiteral("0");
    bool proxyAuth = false;
    QString proxyUser;
    QString proxyPass;
    QString resource = QStringLiteral("varnel-desktop");
    bool launchAtLogin = false;
    QString themePref = QStringLiteral("light");
    // A live field: ShellOptionsHost lays the settings' value over this default when it is
    // constructed, as it does for notificationStyle, the four calls fields and showDemoChrome.
    QString languagePref = QStringLiteral("system");
    bool desktopNotifs = true;
    bool soundNotifs = true;
    QString notificationStyle = QStringLiteral("custom"); // "native" or "custom"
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
    bool showDemoChrome = false;

    // An exact, case-sensitive match, so the default "auto" and any other text count as not
    // manual.
    bool manualConnection() const { return connectionMode == QLatin1String("manual"); }
    // A copy with the given fields replaced: `values.copyWith({.callsWho = QStringLiteral("nobody")})`.
    KavSettingsValues copyWith(const KavSettingsPatch &patch) const
    {
        // Starts from a full copy, so a field the patch leaves unset needs no handling. Each test
        // below asks whether the optional holds a value, not what that value is.
        KavSettingsValues next = *this;
        if (patch.connectionMode)
            next.connectionMode = *patch.connectionMode;
        if (patch.host)
            next.host = *patch.host;
        if (patch.port)
            next.port = *patch.port;
        if (patch.wsUrl)
            next.wsUrl = *patch.wsUrl;
        if (patch.proxyType)
            next.proxyType = *patch.proxyType;
        // An empty string is still a set value: a patch with an empty proxyHost clears the field,
        // while a patch that doesn't name it keeps the old host.
        if (patch.proxyHost)
            next.proxyHost = *patch.proxyHost;
        if (patch.proxyPort)
            next.proxyPort = *patch.proxyPort;
        // For the flags the difference between unset and false matters. With proxyAuth true in the
        // record, a patch holding false enters the branch and gives false; an unset one skips it
        // and leaves true. The dereference on the next line is what reads the flag itself.
        if (patch.proxyAuth)
            next.proxyAuth = *patch.proxyAuth;
        if (patch.proxyUser)
            next.proxyUser = *patch.proxyUser;
        if (patch.proxyPass)
            next.proxyPass = *patch.proxyPass;
        if (patch.resource)
            next.resource = *patch.resource;
        if (patch.launchAtLogin)
            next.launchAtLogin = *patch.launchAtLogin;
        if (patch.themePref)
            next.themePref = *patch.themePref;
        if (patch.languagePref)
            next.languagePref = *patch.languagePref;
        if (patch.desktopNotifs)
            next.desktopNotifs = *patch.desktopNotifs;
        if (patch.soundNotifs)
            next.soundNotifs = *patch.soundNotifs;
        if (patch.notificationStyle)
            next.notificationStyle = *patch.notificationStyle;
        if (patch.previewLinks)
            next.previewLinks = *patch.previewLinks;
        if (patch.autoDownloadMedia)
            next.autoDownloadMedia = *patch.autoDownloadMedia;
        if (patch.readReceipts)
            next.readReceipts = *patch.readReceipts;
        if (patch.lastSeen)
            next.lastSeen = *patch.lastSeen;
        if (patch.callsWho)
            next.callsWho = *patch.callsWho;
        if (patch.callsP2p)
            next.callsP2p = *patch.callsP2p;
        if (patch.callsLowData)
            next.callsLowData = *patch.callsLowData;
        if (patch.callsNative)
            next.callsNative = *patch.callsNative;
        if (patch.historyDays)
            next.historyDays = *patch.historyDays;
        if (patch.checkUpdates)
            next.checkUpdates = *patch.checkUpdates;
        if (patch.showDemoChrome)
            next.showDemoChrome = *patch.showDemoChrome;
        return next;
    }
    // The ten connection fields back at their defaults; the rest kept.
    KavSettingsValues restoreConnectionDefaults() const
    {
        // A fresh record supplies the defaults, so a changed initializer takes effect here without
        // a second edit.
        const KavSettingsValues defaults;
        // Copying the receiver first is what keeps the remaining fields. The resource is among
        // those kept, although it stands next to the connection fields; a connection field added
        // later is also kept until it gets a line below.
        KavSettingsValues next = *this;
        next.connectionMode = defaults.connectionMode;
        next.host = defaults.host;
        next.port = defaults.port;
        next.wsUrl = defaults.wsUrl;
        next.proxyType = defaults.proxyType;
        next.proxyHost = defaults.proxyHost;
        next.proxyPort = defaults.proxyPort;
        next.proxyAuth = defaults.proxyAuth;
        next.proxyUser = defaults.proxyUser;
        next.proxyPass = defaults.proxyPass;
        return next;
    }
    // Gives the same result as copyWith with only languagePref set. The argument is taken by value
    // and moved into the copy; the text is not checked against known languages.
    KavSettingsValues withLanguagePref(QString pref) const
    {
        KavSettingsValues next = *this;
        next.languagePref = std::move(pref);
        return next;
    }
};

} // namespace varnel::ui
