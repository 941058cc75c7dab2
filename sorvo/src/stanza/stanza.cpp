#include "sorvo/stanza/stanza.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/stanza/payload_table.h"
#include "sorvo/stanza/sorvo_utils.h"

namespace sorvo {

StanzaPtr Stanza::payloadFromXML(const QString &tag, const XmlElement &element)
{
    if (const PayloadReader read = PayloadTable::instance().reader(tag))
        return read(element);
    throw SorvoInternalException::stanzaNotFound(element.localName(), SorvoUtils::generateNamespacedElement(element));
}

StanzaPtr Stanza::tryPayloadFromXML(const XmlElement &element)
{
    // Every child of every received stanza comes through here: the key is only looked up, so
    // it is written into a buffer the thread keeps.
    thread_local QString key;
    SorvoUtils::namespacedElementKey(element, key);
    if (const PayloadReader read = PayloadTable::instance().reader(key))
        return read(element);
    return nullptr;
}

bool samePayload(const StanzaPtr &a, const StanzaPtr &b)
{
    if (!a || !b)
        return !a && !b;
    return a->equals(*b);
}

} // namespace sorvo
