#pragma once
// Generic elements that no payload class describes.
//
// Node holds an element as data: its local name, its text, its attributes by local name and
// its children (as nested nodes, or as payloads where the dispatch knows them). A node read
// from XML also keeps a deep copy of that element and writes the copy back while the node is
// unchanged, so that a read-and-written node reproduces its source exactly; the fields alone
// could not (content holds all descendant text, which the children also write). Any change
// through a setter drops the copy, and the fields are written instead.
//
// MessageExtension is an unrecognised child of a message or presence. A message's extensions
// carry a deep copy of their element and write that back; a presence's carry name and
// attributes only.

#include "sorvo/stanza/stanza.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace sorvo {

class Node;
using NodePtr = std::shared_ptr<Node>;

class Node {
public:
    using AttributeMap = QList<std::pair<QString, QString>>; // in insertion order

    Node() = default;
    explicit Node(QString name, std::optional<QString> content = std::nullopt);
    virtual ~Node() = default;

    // A node for any element. Never fails because of a child: a child that the dispatch
    // knows becomes a payload in stanzas(), every other child (whatever made its dispatch
    // fail) a nested node.
    static NodePtr fromXML(const XmlElement &element);

    const QString &name() const { return name_; }
    void setName(QString name);
    // All text below the element, nested children included (empty when there is none).
    const std::optional<QString> &content() const { return content_; }
    void setContent(std::optional<QString> content);

    const AttributeMap &attributes() const { return attributes_; }
    std::optional<QString> attribute(QStringView name) const;
    // Stores the pair unless the value is empty or the name is already present.
    void addAttribute(const QString &name, const QString &value);
    // Stores the pair, replacing an earlier value of the name in place.
    void setAttribute(const QString &name, const QString &value);

    const QList<NodePtr> &nodes() const { return nodes_; }
    void appendNode(NodePtr node);
    const QList<StanzaPtr> &stanzas() const { return stanzas_; }
    void appendStanza(StanzaPtr stanza);

    // The element the node was read from, while the node is unchanged; null otherwise.
    const XmlElement *source() const { return source_.get(); }

    // The source copy when there is one; else the element named by the node's name with its
    // attributes (empty names and values left out), the content as text when non-empty, then
    // each nested node and each payload, in order.
    virtual XmlElement toXML() const;
    QString toString() const;

protected:
    XmlElement fieldsToXML() const;
    void dropSource() { source_.reset(); }

private:
    static NodePtr read(const XmlElement &element, std::shared_ptr<const XmlElement> source);

    QString name_;
    std::optional<QString> content_;
    AttributeMap attributes_;
    QList<NodePtr> nodes_;
    QList<StanzaPtr> stanzas_;
    // Points into one copy of the whole tree that the outermost fromXML read, shared by every
    // node read with it, so that keeping the sources costs one copy however deep the tree.
    std::shared_ptr<const XmlElement> source_;
};

class MessageExtension : public Node {
public:
    MessageExtension() = default;
    explicit MessageExtension(QString name) : Node(std::move(name)) {}

    // How a message keeps a child it does not understand: a deep copy of the child, its local
    // name and text, its non-empty attributes by local name (the first value of a name
    // stays), and, when no attribute gave one, the namespace in scope for the child's name
    // under "xmlns". Never parsed further.
    static std::shared_ptr<MessageExtension> fromMessageChild(const XmlElement &child);

    const std::optional<XmlElement> &element() const { return element_; }
    void setElement(std::optional<XmlElement> element) { element_ = std::move(element); }

    // A copy of the kept element when present, else the Node form.
    XmlElement toXML() const override;

private:
    std::optional<XmlElement> element_;
};

using MessageExtensionPtr = std::shared_ptr<MessageExtension>;

// A list of generic nodes (the children of a SASL failure).
struct Nodes {
    QList<NodePtr> nodes;

    static Nodes fromXML(const QList<const XmlElement *> &elements);
};

} // namespace sorvo
