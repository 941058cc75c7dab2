/*
 * Builds and reads the XML around an encrypted chat message: the inner envelope with its metadata,
 * and the outer stanza. On the way out, buildEnvelope makes the text to encrypt,
 * buildEncryptedElement collects the finished ciphertexts and buildE2eMessageStanza wraps them for
 * sending. On the way in, extractE2eContext finds the encrypted message in a stanza, parseEnvelope
 * reads the decrypted text and checkEnvelope compares its metadata with what the outside claimed.
 * The same id has to go into the envelope and the stanza, or that check fails. The functions share
 * no state.
 */
#include "varnel/e2e/e2e_envelope.h"

#include "varnel/e2e/e2e_errors.h"
#include "varnel/e2e/e2e_xml.h"

#include "sorvo/stanza/sorvo_utils.h"
#include "sorvo/xml/xml_parser.h"
#include "sorvo/xml/xml_writer.h"

#include <QDateTime>

#include <array>
#include <cmath>
#include <functional>

namespace varnel::e2e {

namespace {

// Indexed by the numeric value of E2eKind, and e2eKindParse turns an index back into the enum, so
// the order must match the enum's. The strings travel in meta/@kind; renaming one would make other
// clients read it as msg.
constexpr std::array<const char *, 7> kKindNames = {"msg",     "edit",     "receipt", "displayed",
                                                    "session", "reaction", "call"};

QString cutResource(const QString &jid)
{
    // Cuts at the first slash, since a resource may hold slashes itself: a@b/c/d gives a@b.
    const qsizetype slash = jid.indexOf(QLatin1Char('/'));
    return slash < 0 ? jid : jid.left(slash);
}

// Pre-order, the element itself first.
const sorvo::XmlElement *findFirst(const sorvo::XmlElement &element,
                                   const std::function<bool(const sorvo::XmlElement &)> &match)
{
    if (match(element))
        return &element;
    for (const sorvo::XmlElement *child : element.childElements()) {
        if (const sorvo::XmlElement *found = findFirst(*child, match))
            return found;
    }
    return nullptr;
}

const sorvo::XmlElement *encryptedChild(const sorvo::XmlElement &message)
{
    return xml::payload(message, u"encrypted");
}

// Turns a parsed node back into markup. Text was unescaped by the parser and must be escaped
// again, or a literal & or < would make the content malformed; a CDATA section keeps its value as
// it is.
QString serialiseNode(const sorvo::XmlNode &node)
{
    switch (node.kind()) {
    case sorvo::XmlNode::Kind::element:
        return node.element()->detachedCopy().toString();
    case sorvo::XmlNode::Kind::text:
        return sorvo::XmlWriter::escapeText(node.value());
    case sorvo::XmlNode::Kind::cdata:
        return QStringLiteral("<![CDATA[") + node.value() + QStringLiteral("]]>");
    }
    return QString();
}

// A missing element, an empty stamp and an unreadable one all give no value, so the caller can try
// another source. 1970-01-01T00:00:01.500Z gives 1500.
std::optional<qint64> stampOf(const sorvo::XmlElement *delay)
{
    if (!delay)
        return std::nullopt;
    const QString stamp = delay->attributeValue(u"stamp").trimmed();
    if (stamp.isEmpty())
        return std::nullopt;
    const QDateTime when = QDateTime::fromString(stamp, Qt::ISODateWithMs);
    if (!when.isValid())
        return std::nullopt;
    return when.toMSecsSinceEpoch();
}

bool isDelay(const sorvo::XmlElement &e)
{
    return e.localName() == QLatin1String("delay");
}

// The first direct child with that local name in that namespace (declared or inherited).
const sorvo::XmlElement *childIn(const sorvo::XmlElement &parent, QStringView localName, const QString &ns)
{
    for (const sorvo::XmlElement *child : parent.childElements(localName)) {
        if (child->namespaceUri() == ns)
            return child;
    }
    return nullptr;
}

bool sameBare(const QString &a, const QString &b)
{
    // An empty JID equals nothing, not even another empty one, so a missing attribute cannot match
    // an account whose JID is not set.
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

// A wrapper that copies a message to this account (carbon, archive result) is believed only
// from the account itself or its server, which leaves the sender out.
bool speaksForAccount(const sorvo::XmlElement &stanza, const QString &ownBareJid)
{
    const std::optional<QString> from = stanza.attribute(u"from");
    return !from || from->isEmpty() || sameBare(cutResource(*from), ownBareJid);
}

// The message that a carbon or archive result forwards; the last one, as the plain parser
// reads it.
const sorvo::XmlElement *forwardedMessage(const sorvo::XmlElement &wrapper)
{
    const sorvo::XmlElement *forwarded = childIn(wrapper, u"forwarded", sorvo::ns::kForward);
    if (!forwarded)
        return nullptr;
    const QList<const sorvo::XmlElement *> messages = forwarded->childElements(u"message");
    // A wrapper without a message gives null, which extractE2eContext takes as nothing to read.
    return messages.isEmpty() ? nullptr : messages.last();
}

struct Carrier {
    const sorvo::XmlElement *message = nullptr;
    QString archiveId; // the archive result's id
};

// Where an encrypted message may stand: in an archive result that answers one of our queries,
// in a carbon, or in the stanza itself. A copy that does not come from the account or its
// server, or a result that answers no query of ours, carries nothing: a peer could otherwise
// pass its message off as somebody else's.
Carrier findCarrier(const sorvo::XmlElement &stanza, const QString &ownBareJid,
                    const std::function<bool(const QString &)> &isOutstandingQuery)
{
    if (stanza.localName() != QLatin1String("message"))
        return {};
    if (const sorvo::XmlElement *result = childIn(stanza, u"result", sorvo::ns::kMam)) {
        const QString queryId = result->attributeValue(u"queryid");
        // Without a way to ask about queries no archive result is accepted. A refused wrapper
        // returns an empty Carrier instead of falling through, so the outer stanza is not read as
        // the message in its place.
        if (!speaksForAccount(stanza, ownBareJid) || queryId.isEmpty() || !isOutstandingQuery ||
            !isOutstandingQuery(queryId))
            return {};
        return {forwardedMessage(*result), result->attributeValue(u"id")};
    }
    const sorvo::XmlElement *carbon = childIn(stanza, u"received", sorvo::ns::kCarbons);
    if (!carbon)
        carbon = childIn(stanza, u"sent", sorvo::ns::kCarbons);
    if (carbon) {
        if (!speaksForAccount(stanza, ownBareJid))
            return {};
        return {forwardedMessage(*carbon), QString()};
    }
    return {&stanza, QString()};
}

// The id our server gave the message: a stanza id by the account's own bare JID. A sender may
// plant one of its own; the server appends its id after whatever the stanza brought, so the
// last one is the server's.
QString ownServerStanzaId(const sorvo::XmlElement &message, const QString &ownBareJid)
{
    // Stays empty when no id by this account is found. An element with an empty id does not
    // replace an earlier good one.
    QString id;
    for (const sorvo::XmlElement *child : message.childElements(u"stanza-id")) {
        if (child->namespaceUri() != sorvo::ns::kSid || !sameBare(child->attributeValue(u"by"), ownBareJid))
            continue;
        if (const QString value = child->attributeValue(u"id"); !value.isEmpty())
            id = value;
    }
    return id;
}

} // namespace

QString e2eKindName(E2eKind kind)
{
    return QString::fromLatin1(kKindNames[std::size_t(kind)]);
}

// The inverse of e2eKindName: session is found at index 4 and becomes E2eKind(4). An unknown or
// empty name falls back to msg, so a kind this client does not know is handled as an ordinary
// message.
E2eKind e2eKindParse(const QString &name)
{
    for (std::size_t i = 0; i < kKindNames.size(); ++i) {
        if (name == QLatin1String(kKindNames[i]))
            return E2eKind(i);
    }
    return E2eKind::msg;
}

QString e2eKindToString(E2eKind kind)
{
    return QStringLiteral("E2eKind.") + e2eKindName(kind);
}

QString buildEnvelope(const QString &content, const QString &from, const QString &id, E2eKind kind, const QString &to,
                      qint64 ts)
{
    sorvo::XmlElement envelope = xml::element(QStringLiteral("envelope"), {{QStringLiteral("v"), QStringLiteral("1")}});
    envelope.appendElement(sorvo::XmlElement(QStringLiteral("meta"), {{QStringLiteral("from"), from},
                                                                      {QStringLiteral("to"), to},
                                                                      {QStringLiteral("id"), id},
                                                                      {QStringLiteral("ts"), QString::number(ts)},
                                                                      {QStringLiteral("kind"), e2eKindName(kind)}}));
    try {
        // The content is parsed rather than pasted in as text, so an unclosed tag or a bare & is
        // refused here and cannot break out of its element or spoil the envelope.
        envelope.appendElement(sorvo::parseXmlContent(QStringLiteral("content"), content));
    } catch (const sorvo::XmlParseError &error) {
        throw E2eFormatError(QStringLiteral("E2E: malformed envelope content: ") + error.toString());
    }
    return sorvo::XmlWriter::write(envelope);
}

// Throws E2eFormatError for text that is not well-formed, another root element, a foreign version
// or a missing meta. A missing content element is accepted and leaves the content empty.
E2eEnvelope parseEnvelope(const QString &text)
{
    // Shared, because contentElement is a pointer into this document and has to keep all of it
    // alive after the function returns.
    auto root = std::make_shared<sorvo::XmlElement>();
    try {
        *root = sorvo::parseXmlDocument(text);
    } catch (const sorvo::XmlParseError &error) {
        throw E2eFormatError(QStringLiteral("E2E: malformed envelope: ") + error.toString());
    }
    if (root->localName() != QLatin1String("envelope"))
        throw E2eFormatError(QStringLiteral("E2E: not an envelope"));
    // An envelope without a version is read as version 1; any other value than 1 is refused before
    // its fields are trusted to mean the same.
    if (const auto v = root->attribute(u"v"); v && *v != QLatin1String("1"))
        throw E2eFormatError(QStringLiteral("E2E: unsupported envelope version ") + *v);
    const sorvo::XmlElement *meta = nullptr;
    const sorvo::XmlElement *content = nullptr;
    // Looks at direct children only, and the first of each name wins; a repeated meta or content
    // is ignored.
    for (const sorvo::XmlElement *child : root->childElements()) {
        if (!meta && child->name() == QLatin1String("meta"))
            meta = child;
        if (!content && child->name() == QLatin1String("content"))
            content = child;
    }
    if (!meta)
        throw E2eFormatError(QStringLiteral("E2E: envelope has no <meta>"));
    E2eEnvelope envelope;
    envelope.meta.from = meta->attributeValue(u"from");
    envelope.meta.to = meta->attributeValue(u"to");
    envelope.meta.id = meta->attributeValue(u"id");
    envelope.meta.kind = e2eKindParse(meta->attributeValue(u"kind"));
    bool stamped = false;
    const qint64 ts = meta->attributeValue(u"ts").toLongLong(&stamped);
    // A missing or non-numeric ts leaves the envelope's default in place and is no error.
    if (stamped)
        envelope.ts = ts;
    if (content) {
        for (const sorvo::XmlNode &node : content->nodes())
            envelope.content += serialiseNode(node);
        // The element stays inside its document, so its namespaces resolve as they were read.
        envelope.contentElement = std::shared_ptr<const sorvo::XmlElement>(root, content);
    }
    return envelope;
}

// Compares the metadata from inside the encryption with the outer values, which whoever relays the
// stanza could change. The first mismatch ends the check and gives its reason. The comparisons are
// exact, case included, so from and to must have the same form as when the envelope was built.
E2eEnvelopeCheck checkEnvelope(const E2eEnvelope &envelope, const QString &from, const QString &outerOriginId,
                               const QString &to, const E2eDeviceEntry &senderDevice, const QString &sessionKey)
{
    // Must come first: an empty outer id would otherwise equal an empty meta/@id and pass the next
    // test.
    if (outerOriginId.isEmpty())
        return {false, QStringLiteral("missing outer origin-id")};
    if (envelope.meta.id != outerOriginId)
        return {false, QStringLiteral("meta/@id != outer origin-id")};
    if (envelope.meta.from != from)
        return {false, QStringLiteral("meta/@from mismatch")};
    if (envelope.meta.to != to)
        return {false, QStringLiteral("meta/@to mismatch")};
    // Ties the session that decrypted the message to the device it claims to come from. Without
    // it, one device's session could carry a message in another device's name.
    if (sessionKey != senderDevice.curve25519)
        return {false, QStringLiteral("session key != sender device key")};
    return {true, QString()};
}

// Writes one payload per entry, rid naming the recipient and sid the sending device. The text is
// appended to the element that appendElement returns, so each ciphertext lands inside its own
// payload.
sorvo::XmlElement buildEncryptedElement(const QList<E2eRecipientPayload> &payloads, qint64 sid)
{
    sorvo::XmlElement encrypted =
        xml::element(QStringLiteral("encrypted"), {{QStringLiteral("sid"), QString::number(sid)}});
    for (const E2eRecipientPayload &payload : payloads) {
        encrypted
            .appendElement(
                sorvo::XmlElement(QStringLiteral("payload"), {{QStringLiteral("rid"), QString::number(payload.rid)},
                                                              {QStringLiteral("t"), QString::number(payload.type)}}))
            .appendText(payload.message);
    }
    return encrypted;
}

QString buildE2eMessageStanza(const sorvo::XmlElement &encrypted, const QString &id, bool pushNone, const QString &to)
{
    sorvo::XmlElement message(
        QStringLiteral("message"),
        {{QStringLiteral("to"), to}, {QStringLiteral("type"), QStringLiteral("chat")}, {QStringLiteral("id"), id}});
    // The id is sent twice, as the message id and as the origin-id. extractE2eContext prefers the
    // origin-id, and checkEnvelope later compares that value with meta/@id.
    message.appendElement(sorvo::XmlElement(QStringLiteral("origin-id"),
                                            {{QStringLiteral("xmlns"), sorvo::ns::kSid}, {QStringLiteral("id"), id}}));
    message.appendElement(encrypted);
    if (pushNone)
        message.appendElement(xml::element(QStringLiteral("hint"), {{QStringLiteral("push"), QStringLiteral("none")}}));
    // Asks the server to keep the message although it has no plain body, by which servers often
    // decide what to store.
    message.appendElement(sorvo::XmlElement(QStringLiteral("store"), sorvo::ns::kHints));
    return sorvo::XmlWriter::write(message);
}

std::optional<E2eStanzaContext> extractE2eContext(const sorvo::XmlElement &stanza, const QString &ownBareJid,
                                                  const std::function<bool(const QString &)> &isOutstandingQuery)
{
    // Null when the stanza is no message, its wrapper was refused or the wrapper is empty. From
    // here on the addresses and ids are read from the message found, not from the wrapper around
    // it.
    const Carrier carrier = findCarrier(stanza, ownBareJid, isOutstandingQuery);
    if (!carrier.message)
        return std::nullopt;
    const sorvo::XmlElement *message = carrier.message;
    const sorvo::XmlElement *encrypted = encryptedChild(*message);
    if (!encrypted)
        return std::nullopt;

    E2eStanzaContext context;
    context.from = cutResource(message->attributeValue(u"from"));
    context.to = cutResource(message->attributeValue(u"to"));
    for (const sorvo::XmlElement *child : message->childElements(u"origin-id")) {
        if (const QString id = child->attributeValue(u"id"); !id.isEmpty()) {
            context.originId = id;
            break;
        }
    }
    // A message without a usable origin-id falls back to its own id attribute. If that is missing
    // too the id stays empty, and checkEnvelope refuses it.
    if (context.originId.isEmpty())
        context.originId = message->attributeValue(u"id");
    // The archive result's id comes first; a live message or a carbon has none, so the stanza id
    // set by the account's server is used instead.
    context.archiveId = carrier.archiveId.isEmpty() ? ownServerStanzaId(*message, ownBareJid) : carrier.archiveId;
    context.senderDeviceId = xml::decimal(encrypted->attribute(u"sid"));
    context.encryptedXml = encrypted->detachedCopy().toString();
    context.serverStampMs = stampOf(findFirst(*message, isDelay));
    // In a carbon or archive result the delay stands beside the forwarded message, not inside it,
    // so the whole stanza is searched when the message has none.
    if (!context.serverStampMs)
        context.serverStampMs = stampOf(findFirst(stanza, isDelay));
    context.fromSelf = !context.from.isEmpty() && context.from == ownBareJid;
    for (const sorvo::XmlElement *hint : message->childElements(u"hint")) {
        // The counterpart of the hint that buildE2eMessageStanza adds for pushNone. A hint element
        // from another namespace does not count.
        if (hint->namespaceUri() == xml::kNamespace && hint->attributeValue(u"push") == QLatin1String("none")) {
            context.pushNone = true;
            break;
        }
    }
    return context;
}

} // namespace varnel::e2e
