#include "varnel/store/call_preferences.h"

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

} // namespace varnel::calls
