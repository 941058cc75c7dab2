#include "varnel/calls/turn_credentials.h"

#include "varnel/calls/call_diagnostics.h"
#include "varnel/service/connection/service_jid.h"
#include "varnel/service/connection/wire_namespaces.h"
#include "varnel/service/inbound/stanza_parser.h"
#include "varnel/service/xmpp_service.h"

#include <QRegularExpression>

namespace varnel::calls {

using sorvo::XmlElement;

namespace {

// Out of the coroutine body: GCC 12 mishandles QStringLiteral inside one.
void logForeignReply(const XmlElement &reply)
{
    callDiagnostic(QStringLiteral("turn reply from ") + reply.attributeValue(u"from") + QStringLiteral(" ignored"));
}

} // namespace

QString TurnCredentials::toString() const
{
    return QStringLiteral("TurnCredentials(uris: %1, ttl: %2s)").arg(urls.size()).arg(ttl);
}

TurnCredentialsService::TurnCredentialsService(QString ownBareJid, RawIqFunction rawIq, sorvo::Clock *clock)
    : ownBareJid_(std::move(ownBareJid)), rawIq_(std::move(rawIq)), clock_(clock ? clock : &sorvo::Clock::system())
{
}

TurnCredentialsService TurnCredentialsService::forXmpp(XmppService &service)
{
    return TurnCredentialsService(service.ownBareJid(), service.rawIqFunction(), &service.clock());
}

QString TurnCredentialsService::domain() const
{
    return domainOf(ownBareJid_);
}

QString TurnCredentialsService::nextId()
{
    // Microseconds since the epoch; two requests within one clock tick still differ.
    const qint64 micros = std::max(clock_->nowMs() * 1000, lastMicros_ + 1);
    lastMicros_ = micros;
    return QStringLiteral("turn-") + QString::number(micros);
}

QString TurnCredentialsService::requestXml(const QString &id, const QString &domain)
{
    XmlElement iq(QStringLiteral("iq"));
    iq.setAttribute(QStringLiteral("type"), QStringLiteral("get"));
    iq.setAttribute(QStringLiteral("id"), id);
    iq.setAttribute(QStringLiteral("to"), domain);
    iq.appendElement(XmlElement(QStringLiteral("credentials"), wire::kTurn));
    return iq.toString();
}

bool TurnCredentialsService::fromAddressee(const XmlElement &reply, const QString &domain, const QString &ownBareJid)
{
    const std::optional<QString> from = reply.attribute(u"from");
    if (!from)
        return true;
    return sameBareJid(*from, domain) || sameBareJid(*from, ownBareJid);
}

std::optional<TurnCredentials> TurnCredentialsService::parseCredentials(const XmlElement &reply)
{
    const XmlElement *credentials = StanzaParser::findChild(&reply, u"credentials", wire::kTurn);
    if (!credentials)
        return std::nullopt;
    const std::optional<QString> username = credentials->attribute(u"username");
    const std::optional<QString> password = credentials->attribute(u"password");
    if (!username || !password)
        return std::nullopt;
    TurnCredentials out;
    out.username = *username;
    out.credential = *password;
    static const QRegularExpression kDecimal(QStringLiteral("^[+-]?[0-9]+$"));
    const QString ttl = credentials->attributeValue(u"ttl");
    if (kDecimal.match(ttl).hasMatch())
        out.ttl = ttl.toInt();
    for (const XmlElement *child : credentials->childElements(u"uri")) {
        if (child->namespaceUri() != wire::kTurn)
            continue;
        const QString uri = child->text().trimmed();
        if (!uri.isEmpty())
            out.urls.append(uri);
    }
    return out;
}

QCoro::Task<std::optional<TurnCredentials>> TurnCredentialsService::fetch()
{
    const QString id = nextId();
    const QString to = domain();
    const QString xml = requestXml(id, to);
    const QString own = ownBareJid_;
    QCoro::Task<std::optional<XmlElement>> asking = rawIq_(xml, id);
    const std::optional<XmlElement> reply = co_await std::move(asking);
    if (!reply || reply->localName() == u"error" || reply->attributeValue(u"type") == u"error")
        co_return std::nullopt;
    if (!fromAddressee(*reply, to, own)) {
        logForeignReply(*reply);
        co_return std::nullopt;
    }
    co_return parseCredentials(*reply);
}

} // namespace varnel::calls
