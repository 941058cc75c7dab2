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

} // namespace varnel::calls
