/*
 * Reads a features element into flags, the mechanism list and a copy of the element itself.
 * Children with unrecognised names are skipped and stay out of advertised.
 */
#include "sorvo/session/stream_features.h"

#include "sorvo/exceptions/sorvo_exception.h"

namespace sorvo {

namespace {
const QString kTlsNamespace = QStringLiteral("urn:ietf:params:xml:ns:xmpp-tls");
}

StreamFeatures StreamFeatures::fromXML(const XmlElement &element)
{
    StreamFeatures features;
    features.element = element;
    for (const XmlElement *child : element.childElements()) {
        const QString local = child->localName();
        if (local == u"starttls") {
            const QString ns = child->namespaceUri();
            // A missing namespace is tolerated, but a foreign one throws, which discards the whole
            // result and not just this child.
            if (!ns.isEmpty() && ns != kTlsNamespace)
                throw SorvoInternalException(QStringLiteral("STARTTLS feature in unexpected namespace \"%1\"").arg(ns));
            features.starttls = true;
            features.starttlsRequired = child->firstChildElement(u"required") != nullptr;
        } else if (local == u"mechanisms") {
            for (const XmlElement *mechanism : child->childElements(u"mechanism")) {
                const QString name = mechanism->text().trimmed();
                // Keeps the server's order and drops repeats: PLAIN, SCRAM-SHA-1, PLAIN becomes
                // PLAIN, SCRAM-SHA-1.
                if (!name.isEmpty() && !features.mechanisms.contains(name))
                    features.mechanisms.append(name);
            }
        } else if (local == u"bind") {
            features.bind = *child;
        } else if (local == u"sm") {
            features.sm = true;
        } else {
            continue;
        }
        // Only recognised names get here, and a repeated one is listed once.
        if (!features.advertised.contains(local))
            features.advertised.append(local);
    }
    return features;
}

} // namespace sorvo
