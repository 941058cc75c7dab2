#include "varnel/calls/call_key.h"

namespace varnel::calls {

namespace {

constexpr quint32 kFnvOffsetBasis = 2166136261u;
constexpr quint32 kFnvPrime = 16777619u;
// The sample rand() of the C standard: its multiplier and increment, 31 bits kept.
constexpr quint32 kLcgMultiplier = 1103515245u;
constexpr quint32 kLcgIncrement = 12345u;
constexpr quint32 kLcgMask = 0x7fffffffu;

} // namespace

const std::array<const char *, kCallKeyTableSize> kCallKeySmileys{
    "dax-beer",    "dax-clover", "dax-school", "dax-flowers",    "dax-mail",    "dax-star",
    "dax-music",   "dax-money",  "dax-bell",   "dax-cart",       "dax-party",   "dax-castle",
    "dax-ski",     "dax-bulb",   "dax-heart",  "dax-eye",        "dax-chicken", "dax-game",
    "dax-balloon", "dax-hotdog", "dax-coffee", "dax-headphones", "dax-sun",     "dax-camera",
};

quint32 fnv1a32(const QString &text)
{
    quint32 hash = kFnvOffsetBasis;
    for (const QChar unit : text) {
        hash ^= unit.unicode();
        hash *= kFnvPrime;
    }
    return hash;
}

QStringList callSafetyKey(const QString &localFingerprint, const QString &remoteFingerprint)
{
    if (localFingerprint.isEmpty() || remoteFingerprint.isEmpty())
        return {};
    // QString compares by UTF-16 code units, so both sides sort the pair alike.
    const bool localFirst = localFingerprint < remoteFingerprint;
    const QString joined =
        localFirst ? localFingerprint + u'|' + remoteFingerprint : remoteFingerprint + u'|' + localFingerprint;
    quint32 state = fnv1a32(joined);
    QStringList key;
    for (int i = 0; i < kCallKeyLength; ++i) {
        // Unsigned arithmetic wraps modulo 2^32; the 31 bits kept are the same as in wider
        // arithmetic.
        state = (state * kLcgMultiplier + kLcgIncrement) & kLcgMask;
        key.append(QString::fromLatin1(kCallKeySmileys[state % kCallKeyTableSize]));
    }
    return key;
}

} // namespace varnel::calls
