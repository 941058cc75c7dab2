#pragma once
// Stanza: the base of the three top-level stanzas and of every payload class. It owns the
// payload dispatch, which turns a child element into a typed payload by the child's key.

#include "sorvo/stanza/packet.h"

#include <memory>

namespace sorvo {

class Stanza;
using StanzaPtr = std::shared_ptr<Stanza>;

class Stanza : public Packet {
public:
    // Value equality where a class defines it (ErrorStanza); identity otherwise.
    virtual bool equals(const Stanza &other) const { return this == &other; }

    // The payload for a child element whose key (SorvoUtils::generateNamespacedElement) is
    // tag. Throws SorvoInternalException::stanzaNotFound when no payload class has that key
    // and lets through whatever the payload's own reader throws.
    static StanzaPtr payloadFromXML(const QString &tag, const XmlElement &element);
    // The same for the element's own key, but null where payloadFromXML would throw
    // stanzaNotFound: the common case of an unknown child costs no exception.
    static StanzaPtr tryPayloadFromXML(const XmlElement &element);

protected:
    Stanza() = default;
    Stanza(const Stanza &) = default;
    Stanza &operator=(const Stanza &) = default;
};

// Markers that group payloads by the stanza that carries them.
class MessageStanza : public Stanza {
protected:
    MessageStanza() = default;
};

class IQStanza : public Stanza {
protected:
    IQStanza() = default;
};

// Payload equality as the stanzas compare them: both absent, or equal by equals().
bool samePayload(const StanzaPtr &a, const StanzaPtr &b);

} // namespace sorvo
