/*
 * Converts a vCard between its XML element and a plain value object. Reading walks the property
 * children, dispatches on the local name and fetches the text from a value child one level down;
 * writing runs the other way and emits the properties in a fixed order. Reading skips what it does
 * not know, and writing leaves out single-valued properties that are absent or empty, so an empty
 * field does not survive a round trip.
 */
#include "sorvo/plugins/vcard4.h"

#include "sorvo/plugins/payload_xml.h"

namespace sorvo {

namespace {

// The first child whose qualified name, prefix included, is the given one: a value element
// written with a prefix is not the value.
const XmlElement *valueElement(const XmlElement *property, QStringView qualifiedName)
{
    // A null property is allowed so that lookups can be nested: when gender has no sex child, the
    // inner call gives null and the outer one passes it on.
    if (!property)
        return nullptr;
    for (const XmlElement *child : property->childElements()) {
        if (child->name() == qualifiedName)
            return child;
    }
    return nullptr;
}

// Leaves the field alone when the value child is missing, so a repeated property overwrites an
// earlier one only if it carries a value.
void takeValue(const XmlElement &property, QStringView valueName, std::optional<QString> &field)
{
    if (const XmlElement *value = valueElement(&property, valueName))
        field = value->text();
}

// <property><value>text</value></property>
XmlElement propertyElement(const QString &property, const QString &valueName, const QString &text)
{
    XmlElement element(property);
    element.appendElement(payloadxml::textElement(valueName, text));
    return element;
}

} // namespace

std::optional<QString> VCard4::namePart(const QString &key) const
{
    for (const auto &[name, value] : nameParts) {
        if (name == key)
            return value;
    }
    return std::nullopt;
}

void VCard4::setNamePart(const QString &key, const QString &value)
{
    for (auto &[name, existing] : nameParts) {
        if (name == key) {
            existing = value;
            return;
        }
    }
    nameParts.append({key, value});
}

VCard4 VCard4::fromXML(const XmlElement &element)
{
    VCard4 card;
    for (const XmlElement *property : element.childElements()) {
        const QString local = property->localName();
        if (local == u"fn") {
            takeValue(*property, u"text", card.fullName);
        } else if (local == u"uid") {
            takeValue(*property, u"text", card.uid);
        } else if (local == u"n") {
            // Parts are first stored in the order of this list, not of the document, and of
            // several additional children in one property only the first is kept.
            for (const char *part : {"surname", "given", "additional"}) {
                const QString key = QString::fromLatin1(part);
                if (const XmlElement *value = valueElement(property, key))
                    card.setNamePart(key, value->text());
            }
        } else if (local == u"nickname") {
            // Nicknames accumulate: two nickname properties give two entries, where a second fn
            // would replace the first.
            if (const XmlElement *value = valueElement(property, u"text"))
                card.nicknames.append(value->text());
        } else if (local == u"photo") {
            takeValue(*property, u"uri", card.photoUri);
            takeValue(*property, u"BINVAL", card.photoBinval);
        } else if (local == u"bday") {
            takeValue(*property, u"date", card.birthday);
        } else if (local == u"email") {
            takeValue(*property, u"text", card.email);
        } else if (local == u"gender") {
            // The value sits one level deeper: gender/sex/text.
            if (const XmlElement *text = valueElement(valueElement(property, u"sex"), u"text"))
                card.gender = text->text();
        }
    }
    return card;
}

XmlElement VCard4::toXML() const
{
    XmlElement element(QStringLiteral("vcard"), ns::kVcard4);
    auto appendProperty = [&](const char *property, const char *valueName, const std::optional<QString> &value) {
        if (value && !value->isEmpty())
            element.appendElement(
                propertyElement(QString::fromLatin1(property), QString::fromLatin1(valueName), *value));
    };
    appendProperty("fn", "text", fullName);
    appendProperty("uid", "text", uid);
    if (!nameParts.isEmpty()) {
        XmlElement n(QStringLiteral("n"));
        // Unlike the single-valued properties, name parts and nicknames are written even when
        // their text is empty.
        for (const auto &[key, value] : nameParts)
            n.appendElement(payloadxml::textElement(key, value));
        element.appendElement(std::move(n));
    }
    for (const QString &nickname : nicknames)
        element.appendElement(propertyElement(QStringLiteral("nickname"), QStringLiteral("text"), nickname));
    appendProperty("bday", "date", birthday);
    // A card with both forms gets two photo elements. Reading them back fills both fields, because
    // takeValue() ignores the form each element lacks.
    appendProperty("photo", "uri", photoUri);
    appendProperty("photo", "BINVAL", photoBinval);
    appendProperty("email", "text", email);
    if (gender && !gender->isEmpty()) {
        XmlElement sex(QStringLiteral("sex"));
        sex.appendElement(payloadxml::textElement(QStringLiteral("text"), *gender));
        XmlElement genderElement(QStringLiteral("gender"));
        genderElement.appendElement(std::move(sex));
        element.appendElement(std::move(genderElement));
    }
    return element;
}

} // namespace sorvo
