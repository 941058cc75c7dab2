#pragma once
// The call key: four smileys both users see during a call and compare by voice. Equal keys on
// both screens mean both peer connections use the same pair of DTLS certificates, so nobody sits
// between them.
//
// Each side computes the key on its own from the two fingerprints of the call (its own and the
// far side's, as read from the SDP: lower-case hex without colons). The pair is sorted first, so
// caller and callee get the same key; the hash and the generator below are fixed for good, as is
// the name table, since every installation must draw the same four names from the same inputs.

#include <QString>
#include <QStringList>

#include <array>

namespace varnel::calls {

// Names of the second smiley set (DaxSmiley draws each), in their fixed order.
inline constexpr int kCallKeyTableSize = 24;
extern const std::array<const char *, kCallKeyTableSize> kCallKeySmileys;
inline constexpr int kCallKeyLength = 4;

// The four names for the two fingerprints, in either order; empty when either is empty.
QStringList callSafetyKey(const QString &localFingerprint, const QString &remoteFingerprint);

// 32-bit FNV-1a over the text's UTF-16 code units, one step per unit.
quint32 fnv1a32(const QString &text);

} // namespace varnel::calls
