/*
 * Turns outgoing chat data into XMPP stanzas held as XmlElement trees. The builders set attributes
 * and append children in the order they are to appear, so moving a line changes the output.
 * Messages go through buildMessageElement, whose tree is either written as text or read back into
 * a library message; presence has a text variant over its own element builder. No state is kept
 * between calls, and stanzaText is the one place where a tree becomes text.
 */
#include "varnel/service/outbound/outbound_stanzas.h"

#include "varnel/service/connection/wire_namespaces.h"

#include "sorvo/xml/xml_parser.h"
#include "sorvo/xml/xml_writer.h"

#include <QUrl>

namespace varnel {

using sorvo::XmlElement;

namespace {

// Sets the attributes in the order of the list, so a different order on the wire is made by
// reordering the braces at the call, not here.
XmlElement element(const QString &name, std::initializer_list<std::pair<QString, QString>> attributes)
{
    XmlElement out(name);
    for (const auto &[key, value] : attributes)
        out.setAttribute(key, value);
    return out;
}

XmlElement textElement(const QString &name, const QString &text)
{
    XmlElement out(name);
    out.appendText(text);
    return out;
}

XmlElement chatMessage(const QString &to, const QString &id)
{
    return element(
        QStringLiteral("message"),
        {{QStringLiteral("to"), to}, {QStringLiteral("type"), QStringLiteral("chat")}, {QStringLiteral("id"), id}});
}

// Treats a missing value and an empty string alike, so an emptied field writes no element. After a
// true result the callers dereference the value without a further check.
bool nonEmpty(const std::optional<QString> &value)
{
    return value && !value->isEmpty();
}

} // namespace

QString stanzaText(const XmlElement &element)
{
    return sorvo::XmlWriter::write(element);
}

QString mediaTag(const std::optional<QString> &mime)
{
    return mime && mime->startsWith(QStringLiteral("image/")) ? QStringLiteral("image") : QStringLiteral("file");
}

QString fileNameFromUrl(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return url;
    // Decoding comes before the split, so an encoded slash separates too: the path /a/b%2Fc.png
    // gives c.png. For /a/my%20cat.png the pieces are an empty one, "a" and "my cat.png", and the
    // last is returned.
    const QStringList segments = parsed.path(QUrl::FullyDecoded).split(u'/', Qt::KeepEmptyParts);
    // A leading "/" gives an empty first piece that is no segment of its own.
    if (segments.size() < 2 && (segments.isEmpty() || segments.first().isEmpty()))
        return url;
    // A path ending in a slash, such as /a/, has an empty last piece; the whole URL then stands
    // in, so the name is not blank.
    const QString last = segments.last();
    return last.isEmpty() ? url : last;
}

XmlElement mediaElement(const Attachment &media)
{
    const QString tag = mediaTag(media.mime);
    const QString url = media.url.value_or(QString());
    XmlElement out(tag);
    out.setAttribute(QStringLiteral("url"), url);
    out.setAttribute(QStringLiteral("xmlns"), wire::kMedia);
    if (media.mime)
        out.setAttribute(QStringLiteral("mime"), *media.mime);
    if (media.width && *media.width > 0)
        out.setAttribute(QStringLiteral("width"), QString::number(*media.width));
    if (media.height && *media.height > 0)
        out.setAttribute(QStringLiteral("height"), QString::number(*media.height));
    if (tag == u"file")
        out.setAttribute(QStringLiteral("name"), fileNameFromUrl(url));
    // The key decides for all three fields. Once it is present, a missing nonce or hash is passed
    // as an empty string, so the three are set together or not at all.
    if (media.key) {
        out.setAttribute(QStringLiteral("key"), *media.key);
        out.setAttribute(QStringLiteral("nonce"), media.nonce.value_or(QString()));
        out.setAttribute(QStringLiteral("sha256"), media.sha256.value_or(QString()));
    }
    return out;
}

// Appends the children in a fixed order: media, body, forwarded copy, reply, replace, origin-id,
// restore marker, receipt request. The origin-id and the receipt request are added to every
// message, even one without a body.
XmlElement buildMessageElement(const OutboundMessage &message)
{
    XmlElement out = chatMessage(message.to, message.id);
    if (message.media && message.media->url && !message.media->url->isEmpty())
        out.appendElement(mediaElement(*message.media));
    if (!message.body.isEmpty())
        out.appendElement(textElement(QStringLiteral("body"), message.body));
    if (message.forwardedXml) {
        try {
            // A forward with a comment is two siblings (<body> then <forwarded>): read it as content.
            const XmlElement wrapper = sorvo::parseXmlContent(QStringLiteral("w"), *message.forwardedXml);
            // Only child elements are copied. The wrapper exists just to give the siblings one
            // root, and text lying directly between them is dropped.
            for (const XmlElement *child : wrapper.childElements())
                out.appendElement(*child);
        } catch (const sorvo::XmlParseError &error) {
            // Converts the library's parse error, so callers need to know only this module's type.
            // The half-built element is a local and is discarded with the throw.
            throw OutboundStanzaError("unreadable forwarded copy: " + error.toString().toStdString());
        }
    }
    if (nonEmpty(message.replyToStanzaId)) {
        out.appendElement(element(QStringLiteral("reply"), {{QStringLiteral("to"), message.to},
                                                            {QStringLiteral("id"), *message.replyToStanzaId},
                                                            {QStringLiteral("xmlns"), sorvo::ns::kReply}}));
    }
    if (nonEmpty(message.editOfStanzaId)) {
        out.appendElement(element(QStringLiteral("replace"), {{QStringLiteral("id"), *message.editOfStanzaId},
                                                              {QStringLiteral("xmlns"), sorvo::ns::kMessageCorrect}}));
    }
    out.appendElement(element(QStringLiteral("origin-id"),
                              {{QStringLiteral("xmlns"), sorvo::ns::kSid}, {QStringLiteral("id"), message.id}}));
    if (message.restoreConversation)
        out.appendElement(XmlElement(QStringLiteral("conversation-restore"), wire::kConversationDelete));
    out.appendElement(XmlElement(QStringLiteral("request"), sorvo::ns::kReceipts));
    return out;
}

QString buildMessageText(const OutboundMessage &message)
{
    return stanzaText(buildMessageElement(message));
}

sorvo::Message buildMessage(const OutboundMessage &message)
{
    return sorvo::Message::fromXML(buildMessageElement(message));
}

// A show alone does not count as a status: with show "away" and nothing else, the result holds the
// show element and the clearing xstatus. With only the status text "Busy" it holds just the status
// element.
XmlElement buildPresenceElement(const std::optional<QString> &show, const std::optional<QString> &standardId,
                                const std::optional<QString> &statusText, bool birthday,
                                const std::optional<QString> &xstatusDesc, const std::optional<QString> &xstatusId)
{
    XmlElement out(QStringLiteral("presence"));
    if (nonEmpty(show) && *show != u"online")
        out.appendElement(textElement(QStringLiteral("show"), *show));
    if (nonEmpty(statusText))
        out.appendElement(textElement(QStringLiteral("status"), *statusText));
    if (nonEmpty(standardId)) {
        out.appendElement(element(QStringLiteral("standard"), {{QStringLiteral("xmlns"), wire::kStandardStatus},
                                                               {QStringLiteral("show"), *standardId}}));
    }
    if (xstatusId || birthday || nonEmpty(xstatusDesc)) {
        XmlElement xstatus(QStringLiteral("xstatus"), wire::kExtendedStatus);
        if (nonEmpty(xstatusId))
            xstatus.setAttribute(QStringLiteral("id"), *xstatusId);
        if (birthday)
            xstatus.setAttribute(QStringLiteral("birthday"), QStringLiteral("true"));
        if (nonEmpty(xstatusDesc))
            xstatus.setAttribute(QStringLiteral("desc"), *xstatusDesc);
        out.appendElement(std::move(xstatus));
    }
    // Whatever makes the branch above write an xstatus makes this condition false, so a presence
    // never carries both the filled and the clearing one.
    if (!standardId && !xstatusId && !birthday && !nonEmpty(xstatusDesc) && !nonEmpty(statusText)) {
        out.appendElement(element(QStringLiteral("xstatus"), {{QStringLiteral("xmlns"), wire::kExtendedStatus},
                                                              {QStringLiteral("clear"), QStringLiteral("true")}}));
    }
    return out;
}

QString buildPresenceXml(const std::optional<QString> &show, const std::optional<QString> &standardId,
                         const std::optional<QString> &statusText, bool birthday,
                         const std::optional<QString> &xstatusDesc, const std::optional<QString> &xstatusId)
{
    return stanzaText(buildPresenceElement(show, standardId, statusText, birthday, xstatusDesc, xstatusId));
}

bool isChatStateWord(const QString &state)
{
    return state == u"composing" || state == u"paused" || state == u"active" || state == u"inactive" ||
           state == u"gone";
}

std::optional<XmlElement> buildChatStateElement(const QString &to, const QString &state, const QString &id)
{
    // The word becomes the element name below, so this check must stay in front: it keeps
    // arbitrary text from being used as a tag.
    if (!isChatStateWord(state))
        return std::nullopt;
    XmlElement out = chatMessage(to, id);
    // The line breaks and the indent are real text nodes inside the message, so they stay in the
    // output although the writer is compact.
    out.appendText(QStringLiteral("\n  "));
    out.appendElement(XmlElement(state, sorvo::ns::kChatStates));
    out.appendText(QStringLiteral("\n"));
    return out;
}

XmlElement buildSubscriptionElement(const QString &to, const QString &type)
{
    return element(QStringLiteral("presence"), {{QStringLiteral("to"), to}, {QStringLiteral("type"), type}});
}

XmlElement buildCarbonsEnableElement(const QString &id)
{
    XmlElement out =
        element(QStringLiteral("iq"), {{QStringLiteral("type"), QStringLiteral("set")}, {QStringLiteral("id"), id}});
    out.appendElement(XmlElement(QStringLiteral("enable"), sorvo::ns::kCarbons));
    return out;
}

// The id belongs to the new stanza, the target to the message being retracted. Unlike in
// buildMessageElement, the origin-id repeats the target and not the stanza's own id. All three
// parameters are strings, so swapped arguments would still compile.
XmlElement buildRetractionElement(const QString &to, const QString &id, const QString &target)
{
    XmlElement out = chatMessage(to, id);
    out.appendElement(element(QStringLiteral("retract"),
                              {{QStringLiteral("xmlns"), sorvo::ns::kMessageRetract}, {QStringLiteral("id"), target}}));
    out.appendElement(element(QStringLiteral("origin-id"),
                              {{QStringLiteral("xmlns"), sorvo::ns::kSid}, {QStringLiteral("id"), target}}));
    return out;
}

XmlElement buildReactionsElement(const QString &messageId, const QStringList &emojis)
{
    XmlElement out = element(QStringLiteral("reactions"),
                             {{QStringLiteral("xmlns"), sorvo::ns::kReactions}, {QStringLiteral("id"), messageId}});
    // With no emoji the loop adds nothing, and this setting is what then keeps a separate end tag
    // instead of the short self-closed form.
    out.setSelfClosing(false);
    for (const QString &emoji : emojis)
        out.appendElement(textElement(QStringLiteral("reaction"), emoji));
    return out;
}

// Two ids travel here: id names this new message, messageId the one reacted to. The store hint
// asks the server to keep the message, which has no body to mark it as worth storing.
XmlElement buildReactionsMessage(const QString &to, const QString &id, const QString &messageId,
                                 const QStringList &emojis)
{
    XmlElement out = chatMessage(to, id);
    out.appendElement(buildReactionsElement(messageId, emojis));
    out.appendElement(XmlElement(QStringLiteral("store"), sorvo::ns::kHints));
    return out;
}

XmlElement buildReceiptElement(const QString &messageId)
{
    return element(QStringLiteral("received"),
                   {{QStringLiteral("xmlns"), sorvo::ns::kReceipts}, {QStringLiteral("id"), messageId}});
}

XmlElement buildReceiptMessage(const QString &to, const QString &messageId)
{
    XmlElement out = element(QStringLiteral("message"), {{QStringLiteral("to"), to}});
    out.appendElement(buildReceiptElement(messageId));
    return out;
}

XmlElement buildDisplayedElement(const QString &messageId)
{
    return element(QStringLiteral("displayed"),
                   {{QStringLiteral("xmlns"), sorvo::ns::kMarkers}, {QStringLiteral("id"), messageId}});
}

// Shares the element name "received" with buildReceiptElement, so the namespace alone tells a chat
// marker from a delivery receipt.
XmlElement buildReceivedMarkerElement(const QString &messageId)
{
    return element(QStringLiteral("received"),
                   {{QStringLiteral("xmlns"), sorvo::ns::kMarkers}, {QStringLiteral("id"), messageId}});
}

XmlElement buildDisplayedMessage(const QString &to, const QString &id, const QString &messageId)
{
    XmlElement out = chatMessage(to, id);
    out.appendElement(buildDisplayedElement(messageId));
    return out;
}

// The to attribute holds the account's own address, so the peer whose conversation is meant is
// named by conversation-id in the child.
XmlElement buildDeleteConversationIq(const QString &id, const QString &ownBareJid, const QString &peer)
{
    XmlElement out = element(QStringLiteral("iq"), {{QStringLiteral("type"), QStringLiteral("set")},
                                                    {QStringLiteral("id"), id},
                                                    {QStringLiteral("to"), ownBareJid}});
    out.appendElement(
        element(QStringLiteral("delete-conversation"), {{QStringLiteral("xmlns"), wire::kConversationDelete},
                                                        {QStringLiteral("conversation-id"), peer},
                                                        {QStringLiteral("scope"), QStringLiteral("both")}}));
    return out;
}

// Asks with type get, where buildDeleteConversationIq uses set; the id ties the server's answer to
// this request.
XmlElement buildDeletedConversationsSyncIq(const QString &id, const QString &ownBareJid)
{
    XmlElement out = element(QStringLiteral("iq"), {{QStringLiteral("type"), QStringLiteral("get")},
                                                    {QStringLiteral("id"), id},
                                                    {QStringLiteral("to"), ownBareJid}});
    out.appendElement(XmlElement(QStringLiteral("deleted-conversations-sync"), wire::kConversationDelete));
    return out;
}

} // namespace varnel
