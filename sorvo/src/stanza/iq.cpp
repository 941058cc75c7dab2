/*
 * Reads an iq element into typed fields and writes it again. Each child is first copied raw, then
 * sorted into error, payload or, when the dispatch yields nothing, a generic node. Writing prefers
 * the raw copies and turns to the typed fields only when there are none.
 */
#include "sorvo/stanza/iq.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "sorvo/stanza/sorvo_utils.h"
#include "sorvo/xml/xml_parser.h"

namespace sorvo {

// The handler name is drawn apart from the id, so it exists even when no id is generated, as in
// fromXML.
IQ::IQ(bool generateID) : handlerName(SorvoUtils::generateUniqueID(QStringLiteral("handler")))
{
    if (generateID)
        id = SorvoUtils::generateUniqueID();
}

IQ IQ::fromString(const QString &text)
{
    try {
        return fromXML(parseXmlDocument(text));
    } catch (const std::exception &) {
        throw SorvoInternalException::invalidXML();
    }
}

IQ IQ::fromXML(const XmlElement &element)
{
    if (element.localName() != u"iq")
        throw SorvoInternalException::invalidNode(element.localName(), QStringLiteral("iq"));
    IQ iq;
    iq.loadAttributes(element);
    for (const XmlElement *child : element.childElements()) {
        iq.rawChildren.append(child->detachedCopy());
        // Handled outside the try below, so an error child that does not read ends the whole read
        // instead of becoming any.
        if (child->localName() == u"error") {
            iq.error = ErrorStanza::fromXML(*child);
            continue;
        }
        StanzaPtr payload;
        QString failure;
        bool malformed = false;
        try {
            // A null result and a library exception both leave payload empty and send the child to
            // any; they differ only in how they are logged.
            payload = Stanza::tryPayloadFromXML(*child);
            if (!payload)
                failure = SorvoInternalException::stanzaNotFound(child->localName(),
                                                                 SorvoUtils::generateNamespacedElement(*child))
                              .message();
        } catch (const SorvoException &exception) {
            failure = exception.message();
            malformed = true;
        }
        if (payload) {
            iq.payload = std::move(payload);
        } else {
            iq.any = Node::fromXML(*child);
            // A payload without a class of the library is routine (the layers above read it
            // raw); one of a known class that does not read is not.
            if (malformed)
                Log::warning(failure);
            else
                Log::debug(failure);
        }
    }
    return iq;
}

void IQ::makeError(const ErrorStanza &errorStanza)
{
    type = QStringLiteral("error");
    error = errorStanza;
}

XmlElement IQ::toXML() const
{
    XmlElement element = stanzaElement(QStringLiteral("iq"));
    // The copies already hold the children that payload, error and any were read from; writing
    // those as well would double them.
    if (!rawChildren.isEmpty()) {
        for (const XmlElement &child : rawChildren)
            element.appendElement(child);
        return element;
    }
    if (payload)
        element.appendElement(payload->toXML());
    if (error)
        element.appendElement(error->toXML());
    if (any)
        element.appendElement(any->toXML());
    return element;
}

bool operator==(const IQ &a, const IQ &b)
{
    // The addresses, lang and raw children take no part.
    return a.type == b.type && a.id == b.id && a.error == b.error && samePayload(a.payload, b.payload) &&
           a.any == b.any;
}

} // namespace sorvo
