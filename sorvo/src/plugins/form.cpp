/*
 * Reads and writes data forms, from the form down through its fields to the options of a field.
 * Form::fromXML walks the children once and builds each field with Field::fromXML, which builds
 * its options with FieldOption::fromXML; the toXML methods follow the same chain. Reading is
 * lenient: unknown children and unknown field types are passed over, and the one error raised here
 * is for a form without a type.
 */
#include "sorvo/plugins/form.h"

#include "sorvo/plugins/payload_xml.h"
#include "sorvo/stanza/value_parsing.h"

#include <array>
#include <utility>

namespace sorvo {

namespace {

// Serves both directions, toString(FieldType) and fieldTypeFromString, so the two cannot disagree.
// A new enumerator needs a row here and a larger array size; without the row its toString returns
// a null string and its word is not recognised.
constexpr std::array<std::pair<FieldType, const char *>, 10> kFieldTypeWords{{
    {FieldType::boolean, "boolean"},
    {FieldType::fixed, "fixed"},
    {FieldType::hidden, "hidden"},
    {FieldType::jidMulti, "jid-multi"},
    {FieldType::jidSingle, "jid-single"},
    {FieldType::listMulti, "list-multi"},
    {FieldType::listSingle, "list-single"},
    {FieldType::textMulti, "text-multi"},
    {FieldType::textPrivate, "text-private"},
    {FieldType::textSingle, "text-single"},
}};

} // namespace

QString toString(FormType type)
{
    switch (type) {
    case FormType::form:
        return QStringLiteral("form");
    case FormType::submit:
        return QStringLiteral("submit");
    case FormType::cancel:
        return QStringLiteral("cancel");
    case FormType::result:
        return QStringLiteral("result");
    }
    // Reached only by a value outside the enumerators, such as one made by a cast. Leaving out a
    // default label lets compilers warn when a new enumerator has no case.
    return QStringLiteral("form");
}

FormType formTypeFromString(const QString &text)
{
    if (text == u"result")
        return FormType::result;
    if (text == u"submit")
        return FormType::submit;
    if (text == u"cancel")
        return FormType::cancel;
    return FormType::form;
}

QString toString(FieldType type)
{
    for (const auto &[value, word] : kFieldTypeWords) {
        if (value == type)
            return QString::fromLatin1(word);
    }
    return QString();
}

std::optional<FieldType> fieldTypeFromString(const QString &text)
{
    for (const auto &[value, word] : kFieldTypeWords) {
        if (text == QLatin1String(word))
            return value;
    }
    return std::nullopt;
}

FieldOption FieldOption::fromXML(const XmlElement &element)
{
    FieldOption option;
    option.label = lastAttribute(element, u"label");
    // An option without a value child keeps value unset, while an empty value child sets it to an
    // empty string. toXML keeps the two apart by testing whether value is set, not whether it has
    // text.
    if (const XmlElement *value = element.firstChildElement(u"value"))
        option.value = value->text();
    return option;
}

XmlElement FieldOption::toXML() const
{
    XmlElement element(QStringLiteral("option"));
    if (label)
        element.setAttribute(QStringLiteral("label"), *label);
    if (value)
        element.appendElement(payloadxml::textElement(QStringLiteral("value"), *value));
    return element;
}

// Unset and empty hash alike, which is allowed because equal options still hash equal. Both parts
// use the same seed, so any option whose label equals its value hashes to 0.
size_t qHash(const FieldOption &option, size_t seed) noexcept
{
    return ::qHash(option.label.value_or(QString()), seed) ^ ::qHash(option.value.value_or(QString()), seed);
}

Field Field::fromXML(const XmlElement &element)
{
    Field field;
    for (const XmlAttribute &attribute : element.attributes()) {
        // A declaration such as xmlns:label="..." has the local name "label" and would otherwise
        // be stored as the field's label.
        if (attribute.prefix() == u"xmlns")
            continue;
        const QString local = attribute.localName();
        if (local == u"var") {
            field.var = attribute.value;
        } else if (local == u"label") {
            field.label = attribute.value;
        } else if (local == u"type") {
            // Assigned only on a match, so an unknown word cannot clear a type taken from an
            // earlier attribute with the same local name.
            if (const auto type = fieldTypeFromString(attribute.value))
                field.type = type;
        }
    }
    // Values and options pile up in document order, while a repeated desc replaces the one before.
    // For required the element's presence is enough; its text is not looked at.
    for (const XmlElement *child : element.childElements()) {
        const QString local = child->localName();
        if (local == u"desc")
            field.description = child->text();
        else if (local == u"value")
            field.values.append(child->text());
        else if (local == u"required")
            field.required = true;
        else if (local == u"option")
            field.options.append(FieldOption::fromXML(*child));
    }
    return field;
}

XmlElement Field::toXML() const
{
    using namespace payloadxml;
    XmlElement element(QStringLiteral("field"));
    setNonEmpty(element, QStringLiteral("var"), var);
    if (type)
        element.setAttribute(QStringLiteral("type"), sorvo::toString(*type));
    setNonEmpty(element, QStringLiteral("label"), label);
    appendNonEmpty(element, QStringLiteral("desc"), description);
    // Empty values are written too, unlike an empty description, so each entry keeps its place:
    // "a", "", "b" gives three value elements.
    for (const QString &value : values)
        element.appendElement(textElement(QStringLiteral("value"), value));
    if (required)
        element.appendElement(XmlElement(QStringLiteral("required")));
    for (const FieldOption &option : options)
        element.appendElement(option.toXML());
    return element;
}

Form Form::fromXML(const XmlElement &element)
{
    const std::optional<QString> typeText = lastAttribute(element, u"type");
    std::optional<QString> instructions;
    std::optional<Field> reported;
    QList<Field> fields;
    for (const XmlElement *child : element.childElements()) {
        const QString local = child->localName();
        if (local == u"instructions") {
            instructions = child->text();
        } else if (local == u"field") {
            fields.append(Field::fromXML(*child));
        } else if (local == u"reported") {
            // Each child is read as a field whatever its name, and each one overwrites the last:
            // columns a, b, c leave c.
            for (const XmlElement *column : child->childElements())
                reported = Field::fromXML(*column);
        } else if (local == u"item") {
            // Cells are not checked by name either. Two rows with cells a and b append a, b, a, b.
            for (const XmlElement *cell : child->childElements())
                fields.append(Field::fromXML(*cell));
        }
    }
    // Tests presence, not content: an unrecognised word passes and becomes FormType::form.
    if (!typeText)
        throw MissingAttributeError(QStringLiteral("type"), element.localName());
    return Form(formTypeFromString(*typeText), std::move(fields), std::move(instructions), std::move(reported));
}

XmlElement Form::toXML() const
{
    XmlElement element(QStringLiteral("x"), SorvoUtils::getNamespace(QStringLiteral("FORMS")));
    element.setAttribute(QStringLiteral("type"), sorvo::toString(type));
    payloadxml::appendNonEmpty(element, QStringLiteral("instructions"), instructions);
    // Fields that came from item rows sit in this same list, so they are written as direct
    // children and no item element is produced.
    for (const Field &field : fields)
        element.appendElement(field.toXML());
    if (reported) {
        XmlElement reportedElement(QStringLiteral("reported"));
        reportedElement.appendElement(reported->toXML());
        element.appendElement(std::move(reportedElement));
    }
    return element;
}

} // namespace sorvo
