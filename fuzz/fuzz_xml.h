#pragma once
// The targets that take a stanza or a reply read their input as one XML document under the
// stream's limits; input that is no such document is not theirs to judge.

#include "sorvo/parser/stream_parser.h"
#include "sorvo/xml/xml_parser.h"

#include <QByteArray>

#include <optional>

namespace fuzz {

inline std::optional<sorvo::XmlElement> wellFormedDocument(const QByteArray &input)
{
    try {
        return sorvo::parseXmlDocument(QByteArrayView(input), sorvo::kStreamParserLimits);
    } catch (const sorvo::XmlParseError &) {
        return std::nullopt;
    }
}

} // namespace fuzz
