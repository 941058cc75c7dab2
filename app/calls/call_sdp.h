#pragma once
// What the call reads from and writes into SDP text: the DTLS fingerprint for the call key, the
// Opus bit-rate cap of low-data calls, the far side's own cap, the m-lines' mids and the ICE
// type of a candidate line. Pure functions over text; nothing here throws.

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace varnel::calls {

// The cap a low-data call puts on Opus, in bits per second.
inline constexpr int kLowDataOpusBitrate = 24000;

// The first usable "a=fingerprint:" line's value: lower-case hex without colons, the hash name
// dropped. None when no line has one.
std::optional<QString> fingerprintFromSdp(const QString &sdp);

// The payload type of the first "a=rtpmap:" line that names Opus, as written.
std::optional<QString> opusPayloadType(const QString &sdp);

// Caps Opus at kLowDataOpusBitrate: every "a=fmtp:<opus pt> " line ends with
// ";maxaveragebitrate=24000" (replacing a cap it already had). Only the exact payload type
// matches, never one it is a prefix of. An SDP without Opus comes back unchanged.
QString withLowDataBitrate(const QString &sdp);

// The "maxaveragebitrate" the Opus fmtp line asks for, when it is a positive number.
std::optional<int> opusMaxAverageBitrate(const QString &sdp);

// The "a=mid:" of each m-line, in m-line order ("" for an m-line without one).
QStringList sdpMids(const QString &sdp);

// The word after " typ " in a candidate line (host, srflx, relay, ...), "?" when it has none.
QString candidateType(const QString &candidateLine);

// "{host: 2, relay: 1}": the diagnostic form of the per-type candidate counts.
QString describeCandidateCounts(const QMap<QString, int> &counts);

} // namespace varnel::calls
