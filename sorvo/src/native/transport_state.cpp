/*
 * Translates connection states to text names and back through one shared table, and native integer
 * codes to states through a separate switch.
 */
#include "sorvo/native/transport_state.h"

#include <array>

namespace sorvo {

namespace {

// Both text directions scan these rows. A new state needs a row and a larger array size; without
// the row toString() returns a null string for it.
constexpr std::array<std::pair<TransportState, const char *>, 7> kNames{{
    {TransportState::disconnected, "disconnected"},
    {TransportState::connecting, "connecting"},
    {TransportState::connected, "connected"},
    {TransportState::tlsSuccess, "tlsSuccess"},
    {TransportState::connectionFailure, "connectionFailure"},
    {TransportState::reconnecting, "reconnecting"},
    {TransportState::killed, "killed"},
}};

} // namespace

QString toString(TransportState state)
{
    for (const auto &[value, name] : kNames) {
        if (value == state)
            return QString::fromLatin1(name);
    }
    return QString();
}

std::optional<TransportState> transportStateFromString(const QString &name)
{
    for (const auto &[value, text] : kNames) {
        // The match is exact and case-sensitive: "Connected" gives nullopt.
        if (name == QLatin1String(text))
            return value;
    }
    return std::nullopt;
}

TransportState transportStateFromNativeCode(int code)
{
    switch (code) {
    case 1:
        return TransportState::connecting;
    case 2:
        return TransportState::connected;
    case 3:
        return TransportState::tlsSuccess;
    case 5:
        return TransportState::connectionFailure;
    case 6:
        return TransportState::reconnecting;
    // Codes 0 and 4 end here together with unknown ones. No native code yields killed.
    default:
        return TransportState::disconnected;
    }
}

} // namespace sorvo
