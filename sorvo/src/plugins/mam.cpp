/*
 * Turns archive queries, archived message wrappers, the closing fin and the archive metadata into
 * XML and back, and builds the filter form for a query. The form from MAM::createFilter goes into
 * a query's form member, and MAMQuery::toXML then writes it inside the query. The result set, form
 * and forwarded message are matched by full key, the metadata boundaries by local name alone. When
 * a child is repeated, the later one replaces the earlier.
 */
#include "sorvo/plugins/mam.h"

#include "sorvo/plugins/payload_xml.h"
#include "sorvo/stanza/value_parsing.h"

namespace sorvo {

namespace {

QString mamNamespace()
{
    return SorvoUtils::getNamespace(QStringLiteral("MAM"));
}

QString forwardedKey()
{
    return SorvoUtils::tag(ns::kForward, QStringLiteral("forwarded"));
}

} // namespace

MAMQuery MAMQuery::fromXML(const XmlElement &element)
{
    const QString setKey = RSMSet::key();
    const QString formKey = SorvoUtils::formsTag();
    MAMQuery query;
    for (const XmlElement *child : element.childElements()) {
        if (payloadxml::hasKey(*child, setKey))
            query.set = RSMSet::fromXML(*child);
        else if (payloadxml::hasKey(*child, formKey))
            query.form = Form::fromXML(*child);
    }
    return query;
}

XmlElement MAMQuery::toXML() const
{
    XmlElement element(QStringLiteral("query"), mamNamespace());
    payloadxml::setNonEmpty(element, QStringLiteral("queryid"), queryId);
    if (form)
        element.appendElement(form->toXML());
    if (set)
        element.appendElement(set->toXML());
    // The element is empty; its presence alone carries the flag.
    if (flipPage)
        element.appendElement(XmlElement(QStringLiteral("flip-page")));
    return element;
}

MAMResult MAMResult::fromXML(const XmlElement &element)
{
    MAMResult result;
    result.queryId = lastAttribute(element, u"queryid");
    result.id = lastAttribute(element, u"id");
    const QString key = forwardedKey();
    for (const XmlElement *child : element.childElements()) {
        if (payloadxml::hasKey(*child, key))
            result.forwarded = Forwarded::fromXML(*child);
    }
    return result;
}

XmlElement MAMResult::toXML() const
{
    XmlElement element(QStringLiteral("result"), mamNamespace());
    payloadxml::setNonEmpty(element, QStringLiteral("queryid"), queryId);
    payloadxml::setNonEmpty(element, QStringLiteral("id"), id);
    if (forwarded)
        element.appendElement(forwarded->toXML());
    return element;
}

MAMFin MAMFin::fromXML(const XmlElement &element)
{
    MAMFin fin;
    // Only the exact word "true" counts, so "1" gives false here, although the inbox query accepts
    // it for unread-only.
    if (const auto complete = lastAttribute(element, u"complete"))
        fin.complete = *complete == u"true";
    // Assigned only when the attribute exists, which keeps three states: stable="false" gives a
    // set false, a missing attribute stays unset.
    if (const auto stable = lastAttribute(element, u"stable"))
        fin.stable = *stable == u"true";
    const QString setKey = RSMSet::key();
    for (const XmlElement *child : element.childElements()) {
        if (payloadxml::hasKey(*child, setKey))
            fin.set = RSMSet::fromXML(*child);
    }
    return fin;
}

XmlElement MAMFin::toXML() const
{
    XmlElement element(QStringLiteral("fin"), mamNamespace());
    // Written even when false, while stable is left out when unset, so reading the result back
    // restores both.
    element.setAttribute(QStringLiteral("complete"), payloadxml::boolText(complete));
    if (stable)
        element.setAttribute(QStringLiteral("stable"), payloadxml::boolText(*stable));
    if (set)
        element.appendElement(set->toXML());
    return element;
}

MAMMetadata MAMMetadata::fromXML(const XmlElement &element)
{
    MAMMetadata metadata;
    for (const XmlElement *child : element.childElements()) {
        const QString local = child->localName();
        // A boundary that is missing leaves its pointer null, and toXML tests for that before it
        // dereferences.
        if (local == u"start")
            metadata.start = Node::fromXML(*child);
        else if (local == u"end")
            metadata.end = Node::fromXML(*child);
    }
    return metadata;
}

XmlElement MAMMetadata::toXML() const
{
    // Both boundaries: the archive's first and last message are one answer.
    XmlElement element(QStringLiteral("metadata"), mamNamespace());
    if (start)
        element.appendElement(start->toXML());
    if (end)
        element.appendElement(end->toXML());
    return element;
}

Form MAM::createFilter(const Filter &filter)
{
    // The one value of FORM_TYPE is the archive namespace, which tells the receiver how to read
    // the other field names. The constructor sets no type, so hidden is assigned before the field
    // is copied into the form.
    Field formType({mamNamespace()}, QStringLiteral("FORM_TYPE"));
    formType.type = FieldType::hidden;
    Form form(FormType::submit, {formType});
    // Captures the form by reference, so each call appends to the form that is returned. With
    // start unset, end "" and with "peer", the result holds FORM_TYPE and with, nothing else.
    auto add = [&form](const char *var, const std::optional<QString> &value) {
        if (value && !value->isEmpty())
            form.fields.append(Field({*value}, QString::fromLatin1(var)));
    };
    add("start", filter.start);
    add("end", filter.end);
    add("with", filter.with);
    return form;
}

} // namespace sorvo
