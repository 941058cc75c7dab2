/*
 * Writes the SASL elements as XML and turns received ones back into packets through decodeSASL.
 * Base64 is handled in different places: a challenge is decoded on receipt, and challenge and
 * response are encoded on writing, while auth and success carry their base64 text untouched,
 * leaving the coding to whoever fills or reads them.
 */
#include "sorvo/sasl/sasl_stanzas.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/sasl/byte_strings.h"
#include "sorvo/stanza/sorvo_utils.h"

namespace sorvo {

XmlElement SASLAuth::toXML() const
{
    XmlElement element(QStringLiteral("auth"), ns::kSasl);
    if (!mechanism.isEmpty())
        element.setAttribute(QStringLiteral("mechanism"), mechanism);
    element.appendText(initialResponse);
    return element;
}

XmlElement SASLChallenge::toXML() const
{
    XmlElement element(QStringLiteral("challenge"), ns::kSasl);
    if (!data.isEmpty())
        element.appendText(bytes::btoa(data));
    return element;
}

XmlElement SASLResponse::toXML() const
{
    XmlElement element(QStringLiteral("response"), ns::kSasl);
    // An empty response must still be distinguishable from no response (RFC 6120 6.4.2).
    element.appendText(data.isEmpty() ? QStringLiteral("=") : bytes::btoa(data));
    return element;
}

XmlElement SASLSuccess::toXML() const
{
    XmlElement element(QStringLiteral("success"), ns::kSasl);
    if (!data.isEmpty())
        element.appendText(data);
    return element;
}

QString SASLFailure::condition() const
{
    // The condition is found by name, not position, so "text" followed by "not-authorized" still
    // yields "not-authorized".
    for (const NodePtr &node : nodes) {
        if (node && node->name() != u"text")
            return node->name();
    }
    return QString();
}

XmlElement SASLFailure::toXML() const
{
    XmlElement element(QStringLiteral("failure"), ns::kSasl);
    for (const NodePtr &node : nodes) {
        if (node)
            element.appendElement(node->toXML());
    }
    return element;
}

std::shared_ptr<Packet> decodeSASL(const XmlElement &element, const QString &ns)
{
    const QString local = element.localName();
    if (local == u"challenge") {
        auto challenge = std::make_shared<SASLChallenge>();
        // An empty element and "=" both leave data empty, so later code cannot tell them apart.
        const QString text = element.text().trimmed();
        // "=" is the explicit empty challenge.
        if (!text.isEmpty() && text != u"=") {
            std::optional<QByteArray> data = bytes::atob(text);
            if (!data)
                throw SorvoInternalException(QStringLiteral("SASL challenge is not valid base64"));
            challenge->data = *data;
        }
        return challenge;
    }
    if (local == u"response") {
        auto response = std::make_shared<SASLResponse>();
        response->data = element.text().toUtf8();
        return response;
    }
    if (local == u"success") {
        auto success = std::make_shared<SASLSuccess>();
        // Stays in base64, since Scram::verifyServerSignature does its own decoding.
        success->data = element.text().trimmed();
        return success;
    }
    if (local == u"failure") {
        auto failure = std::make_shared<SASLFailure>();
        // A later "text" child overwrites the reason of an earlier one. The "text" child is kept
        // in nodes as well, which is why toXML can rebuild the element without looking at reason.
        for (const XmlElement *child : element.childElements()) {
            if (child->localName() == u"text")
                failure->reason = child->text();
            failure->nodes.append(Node::fromXML(*child));
        }
        return failure;
    }
    throw SorvoInternalException::unexpectedPacket(ns, local);
}

} // namespace sorvo
