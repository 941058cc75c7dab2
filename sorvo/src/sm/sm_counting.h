#pragma once
// The arithmetic and the stanza rule of XEP-0198 counting.
//
// The counters (sequence, handled, lastAck, the server's h) are unsigned 32-bit values that
// wrap: an increment of 4294967295 gives 0, and a difference is taken modulo 2^32, never
// negative. quint32 does exactly that; these helpers only name the intent.
//
// Only message, iq and presence are counted, on both sides. Whether a text is one of them is
// decided from its root element's local name, without parsing the whole text.

#include <QString>
#include <QStringView>

#include <optional>

namespace sorvo {

class SMCounting {
public:
    static constexpr quint64 kModulus = quint64(1) << 32;

    static quint32 next(quint32 counter) { return counter + 1u; }
    // (to - from) modulo 2^32: how many stanzas lie after from, up to and including to.
    static quint32 distance(quint32 from, quint32 to) { return to - from; }
    // Whether sequence s lies in the window (from, to]: the stanzas an h of `to` releases when
    // the previous h was `from`.
    static bool inWindow(quint32 sequence, quint32 from, quint32 to)
    {
        return distance(from, sequence) != 0 && distance(from, sequence) <= distance(from, to);
    }

    // The root element's local name: leading declarations, processing instructions and
    // comments are skipped, a prefix is dropped. Nothing for an end tag, an empty name or a
    // text without an element.
    static std::optional<QString> rootLocalName(QStringView text);
    // Root local name exactly "message", "iq" or "presence".
    static bool isCountableStanzaXml(QStringView text);
    // The sequence a recorded text gets: previous + 1 (wrapping) for a countable text, else nothing.
    static std::optional<quint32> accountedSequence(QStringView text, quint32 previous);
};

} // namespace sorvo
