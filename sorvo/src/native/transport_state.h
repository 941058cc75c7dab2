#pragma once
// The connection states that the transport reports as its "state" event, and how the native
// library's state codes map onto them.

#include <QString>

#include <optional>

namespace sorvo {

enum class TransportState { disconnected, connecting, connected, tlsSuccess, connectionFailure, reconnecting, killed };

// The exact names: "disconnected", "connecting", "connected", "tlsSuccess", "connectionFailure",
// "reconnecting", "killed".
QString toString(TransportState state);
std::optional<TransportState> transportStateFromString(const QString &name);

// 0 and 4 disconnected, 1 connecting, 2 connected, 3 tlsSuccess, 5 connectionFailure,
// 6 reconnecting; any other code disconnected.
TransportState transportStateFromNativeCode(int code);

} // namespace sorvo
