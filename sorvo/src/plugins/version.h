#pragma once
// XEP-0092 software version: <query xmlns="jabber:iq:version"> with name, version and os.

#include "sorvo/stanza/stanza.h"

#include <QString>

#include <optional>

namespace sorvo {

class Version : public IQStanza {
public:
    std::optional<QString> softwareName;
    std::optional<QString> version;
    std::optional<QString> os;

    // Never fails; a later child of the same name replaces an earlier one.
    static Version fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("query"); }
    XmlElement toXML() const override;
};

} // namespace sorvo
