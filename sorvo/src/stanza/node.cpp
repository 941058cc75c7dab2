/*
 * Holds XML that has no typed class as a tree of names, attributes, text and children. A node that
 * was read also points into a deep copy of its source, and toXML writes that copy while it is
 * held, else it rebuilds the element from the fields. Methods that change a field therefore call
 * dropSource. MessageExtension uses the same fields but keeps an element of its own.
 */
#include "sorvo/stanza/node.h"

#include "sorvo/stanza/sorvo_utils.h"

namespace sorvo {

Node::Node(QString name, std::optional<QString> content) : name_(std::move(name)), content_(std::move(content)) {}

NodePtr Node::fromXML(const XmlElement &element)
{
    // One deep copy serves the whole tree; the nested nodes point into it.
    return read(element, std::make_shared<const XmlElement>(element.detachedCopy()));
}

NodePtr Node::read(const XmlElement &element, std::shared_ptr<const XmlElement> source)
{
    auto node = std::make_shared<Node>(element.localName(), element.text());
    // Prefixes are dropped here, so "xml:lang" and "lang" share one key and the later value
    // replaces the earlier.
    for (const XmlAttribute &attribute : element.attributes())
        node->setAttribute(attribute.localName(), attribute.value);
    // The copy has the same child elements in the same order as the element it was made of.
    const QList<const XmlElement *> children = element.childElements();
    const QList<const XmlElement *> copies = source->childElements();
    for (qsizetype i = 0; i < children.size(); ++i) {
        const XmlElement &child = *children[i];
        StanzaPtr payload;
        // Any standard exception is swallowed, so a child that fails to read becomes a nested
        // node.
        try {
            payload = Stanza::tryPayloadFromXML(child);
        } catch (const std::exception &) {
        }
        if (payload)
            node->appendStanza(std::move(payload));
        else
            node->appendNode(read(child, std::shared_ptr<const XmlElement>(source, copies[i])));
    }
    // Set last, because the setters and appends above call dropSource.
    node->source_ = std::move(source);
    return node;
}

void Node::setName(QString name)
{
    name_ = std::move(name);
    dropSource();
}

void Node::setContent(std::optional<QString> content)
{
    content_ = std::move(content);
    dropSource();
}

std::optional<QString> Node::attribute(QStringView name) const
{
    for (const auto &[key, value] : attributes_) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

void Node::addAttribute(const QString &name, const QString &value)
{
    // The first value wins and an empty one is ignored, unlike setAttribute, which replaces the
    // value in place and accepts an empty one.
    if (value.isEmpty() || attribute(name))
        return;
    attributes_.append({name, value});
    dropSource();
}

void Node::setAttribute(const QString &name, const QString &value)
{
    // Comes before the loop because a match returns early.
    dropSource();
    for (auto &[key, existing] : attributes_) {
        if (key == name) {
            existing = value;
            return;
        }
    }
    attributes_.append({name, value});
}

void Node::appendNode(NodePtr node)
{
    nodes_.append(std::move(node));
    dropSource();
}

void Node::appendStanza(StanzaPtr stanza)
{
    stanzas_.append(std::move(stanza));
    dropSource();
}

XmlElement Node::fieldsToXML() const
{
    SorvoUtils::AttributeList attributes;
    for (const auto &[key, value] : attributes_)
        attributes.append({key, value});
    XmlElement element = SorvoUtils::xmlElement(name_, attributes);
    if (content_ && !content_->isEmpty())
        element.appendText(*content_);
    // Nodes go out before stanzas whatever order they were added in: a typed child a followed by
    // an untyped b is written b, a.
    for (const NodePtr &node : nodes_) {
        if (node)
            element.appendElement(node->toXML());
    }
    for (const StanzaPtr &stanza : stanzas_) {
        if (stanza)
            element.appendElement(stanza->toXML());
    }
    return element;
}

XmlElement Node::toXML() const
{
    // A nested source is copied with the prefixes that its ancestors in the kept tree bound.
    return source_ ? source_->detachedCopy() : fieldsToXML();
}

QString Node::toString() const
{
    return toXML().toString();
}

std::shared_ptr<MessageExtension> MessageExtension::fromMessageChild(const XmlElement &child)
{
    auto extension = std::make_shared<MessageExtension>(child.localName());
    extension->setContent(child.text());
    for (const XmlAttribute &attribute : child.attributes())
        extension->addAttribute(attribute.localName(), attribute.value);
    // A prefixed child such as <c:active xmlns:c="u"> stores that declaration under "c", so the
    // resolved namespace "u" is added as xmlns for readers of the fields.
    if (!extension->attribute(u"xmlns")) {
        const QString uri = child.namespaceUri();
        if (!uri.isEmpty())
            extension->addAttribute(QStringLiteral("xmlns"), uri);
    }
    extension->element_ = child.detachedCopy();
    return extension;
}

XmlElement MessageExtension::toXML() const
{
    return element_ ? *element_ : fieldsToXML();
}

Nodes Nodes::fromXML(const QList<const XmlElement *> &elements)
{
    Nodes result;
    for (const XmlElement *element : elements) {
        // Null entries are skipped, so positions in the result may not match the input.
        if (element)
            result.nodes.append(Node::fromXML(*element));
    }
    return result;
}

} // namespace sorvo
