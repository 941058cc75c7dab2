#pragma once
// The root of everything written to or read from the stream as one element.

#include "sorvo/xml/xml_element.h"

#include <QString>

namespace sorvo {

class Packet {
public:
    virtual ~Packet() = default;

    // A short fixed text per class ("message", "sm:request", "stream:features", ...); the
    // router and the send pipeline decide by it. Not always the element's name.
    virtual QString name() const = 0;
    // A new element tree that shares nothing with the object.
    virtual XmlElement toXML() const = 0;
    // The compact text of toXML, without a leading XML declaration.
    QString toXMLString() const;
    virtual QString toString() const { return toXMLString(); }

protected:
    Packet() = default;
    Packet(const Packet &) = default;
    Packet &operator=(const Packet &) = default;
};

} // namespace sorvo
