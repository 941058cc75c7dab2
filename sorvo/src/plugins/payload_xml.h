#pragma once
// Small helpers shared by the payload readers and writers.

#include "sorvo/stanza/sorvo_utils.h"
#include "sorvo/xml/xml_element.h"

#include <QString>

#include <optional>

namespace sorvo::payloadxml {

// True when the child's own key ("{xmlns}local") is the given one. A child that only inherits
// its namespace never matches.
inline bool hasKey(const XmlElement &child, const QString &key)
{
    return SorvoUtils::generateNamespacedElement(child) == key;
}

// A plain element holding the text (nothing when the text is empty).
inline XmlElement textElement(const QString &name, const QString &text)
{
    XmlElement element(name);
    element.appendText(text);
    return element;
}

// Sets the attribute when the value is present and non-empty.
inline void setNonEmpty(XmlElement &element, const QString &name, const std::optional<QString> &value)
{
    if (value && !value->isEmpty())
        element.setAttribute(name, *value);
}

// Appends <name>text</name> when the value is present and non-empty.
inline void appendNonEmpty(XmlElement &element, const QString &name, const std::optional<QString> &value)
{
    if (value && !value->isEmpty())
        element.appendElement(textElement(name, *value));
}

inline QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace sorvo::payloadxml
