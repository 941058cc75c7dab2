/*
 * Turns message and presence stanzas into flat events and gives none for what it does not
 * recognise. fromElement tries an invite request, an archive result, a carbon copy and a direct
 * message, in that order, and opens the two wrappers only when the sender speaks for the account.
 * Each path then tests the payload in a fixed order, so the first match names the event when a
 * stanza carries several. The paths share the small readers at the end and keep no state between
 * stanzas; the account's JID and the open archive queries come in through InboundContext. Presence
 * takes a separate route that combines kept extensions with the XML.
 */
#include "varnel/service/inbound/stanza_parser.h"

#include "varnel/service/connection/service_jid.h"
#include "varnel/store/jid_helpers.h"

#include "sorvo/plugins/delay.h"
#include "sorvo/plugins/forwarded.h"
#include "sorvo/plugins/mam.h"
#include "sorvo/plugins/mood.h"
#include "sorvo/plugins/payload_xml.h"
#include "sorvo/stanza/error_stanza.h"
#include "sorvo/stanza/value_parsing.h"

#include <QUrl>

namespace varnel {

using sorvo::XmlElement;

namespace {

// An http or https URL with a host (the scheme in any case).
bool isWebUrl(const QString &text)
{
    const QUrl url(text.trimmed());
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"http" || scheme == u"https");
}

// Text that does not read as an integer counts as missing, so a bad number costs one field and not
// the whole event.
std::optional<qint64> toInteger(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    try {
        return sorvo::parseIntegerValue(*text);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Accepts null, so a lookup such as idOf(findChild(...)) needs no test in between.
std::optional<QString> attr(const XmlElement *element, QStringView name)
{
    if (!element)
        return std::nullopt;
    return element->attribute(name);
}

// The bare JID in an attribute; the empty text when the attribute is missing.
QString bareAttr(const XmlElement *element, QStringView name)
{
    return bareOf(attr(element, name).value_or(QString()));
}

std::optional<QString> idOf(const XmlElement *element)
{
    return attr(element, u"id");
}

// Presence decides, not content: an attribute given as the empty text still wins over later
// candidates.
template <class T> std::optional<T> firstOf(std::optional<T> a, std::optional<T> b)
{
    return a ? a : b;
}

template <class T> std::optional<T> firstOf(std::optional<T> a, std::optional<T> b, std::optional<T> c)
{
    return a ? a : (b ? b : c);
}

// Does not trim, so a body made of blanks counts as text.
bool hasText(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

void applyMedia(XmppEvent &event, const std::optional<Attachment> &media)
{
    if (media)
        event.attachment = *media;
}

// The JID is that of the other party in both directions; outgoing alone tells who sent the
// message.
XmppEvent peerEvent(XmppEventType type, const QString &jid, bool outgoing)
{
    XmppEvent event(type);
    event.jid = jid;
    event.outgoing = outgoing;
    return event;
}

// A payload as the library reads it; none when it does not read, since the parser never throws.
template <class T> std::optional<T> readOrNone(const XmlElement &element)
{
    try {
        return T::fromXML(element);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// An address attribute that is missing or reads as an address.
bool addressReads(const XmlElement &element, QStringView name)
{
    const std::optional<QString> value = element.attribute(name);
    if (!value)
        return true;
    try {
        sorvo::jidValue(*value);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// The message a `forwarded` element carries, read in place: the last one, as the library takes
// it. Null when there is none, and when the library would refuse the copy (a time stamp or a
// message whose address or error does not read), so that what it refuses stays refused here.
const XmlElement *messageIn(const XmlElement &forwarded, std::optional<qint64> *stamp = nullptr)
{
    const XmlElement *message = nullptr;
    std::optional<sorvo::DelayStanza> delay;
    // Children are matched by local name alone, whatever their namespace.
    for (const XmlElement *child : forwarded.childElements()) {
        const QString local = child->localName();
        if (local == u"message") {
            message = child;
        } else if (local == u"delay") {
            // Each delay is read as it comes, so one unreadable stamp refuses the copy even when a
            // later one would read.
            delay = readOrNone<sorvo::DelayStanza>(*child);
            if (!delay)
                return nullptr;
        }
    }
    if (!message || !addressReads(*message, u"from") || !addressReads(*message, u"to"))
        return nullptr;
    for (const XmlElement *child : message->childElements(u"error")) {
        if (!readOrNone<sorvo::ErrorStanza>(*child))
            return nullptr;
    }
    // Written only once the message is accepted, so a refused copy leaves the caller's value
    // untouched. A copy without a delay sets it to none.
    if (stamp)
        *stamp = delay ? delay->stampMs() : std::nullopt;
    return message;
}

// The events that a copied message (carbon or archive result) gives before its text is looked
// at: retraction tombstones and retractions, reactions, markers and receipts. `stanzaId` is the
// id that the markers and receipts fall back to. A correction is left to the caller, since the
// two wrappers place it differently.
std::optional<XmppEvent> copiedControlEvent(const XmlElement *inner, const QString &jid, bool outgoing,
                                            const std::optional<QString> &stanzaId,
                                            const std::optional<QString> &retractFallback)
{
    using P = StanzaParser;
    // A tombstone is what stays in place of a message already retracted, while `retract` below is
    // the request itself; a copy with both is read as the tombstone.
    if (const XmlElement *tombstone = P::findChild(inner, u"retracted", sorvo::ns::kMessageRetract)) {
        XmppEvent event = peerEvent(XmppEventType::retracted, jid, outgoing);
        event.id = firstOf(idOf(tombstone), stanzaId);
        return event;
    }
    // Carbons pass the inner message id as retractFallback and archive results pass none, so an
    // archived retraction without an id of its own gives an event without one.
    if (const XmlElement *retract = P::findChild(inner, u"retract", sorvo::ns::kMessageRetract)) {
        XmppEvent event = peerEvent(XmppEventType::retracted, jid, outgoing);
        event.id = firstOf(idOf(P::findChild(inner, u"origin-id", sorvo::ns::kSid)), idOf(retract), retractFallback);
        return event;
    }
    return std::nullopt;
}

// Kept apart from copiedControlEvent so that parseMamResult can test for a correction between the
// two; parseCarbon calls them back to back. The order settles mixed copies: reactions come before
// `displayed`, and `displayed` before a delivery receipt.
std::optional<XmppEvent> copiedMarkerEvent(const XmlElement *inner, const QString &jid, bool outgoing,
                                           const std::optional<QString> &stanzaId)
{
    using P = StanzaParser;
    if (const XmlElement *reactions = P::findChild(inner, u"reactions", sorvo::ns::kReactions)) {
        XmppEvent event = peerEvent(XmppEventType::reactions, jid, outgoing);
        // Names the message reacted to. There is no fallback to stanzaId here, unlike for the
        // markers below.
        event.id = idOf(reactions);
        event.emojis = P::reactionEmojis(*reactions);
        return event;
    }
    if (const XmlElement *displayed = P::findChild(inner, u"displayed", sorvo::ns::kMarkers)) {
        XmppEvent event = peerEvent(XmppEventType::displayed, jid, outgoing);
        event.id = firstOf(idOf(displayed), stanzaId);
        return event;
    }
    if (const XmlElement *received = P::findDeliveredChild(inner)) {
        XmppEvent event = peerEvent(XmppEventType::delivered, jid, outgoing);
        event.id = firstOf(idOf(received), stanzaId);
        return event;
    }
    return std::nullopt;
}

// Reads a copy of a message that another device of the account received or sent. A received copy
// is incoming and its peer stands in the inner `from`; a sent copy is outgoing and its peer stands
// in the inner `to`.
std::optional<XmppEvent> parseCarbon(const XmlElement &wrapper, bool received, const InboundContext &context)
{
    using P = StanzaParser;
    const XmlElement *inner = P::forwardedMessage(wrapper);
    if (!inner)
        return std::nullopt;
    const bool outgoing = !received;
    const QString jid = bareAttr(inner, received ? u"from" : u"to");

    const std::optional<QString> innerId = idOf(inner);
    const std::optional<QString> originId = firstOf(idOf(P::findChild(inner, u"origin-id", sorvo::ns::kSid)), innerId);
    const std::optional<QString> stanzaId = firstOf(P::serverStanzaId(*inner, context), innerId);

    // Both calls get innerId, so these events fall back to the id the sender gave, even when the
    // copy also has a server id.
    if (auto event = copiedControlEvent(inner, jid, outgoing, innerId, innerId))
        return event;
    if (auto event = copiedMarkerEvent(inner, jid, outgoing, innerId))
        return event;

    const std::optional<QString> text = P::body(*inner);
    const std::optional<Attachment> media = P::findMedia(*inner);
    // A chat state counts only without text and media, because ordinary messages often carry an
    // `active` state as well. The state is tested before the correction, so a copy holding only a
    // state and a `replace` is reported as the state.
    if (!hasText(text) && !media) {
        if (const auto state = P::findChatState(*inner)) {
            XmppEvent event = peerEvent(XmppEventType::chatState, jid, outgoing);
            event.body = state;
            return event;
        }
    }
    if (const XmlElement *replace = P::findChild(inner, u"replace", sorvo::ns::kMessageCorrect)) {
        XmppEvent event = peerEvent(XmppEventType::edited, jid, outgoing);
        // The id names the message being corrected, while originId and localId belong to the
        // correction itself.
        event.id = idOf(replace);
        event.body = text;
        event.originId = originId;
        event.localId = originId;
        event.isEdit = true;
        return event;
    }
    // Placed after the correction, so an edit without text still gives an event while an empty
    // plain message gives none.
    if (!hasText(text) && !media)
        return std::nullopt;
    // Here id is the server's id and originId the sender's. A copy with stanza-id "s1", origin-id
    // "o1" and id "m1" gives id "s1" and originId "o1"; with only "m1", both are "m1".
    XmppEvent event = peerEvent(XmppEventType::message, jid, outgoing);
    event.body = text;
    event.id = stanzaId;
    event.originId = originId;
    event.localId = originId;
    event.replyTo = idOf(P::findChild(inner, u"reply", sorvo::ns::kReply));
    applyMedia(event, media);
    event.serverTs = P::serverStamp(*inner);
    event.receiptRequested = P::findReceiptChild(inner, u"request") != nullptr;
    return event;
}

std::optional<XmppEvent> parseMamResult(const ArchiveResult &result, const InboundContext &context)
{
    using P = StanzaParser;
    const XmlElement *inner = result.message;
    if (!inner)
        return std::nullopt;
    // An archived copy has no mark for its direction, so the inner `from` decides: the account's
    // own JID makes it outgoing with the peer in `to`, any other sender makes it incoming and is
    // the peer.
    const QString innerFrom = bareAttr(inner, u"from");
    const bool outgoing = sameBareJid(innerFrom, context.ownBareJid);
    const QString jid = outgoing ? bareAttr(inner, u"to") : innerFrom;

    const std::optional<QString> innerId = idOf(inner);
    const std::optional<QString> innerOriginId = idOf(P::findChild(inner, u"origin-id", sorvo::ns::kSid));
    const std::optional<QString> originId = firstOf(innerOriginId, innerId);
    // The archive keeps the copy as the sender sent it, stanza-ids of its own making included;
    // the server's id for it is the archive's.
    const std::optional<QString> stanzaId = firstOf(result.id, innerId);
    const std::optional<qint64> serverTs = result.stamp;

    // Gives the archive's time to the events that return early; the plain message at the end sets
    // it directly.
    auto stamped = [&](std::optional<XmppEvent> event) {
        if (event)
            event->serverTs = serverTs;
        return event;
    };
    if (auto event = copiedControlEvent(inner, jid, outgoing, stanzaId, std::nullopt))
        return stamped(event);
    // Tested before reactions and markers, so an archived correction that also carries one of
    // those stays an edit.
    if (const XmlElement *replace = P::findChild(inner, u"replace", sorvo::ns::kMessageCorrect)) {
        XmppEvent event = peerEvent(XmppEventType::edited, jid, outgoing);
        event.id = idOf(replace);
        event.body = P::body(*inner);
        event.isEdit = true;
        return stamped(event);
    }
    if (auto event = copiedMarkerEvent(inner, jid, outgoing, stanzaId))
        return stamped(event);

    const std::optional<QString> text = P::body(*inner);
    const std::optional<Attachment> media = P::findMedia(*inner);
    if (!hasText(text) && !media)
        return std::nullopt; // archived chat states and empty messages
    XmppEvent event = peerEvent(XmppEventType::message, jid, outgoing);
    event.body = text;
    event.id = stanzaId;
    event.originId = originId;
    event.localId = originId;
    event.replyTo = idOf(P::findChild(inner, u"reply", sorvo::ns::kReply));
    applyMedia(event, media);
    // Set only for plain messages here; fromElement fills it in for the other events.
    event.mamId = result.id;
    event.serverTs = serverTs;
    event.receiptRequested = P::findReceiptChild(inner, u"request") != nullptr;
    return event;
}

// Holds references to the stanza and the context, so it must not outlive the call that builds it.
// When the account wrote to a contact, peer() is the recipient; when the contact wrote, it is the
// sender, so both directions land in the same conversation.
struct Direct {
    const XmlElement &stanza;
    const InboundContext &context;
    QString sender;                   // bare; empty when absent
    std::optional<QString> recipient; // bare; none when absent
    std::optional<QString> stanzaId;

    bool outgoing() const { return sameBareJid(sender, context.ownBareJid); }
    QString peer() const { return outgoing() ? recipient.value_or(QString()) : sender; }
    XmppEvent event(XmppEventType type) const { return peerEvent(type, peer(), outgoing()); }
};

std::optional<XmppEvent> parseForward(const Direct &d, const XmlElement &inner)
{
    using P = StanzaParser;
    // The outer text is what the forwarder wrote beside the copy.
    const QString outerText = P::body(d.stanza).value_or(QString()).trimmed();
    const std::optional<QString> innerText = P::body(inner);
    const std::optional<Attachment> innerMedia = P::findMedia(inner);
    const bool innerBlank = innerText.value_or(QString()).trimmed().isEmpty();
    // A forward needs a comment, a non-blank copied text or copied media; otherwise there is
    // nothing to show.
    if (innerBlank && !innerMedia && outerText.isEmpty())
        return std::nullopt;

    const QString innerSender = bareAttr(&inner, u"from");
    XmppEvent event(XmppEventType::message);
    // The copy's own sender names the conversation only when the account itself forwarded it;
    // a peer's forward stays in the conversation with that peer.
    if (!innerSender.isEmpty() && d.context.speaksForAccount(d.sender)) {
        event.outgoing = sameBareJid(innerSender, d.context.ownBareJid);
        event.jid = event.outgoing ? bareAttr(&inner, u"to") : innerSender;
    } else {
        event.outgoing = d.outgoing();
        event.jid = d.peer();
    }
    // Records who wrote the copied message, whichever conversation the forward was placed in
    // above.
    if (!innerSender.isEmpty()) {
        event.forwardFromName = localpart(innerSender);
        event.forwardFromChat = event.forwardFromName;
    }
    // With the outer text "see this" around "hello", body is "see this" and forwardBody is
    // "hello". Without outer text, body is "hello" and forwardBody stays unset.
    event.body = outerText.isEmpty() ? innerText : std::optional<QString>(outerText);
    if (!outerText.isEmpty() && !innerBlank)
        event.forwardBody = innerText;

    // The outer origin-id belongs to the forward itself and comes first for originId and id alike.
    // The ids of the copied message stand in only when it is missing.
    const std::optional<QString> ownOriginId = idOf(P::findChild(&d.stanza, u"origin-id", sorvo::ns::kSid));
    const std::optional<QString> innerId = idOf(&inner);
    event.originId = firstOf(ownOriginId, idOf(P::findChild(&inner, u"origin-id", sorvo::ns::kSid)), innerId);
    event.localId = event.originId;
    event.id = firstOf(ownOriginId, P::serverStanzaId(inner, d.context), innerId);
    event.replyTo = idOf(P::findChild(&inner, u"reply", sorvo::ns::kReply));
    applyMedia(event, innerMedia);
    // The time and the receipt request come from the outer stanza, since they concern the forward,
    // while the reply reference and the media come from the copy.
    event.serverTs = P::serverStamp(d.stanza);
    event.receiptRequested = P::findReceiptChild(&d.stanza, u"request") != nullptr;
    return event;
}

std::optional<XmppEvent> parseDirect(const Direct &d)
{
    using P = StanzaParser;
    const XmlElement *stanza = &d.stanza;
    // A readable copy settles the matter: if parseForward finds nothing to show, the outer stanza
    // is not tried as a plain message.
    if (const XmlElement *inner = P::forwardedMessage(*stanza))
        return parseForward(d, *inner);
    if (const XmlElement *replace = P::findChild(stanza, u"replace", sorvo::ns::kMessageCorrect)) {
        XmppEvent event = d.event(XmppEventType::edited);
        event.id = idOf(replace);
        event.body = P::body(*stanza);
        event.isEdit = true;
        return event;
    }
    if (P::findChild(stanza, u"retract", sorvo::ns::kMessageRetract)) {
        XmppEvent event = d.event(XmppEventType::retracted);
        event.id = firstOf(idOf(P::findChild(stanza, u"origin-id", sorvo::ns::kSid)), d.stanzaId);
        return event;
    }
    // Obeyed only when the sender is the account, its own domain or absent. From anyone else the
    // element is passed over and the stanza goes on to the tests below, so a contact cannot delete
    // a conversation here.
    if (const XmlElement *deleted = P::findChild(stanza, u"conversation-deleted", wire::kConversationDelete);
        deleted && d.context.isServerSide(d.sender)) {
        XmppEvent event(XmppEventType::conversationDeleted);
        event.jid = firstOf(attr(deleted, u"conversation-id"), std::optional<QString>(d.sender));
        // For this event type originId carries the bare JID of the sender, not a message id.
        event.originId = d.sender;
        event.deletedAt = toInteger(attr(deleted, u"deleted-at"));
        event.revision = toInteger(attr(deleted, u"revision"));
        return event;
    }
    if (const XmlElement *reactions = P::findChild(stanza, u"reactions", sorvo::ns::kReactions)) {
        XmppEvent event = d.event(XmppEventType::reactions);
        event.id = idOf(reactions);
        event.emojis = P::reactionEmojis(*reactions);
        return event;
    }
    const std::optional<QString> text = P::body(*stanza);
    const std::optional<Attachment> media = P::findMedia(*stanza);
    // Text or media wins over markers and chat states, so a message that also carries one of those
    // is still delivered as a message.
    if (hasText(text) || media) {
        XmppEvent event = d.event(XmppEventType::message);
        event.body = text;
        event.id = firstOf(P::serverStanzaId(*stanza, d.context), d.stanzaId);
        event.originId = firstOf(idOf(P::findChild(stanza, u"origin-id", sorvo::ns::kSid)), d.stanzaId);
        event.localId = event.originId;
        event.replyTo = idOf(P::findChild(stanza, u"reply", sorvo::ns::kReply));
        applyMedia(event, media);
        event.serverTs = P::serverStamp(*stanza);
        event.receiptRequested = P::findReceiptChild(stanza, u"request") != nullptr;
        return event;
    }
    const XmlElement *displayed = P::findChild(stanza, u"displayed", sorvo::ns::kMarkers);
    const XmlElement *received = P::findDeliveredChild(stanza);
    // A chat state is looked for only when there is no marker or receipt.
    if (!displayed && !received) {
        if (const auto state = P::findChatState(*stanza)) {
            XmppEvent event = d.event(XmppEventType::chatState);
            event.body = state;
            return event;
        }
        return std::nullopt;
    }
    XmppEvent event = d.event(displayed ? XmppEventType::displayed : XmppEventType::delivered);
    // The id names the message being acknowledged. Without it the event has none, as the id of
    // this stanza would name the acknowledgement instead.
    event.id = idOf(displayed ? displayed : received);
    return event;
}

} // namespace

// ---- context ------------------------------------------------------------------------------------

QString InboundContext::ownDomain() const
{
    return domainOf(ownBareJid);
}

bool InboundContext::speaksForAccount(const QString &senderBare) const
{
    // XMPP treats a stanza that reaches a client without `from` as coming from the account itself,
    // so an empty sender is accepted.
    return senderBare.isEmpty() || sameBareJid(senderBare, ownBareJid);
}

bool InboundContext::isServerSide(const QString &senderBare) const
{
    // Wider than speaksForAccount by the account's own domain. It governs invite requests and
    // conversation deletions, while carbons and archive results need the narrower test.
    return speaksForAccount(senderBare) || sameBareJid(senderBare, ownDomain());
}

// ---- entry points -------------------------------------------------------------------------------

std::optional<XmppEvent> StanzaParser::fromMessage(const sorvo::Message &message, const InboundContext &context)
{
    // The parser works with pointers into the element, so the written copy is held in a local
    // until the event, which owns its values, is built.
    if (message.received)
        return fromElement(*message.received, context);
    const XmlElement written = message.toXML();
    return fromElement(written, context);
}

std::optional<XmppEvent> StanzaParser::fromElement(const XmlElement &stanza, const InboundContext &context)
{
    const QString sender = bareAttr(&stanza, u"from");

    // From a sender that is not server-side the invite is ignored and the stanza is parsed further
    // like any other.
    if (const XmlElement *invite = findChild(&stanza, u"x", wire::kInviteRequest);
        invite && context.isServerSide(sender)) {
        XmppEvent event(XmppEventType::inviteRequest);
        const XmlElement *email = findChild(invite, u"email");
        // A missing email gives the empty text, not an unset body.
        event.body = email ? email->text().trimmed() : QString();
        if (const XmlElement *count = findChild(invite, u"count"))
            event.count = toInteger(count->text().trimmed());
        return event;
    }

    // An accepted result ends here even when it gives no event; it is not tried again as a carbon
    // or a direct message.
    if (const std::optional<ArchiveResult> result = trustedArchiveResult(stanza, context)) {
        std::optional<XmppEvent> event = parseMamResult(*result, context);
        if (event) {
            event->fromArchive = true;
            // Corrections, retractions, reactions and markers come back without a mamId, so the
            // archive id is added here.
            if (!event->mamId)
                event->mamId = result->id;
        }
        return event;
    }

    // The name of the wrapper gives the direction: `received` is incoming, `sent` outgoing. A
    // wrapper that is not accepted stays closed, and the stanza is read as a direct message from
    // its sender.
    if (const XmlElement *carbon = trustedCarbon(stanza, context))
        return parseCarbon(*carbon, carbon->localName() == u"received", context);

    const std::optional<QString> to = stanza.attribute(u"to");
    return parseDirect(Direct{stanza, context, sender, to ? std::optional<QString>(bareOf(*to)) : std::nullopt,
                              stanza.attribute(u"id")});
}

std::optional<ArchiveResult> StanzaParser::trustedArchiveResult(const XmlElement &stanza, const InboundContext &context)
{
    const XmlElement *child = findChild(&stanza, u"result", sorvo::ns::kMam);
    // Only the account's own archive may answer, and only while a query tracker is present.
    // Without these tests any contact could insert made-up history.
    if (!child || !context.speaksForAccount(bareAttr(&stanza, u"from")) || !context.archiveQueries)
        return std::nullopt;
    ArchiveResult result;
    result.queryId = sorvo::lastAttribute(*child, u"queryid");
    result.id = sorvo::lastAttribute(*child, u"id");
    // The last forwarded copy that names its own namespace, as the library reads a result.
    static const QString forwardedKey = sorvo::SorvoUtils::tag(sorvo::ns::kForward, QStringLiteral("forwarded"));
    const XmlElement *forwarded = nullptr;
    for (const XmlElement *candidate : child->childElements()) {
        if (sorvo::payloadxml::hasKey(*candidate, forwardedKey))
            forwarded = candidate;
    }
    if (forwarded) {
        // The message pointer leads into the stanza, so the result must not outlive it. A copy
        // that messageIn refuses voids the whole result, whereas a result with no copy at all is
        // returned with a null message and gives no event.
        result.message = messageIn(*forwarded, &result.stamp);
        if (!result.message)
            return std::nullopt;
    }
    // A result without a query id is looked up under the empty text.
    if (!context.archiveQueries->isOutstanding(result.queryId.value_or(QString())))
        return std::nullopt;
    return result;
}

// Applies the sender and query tests without reading the copy, so it can give the id even for a
// result whose message trustedArchiveResult refuses. A missing query id gives none.
std::optional<QString> StanzaParser::trustedArchiveQueryId(const XmlElement &stanza, const InboundContext &context)
{
    const XmlElement *child = findChild(&stanza, u"result", sorvo::ns::kMam);
    if (!child || !context.archiveQueries || !context.speaksForAccount(bareAttr(&stanza, u"from")))
        return std::nullopt;
    std::optional<QString> queryId = sorvo::lastAttribute(*child, u"queryid");
    if (!queryId || !context.archiveQueries->isOutstanding(*queryId))
        return std::nullopt;
    return queryId;
}

const XmlElement *StanzaParser::trustedCarbon(const XmlElement &stanza, const InboundContext &context)
{
    const XmlElement *carbon = findChild(&stanza, u"received", sorvo::ns::kCarbons);
    if (!carbon)
        carbon = findChild(&stanza, u"sent", sorvo::ns::kCarbons);
    // Carbons come from the account itself. Accepted from others, they would let a contact show a
    // message under somebody else's name.
    if (!carbon || !context.speaksForAccount(bareAttr(&stanza, u"from")))
        return nullptr;
    return carbon;
}

// ---- presence -----------------------------------------------------------------------------------

namespace {

// The attribute of the first kept extension of that name.
std::optional<QString> presenceExtAttr(const sorvo::Presence &presence, QStringView name, QStringView attribute)
{
    // The first extension of the name ends the search, so if it lacks the attribute the answer is
    // none even when a later one has it.
    for (const sorvo::MessageExtensionPtr &extension : presence.extensions) {
        if (extension && extension->name() == name)
            return extension->attribute(attribute);
    }
    return std::nullopt;
}

bool hasExtension(const sorvo::Presence &presence, QStringView name)
{
    for (const sorvo::MessageExtensionPtr &extension : presence.extensions) {
        if (extension && extension->name() == name)
            return true;
    }
    return false;
}

} // namespace

std::optional<InboundPresence> StanzaParser::fromPresence(const sorvo::Presence &presence)
{
    InboundPresence update;
    // Presence without a sender, or from an address without '@' such as a bare domain, gives no
    // update.
    update.peer = presence.from ? presence.from->bare() : QString();
    if (update.peer.isEmpty() || !update.peer.contains(QLatin1Char('@')))
        return std::nullopt;

    const QString type = presence.type.value_or(QString());
    // Of the subscription types only `subscribe` needs an answer from the user; the others, and
    // probes, are dropped.
    if (type == u"subscribe" || type == u"subscribed" || type == u"unsubscribe" || type == u"unsubscribed" ||
        type == u"probe") {
        if (type != u"subscribe")
            return std::nullopt;
        update.kind = InboundPresence::Kind::subscribeRequest;
        return update;
    }
    // No type means available in XMPP. Any other type that gets this far, such as `unavailable` or
    // `error`, counts as offline.
    update.online = type.isEmpty() || type == u"available";

    // Kept in a local because the child pointers below lead into it.
    const XmlElement xml = presence.toXML();
    const XmlElement *standardChild = findChild(&xml, u"standard", wire::kStandardStatus);
    const XmlElement *xstatusChild = findChild(&xml, u"xstatus", wire::kExtendedStatus);
    // The kept extension is asked first and the written XML second, so a value found in either is
    // used.
    auto read = [&](QStringView extension, const XmlElement *child, QStringView attribute) {
        return firstOf(presenceExtAttr(presence, extension, attribute), attr(child, attribute));
    };
    const std::optional<QString> standardId = read(u"standard", standardChild, u"show");
    const std::optional<QString> xstatusId = read(u"xstatus", xstatusChild, u"id");
    // Only the exact text "true" counts; a missing attribute, "1" or "TRUE" gives false.
    const bool birthday = read(u"xstatus", xstatusChild, u"birthday") == QStringLiteral("true");
    const std::optional<QString> xstatusDesc = read(u"xstatus", xstatusChild, u"desc");
    const bool clear = read(u"xstatus", xstatusChild, u"clear") == QStringLiteral("true");

    std::optional<QString> statusText;
    // A blank status is treated as missing, and the `status` child of the XML is tried instead.
    if (const QString own = presence.status.value_or(QString()).trimmed(); !own.isEmpty())
        statusText = own;
    else
        statusText = childText(xml);

    if (const auto moods =
            [&] {
                QList<std::shared_ptr<sorvo::Mood>> found;
                for (const sorvo::StanzaPtr &payload : presence.payloads) {
                    if (auto mood = std::dynamic_pointer_cast<sorvo::Mood>(payload))
                        found.append(mood);
                }
                return found;
            }();
        !moods.isEmpty()) {
        // When a presence carries several moods, the first one counts.
        update.mood = moods.first()->value;
        update.moodText = moods.first()->text;
    }

    // The two tests differ for a missing `show`: in the XML child, missing and empty are the same,
    // while for the kept extension only an attribute that is present and empty matches, since an
    // unset optional does not equal an empty text.
    const bool standardWithoutShow = standardChild && attr(standardChild, u"show").value_or(QString()).isEmpty();
    const bool standardExtEmpty =
        hasExtension(presence, u"standard") && presenceExtAttr(presence, u"standard", u"show") == QString();
    update.clearExtended = update.online && (standardWithoutShow || standardExtEmpty || clear);

    // An offline update leaves these fields unset, so old status details do not travel with it.
    // The mood is set above in either case.
    if (update.online) {
        update.show = presence.show;
        update.standardId = standardId;
        update.statusText = statusText;
        update.birthday = birthday;
        update.xstatusDesc = xstatusDesc;
        update.xstatusId = xstatusId;
    }
    return update;
}

// ---- small readers ------------------------------------------------------------------------------

QString StanzaParser::namespaceOf(const XmlElement &element)
{
    // An xmlns written on the element itself wins over the namespace the library reports for it.
    if (const std::optional<QString> own = element.ownXmlns())
        return *own;
    return element.namespaceUri();
}

// Searches direct children only, in document order. Without a namespace the first child of that
// name matches; with one, a child of the right name in another namespace is passed over and the
// search goes on.
const XmlElement *StanzaParser::findChild(const XmlElement *element, QStringView localName,
                                          std::optional<QStringView> namespaceUri)
{
    if (!element)
        return nullptr;
    for (const sorvo::XmlNode &node : element->nodes()) {
        const XmlElement *child = node.element();
        if (!child || child->localName() != localName)
            continue;
        if (!namespaceUri || namespaceOf(*child) == *namespaceUri)
            return child;
    }
    return nullptr;
}

// The current receipts namespace wins over the legacy one, whatever their order in the stanza.
const XmlElement *StanzaParser::findReceiptChild(const XmlElement *element, QStringView localName)
{
    if (const XmlElement *child = findChild(element, localName, sorvo::ns::kReceipts))
        return child;
    return findChild(element, localName, wire::kReceiptsLegacy);
}

// Delivery can be told by a receipt or by a chat marker, both named `received`. The namespace
// keeps them apart from the carbon wrapper of the same name.
const XmlElement *StanzaParser::findDeliveredChild(const XmlElement *element)
{
    if (const XmlElement *receipt = findReceiptChild(element, u"received"))
        return receipt;
    return findChild(element, u"received", sorvo::ns::kMarkers);
}

std::optional<QString> StanzaParser::findChatState(const XmlElement &element)
{
    static const QStringList states{QStringLiteral("composing"), QStringLiteral("paused"), QStringLiteral("active"),
                                    QStringLiteral("inactive"), QStringLiteral("gone")};
    for (const XmlElement *child : element.childElements()) {
        const QString local = child->localName();
        // Name and namespace must both fit, since words such as "active" may name children of
        // other extensions. The first child that fits is the state.
        if (!states.contains(local))
            continue;
        const QString uri = namespaceOf(*child);
        if (uri == sorvo::ns::kChatStates || uri == wire::kChatStatesShort)
            return local;
    }
    return std::nullopt;
}

QStringList StanzaParser::reactionEmojis(const XmlElement &reactions)
{
    // An empty list is a valid result: reactions are sent as a full set, so a set without any
    // withdraws the earlier ones.
    QStringList out;
    for (const XmlElement *child : reactions.childElements(u"reaction")) {
        const QString text = child->text().trimmed();
        if (!text.isEmpty())
            out.append(text);
    }
    return out;
}

std::optional<qint64> StanzaParser::serverStamp(const XmlElement &element)
{
    // Only the first delay is read; if it does not read, there is no time, and later ones are not
    // tried.
    const XmlElement *child = findChild(&element, u"delay", sorvo::ns::kDelay);
    if (!child)
        return std::nullopt;
    const std::optional<sorvo::DelayStanza> delay = readOrNone<sorvo::DelayStanza>(*child);
    return delay ? delay->stampMs() : std::nullopt;
}

const XmlElement *StanzaParser::forwardedMessage(const XmlElement &element)
{
    const XmlElement *child = findChild(&element, u"forwarded", sorvo::ns::kForward);
    // Takes the first `forwarded` child, then the last message inside it. Null covers both no
    // forward and one that messageIn refuses.
    return child ? messageIn(*child) : nullptr;
}

std::optional<Attachment> StanzaParser::findMedia(const XmlElement &element)
{
    for (const XmlElement *child : element.childElements()) {
        // The child has to carry the media namespace itself; one inherited from a parent does not
        // count.
        if (child->ownXmlns() != wire::kMedia)
            continue;
        const QString local = child->localName();
        if (local != u"image" && local != u"file")
            continue;
        const std::optional<QString> url = child->attribute(u"url");
        // Only a web address travels: a local path or file:// URI from outside would have this
        // device open one of its own files as the sender's media. Local paths belong to messages
        // made here.
        if (!url || !isWebUrl(*url))
            continue;
        // The first usable element wins, and those passed over above do not end the search.
        // Unreadable sizes leave their field unset without dropping the media.
        Attachment media;
        media.url = url;
        media.mime = child->attribute(u"mime");
        media.width = toInteger(child->attribute(u"width"));
        media.height = toInteger(child->attribute(u"height"));
        media.size = toInteger(child->attribute(u"fsize"));
        media.key = child->attribute(u"key");
        media.nonce = child->attribute(u"nonce");
        media.sha256 = child->attribute(u"sha256");
        media.name = firstOf(child->attribute(u"fname"), child->attribute(u"name"));
        return media;
    }
    return std::nullopt;
}

std::optional<QString> StanzaParser::body(const XmlElement &element)
{
    // An empty body gives the empty text and a missing one gives none, and the text is not
    // trimmed. Callers that care about blanks test for them.
    if (const XmlElement *child = findChild(&element, u"body"))
        return child->text();
    return std::nullopt;
}

std::optional<QString> StanzaParser::childText(const XmlElement &element)
{
    // Reads the `status` child only, and treats one of blanks as missing.
    const XmlElement *status = findChild(&element, u"status");
    if (!status)
        return std::nullopt;
    const QString text = status->text().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> StanzaParser::serverStanzaId(const XmlElement &element, const InboundContext &context)
{
    // A sender may put any stanza-id into its message, and Prosody passes it on with its own
    // appended after it: the server's is the last one naming our archive.
    std::optional<QString> last;
    for (const XmlElement *child : element.childElements(u"stanza-id")) {
        if (namespaceOf(*child) != sorvo::ns::kSid || !sameBareJid(child->attributeValue(u"by"), context.ownBareJid))
            continue;
        // With ids "a" and "c" naming our archive and "b" naming another in between, the result is
        // "c". An entry without an id does not replace an earlier one.
        if (std::optional<QString> id = child->attribute(u"id"))
            last = std::move(id);
    }
    return last;
}

} // namespace varnel
