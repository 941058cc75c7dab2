#include "varnel/ui/shell/options_host.h"

namespace varnel::ui {

namespace {

// One live field moved in the settings: the committed record takes it, and so does a draft whose
// field still holds the committed value (one that differs holds the person's choice).
template <typename T>
bool followField(KavSettingsValues &committed, std::optional<KavSettingsValues> &draft, T KavSettingsValues::*field,
                 const T &now)
{
    if (committed.*field == now)
        return false;
    if (draft && (*draft).*field == committed.*field)
        (*draft).*field = now;
    committed.*field = now;
    return true;
}

} // namespace

ShellOptionsHost::ShellOptionsHost(KavSettingsValues start, AppSettings &settings, QObject *parent)
    : QObject(parent), settings_(&settings), committed_(withLive(std::move(start)))
{
    // The committed record starts as what is in force, not as the defaults: a new window would
    // otherwise let everyone call again, and show values other than the ones the program uses.
    const auto follow = [this] { followSettings(); };
    connect(&settings, &AppSettings::languagePrefChanged, this, follow);
    connect(&settings, &AppSettings::notificationStyleChanged, this, follow);
    connect(&settings, &AppSettings::showDemoChromeChanged, this, follow);
    connect(&settings, &AppSettings::callsWhoChanged, this, follow);
    connect(&settings, &AppSettings::callPrefsChanged, this, follow);
}

ShellOptionsHost::~ShellOptionsHost() = default;

KavSettingsValues ShellOptionsHost::withLive(KavSettingsValues values) const
{
    if (!settings_)
        return values;
    const calls::CallPrefsData prefs = settings_->callPrefs();
    return values.copyWith({
        .languagePref = settings_->languagePref(),
        .notificationStyle = settings_->notificationStyle(),
        .callsWho = settings_->callsWho(),
        .callsP2p = prefs.allowP2p,
        .callsLowData = prefs.lowData,
        .callsNative = prefs.native,
        .showDemoChrome = settings_->showDemoChrome(),
    });
}

void ShellOptionsHost::followSettings()
{
    const KavSettingsValues now = withLive(committed_);
    bool moved = false;
    moved |= followField(committed_, draft_, &KavSettingsValues::languagePref, now.languagePref);
    moved |= followField(committed_, draft_, &KavSettingsValues::notificationStyle, now.notificationStyle);
    moved |= followField(committed_, draft_, &KavSettingsValues::callsWho, now.callsWho);
    moved |= followField(committed_, draft_, &KavSettingsValues::callsP2p, now.callsP2p);
    moved |= followField(committed_, draft_, &KavSettingsValues::callsLowData, now.callsLowData);
    moved |= followField(committed_, draft_, &KavSettingsValues::callsNative, now.callsNative);
    moved |= followField(committed_, draft_, &KavSettingsValues::showDemoChrome, now.showDemoChrome);
    if (moved)
        emit changed();
}

void ShellOptionsHost::open(bool singlePane)
{
    if (!draft_)
        draft_ = committed_;
    detailOpen_ = !singlePane;
    emit changed();
}

void ShellOptionsHost::openForInvite()
{
    if (!draft_)
        draft_ = committed_;
    tab_ = KavSettingsTab::adminUsers;
    detailOpen_ = true;
    emit changed();
}

void ShellOptionsHost::edit(KavSettingsValues next)
{
    draft_ = std::move(next);
    emit changed();
}

bool ShellOptionsHost::selectTab(KavSettingsTab tab, bool singlePane, bool isAdmin)
{
    if (isAdminTab(tab) && !isAdmin)
        return false;
    tab_ = tab;
    if (singlePane)
        detailOpen_ = true;
    emit changed();
    return true;
}

void ShellOptionsHost::save()
{
    committed_ = shown();
    close();
    // Written after the window has closed: a consumer that reacts by reaching back into the host
    // finds it settled. Each setter ignores a value already in force.
    const QPointer<AppSettings> settings = settings_;
    const KavSettingsValues values = committed_;
    if (!settings)
        return;
    settings->setLanguagePref(values.languagePref);
    if (settings)
        settings->setNotificationStyle(values.notificationStyle);
    if (settings)
        settings->setShowDemoChrome(values.showDemoChrome);
    if (settings)
        settings->setCallsWho(values.callsWho);
    if (settings)
        settings->setCallPrefs(calls::CallPrefsData{
            .lowData = values.callsLowData, .allowP2p = values.callsP2p, .native = values.callsNative});
}

void ShellOptionsHost::cancel()
{
    close();
}

void ShellOptionsHost::back()
{
    detailOpen_ = false;
    emit changed();
}

void ShellOptionsHost::close()
{
    draft_.reset();
    tab_ = KavSettingsTab::connection;
    detailOpen_ = false;
    emit changed();
}

} // namespace varnel::ui
