#include "varnel/calls/call_signal.h"

#include "varnel/service/call_signal_parser.h"
#include "varnel/service/wire_namespaces.h"

#include "sorvo/xml/xml_parser.h"

#include <QRegularExpression>

namespace varnel::calls {

using sorvo::XmlElement;

namespace {

constexpr int kKindCount = int(kCallPayloadNames.size());
static_assert(int(CallSignalKind::terminate) + 1 == kKindCount, "one payload name per kind");
static_assert(int(CallSignalKind::retract) + 1 == kJingleMessageKinds, "the invitation steps come first");

QString attribute(const QString &name, const QString &value)
{
    return QLatin1Char(' ') + name + QStringLiteral("=\"") + CallSignaling::escape(value) + QLatin1Char('"');
}

// A whole decimal number as written, or none.
std::optional<int> decimal(const std::optional<QString> &text)
{
    static const QRegularExpression kDecimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!text || !kDecimal.match(*text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int value = text->toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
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
    return int(kind) < kJingleMessageKinds;
}

QString CallSignaling::escape(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"))
        .replace(QLatin1Char('"'), QStringLiteral("&quot;"))
        .replace(QLatin1Char('\''), QStringLiteral("&apos;"));
    return out;
}

QString CallSignaling::encode(const CallSignal &signal, const QString &from, const QString &to)
{
    const bool invitation = isJingleMessageKind(signal.kind);
    const QString name = callSignalKindToString(signal.kind);
    QString out = QStringLiteral("<message") + attribute(QStringLiteral("to"), to) +
                  attribute(QStringLiteral("from"), from) + attribute(QStringLiteral("type"), QStringLiteral("chat")) +
                  attribute(QStringLiteral("id"), signal.id) + QStringLiteral(">");
    out += QLatin1Char('<') + name +
           attribute(QStringLiteral("xmlns"), invitation ? wire::kJingleMessage : wire::kCall) +
           attribute(QStringLiteral("id"), signal.id) + attribute(QStringLiteral("session"), signal.session);
    if (signal.reason)
        out += attribute(QStringLiteral("reason"), *signal.reason);
    if (signal.kind == CallSignalKind::fingerprint && signal.value)
        out += attribute(QStringLiteral("value"), *signal.value);
    out += QLatin1Char('>');
    if (invitation) {
        out += QStringLiteral("<description") + attribute(QStringLiteral("xmlns"), wire::kJingleRtp) +
               attribute(QStringLiteral("media"), signal.media) + QStringLiteral("/>");
    }
    if (signal.sdp) {
        out += QStringLiteral("<sdp") + attribute(QStringLiteral("xmlns"), wire::kCall) + QLatin1Char('>') +
               escape(*signal.sdp) + QStringLiteral("</sdp>");
    }
    if (signal.kind == CallSignalKind::candidate) {
        out += QStringLiteral("<candidate") + attribute(QStringLiteral("xmlns"), wire::kCall) +
               attribute(QStringLiteral("candidate"), signal.candidate.value_or(QString()));
        if (signal.mid)
            out += attribute(QStringLiteral("mid"), *signal.mid);
        if (signal.mline)
            out += QStringLiteral(" mline=\"") + QString::number(*signal.mline) + QLatin1Char('"');
        out += QStringLiteral("/>");
    }
    out += QStringLiteral("</") + name + QStringLiteral("></message>");
    return out;
}

std::optional<CallSignal> CallSignaling::parsePayload(const XmlElement &payload, std::optional<QString> fallbackId)
{
    const std::optional<int> kind = CallSignalParser::payloadKind(payload);
    if (!kind)
        return std::nullopt;
    CallSignal signal;
    signal.kind = CallSignalKind(*kind);
    signal.id = payload.attribute(u"id").value_or(fallbackId.value_or(QString()));
    signal.session = payload.attribute(u"session").value_or(signal.id);

    bool sdpChild = false;
    const QList<const XmlElement *> children = payload.childElements();
    for (const XmlElement *child : children) {
        if (child->namespaceUri() != wire::kCall)
            continue;
        if (child->localName() == u"sdp") {
            signal.sdp = child->text();
            sdpChild = true;
        } else if (child->localName() == u"candidate") {
            signal.candidate = child->attribute(u"candidate");
            signal.mid = child->attribute(u"mid");
            signal.mline = decimal(child->attribute(u"mline"));
        }
    }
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
