#pragma once
// XEP-0107 user mood: <mood><happy/><text>...</text></mood>. The mood is the local name of
// the first non-text child; any name is accepted.

#include "sorvo/stanza/stanza.h"

#include <QString>

#include <optional>

namespace sorvo {

class Mood : public MessageStanza {
public:
    std::optional<QString> value;
    std::optional<QString> text;

    // Never fails; a later child replaces an earlier one in either field.
    static Mood fromXML(const XmlElement &element);

    QString name() const override { return QStringLiteral("mood"); }
    XmlElement toXML() const override;
};

} // namespace sorvo
