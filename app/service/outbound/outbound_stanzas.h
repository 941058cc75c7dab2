#pragma once
// The stanzas the service writes itself: the plain chat message with its media, reply,
// correction, origin-id, conversation-restore and receipt-request children; the own presence
// with the standard and extended status; chat states; retractions, reactions, receipts and
// markers; the carbons switch, subscription requests and the conversation-deletion IQs.
//
// Every builder makes an element tree and the library's compact writer turns it into text, so
// every value taken from a message, a peer or the server (addresses, ids, URLs, MIME types, file
// names, emoji, status texts) is escaped on the way out and can never open or close markup.
// Attribute order and element order are those the server and the peers see.

#include "varnel/store/attachment.h"

#include "sorvo/xml/xml_element.h"

#include "sorvo/stanza/message.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace varnel {

// Everything a plain outgoing message stanza carries.
struct OutboundMessage {
    QString to;
    QString body;
    QString id;                      // the message's local id; also its origin-id
    std::optional<Attachment> media; // written when it has a url
    std::optional<QString> replyToStanzaId;
    std::optional<QString> editOfStanzaId;
    // A forwarded copy as stored (XML text), inserted as it is.
    std::optional<QString> forwardedXml;
    bool restoreConversation = false;
};

// Thrown when a forwarded copy's stored XML does not parse; the send fails instead of
// writing broken markup.
class OutboundStanzaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "image" for a MIME type starting with "image/", else "file" (also without a MIME type).
QString mediaTag(const std::optional<QString> &mime);
// The last path segment of the URL, decoded; the URL itself when it does not parse or has none.
QString fileNameFromUrl(const QString &url);

// The media element of a message: `image` for image MIME types, else `file` (which also names
// the file after the URL). The key fields are written only when a key is given; the attachment's
// own name and size are not written.
sorvo::XmlElement mediaElement(const Attachment &media);

// The plain message stanza. Throws OutboundStanzaError for unreadable forwarded XML.
sorvo::XmlElement buildMessageElement(const OutboundMessage &message);
QString buildMessageText(const OutboundMessage &message);
// The same, read back into the library's message object for its queued send.
sorvo::Message buildMessage(const OutboundMessage &message);

// The own presence with the standard and extended status extensions. A `show` of "online" or
// empty writes no show. Without any status at all, the presence carries the clearing xstatus.
sorvo::XmlElement buildPresenceElement(const std::optional<QString> &show, const std::optional<QString> &standardId,
                                       const std::optional<QString> &statusText, bool birthday,
                                       const std::optional<QString> &xstatusDesc,
                                       const std::optional<QString> &xstatusId);
QString buildPresenceXml(const std::optional<QString> &show, const std::optional<QString> &standardId,
                         const std::optional<QString> &statusText, bool birthday,
                         const std::optional<QString> &xstatusDesc, const std::optional<QString> &xstatusId);

// The five chat-state words.
bool isChatStateWord(const QString &state);
// A chat-state message; none for a word that is not a chat state.
std::optional<sorvo::XmlElement> buildChatStateElement(const QString &to, const QString &state, const QString &id);

// A presence addressed to a contact with only a type ("subscribe", "subscribed").
sorvo::XmlElement buildSubscriptionElement(const QString &to, const QString &type);
// <iq type="set" id=".."><enable xmlns="urn:xmpp:carbons:2"/></iq>
sorvo::XmlElement buildCarbonsEnableElement(const QString &id);

// A retraction of the target message: the target id in both `retract` and `origin-id`.
sorvo::XmlElement buildRetractionElement(const QString &to, const QString &id, const QString &target);

// The reactions element (always with an end tag, empty when no emoji is left).
sorvo::XmlElement buildReactionsElement(const QString &messageId, const QStringList &emojis);
// The plain reactions message for the feedback inbox, with the store hint.
sorvo::XmlElement buildReactionsMessage(const QString &to, const QString &id, const QString &messageId,
                                        const QStringList &emojis);

sorvo::XmlElement buildReceiptElement(const QString &messageId);
// The plain receipt for the feedback inbox: only `to`, no type and no id.
sorvo::XmlElement buildReceiptMessage(const QString &to, const QString &messageId);
sorvo::XmlElement buildDisplayedElement(const QString &messageId);
// The chat marker "received": delivery of the marked message and of everything before it.
sorvo::XmlElement buildReceivedMarkerElement(const QString &messageId);
sorvo::XmlElement buildDisplayedMessage(const QString &to, const QString &id, const QString &messageId);

// The conversation-deletion requests, addressed to the own bare JID.
sorvo::XmlElement buildDeleteConversationIq(const QString &id, const QString &ownBareJid, const QString &peer);
sorvo::XmlElement buildDeletedConversationsSyncIq(const QString &id, const QString &ownBareJid);

// The compact text of an element.
QString stanzaText(const sorvo::XmlElement &element);

} // namespace varnel
