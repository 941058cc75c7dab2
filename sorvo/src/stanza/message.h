#pragma once
// The message stanza.
//
// Reading keeps what it does not understand: children that the payload dispatch knows become
// typed payloads, every other child (a chat state, a receipt request, ...) a MessageExtension
// holding a deep copy, which the writer puts back unchanged. Written order: the attribute
// block, then subject, body, nick and thread, then the payloads, then the extensions; so
// children may come out in another order than they came in, and text between them is dropped.

#include "sorvo/stanza/attributes.h"
#include "sorvo/stanza/error_stanza.h"
#include "sorvo/stanza/node.h"
#include "sorvo/stanza/stanza.h"

#include <QList>

#include <memory>
#include <optional>

namespace sorvo {

class Message : public Stanza, public Attributes {
public:
    Message() = default;

    std::optional<QString> subject;
    std::optional<QString> body;
    std::optional<QString> thread;
    std::optional<QString> nick;
    std::optional<ErrorStanza> error; // read, never written
    QList<StanzaPtr> payloads;
    QList<MessageExtensionPtr> extensions;
    // The element the message was read from, when the transport read it off the stream (it
    // keeps the element here before routing the message). A reader that wants an element may
    // take it instead of writing the message out again; toXML() never looks at it.
    std::optional<XmlElement> received;

    // Parses the text as an XML document and reads its root element (whatever its name). Any
    // failure becomes SorvoInternalException::invalidXML.
    static Message fromString(const QString &text);
    // Reads a message element; does not check its name. An "error" child that fails, a
    // payload that fails with a general error, or a malformed "from"/"to" fail the read.
    static Message fromXML(const XmlElement &element);

    // The payloads that are of class T, in order.
    template <class T = Stanza> QList<std::shared_ptr<T>> get() const
    {
        QList<std::shared_ptr<T>> out;
        for (const StanzaPtr &payload : payloads) {
            if (auto typed = std::dynamic_pointer_cast<T>(payload))
                out.append(typed);
        }
        return out;
    }

    QString name() const override { return QStringLiteral("message"); }
    XmlElement toXML() const override;

    // Equal when type, subject, body, thread and error are equal and both hold the very same
    // payload and extension objects in the same order; a message read twice from the same
    // text therefore equals only itself and its copies.
    friend bool operator==(const Message &a, const Message &b);
};

} // namespace sorvo
