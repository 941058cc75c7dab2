#include "varnel/store/app_settings.h"

#include "sorvo/async/detached.h"
#include "sorvo/async/guard.h"
#include "varnel/store/ui_prefs_store.h"

#include <QPointer>

#include <optional>
#include <utility>

namespace varnel {

namespace {

bool isCallsWho(const QString &who)
{
    return who == QLatin1String("everyone") || who == QLatin1String("contacts") || who == QLatin1String("nobody");
}

// Sets `field` to `value` and says whether it moved.
template <typename T> bool assign(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

AppSettings::AppSettings(QString dataDirectory, QObject *parent)
    : QObject(parent), dataDirectory_(std::move(dataDirectory))
{
}

AppSettings::~AppSettings() = default;

bool AppSettings::isLanguagePref(const QString &pref)
{
    return pref == kSystemLanguage || pref == QLatin1String("en") || pref == QLatin1String("ru") ||
           pref == QLatin1String("uk");
}

QCoro::Task<> AppSettings::load()
{
    const sorvo::OwnerGuard guard(this);
    if (dataDirectory_.isEmpty()) {
        emit loaded();
        co_return;
    }
    const UiPrefsStore store(dataDirectory_);
    // The store folds every unreadable value into none (or "system" for the language).
    QCoro::Task<QString> readingLanguage = store.loadLanguagePref();
    const QString language = co_await std::move(readingLanguage);
    QCoro::Task<std::optional<QString>> readingStyle = store.loadNotificationStyle();
    const std::optional<QString> style = co_await std::move(readingStyle);
    QCoro::Task<std::optional<bool>> readingTheme = store.loadThemeDark();
    const std::optional<bool> dark = co_await std::move(readingTheme);
    QCoro::Task<bool> readingDemo = store.loadShowDemoChrome();
    const bool demo = co_await std::move(readingDemo);
    QCoro::Task<std::optional<QString>> readingWho = store.loadCallsWho();
    const std::optional<QString> who = co_await std::move(readingWho);
    QCoro::Task<std::optional<calls::CallPrefsData>> readingPrefs = store.loadCallPrefs();
    const std::optional<calls::CallPrefsData> prefs = co_await std::move(readingPrefs);
    if (!guard)
        co_return;
    // Every value is in force before the first signal: a consumer that reads another entry on
    // one signal sees the loaded profile, not half of it.
    const bool languageMoved = assign(languagePref_, isLanguagePref(language) ? language : kSystemLanguage);
    const bool styleMoved = assign(notificationStyle_, style.value_or(kCustomNotifications));
    const bool themeMoved = assign(themeDark_, dark.value_or(false));
    const bool demoMoved = assign(showDemoChrome_, demo);
    const bool whoMoved = assign(callsWho_, who.value_or(kEveryone));
    const bool prefsMoved = assign(callPrefs_, prefs.value_or(calls::CallPrefsData()));
    loading_ = true;
    if (languageMoved)
        emit languagePrefChanged(languagePref_);
    if (styleMoved && guard)
        emit notificationStyleChanged(notificationStyle_);
    if (themeMoved && guard)
        emit themeDarkChanged(themeDark_);
    if (demoMoved && guard)
        emit showDemoChromeChanged(showDemoChrome_);
    if (whoMoved && guard)
        emit callsWhoChanged(callsWho_);
    if (prefsMoved && guard)
        emit callPrefsChanged(callPrefs_);
    if (!guard)
        co_return;
    loading_ = false;
    emit loaded();
}

// The store keeps its own copy of the path: the save lands even when a signal's receiver has
// taken this object away.
void AppSettings::save(QCoro::Task<> saving, const char *entry)
{
    sorvo::runDetached(std::move(saving), QStringLiteral("[settings] save ") + QLatin1String(entry));
}

void AppSettings::setLanguagePref(const QString &pref)
{
    if (!isLanguagePref(pref) || !assign(languagePref_, pref))
        return;
    const QString dir = dataDirectory_;
    emit languagePrefChanged(pref);
    if (!dir.isEmpty())
        save(UiPrefsStore(dir).saveLanguagePref(pref), "languagePref");
}

void AppSettings::setNotificationStyle(const QString &style)
{
    if (style != kCustomNotifications && style != kNativeNotifications)
        return;
    if (!assign(notificationStyle_, style))
        return;
    const QString dir = dataDirectory_;
    emit notificationStyleChanged(style);
    if (!dir.isEmpty())
        save(UiPrefsStore(dir).saveNotificationStyle(style), "notificationStyle");
}

void AppSettings::setThemeDark(bool dark)
{
    if (!assign(themeDark_, dark))
        return;
    const QString dir = dataDirectory_;
    emit themeDarkChanged(dark);
    if (!dir.isEmpty())
        save(UiPrefsStore(dir).saveThemeDark(dark), "themeDark");
}

void AppSettings::setShowDemoChrome(bool show)
{
    if (!assign(showDemoChrome_, show))
        return;
    const QString dir = dataDirectory_;
    emit showDemoChromeChanged(show);
    if (!dir.isEmpty())
        save(UiPrefsStore(dir).saveShowDemoChrome(show), "showDemoChrome");
}

void AppSettings::setCallsWho(const QString &who)
{
    if (!isCallsWho(who) || !assign(callsWho_, who))
        return;
    const QString dir = dataDirectory_;
    emit callsWhoChanged(who);
    if (!dir.isEmpty())
        save(UiPrefsStore(dir).saveCallsWho(who), "callsWho");
}

bool AppSettings::allowsCallFrom(const QString &bareJid, const std::function<bool(const QString &)> &isContact) const
{
    if (callsWho_ == QLatin1String("nobody"))
        return false;
    if (callsWho_ == QLatin1String("contacts"))
        return isContact && isContact(bareJid);
    return true;
}

void AppSettings::setCallPrefs(const calls::CallPrefsData &prefs)
{
    if (!assign(callPrefs_, prefs))
        return;
    const QString dir = dataDirectory_;
    emit callPrefsChanged(prefs);
    if (!dir.isEmpty())
        save(UiPrefsStore(dir).saveCallPrefs(prefs), "callPrefs");
}

} // namespace varnel
