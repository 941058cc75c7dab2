/*
 * Builds the keys by which payloads are dispatched, as well as unique ids and the elements that
 * writers send. Expected keys come from the namespace table or a given namespace through tag; the
 * key of a received element comes from its own attributes through namespacedElementKey. Both paths
 * end in appendTag, so the two sides have the same form and can be compared as plain strings. The
 * namespace table is the one piece of shared state: it is built on the first call and is read-only
 * afterwards.
 */
#include "sorvo/stanza/sorvo_utils.h"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace sorvo {

const QList<std::pair<QString, QString>> &SorvoUtils::namespaceTable()
{
    // A function-local static, so the first call may come from any thread and the returned
    // reference stays valid between calls.
    static const QList<std::pair<QString, QString>> table{
        {QStringLiteral("ATOM"), QStringLiteral("http://www.w3.org/2005/Atom")},
        {QStringLiteral("HTTPBIND"), QStringLiteral("http://jabber.org/protocol/httpbind")},
        {QStringLiteral("CLIENT"), QStringLiteral("jabber:client")},
        {QStringLiteral("AUTH"), QStringLiteral("jabber:iq:auth")},
        {QStringLiteral("ROSTER"), QStringLiteral("jabber:iq:roster")},
        {QStringLiteral("PROFILE"), QStringLiteral("jabber:iq:profile")},
        {QStringLiteral("PREAPPROVAL"), QStringLiteral("urn:xmpp:features:pre-approval")},
        {QStringLiteral("COMPONENT"), QStringLiteral("jabber:component:accept")},
        {QStringLiteral("DISCO_INFO"), QStringLiteral("http://jabber.org/protocol/disco#info")},
        {QStringLiteral("DISCO_ITEMS"), QStringLiteral("http://jabber.org/protocol/disco#items")},
        {QStringLiteral("MUC"), QStringLiteral("http://jabber.org/protocol/muc")},
        {QStringLiteral("SASL"), QStringLiteral("urn:ietf:params:xml:ns:xmpp-sasl")},
        {QStringLiteral("STREAM"), QStringLiteral("urn:ietf:params:xml:ns:xmpp-streams")},
        {QStringLiteral("FORMS"), QStringLiteral("jabber:x:data")},
        {QStringLiteral("PUBSUB"), QStringLiteral("http://jabber.org/protocol/pubsub")},
        {QStringLiteral("JABBER_STREAM"), QStringLiteral("http://etherx.jabber.org/streams")},
        {QStringLiteral("FRAMING"), QStringLiteral("urn:ietf:params:xml:ns:xmpp-framing")},
        {QStringLiteral("BIND"), QStringLiteral("urn:ietf:params:xml:ns:xmpp-bind")},
        {QStringLiteral("RSM"), QStringLiteral("http://jabber.org/protocol/rsm")},
        {QStringLiteral("MAM"), QStringLiteral("urn:xmpp:mam:2")},
        {QStringLiteral("STARTTLS"), QStringLiteral("urn:ietf:params:xml:ns:xmpp-tls")},
        {QStringLiteral("SESSION"), QStringLiteral("urn:ietf:params:xml:ns:xmpp-session")},
        {QStringLiteral("MARKERS"), QStringLiteral("urn:xmpp:chat-markers:0")},
        {QStringLiteral("VER"), QStringLiteral("urn:xmpp:features:rosterver")},
        {QStringLiteral("VERSION"), QStringLiteral("jabber:iq:version")},
        {QStringLiteral("STANZAS"), QStringLiteral("urn:ietf:params:xml:ns:xmpp-stanzas")},
        {QStringLiteral("XML"), QStringLiteral("http://www.w3.org/XML/1998/namespace")},
        {QStringLiteral("INBOX"), QStringLiteral("urn:xmpp:inbox:1")},
    };
    return table;
}

QString SorvoUtils::getNamespace(const QString &key)
{
    // Only the argument is folded to upper case, so a table key containing a lower-case letter
    // could never be found.
    const QString upper = key.toUpper();
    for (const auto &[name, uri] : namespaceTable()) {
        if (name == upper)
            return uri;
    }
    // The empty result is not an error for callers: passed on to tag with "query", it gives
    // "{}query". A mistyped key therefore shows up as a payload that is not recognised, not as a
    // failure.
    return QString();
}

namespace {

void appendTag(QString &out, QStringView namespaceUri, QStringView localName)
{
    // The 2 is for the braces. The function appends, so out must be empty on entry for the result
    // to be a bare key.
    out.reserve(namespaceUri.size() + localName.size() + 2);
    out.append(u'{');
    out.append(namespaceUri);
    out.append(u'}');
    out.append(localName);
}

} // namespace

QString SorvoUtils::tag(const QString &namespaceUri, const QString &localName)
{
    QString out;
    appendTag(out, namespaceUri, localName);
    return out;
}

