#pragma once
// The live settings of the profile: each entry declared once with its key in the profile's
// preferences file (ui_prefs.json, through UiPrefsStore), its default and its change signal.
// The options window commits its draft here on OK and the rail's theme toggle writes here; every
// consumer (the interface language, the notification hooks, the next call, the theme, the demo
// chrome) reads the value in force here and follows its signal.
//
//   entry              key                 default     accepted values
//   languagePref       "languagePref"      "system"    "system", "en", "ru", "uk"
//   notificationStyle  "notificationStyle" "custom"    "custom", "native"
//   themeDark          "themeDark"         false       a boolean
//   showDemoChrome     "showDemoChrome"    false       a boolean
//   callsWho           "callsWho"          "everyone"  "everyone", "contacts", "nobody"
//   callPrefs          "callPrefs"         all default an object of three booleans
//
// A setter ignores a value outside its entry's accepted ones and a repeat of the value in force;
// a new value is in force at once, its signal fires, and then it is saved. load() reads every
// entry: one that is missing or unreadable keeps its default and the file is left as it is;
// each entry whose value moved signals, then loaded() fires. Failed saves are silent: the value
// stays in force until the process ends. A save already begun lands even when this object goes.
//
// Without a data directory the entries live in memory only (nothing is read or saved).
//
// Threads: main thread only.

#include "varnel/store/call_preferences.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>

namespace varnel {

class AppSettings final : public QObject {
    Q_OBJECT
public:
    static inline const QString kSystemLanguage = QStringLiteral("system");
    static inline const QString kCustomNotifications = QStringLiteral("custom");
    static inline const QString kNativeNotifications = QStringLiteral("native");
    static inline const QString kEveryone = QStringLiteral("everyone");

    explicit AppSettings(QString dataDirectory = QString(), QObject *parent = nullptr);
    ~AppSettings() override;

    const QString &dataDirectory() const { return dataDirectory_; }
    QCoro::Task<> load();
    // While load() hands out the entries that moved, before loaded().
    bool loading() const { return loading_; }

    const QString &languagePref() const { return languagePref_; }
    void setLanguagePref(const QString &pref);
    static bool isLanguagePref(const QString &pref);

    const QString &notificationStyle() const { return notificationStyle_; }
    void setNotificationStyle(const QString &style);
    bool usesCustomNotifications() const { return notificationStyle_ == kCustomNotifications; }

    bool themeDark() const { return themeDark_; }
    void setThemeDark(bool dark);

    bool showDemoChrome() const { return showDemoChrome_; }
    void setShowDemoChrome(bool show);

    const QString &callsWho() const { return callsWho_; }
    void setCallsWho(const QString &who);
    // Whether a call proposal from `bareJid` may ring under callsWho; `isContact` answers for
    // "contacts" (none: nobody is a contact).
    bool allowsCallFrom(const QString &bareJid, const std::function<bool(const QString &)> &isContact) const;

    const calls::CallPrefsData &callPrefs() const { return callPrefs_; }
    void setCallPrefs(const calls::CallPrefsData &prefs);

signals:
    void languagePrefChanged(const QString &pref);
    void notificationStyleChanged(const QString &style);
    void themeDarkChanged(bool dark);
    void showDemoChromeChanged(bool show);
    void callsWhoChanged(const QString &who);
    void callPrefsChanged(const varnel::calls::CallPrefsData &prefs);
    // After every load, whether or not anything moved.
    void loaded();

private:
    static void save(QCoro::Task<> saving, const char *entry);

    QString dataDirectory_;
    bool loading_ = false;
    QString languagePref_ = kSystemLanguage;
    QString notificationStyle_ = kCustomNotifications;
    bool themeDark_ = false;
    bool showDemoChrome_ = false;
    QString callsWho_ = kEveryone;
    calls::CallPrefsData callPrefs_;
};

} // namespace varnel
