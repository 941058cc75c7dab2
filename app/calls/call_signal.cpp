/*
 * Turns a call signal into the text of a message stanza and reads one back. Writing builds the
 * element tree first, choosing the namespace by whether the kind is an invitation step, then hands
 * it to the XML writer. Reading comes down to parsePayload(), which parse() tries on the message's
 * children in turn and decode() calls on a payload already found. A kind's number is also its
 * index among the payload names, so both directions depend on the two lists keeping one order.
 */
#include "varnel/calls/call_signal.h"

#include "varnel/service/connection/wire_namespaces.h"
#include "varnel/service/inbound/call_signal_parser.h"

#include "sorvo/xml/xml_parser.h"
#include "sorvo/xml/xml_writer.h"

#include <QRegularExpression>

namespace varnel::calls {

using sorvo::XmlElement;

namespace {

constexpr int kKindCount = int(kCallPayloadNames.size());
// Kinds are cast to indexes and back, so a kind without a name, or a name without a kind, must
// stop the build.
static_assert(int(CallSignalKind::terminate) + 1 == kKindCount, "one payload name per kind");
// isJingleMessageKind() compares numbers, so the last invitation step has to sit right before the
// boundary.
static_assert(int(CallSignalKind::retract) + 1 == kJingleMessageKinds, "the invitation steps come first");

// A whole decimal number as written, or none.
std::optional<int> decimal(const std::optional<QString> &text)
{
    // The pattern turns away text such as " 5", which toInt() alone would accept; a sign is
    // allowed, so "+5" gives 5.
    static const QRegularExpression kDecimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!text || !kDecimal.match(*text).hasMatch())
        return std::nullopt;
    // Digits that pass the pattern can still overflow: "99999999999" leaves ok false and gives
    // none.
    bool ok = false;
    const int value = text->toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

XmlElement signalStanza(const CallSignal &signal, const QString &from, const QString &to)
{
    const bool invitation = isJingleMessageKind(signal.kind);
    XmlElement message(QStringLiteral("message"), {{QStringLiteral("to"), to},
                                                   {QStringLiteral("from"), from},
                                                   {QStringLiteral("type"), QStringLiteral("chat")},
                                                   {QStringLiteral("id"), signal.id}});
    // A reference into the message's tree, so what is set on it below ends up in the stanza.
    XmlElement &payload =
        message.appendElement(XmlElement(callSignalKindToString(signal.kind),
                                         {{QStringLiteral("xmlns"), invitation ? wire::kJingleMessage : wire::kCall},
                                          {QStringLiteral("id"), signal.id},
                                          {QStringLiteral("session"), signal.session}}));
    if (signal.reason)
        payload.setAttribute(QStringLiteral("reason"), *signal.reason);
    if (signal.kind == CallSignalKind::fingerprint && signal.value)
        payload.setAttribute(QStringLiteral("value"), *signal.value);
    // The media travels only in this description; a signal of another kind is written without it
    // and reads back as audio.
    if (invitation) {
        payload.appendElement(XmlElement(QStringLiteral("description"), {{QStringLiteral("xmlns"), wire::kJingleRtp},
                                                                         {QStringLiteral("media"), signal.media}}));
    }
    if (signal.sdp)
        payload.appendElement(XmlElement(QStringLiteral("sdp"), wire::kCall)).appendText(*signal.sdp);
    if (signal.kind == CallSignalKind::candidate) {
        XmlElement &candidate = payload.appendElement(XmlElement(QStringLiteral("candidate"), wire::kCall));
        // A missing candidate line is written as an empty attribute, while mid and mline are left
        // out when absent.
        candidate.setAttribute(QStringLiteral("candidate"), signal.candidate.value_or(QString()));
        if (signal.mid)
            candidate.setAttribute(QStringLiteral("mid"), *signal.mid);
        if (signal.mline)
            candidate.setAttribute(QStringLiteral("mline"), QString::number(*signal.mline));
    }
    return message;
}

} // namespace

QString callSignalKindToString(CallSignalKind kind)
{
    return QString(kCallPayloadNames.at(std::size_t(kind)));
}

std::optional<CallSignalKind> callSignalKindFromString(QStringView name)
{
    for (int kind = 0; kind < kKindCount; ++kind) {
        if (name == kCallPayloadNames[std::size_t(kind)])
            return CallSignalKind(kind);
    }
    return std::nullopt;
}

bool isJingleMessageKind(CallSignalKind kind)
{
    // retract, number 4, is the last kind inside the boundary; offer, number 5, is the first past
    // it.
    return int(kind) < kJingleMessageKinds;
}

QString CallSignaling::encode(const CallSignal &signal, const QString &from, const QString &to)
{
    return sorvo::XmlWriter::write(signalStanza(signal, from, to));
}

std::optional<CallSignal> CallSignaling::parsePayload(const XmlElement &payload, std::optional<QString> fallbackId)
{
    const std::optional<int> kind = CallSignalParser::payloadKind(payload);
    if (!kind)
        return std::nullopt;
    CallSignal signal;
    // The cast needs payloadKind() to count in the enumeration's order.
    signal.kind = CallSignalKind(*kind);
    // Set before the session, which falls back on it: a payload with id "a1" and no session gets
    // the session "a1".
    signal.id = payload.attribute(u"id").value_or(fallbackId.value_or(QString()));
    signal.session = payload.attribute(u"session").value_or(signal.id);

    bool sdpChild = false;
    const QList<const XmlElement *> children = payload.childElements();
    for (const XmlElement *child : children) {
        if (child->namespaceUri() != wire::kCall)
            continue;
        if (child->localName() == u"sdp") {
            signal.sdp = child->text();
            // Remembered apart from the text, so that even an empty sdp child keeps the payload's
            // own text from being used below.
            sdpChild = true;
        } else if (child->localName() == u"candidate") {
            signal.candidate = child->attribute(u"candidate");
            signal.mid = child->attribute(u"mid");
            signal.mline = decimal(child->attribute(u"mline"));
        }
    }
    // The three values come from one place together: when no child gave a candidate line, a
    // child's mid and mline are overwritten too, with none where the payload lacks the attribute.
    if (signal.kind == CallSignalKind::candidate && !signal.candidate) {
        signal.candidate = payload.attribute(u"candidate");
        signal.mid = payload.attribute(u"mid");
        signal.mline = decimal(payload.attribute(u"mline"));
    }
    if ((signal.kind == CallSignalKind::offer || signal.kind == CallSignalKind::answer) && !sdpChild) {
        const QString text = payload.text();
        if (!text.isEmpty())
            signal.sdp = text;
    }

    signal.media = payload.attribute(u"media").value_or(kCallMediaAudio);
    // Children of every namespace count here, because the description is not in the call
    // namespace; the last one with a media attribute wins over the payload's own.
    for (const XmlElement *child : children) {
        if (const std::optional<QString> media = child->attribute(u"media"))
            signal.media = *media;
    }
    if (signal.kind == CallSignalKind::fingerprint)
        signal.value = payload.attribute(u"value").value_or(payload.text());
    signal.reason = payload.attribute(u"reason");
    return signal;
}

std::optional<CallSignal> CallSignaling::parse(const XmlElement &message)
{
    const std::optional<QString> fallbackId = message.attribute(u"id");
    for (const XmlElement *child : message.childElements()) {
        // Only a child that is no call payload is passed over; one that lacks its SDP or candidate
        // still ends the search.
        if (std::optional<CallSignal> signal = parsePayload(*child, fallbackId))
            return signal;
    }
    return std::nullopt;
}

std::optional<CallSignal> CallSignaling::parseString(const QString &text)
{
    return parse(sorvo::parseXmlDocument(text));
}

std::optional<CallSignal> CallSignaling::decode(const IncomingCallSignal &incoming)
{
    return parsePayload(incoming.signal, incoming.fallbackId);
}

} // namespace varnel::calls
