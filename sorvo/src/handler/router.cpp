/*
 * Gives a packet to the first handler, in order of registration, that has a matcher accepting it.
 * Matchers test the packet's name, the id and sender of an IQ reply, a pair of names, or a path of
 * nested elements. route() runs the chosen callback, logs what it throws, and answers an unclaimed
 * IQ request with an error. Handlers are known by name, and that name is how they are replaced or
 * removed.
 */
#include "sorvo/handler/router.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "sorvo/plugins/mam.h"
#include "sorvo/stanza/error_stanza.h"
#include "sorvo/stanza/iq.h"
#include "sorvo/stanza/message.h"

#include <algorithm>
#include <exception>

namespace sorvo {

namespace {

// Domains compare without regard to case (they are DNS names); node and resource were prepared
// by the JID parser and compare exactly.
bool sameAddress(const JabberID &a, const JabberID &b)
{
    return a.node() == b.node() && a.resource() == b.resource() &&
           a.domain().compare(b.domain(), Qt::CaseInsensitive) == 0;
}

bool hasValue(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

} // namespace

bool NameMatcher::match(const Packet &packet) const
{
    return packet.name() == name();
}

IQIDMatcher::IQIDMatcher(QString id, std::optional<JabberID> addressee, JabberID own)
    : Matcher(QStringLiteral("id-matcher")), id_(std::move(id)), addressee_(std::move(addressee)), own_(std::move(own))
{
    if (addressee_ && addressee_->isEmpty())
        addressee_.reset();
}

bool IQIDMatcher::isReplySender(const std::optional<JabberID> &from, const std::optional<JabberID> &addressee,
                                const JabberID &own)
{
    const bool noFrom = !from || from->isEmpty();
    const bool toServer = !addressee || addressee->isEmpty();
    if (toServer) {
        if (noFrom)
            return true;
        if (sameAddress(*from, own.toBare()))
            return true;
        return from->node().isEmpty() && from->resource().isEmpty() &&
               from->domain().compare(own.domain(), Qt::CaseInsensitive) == 0;
    }
    // A server may leave out the sender when it answers for the user's own account, so a missing
    // one fits only a request sent to the own bare address.
    if (noFrom)
        return !own.isEmpty() && sameAddress(*addressee, own.toBare());
    return sameAddress(*from, *addressee);
}

bool IQIDMatcher::match(const Packet &packet) const
{
    const auto *iq = dynamic_cast<const IQ *>(&packet);
    if (!iq || !iq->id || *iq->id != id_)
        return false;
    // The other side may use the same id for a request of its own, so a get or set is never taken
    // for a reply.
    if (!iq->type || (*iq->type != u"result" && *iq->type != u"error"))
        return false;
    return isReplySender(iq->from, addressee_, own_);
}

SuccessAndFailureMatcher::SuccessAndFailureMatcher(QString successName, QString failureName)
    : Matcher(QStringLiteral("success-failure-matcher")), success_(std::move(successName)),
      failure_(std::move(failureName))
{
}

bool SuccessAndFailureMatcher::match(const Packet &packet) const
{
    const QString name = packet.name();
    return name == success_ || name == failure_;
}

DescendantMatcher::DescendantMatcher(QString path)
    : Matcher(QStringLiteral("descendant-matcher")), segments_(path.split(QLatin1Char('/')))
{
}

// Compares the path with the first element at each depth, not with every element. The name test
// comes first because it is cheap, while the walk needs the packet written out as XML. A failure
// while writing counts as no match, so the router goes on to its next handler.
bool DescendantMatcher::match(const Packet &packet) const
{
    if (segments_.isEmpty() || packet.name() != segments_.first())
        return false;
    try {
        // Most messages begin with a body: the written form puts subject, body, nick and thread
        // first, so such a message cannot begin with the second segment, and writing the whole
        // message out just to look at its first child would cost every chat message dearly.
        if (const auto *message = dynamic_cast<const Message *>(&packet)) {
            const bool startsWithText = hasValue(message->subject) || hasValue(message->body) ||
                                        hasValue(message->nick) || hasValue(message->thread);
            if (startsWithText && segments_.size() > 1 && segments_.at(1) != u"subject" && segments_.at(1) != u"body" &&
                segments_.at(1) != u"nick" && segments_.at(1) != u"thread")
                return false;
            // Nor can one that begins with an archive result (a catch-up brings thousands): that
            // payload is written as <result>, and the whole forwarded message with it.
            if (!startsWithText && segments_.size() > 1 && segments_.at(1) != u"result") {
                // Null payloads are passed over, so the first real one decides.
                const auto first = std::find_if(message->payloads.cbegin(), message->payloads.cend(),
                                                [](const StanzaPtr &payload) { return payload != nullptr; });
                if (first != message->payloads.cend() && dynamic_cast<const MAMResult *>(first->get()))
                    return false;
            }
        }
        const XmlElement root = packet.toXML();
        // Step d selects the first element at depth d + 1 below the document ("/*" d + 1 times).
        int depth = 1;
        for (qsizetype i = 1; i < segments_.size(); ++i) {
            QString path;
            for (int step = 0; step <= depth; ++step)
                path += QStringLiteral("/*");
            const XmlElement *node = root.selectFirst(path);
            if (node && node->localName() == segments_.at(i))
                ++depth;
        }
        return depth == segments_.size();
    } catch (...) {
        return false;
    }
}

Handler::Handler(QString name, Callback callback) : name_(std::move(name)), callback_(std::move(callback)) {}

Handler &Handler::packet(const QString &packetName)
{
    return matcher(std::make_shared<NameMatcher>(packetName));
}

Handler &Handler::id(const QString &stanzaId, const std::optional<JabberID> &addressee, const JabberID &own)
{
    return matcher(std::make_shared<IQIDMatcher>(stanzaId, addressee, own));
}

// The request needs its id before this call: a missing one becomes the empty string, and
// IQIDMatcher refuses an IQ that has no id.
Handler &Handler::id(const IQ &request, const JabberID &own)
{
    return id(request.id.value_or(QString()), request.to, own);
}

Handler &Handler::sf(const QString &successName, const QString &failureName)
{
    return matcher(std::make_shared<SuccessAndFailureMatcher>(successName, failureName));
}

Handler &Handler::descendant()
{
    return matcher(std::make_shared<DescendantMatcher>());
}

// Matchers add up as alternatives, so packet("a").packet("b") takes packets of either name.
Handler &Handler::matcher(MatcherPtr matcher)
{
    matchers_.append(std::move(matcher));
    return *this;
}

// One accepting matcher is enough; a handler with no matchers accepts nothing.
bool Handler::matches(const Packet &packet) const
{
    for (const MatcherPtr &m : matchers_) {
        if (m->match(packet))
            return true;
    }
    return false;
}

// A handler of the same name is overwritten in place and keeps its position. Position matters
// because route() stops at the first match.
void Router::addHandler(Handler handler)
{
    for (Handler &existing : handlers_) {
        if (existing.name() == handler.name()) {
            existing = std::move(handler);
            return;
        }
    }
    handlers_.append(std::move(handler));
}

void Router::removeHandler(const QString &name)
{
    handlers_.removeIf([&name](const Handler &handler) { return handler.name() == name; });
}

bool Router::hasHandler(const QString &name) const
{
    for (const Handler &handler : handlers_) {
        if (handler.name() == name)
            return true;
    }
    return false;
}

QStringList Router::handlerNames() const
{
    QStringList names;
    for (const Handler &handler : handlers_)
        names.append(handler.name());
    return names;
}

// Returns the name of the handler that took the packet, even when its callback threw or was empty.
// std::nullopt means a null packet or that no handler matched.
std::optional<QString> Router::route(const PacketPtr &packet, const ReplySink &reply)
{
    if (!packet)
        return std::nullopt;
    for (const Handler &handler : handlers_) {
        if (!handler.matches(*packet))
            continue;
        // Copies: the callback may remove or replace its own handler while it runs.
        const QString name = handler.name();
        const Handler::Callback callback = handler.callback();
        try {
            if (callback)
                callback(packet);
        } catch (const SorvoException &e) {
            Log::error(QStringLiteral("Handler \"%1\" failed: %2").arg(name, e.toString()));
        } catch (const std::exception &e) {
            Log::error(QStringLiteral("Handler \"%1\" failed: %2").arg(name, QString::fromUtf8(e.what())));
        } catch (...) {
            Log::error(QStringLiteral("Handler \"%1\" failed").arg(name));
        }
        // Returning here also keeps the loop from advancing over a list that the callback may have
        // changed.
        return name;
    }
    // XMPP requires an answer to every get or set, so one that no handler took is refused here.
    // Results and errors get none, or two sides could answer each other forever.
    if (const auto *iq = dynamic_cast<const IQ *>(packet.get())) {
        if (iq->type && (*iq->type == u"get" || *iq->type == u"set") && reply)
            reply(notImplementedReply(*iq));
    }
    return std::nullopt;
}

// The request's id is carried over so that the requester can pair the answer with it, and its
// sender becomes the addressee. Without a sender, the addressee stays unset.
std::shared_ptr<IQ> Router::notImplementedReply(const IQ &request)
{
    auto reply = std::make_shared<IQ>(false);
    reply->type = QStringLiteral("error");
    reply->id = request.id;
    if (request.from && !request.from->isEmpty())
        reply->to = request.from;
    const ErrorStanza error(501, QStringLiteral("cancel"), QStringLiteral("feature-not-implemented"));
    reply->error = error;
    // An IQ that holds raw children writes exactly those, so the error joins them at the end.
    reply->rawChildren = request.rawChildren;
    if (!reply->rawChildren.isEmpty())
        reply->rawChildren.append(error.toXML());
    return reply;
}

} // namespace sorvo
