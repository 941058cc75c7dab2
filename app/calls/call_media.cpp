/*
 * Turns connection states into names, a peak in dB into a meter level, and an environment variable
 * into media settings.
 */
#include "varnel/calls/call_media.h"

#include <QtGlobal>

#include <algorithm>

namespace varnel::calls {

QString toString(PeerConnectionState state)
{
    switch (state) {
    case PeerConnectionState::initial:
        return QStringLiteral("new");
    case PeerConnectionState::connecting:
        return QStringLiteral("connecting");
    case PeerConnectionState::connected:
        return QStringLiteral("connected");
    case PeerConnectionState::disconnected:
        return QStringLiteral("disconnected");
    case PeerConnectionState::failed:
        return QStringLiteral("failed");
    case PeerConnectionState::closed:
        return QStringLiteral("closed");
    }
    return {};
}

double callLevelFromPeakDb(double peakDb)
{
    constexpr double kFloorDb = -50;
    if (!(peakDb > kFloorDb)) // NaN and -inf too
        return 0;
    // A peak of -25 dB gives 25 / 50 = 0.5; one above 0 dB is held at 1.
    return std::min(1.0, (peakDb - kFloorDb) / -kFloorDb);
}

CallMediaSettings CallMediaSettings::fromEnvironment()
{
    CallMediaSettings settings;
    // Only the exact word switches to test media; another value, or none, keeps the defaults.
    if (qEnvironmentVariable("VARNEL_CALL_AUDIO") == u"test") {
        settings.testSource = true;
        settings.silentOutput = true;
    }
    return settings;
}

} // namespace varnel::calls
