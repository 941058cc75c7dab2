#include "varnel/ui/shell/options_host.h"

#include "sorvo/async/detached.h"
#include "varnel/store/call_preferences.h"

namespace varnel::ui {

ShellOptionsHost::ShellOptionsHost(QString languagePref, std::function<void(const QString &)> onSetLanguage,
                                   QObject *parent)
    : QObject(parent), onSetLanguage_(std::move(onSetLanguage))
{
    // The calls fields start as what is in force (the profile keeps them), not as the defaults:
    // a new window would otherwise let everyone call again, and show flags other than the ones
    // the next call uses.
    const calls::CallPrefsData prefs = calls::CallPrefs::value();
    committed_ = KavSettingsValues()
                     .withLanguagePref(std::move(languagePref))
                     .copyWith({
                         .callsWho = calls::CallAccess::value(),
                         .callsP2p = prefs.allowP2p,
                         .callsLowData = prefs.lowData,
                         .callsNative = prefs.native,
                     });
}

ShellOptionsHost::~ShellOptionsHost() = default;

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
    // The calls flags act at once, on the next call's media, whatever Save or Cancel does later.
    const KavSettingsValues &before = shown();
    calls::CallPrefsData prefs = calls::CallPrefs::value();
    if (next.callsP2p != before.callsP2p)
        prefs = prefs.withAllowP2p(next.callsP2p);
    if (next.callsLowData != before.callsLowData)
        prefs = prefs.withLowData(next.callsLowData);
    if (next.callsNative != before.callsNative)
        prefs = prefs.withNative(next.callsNative);
    calls::CallPrefs::setValue(prefs);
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
    calls::CallAccess::setValue(committed_.callsWho);
    close();
    // Handed on even when unchanged: the language callback decides whether anything changes.
    if (onSetLanguage_)
        onSetLanguage_(committed_.languagePref);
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

DemoChromePreference::DemoChromePreference(QString dataDir, QObject *parent)
    : QObject(parent), store_(std::move(dataDir))
{
}

DemoChromePreference::~DemoChromePreference()
{
    lifetime_.end();
}

void DemoChromePreference::load()
{
    sorvo::runDetached(loadTask(), QStringLiteral("[shell] demo chrome load"));
}

QCoro::Task<> DemoChromePreference::loadTask()
{
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<bool> loading = store_.loadShowDemoChrome();
    const bool value = co_await loading;
    if (!guard)
        co_return;
    emit loaded(value);
}

void DemoChromePreference::save(bool value)
{
    // The store keeps its own copy of the path: the save lands even when the shell goes first.
    sorvo::runDetached(store_.saveShowDemoChrome(value), QStringLiteral("[shell] demo chrome save"));
}

} // namespace varnel::ui
