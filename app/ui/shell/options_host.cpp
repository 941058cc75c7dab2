#include "varnel/ui/shell/options_host.h"

#include "sorvo/async/detached.h"
#include "varnel/store/call_preferences.h"

namespace varnel::ui {

ShellOptionsHost::ShellOptionsHost(KavSettingsValues start, CommitHandler onCommit, QObject *parent)
    : QObject(parent), onCommit_(std::move(onCommit))
{
    // The calls fields start as what is in force (the profile keeps them), not as the defaults:
    // a new window would otherwise let everyone call again, and show flags other than the ones
    // the next call uses.
    const calls::CallPrefsData prefs = calls::CallPrefs::value();
    committed_ = start.copyWith({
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
    const KavSettingsValues before = committed_;
    committed_ = shown();
    // Only the flags that changed: the rest of the preferences stay as they are in force.
    calls::CallPrefsData prefs = calls::CallPrefs::value();
    if (committed_.callsP2p != before.callsP2p)
        prefs = prefs.withAllowP2p(committed_.callsP2p);
    if (committed_.callsLowData != before.callsLowData)
        prefs = prefs.withLowData(committed_.callsLowData);
    if (committed_.callsNative != before.callsNative)
        prefs = prefs.withNative(committed_.callsNative);
    calls::CallPrefs::setValue(prefs);
    calls::CallAccess::setValue(committed_.callsWho);
    close();
    // A copy: the handler may reach back into the host.
    const CommitHandler onCommit = onCommit_;
    if (onCommit)
        onCommit(before, committed_);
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

void ShellOptionsHost::followShowDemoChrome(bool show)
{
    if (committed_.showDemoChrome == show)
        return;
    // A draft that differs from the committed switch already holds `show`.
    if (draft_)
        draft_->showDemoChrome = show;
    committed_.showDemoChrome = show;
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
