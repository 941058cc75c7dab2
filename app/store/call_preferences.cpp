#include "varnel/store/call_preferences.h"

#include "sorvo/async/detached.h"
#include "sorvo/async/guard.h"
#include "varnel/store/ui_prefs_store.h"

#include <QPointer>

#include <utility>

namespace varnel::calls {

CallPrefsData CallPrefsData::withLowData(bool value) const
{
    CallPrefsData next = *this;
    next.lowData = value;
    return next;
}

CallPrefsData CallPrefsData::withAllowP2p(bool value) const
{
    CallPrefsData next = *this;
    next.allowP2p = value;
    return next;
}

CallPrefsData CallPrefsData::withNative(bool value) const
{
    CallPrefsData next = *this;
    next.native = value;
    return next;
}

CallPrefs &CallPrefs::instance()
{
    static CallPrefs prefs;
    return prefs;
}

void CallPrefs::setValue(const CallPrefsData &value)
{
    CallPrefs &prefs = instance();
    if (prefs.value_ == value)
        return;
    prefs.value_ = value;
    emit prefs.changed(value);
}

CallAccess &CallAccess::instance()
{
    static CallAccess access;
    return access;
}

void CallAccess::setValue(const QString &value)
{
    CallAccess &access = instance();
    if (access.value_ == value)
        return;
    access.value_ = value;
    emit access.changed(value);
}

bool CallAccess::allows(const QString &bareJid, const std::function<bool(const QString &)> &isContact)
{
    const QString &who = instance().value_;
    if (who == QLatin1String("nobody"))
        return false;
    if (who == QLatin1String("contacts"))
        return isContact && isContact(bareJid);
    return true;
}

CallPreferencesStorage::CallPreferencesStorage(QString dataDirectory, QObject *parent)
    : QObject(parent), dataDirectory_(std::move(dataDirectory))
{
}

CallPreferencesStorage::~CallPreferencesStorage() = default;

QCoro::Task<> CallPreferencesStorage::load()
{
    const sorvo::OwnerGuard guard(this);
    const UiPrefsStore prefs(dataDirectory_);
    QCoro::Task<std::optional<QString>> readingWho = prefs.loadCallsWho();
    const std::optional<QString> who = co_await std::move(readingWho);
    QCoro::Task<std::optional<CallPrefsData>> readingPrefs = prefs.loadCallPrefs();
    const std::optional<CallPrefsData> stored = co_await std::move(readingPrefs);
    if (!guard)
        co_return;
    if (who)
        CallAccess::setValue(*who);
    if (stored)
        CallPrefs::setValue(*stored);
    follow();
}

void CallPreferencesStorage::follow()
{
    if (std::exchange(following_, true))
        return;
    // The store keeps its own copy of the path: a save lands even when this goes first.
    const QString dir = dataDirectory_;
    connect(&CallAccess::instance(), &CallAccess::changed, this, [dir](const QString &value) {
        sorvo::runDetached(UiPrefsStore(dir).saveCallsWho(value), QStringLiteral("[call] who can call save"));
    });
    connect(&CallPrefs::instance(), &CallPrefs::changed, this, [dir](const CallPrefsData &value) {
        sorvo::runDetached(UiPrefsStore(dir).saveCallPrefs(value), QStringLiteral("[call] call preferences save"));
    });
}

} // namespace varnel::calls
