#pragma once
// XEP-0118 user tune. An empty <tune/> says the user stopped listening.

#include "sorvo/stanza/stanza.h"

#include <QString>

#include <optional>

namespace sorvo {

class Tune : public MessageStanza {
public:
    std::optional<QString> artist;
    std::optional<qint64> length; // seconds
    std::optional<qint64> rating; // 1..10 by the XEP; not range-checked
    std::optional<QString> source;
    std::optional<QString> title;
    std::optional<QString> track; // "3/12" is a track too: kept as text
    std::optional<QString> uri;

    // Children matched by local name, texts unchanged. A length or rating that is not an
    // integer throws FormatError.
    static Tune fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("tune"); }
    XmlElement toXML() const override;
};

} // namespace sorvo
