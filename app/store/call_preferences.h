#pragma once
// The call preferences a call's media is made with. They are an entry of the profile's settings
// (AppSettings::callPrefs) and sit below the calls so that the options window reads and writes
// them without the calls library, which a start does not load.

#include <QMetaType>

namespace varnel::calls {

struct CallPrefsData {
    bool lowData = false;
    bool allowP2p = true;
    bool native = true; // kept for the options window; nothing acts on it

    CallPrefsData withLowData(bool value) const;
    CallPrefsData withAllowP2p(bool value) const;
    CallPrefsData withNative(bool value) const;

    bool operator==(const CallPrefsData &) const = default;
};

} // namespace varnel::calls

Q_DECLARE_METATYPE(varnel::calls::CallPrefsData)
