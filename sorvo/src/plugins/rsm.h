#pragma once
// XEP-0059 result set management: the <set/> that pages archive and inbox queries.
//
// max is never absent: 0 stands for "not given". An empty <before/> (the request for the last
// page) and a missing one differ, so before is optional text. firstIndex is the "index"
// attribute of <first/> in a reply; index is the <index/> element of a request.

#include "sorvo/stanza/stanza.h"

#include <QString>

#include <optional>

namespace sorvo {

class RSMSet : public IQStanza {
public:
    qint64 max = 0;
    std::optional<QString> after;
    std::optional<QString> before;
    std::optional<qint64> firstIndex;
    std::optional<QString> first;
    std::optional<QString> last;
    std::optional<qint64> index;

    // The key of a result set: "{http://jabber.org/protocol/rsm}set".
    static QString key();

    // A max, index or count child, or an index attribute of first, that is not an integer
    // throws FormatError (count is checked although it is not kept).
    static RSMSet fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("set"); }
    XmlElement toXML() const override;
};

} // namespace sorvo
