#pragma once
// The attributes shared by the three top-level stanzas (message, iq, presence).

#include "sorvo/jid/jabber_id.h"
#include "sorvo/xml/xml_element.h"

#include <QList>
#include <QString>

#include <optional>

namespace sorvo {

class Attributes {
public:
    std::optional<QString> xmlns; // the element's own "xmlns" attribute
    std::optional<QString> type;
    std::optional<QString> id;
    std::optional<JabberID> from;
    std::optional<JabberID> to;
    std::optional<QString> lang; // "xml:lang", or an unprefixed "lang"

    // Fills the fields from the element's attributes, by qualified name, in document order. A
    // malformed "from" or "to" throws JabberIDException.
    void loadAttributes(const XmlElement &element);

    // The attributes to write, in their fixed order: "xmlns", "to", "lang" (when there is no
    // xmlns), "from", "type", "id", "xml:lang" (when there is an xmlns). Each only when set and
    // non-empty; JIDs in their full form.
    QList<XmlAttribute> attributeHash() const;

protected:
    Attributes() = default;
    ~Attributes() = default;
    Attributes(const Attributes &) = default;
    Attributes &operator=(const Attributes &) = default;

    // The element with this name and the attribute block.
    XmlElement stanzaElement(const QString &name) const;
};

} // namespace sorvo
