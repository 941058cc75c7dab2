/*
 * Holds an XML tree in which each element owns a list of nodes, a node being text, CDATA or a
 * child element on the heap. Every child keeps a plain pointer to its parent, which appending,
 * copying and moving must set again for the direct children. Names stay as written, prefix
 * included, and xmlns declarations are ordinary attributes, so a namespace is found by climbing
 * the parent pointers when it is asked for. The path search climbs the same pointers to reach the
 * top of the tree, then works downwards step by step.
 */
#include "sorvo/xml/xml_element.h"

#include "sorvo/xml/xml_writer.h"

namespace sorvo {

namespace {

// Cuts at the first colon: "stream:features" gives "features", and a name without a colon comes
// back whole.
QString localPart(const QString &qualified)
{
    const qsizetype colon = qualified.indexOf(QLatin1Char(':'));
    return colon < 0 ? qualified : qualified.mid(colon + 1);
}

// Empty for a name without a colon, which lookupNamespace takes as a question about the default
// namespace.
QString prefixPart(const QString &qualified)
{
    const qsizetype colon = qualified.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : qualified.left(colon);
}

} // namespace

QString XmlAttribute::localName() const
{
    return localPart(name);
}

QString XmlAttribute::prefix() const
{
    return prefixPart(name);
}

// --- XmlNode ---------------------------------------------------------------------------------

XmlNode XmlNode::text(QString text)
{
    return XmlNode(Kind::text, std::move(text));
}

XmlNode XmlNode::cdata(QString text)
{
    return XmlNode(Kind::cdata, std::move(text));
}

// The element lives on the heap so that its address survives moves of the node and growth of the
// list holding it; its children's parent pointers rely on that. Its own parent is set by the
// element that takes the node in.
XmlNode::XmlNode(XmlElement element) : kind_(Kind::element), element_(std::make_unique<XmlElement>(std::move(element)))
{
}

// Deep copy: the whole subtree is duplicated, and the new element has no link to the source's
// parent.
XmlNode::XmlNode(const XmlNode &other) : kind_(other.kind_), text_(other.text_)
{
    if (other.element_)
        element_ = std::make_unique<XmlElement>(*other.element_);
}

// Hands over the same heap element, so its parent pointer still names the old owner until the new
// one adopts it.
XmlNode::XmlNode(XmlNode &&other) noexcept = default;

XmlNode &XmlNode::operator=(const XmlNode &other)
{
    if (this != &other) {
        // The copy is complete before anything here is released, so a source inside this node's
        // own subtree is still readable and a throwing copy leaves this node unchanged.
        XmlNode copy(other);
        *this = std::move(copy);
    }
    return *this;
}

XmlNode &XmlNode::operator=(XmlNode &&other) noexcept = default;
XmlNode::~XmlNode() = default;

bool XmlNode::operator==(const XmlNode &other) const
{
    if (kind_ != other.kind_)
        return false;
    // Kinds are equal by now, so text and CDATA with the same characters have already been told
    // apart.
    if (kind_ == Kind::element)
        return *element_ == *other.element_;
    return text_ == other.text_;
}

// --- XmlElement ------------------------------------------------------------------------------

XmlElement::XmlElement(QString qualifiedName) : name_(std::move(qualifiedName)) {}

// An empty URI adds no declaration at all, rather than an xmlns="" that would cancel an inherited
// default namespace.
XmlElement::XmlElement(QString qualifiedName, const QString &namespaceUri) : name_(std::move(qualifiedName))
{
    if (!namespaceUri.isEmpty())
        attributes_.append({QStringLiteral("xmlns"), namespaceUri});
}

XmlElement::XmlElement(QString qualifiedName, QList<XmlAttribute> attributes)
    : name_(std::move(qualifiedName)), attributes_(std::move(attributes))
{
}

// The parent is not taken over: the copy is the top of its own tree, and prefixes declared only on
// the source's ancestors no longer resolve in it. Use detachedCopy where they must.
XmlElement::XmlElement(const XmlElement &other)
    : name_(other.name_), attributes_(other.attributes_), nodes_(other.nodes_), selfClosing_(other.selfClosing_)
{
    adoptChildren();
}

// The child elements stay where they are on the heap, but their parent pointers name the
// moved-from object, so they have to be adopted again.
XmlElement::XmlElement(XmlElement &&other) noexcept
    : name_(std::move(other.name_)), attributes_(std::move(other.attributes_)), nodes_(std::move(other.nodes_)),
      selfClosing_(other.selfClosing_)
{
    adoptChildren();
}

XmlElement &XmlElement::operator=(const XmlElement &other)
{
    if (this != &other) {
        XmlElement copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Replaces the content but leaves this element's own parent pointer alone, so an element assigned
// to inside a tree keeps its place there.
XmlElement &XmlElement::operator=(XmlElement &&other) noexcept
{
    if (this != &other) {
        name_ = std::move(other.name_);
        attributes_ = std::move(other.attributes_);
        nodes_ = std::move(other.nodes_);
        selfClosing_ = other.selfClosing_;
        adoptChildren();
    }
    return *this;
}

XmlElement::~XmlElement() = default;

// One level is enough: deeper elements point at heap elements whose addresses did not change. Must
// follow every wholesale change of the node list.
void XmlElement::adoptChildren()
{
    for (XmlNode &node : nodes_) {
        if (node.element_)
            node.element_->parent_ = this;
    }
}

// Attribute order counts, since the lists are compared in sequence. The self-closing flag counts
// only without content: <a/> differs from <a></a>, but once there are nodes the flag is ignored.
// Parents are not compared.
bool XmlElement::operator==(const XmlElement &other) const
{
    return name_ == other.name_ && attributes_ == other.attributes_ && nodes_ == other.nodes_ &&
           (!nodes_.empty() || selfClosing_ == other.selfClosing_);
}

QString XmlElement::localName() const
{
    return localPart(name_);
}

QString XmlElement::prefix() const
{
    return prefixPart(name_);
}

bool XmlElement::hasAttribute(QStringView name) const
{
    for (const XmlAttribute &attribute : attributes_) {
        if (attribute.name == name)
            return true;
    }
    return false;
}

// Matches the name as written, so "lang" does not find "xml:lang". Unlike attributeValue, it tells
// a missing attribute from an empty one.
std::optional<QString> XmlElement::attribute(QStringView name) const
{
    for (const XmlAttribute &attribute : attributes_) {
        if (attribute.name == name)
            return attribute.value;
    }
    return std::nullopt;
}

QString XmlElement::attributeValue(QStringView name) const
{
    return attribute(name).value_or(QString());
}

// An existing attribute keeps its position, which matters to comparison; a new one goes to the
// end.
void XmlElement::setAttribute(const QString &name, const QString &value)
{
    for (XmlAttribute &attribute : attributes_) {
        if (attribute.name == name) {
            attribute.value = value;
            return;
        }
    }
    attributes_.append({name, value});
}

bool XmlElement::removeAttribute(QStringView name)
{
    for (qsizetype i = 0; i < attributes_.size(); ++i) {
        if (attributes_[i].name == name) {
            attributes_.removeAt(i);
            return true;
        }
    }
    return false;
}

// The reference stays valid while further nodes are appended, because the element is on the heap;
// it ends when that node is removed.
XmlElement &XmlElement::appendElement(XmlElement child)
{
    nodes_.emplace_back(std::move(child));
    XmlElement &stored = *nodes_.back().element_;
    stored.parent_ = this;
    return stored;
}

// Joins adjacent text, so "a" then "b" leaves one node "ab" and equal content compares equal
// however it was split. Empty text adds no node.
void XmlElement::appendText(const QString &text)
{
    if (text.isEmpty())
        return;
    if (!nodes_.empty() && nodes_.back().kind_ == XmlNode::Kind::text)
        nodes_.back().text_ += text;
    else
        nodes_.push_back(XmlNode::text(text));
}

// Never merged with its neighbours and kept even when empty; text appended afterwards starts a new
// node.
void XmlElement::appendCData(const QString &text)
{
    nodes_.push_back(XmlNode::cdata(text));
}

// Goes through the specific appenders so that the parent link is set and adjacent text is joined.
void XmlElement::appendNode(XmlNode node)
{
    switch (node.kind()) {
    case XmlNode::Kind::element:
        appendElement(std::move(*node.element_));
        break;
    case XmlNode::Kind::text:
        appendText(node.text_);
        break;
    case XmlNode::Kind::cdata:
        appendCData(node.text_);
        break;
    }
}

// An index past the end is ignored. Removing an element destroys its subtree, so pointers into it
// dangle, and text nodes that become neighbours are not joined.
void XmlElement::removeNodeAt(std::size_t index)
{
    if (index < nodes_.size())
        nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(index));
}

QList<const XmlElement *> XmlElement::childElements() const
{
    QList<const XmlElement *> result;
    for (const XmlNode &node : nodes_) {
        if (node.element_)
            result.append(node.element_.get());
    }
    return result;
}

QList<XmlElement *> XmlElement::childElements()
{
    QList<XmlElement *> result;
    for (XmlNode &node : nodes_) {
        if (node.element_)
            result.append(node.element_.get());
    }
    return result;
}

// Compares local names only: "body" matches both "body" and "x:body", whatever their namespaces.
QList<const XmlElement *> XmlElement::childElements(QStringView localName) const
{
    QList<const XmlElement *> result;
    for (const XmlNode &node : nodes_) {
        if (node.element_ && node.element_->localName() == localName)
            result.append(node.element_.get());
    }
    return result;
}

const XmlElement *XmlElement::firstChildElement() const
{
    for (const XmlNode &node : nodes_) {
        if (node.element_)
            return node.element_.get();
    }
    return nullptr;
}

XmlElement *XmlElement::firstChildElement()
{
    return const_cast<XmlElement *>(std::as_const(*this).firstChildElement());
}

const XmlElement *XmlElement::firstChildElement(QStringView localName) const
{
    for (const XmlNode &node : nodes_) {
        if (node.element_ && node.element_->localName() == localName)
            return node.element_.get();
    }
    return nullptr;
}

XmlElement *XmlElement::firstChildElement(QStringView localName)
{
    return const_cast<XmlElement *>(std::as_const(*this).firstChildElement(localName));
}

// Depth first, in document order, with one level of recursion per level of nesting.
static void collectText(const XmlElement &element, QString &out)
{
    for (const XmlNode &node : element.nodes()) {
        if (node.isElement())
            collectText(*node.element(), out);
        else
            out += node.value();
    }
}

QString XmlElement::text() const
{
    // A single child shares its string rather than copying it, so that asking every level of a
    // deep chain for its text stays linear.
    if (nodes_.size() == 1)
        return nodes_.front().element_ ? nodes_.front().element_->text() : nodes_.front().text_;
    // Reached with no nodes, giving an empty string, or with several: <a>x<b>y</b>z</a> gives
    // "xyz".
    QString out;
    collectText(*this, out);
    return out;
}

// The nearest declaration wins, starting with this element. A declaration with an empty value ends
// the search and returns an empty string, not nullopt.
std::optional<QString> XmlElement::lookupNamespace(QStringView prefix) const
{
    // The xml prefix is bound by the XML namespaces standard and needs no declaration.
    if (prefix == u"xml")
        return kXmlNamespaceUri;
    const QString declaration =
        prefix.isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + prefix.toString();
    for (const XmlElement *element = this; element; element = element->parent_) {
        if (auto value = element->attribute(declaration))
            return value;
    }
    return std::nullopt;
}

QString XmlElement::namespaceUri() const
{
    return lookupNamespace(prefix()).value_or(QString());
}

// Walks the copy and declares on its root each prefix that resolves only through the ancestors of
// the source.
static void bindMissingPrefixes(const XmlElement &source, XmlElement &root, const XmlElement &element)
{
    auto bind = [&](const QString &prefix) {
        // Unprefixed names are skipped, so a default namespace inherited from an ancestor is not
        // carried into the copy.
        if (prefix.isEmpty() || prefix == u"xml" || prefix == u"xmlns")
            return;
        // This lookup stays inside the copy, whose root has no parent; it also finds declarations
        // added earlier in the walk.
        if (element.lookupNamespace(prefix))
            return;
        const QString declaration = QStringLiteral("xmlns:") + prefix;
        if (root.hasAttribute(declaration))
            return;
        // A prefix that is unbound in the source tree too stays undeclared.
        if (const std::optional<QString> value = source.lookupNamespace(prefix))
            root.setAttribute(declaration, *value);
    };
    bind(element.prefix());
    for (const XmlAttribute &attribute : element.attributes())
        bind(attribute.prefix());
    for (const XmlElement *child : element.childElements())
        bindMissingPrefixes(source, root, *child);
}

// A <stream:features> whose prefix is declared on its parent gets xmlns:stream on itself in the
// copy. A top-most element has no ancestors to borrow from, so a plain copy will do.
XmlElement XmlElement::detachedCopy() const
{
    XmlElement copy(*this);
    if (parent_)
        bindMissingPrefixes(*this, copy, copy);
    return copy;
}

// --- location paths --------------------------------------------------------------------------

namespace {

// A step with a colon is compared with the name as written, prefix and all, not by namespace;
// "features" matches <stream:features> as well.
bool stepMatches(const XmlElement &element, QStringView step)
{
    if (step == u"*")
        return true;
    if (step.contains(QLatin1Char(':')))
        return element.name() == step;
    return element.localName() == step;
}

void collectDescendants(const XmlElement &element, QStringView step, QList<const XmlElement *> &out)
{
    for (const XmlElement *child : element.childElements()) {
        if (stepMatches(*child, step))
            out.append(child);
        collectDescendants(*child, step, out);
    }
}

} // namespace

// Evaluates "a/b" from this element's children, and "/a/b" or "//b" from the top of the tree. An
// empty path yields this element. Nested matches can repeat a result: "//a//b" on
// <a><a><b/></a></a> lists b twice, once for each a.
QList<const XmlElement *> XmlElement::select(QStringView path) const
{
    QList<const XmlElement *> current;
    QStringView rest = path;
    bool fromDocument = false;
    // A single leading slash is consumed here; a double one is left for the loop, which reads it
    // as a descendant step.
    if (rest.startsWith(u'/') && !rest.startsWith(u"//")) {
        fromDocument = true;
        rest = rest.mid(1);
    } else if (rest.startsWith(u"//")) {
        fromDocument = true;
    }

    const XmlElement *top = this;
    while (top->parent_)
        top = top->parent_;

    // The document node is modelled as "no element": its only child is the top-most element.
    bool atDocument = fromDocument;
    if (!fromDocument)
        current.append(this);

    while (!rest.isEmpty()) {
        bool descendant = false;
        if (rest.startsWith(u"//")) {
            descendant = true;
            rest = rest.mid(2);
        } else if (rest.startsWith(u'/')) {
            rest = rest.mid(1);
        }
        const qsizetype slash = rest.indexOf(u'/');
        const QStringView step = slash < 0 ? rest : rest.left(slash);
        // The remainder keeps its slashes so that the next round can tell "/" from "//".
        rest = slash < 0 ? QStringView() : rest.mid(slash);
        // A trailing slash, as in "a/", or three in a row leave an empty step, and the whole path
        // then finds nothing.
        if (step.isEmpty())
            return {};

        QList<const XmlElement *> next;
        // Keeps the current set, so ".//b" searches below this element instead of from the top.
        if (step == u".") {
            if (atDocument)
                return {};
            next = current;
        } else if (atDocument) {
            // The top element is itself a candidate here, since collectDescendants leaves out the
            // element it starts from.
            if (stepMatches(*top, step))
                next.append(top);
            if (descendant)
                collectDescendants(*top, step, next);
        } else {
            for (const XmlElement *element : std::as_const(current)) {
                if (descendant) {
                    collectDescendants(*element, step, next);
                } else {
                    for (const XmlElement *child : element->childElements()) {
                        if (stepMatches(*child, step))
                            next.append(child);
                    }
                }
            }
        }
        atDocument = false;
        current = std::move(next);
        if (current.isEmpty())
            return {};
    }
    // Only the path "/" ends here: it names the document, which has no element to return.
    if (atDocument)
        return {};
    return current;
}

const XmlElement *XmlElement::selectFirst(QStringView path) const
{
    const QList<const XmlElement *> found = select(path);
    return found.isEmpty() ? nullptr : found.first();
}

QString XmlElement::toString() const
{
    return XmlWriter::write(*this);
}

} // namespace sorvo
