#pragma once
// The library's own XML element tree.
//
// Elements keep what was written: the qualified name with its prefix, the attributes in
// document order under their qualified names (namespace declarations are ordinary attributes
// here, so an element's own "xmlns" is simply attribute("xmlns")), text runs and CDATA
// sections as separate child nodes, and whether an empty element was written as <a/> or
// <a></a>. Namespaces are resolved on demand by walking the declarations on the element and
// its ancestors; a detached element (a copy, or a subtree handed out by the stream parser)
// only sees its own declarations.
//
// Ownership: an element owns its children. Copying is deep and yields a detached tree; moving
// keeps the children and re-points them at the new owner.

#include <QList>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <vector>

namespace sorvo {

// The namespace bound to the prefix "xml" by the Namespaces in XML recommendation.
inline const QString kXmlNamespaceUri = QStringLiteral("http://www.w3.org/XML/1998/namespace");

// A name of XML 1.0 (fifth edition), and a qualified name of Namespaces in XML: a name without
// a colon, or a non-empty prefix and a local part joined by one colon. Only a qualified name has
// a local part that is read back as itself once written.
bool isXmlName(QStringView name);
bool isQualifiedXmlName(QStringView name);

struct XmlAttribute {
    QString name; // qualified, as written ("xmlns", "xmlns:stream", "xml:lang", "to")
    QString value;

    QString localName() const;
    QString prefix() const; // empty when unprefixed
    bool operator==(const XmlAttribute &) const = default;
};

class XmlElement;

// One child of an element: an element, a text run or a CDATA section.
class XmlNode {
public:
    enum class Kind { element, text, cdata };

    static XmlNode text(QString text);
    static XmlNode cdata(QString text);
    explicit XmlNode(XmlElement element);

    XmlNode(const XmlNode &other);
    XmlNode(XmlNode &&other) noexcept;
    XmlNode &operator=(const XmlNode &other);
    XmlNode &operator=(XmlNode &&other) noexcept;
    ~XmlNode();

    Kind kind() const { return kind_; }
    bool isElement() const { return kind_ == Kind::element; }
    bool isText() const { return kind_ == Kind::text; }
    bool isCData() const { return kind_ == Kind::cdata; }

    // Null unless isElement().
    const XmlElement *element() const { return element_.get(); }
    XmlElement *element() { return element_.get(); }
    // The characters of a text run or CDATA section; empty for an element.
    const QString &value() const { return text_; }

    bool operator==(const XmlNode &other) const;

private:
    friend class XmlElement;
    XmlNode(Kind kind, QString text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    QString text_;
    std::unique_ptr<XmlElement> element_;
};

class XmlElement {
public:
    XmlElement() = default;
    explicit XmlElement(QString qualifiedName);
    // An element whose first attribute is "xmlns" = namespaceUri (when non-empty).
    XmlElement(QString qualifiedName, const QString &namespaceUri);
    // An element with these attributes in this order; their names must be distinct (a parser
    // that has checked the document builds elements this way, without a search per attribute).
    XmlElement(QString qualifiedName, QList<XmlAttribute> attributes);

    XmlElement(const XmlElement &other);
    XmlElement(XmlElement &&other) noexcept;
    XmlElement &operator=(const XmlElement &other);
    XmlElement &operator=(XmlElement &&other) noexcept;
    ~XmlElement();

    // A deep copy that stays namespace-well-formed on its own: every prefix that the copied
    // subtree uses but that only an ancestor outside it declares gets its declaration on the
    // copy's root. Unprefixed names are left alone (they take the default namespace of
    // wherever the copy is written). Without such prefixes this equals the plain copy.
    XmlElement detachedCopy() const;

    // Structural equality: names, attributes in order, child nodes and the empty-tag form.
    bool operator==(const XmlElement &other) const;

    // Names.
    const QString &name() const { return name_; }
    QString localName() const;
    QString prefix() const;
    void setName(QString qualifiedName) { name_ = std::move(qualifiedName); }

    // Attributes, in document (or insertion) order, by qualified name.
    const QList<XmlAttribute> &attributes() const { return attributes_; }
    bool hasAttribute(QStringView name) const;
    std::optional<QString> attribute(QStringView name) const;
    // The value, or the empty text when the attribute is missing.
    QString attributeValue(QStringView name) const;
    // Replaces the value in place when the name is present, else appends.
    void setAttribute(const QString &name, const QString &value);
    bool removeAttribute(QStringView name);

    // Children.
    const std::vector<XmlNode> &nodes() const { return nodes_; }
    bool hasChildNodes() const { return !nodes_.empty(); }
    // Appends the element (moved in) and returns the stored child.
    XmlElement &appendElement(XmlElement child);
    // Appends text; joins a directly preceding text run so that text stays one node.
    void appendText(const QString &text);
    void appendCData(const QString &text);
    void appendNode(XmlNode node);
    void removeNodeAt(std::size_t index);
    void clearNodes() { nodes_.clear(); }

    QList<const XmlElement *> childElements() const;
    QList<XmlElement *> childElements();
    // Child elements by local name, prefix ignored.
    QList<const XmlElement *> childElements(QStringView localName) const;
    const XmlElement *firstChildElement() const;
    XmlElement *firstChildElement();
    const XmlElement *firstChildElement(QStringView localName) const;
    XmlElement *firstChildElement(QStringView localName);

    // All text and CDATA below the element, nested elements included, in document order.
    QString text() const;

    // The element written as <a/> (true) or as <a></a> (false) when it has no children.
    // Built elements use the empty-element tag; the parser records what it read.
    bool selfClosing() const { return selfClosing_; }
    void setSelfClosing(bool selfClosing) { selfClosing_ = selfClosing; }

    // The enclosing element, or null for a root or detached element.
    const XmlElement *parent() const { return parent_; }

    // Namespaces.
    // The element's own default-namespace declaration ("xmlns" attribute), if any.
    std::optional<QString> ownXmlns() const { return attribute(u"xmlns"); }
    // The namespace bound to a prefix (empty prefix: the default namespace) on this element or
    // the nearest ancestor that declares it; "xml" is always bound. Absent when undeclared; an
    // explicit xmlns="" yields the empty text.
    std::optional<QString> lookupNamespace(QStringView prefix) const;
    // The namespace of the element's own name, or the empty text when none is in scope.
    QString namespaceUri() const;

    // Location paths relative to this element: steps separated by "/", each step a name
    // (qualified when it holds a colon, else matched by local name), "*" for any element, or
    // "." for the element itself; "//" before a step searches all descendants. A leading "/"
    // makes the path start at the top-most ancestor as the document's only child, so that
    // "/*" is the root element and "/*/*" its children. Results in document order.
    QList<const XmlElement *> select(QStringView path) const;
    const XmlElement *selectFirst(QStringView path) const;

    // Compact XML text (see xml_writer.h).
    QString toString() const;

private:
    void adoptChildren();

    QString name_;
    QList<XmlAttribute> attributes_;
    std::vector<XmlNode> nodes_;
    const XmlElement *parent_ = nullptr;
    bool selfClosing_ = true;
};

} // namespace sorvo