void SorvoUtils::namespacedElementKey(const XmlElement &element, QString &out)
{
    static constexpr QStringView declaration = u"xmlns";
    // Stands in when no declaration is found. An element that declares an empty namespace gives
    // "{}" instead, so the two cases stay distinct.
    QStringView xmlns = u"null";
    for (const XmlAttribute &attribute : element.attributes()) {
        // The whole attribute name must match, so a prefix declaration such as "xmlns:x" is passed
        // over.
        if (attribute.name == declaration) {
            xmlns = attribute.value;
            break;
        }
    }
    const QString &name = element.name();
    const qsizetype colon = name.indexOf(u':');
    // Empties the text without giving up its storage, which is what makes a reused buffer
    // worthwhile; clear() would release it.
    out.resize(0);
    // The name is cut at its first colon: "x:query" gives "query", "a:b:c" gives "b:c", and a name
    // without a colon is used whole.
    appendTag(out, xmlns, colon < 0 ? QStringView(name) : QStringView(name).sliced(colon + 1));
}

QString SorvoUtils::generateNamespacedElement(const XmlElement &element)
{
    QString key;
    namespacedElementKey(element, key);
    return key;
}

// This getter and those below join a table namespace with a fixed local name; here the result is
// "{urn:ietf:params:xml:ns:xmpp-bind}bind". The payload table uses them as row keys, so a changed
// name here stops that payload from being recognised.
QString SorvoUtils::bindTag()
{
    return tag(getNamespace(QStringLiteral("BIND")), QStringLiteral("bind"));
}

QString SorvoUtils::discoInformationTag()
{
    return tag(getNamespace(QStringLiteral("DISCO_INFO")), QStringLiteral("query"));
}

QString SorvoUtils::discoItemsTag()
{
    return tag(getNamespace(QStringLiteral("DISCO_ITEMS")), QStringLiteral("query"));
}

QString SorvoUtils::formsTag()
{
    return tag(getNamespace(QStringLiteral("FORMS")), QStringLiteral("x"));
}

QString SorvoUtils::pubsubTag()
{
    return tag(getNamespace(QStringLiteral("PUBSUB")), QStringLiteral("pubsub"));
}

QString SorvoUtils::pubsubOwnerTag()
{
    return tag(getNamespace(QStringLiteral("PUBSUB")) + QStringLiteral("#owner"), QStringLiteral("pubsub"));
}

QString SorvoUtils::pubsubEventTag()
{
    return tag(getNamespace(QStringLiteral("PUBSUB")) + QStringLiteral("#event"), QStringLiteral("event"));
}

QString SorvoUtils::inboxQueryTag()
{
    return tag(getNamespace(QStringLiteral("INBOX")), QStringLiteral("inbox"));
}

QString SorvoUtils::inboxFinTag()
{
    return tag(getNamespace(QStringLiteral("INBOX")), QStringLiteral("fin"));
}

QString SorvoUtils::inboxResultTag()
{
    return tag(getNamespace(QStringLiteral("INBOX")), QStringLiteral("result"));
}

QString SorvoUtils::generateUniqueID(const QString &suffix)
{
    static constexpr char pattern[] = "xxxxx-2113-yxxx-xxxxxxxx";
    static constexpr char hex[] = "0123456789abcdef";
    // One byte for each pattern position, indexed alike. sizeof also counts the terminating zero,
    // so 25 bytes are drawn for 24 characters and the last goes unused.
    std::array<unsigned char, sizeof(pattern)> random{};
    // RAND_bytes returns 1 only on success. Any other result throws, since carrying on would use
    // the zero-filled array and give every caller the same id.
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1)
        throw std::runtime_error("secure random source failed");

    QString id;
    // The pattern's terminating zero leaves room for the colon, so 24 characters, the colon and
    // the suffix fit without another allocation.
    id.reserve(int(sizeof(pattern)) + suffix.size());
    for (std::size_t i = 0; i + 1 < sizeof(pattern); ++i) {
        // The low four bits of a uniform byte are uniform too, so each x digit is equally likely.
        const int nibble = random[i] & 0x0F;
        switch (pattern[i]) {
        case 'x':
            id += QLatin1Char(hex[nibble]);
            break;
        case 'y':
            // Keeps two random bits and sets the top one, giving 8 to 11: a nibble of 6 becomes 2,
            // then 10, written as "a".
            id += QLatin1Char(hex[(nibble & 0x3) | 0x8]);
            break;
        default:
            id += QLatin1Char(pattern[i]);
        }
    }
    if (!suffix.isEmpty())
        id += QLatin1Char(':') + suffix;
    return id;
}

XmlElement SorvoUtils::xmlElement(const QString &name, const AttributeList &attributes,
                                  const std::optional<QString> &namespaceUri, const std::optional<QString> &text)
{
    XmlElement element(name);
    // Presence is tested, not content: an empty but given namespace is written as an empty
    // "xmlns".
    if (namespaceUri)
        element.setAttribute(QStringLiteral("xmlns"), *namespaceUri);
    for (const auto &[key, value] : attributes) {
        // An entry without a value is skipped, while one with an empty value is written as an
        // empty attribute. Writers can thus pass optional fields straight through.
        if (!key.isEmpty() && value)
            element.setAttribute(key, *value);
    }
    if (text)
        element.appendText(*text);
    return element;
}

} // namespace sorvo
