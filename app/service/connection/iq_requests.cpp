#include "varnel/service/connection/iq_requests.h"

#include "varnel/service/connection/connection_manager.h"
#include "varnel/service/connection/service_async.h"
#include "varnel/service/connection/service_jid.h"
#include "varnel/service/inbound/stanza_parser.h"

#include "sorvo/client/sorvo.h"
#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/handler/router.h"
#include "sorvo/log/log.h"
#include "sorvo/stanza/iq.h"
#include "sorvo/stanza/sorvo_utils.h"

#include <QRegularExpression>
#include <QUuid>

namespace varnel {

namespace {

// The first item child named fn, nickname or nick with non-blank text, in document order.
QString itemName(const sorvo::XmlElement &item)
{
    for (const sorvo::XmlElement *child : item.childElements()) {
        const QString name = child->localName();
        if (name != u"fn" && name != u"nickname" && name != u"nick")
            continue;
        const QString text = child->text().trimmed();
        if (!text.isEmpty())
            return text;
    }
    return QString();
}

} // namespace

QString IqRequests::loggableStanza(const QString &xml)
{
    // Non-greedy up to the matching close tag: neither element nests in what is sent here. An
    // element left open at the end (a cut or broken request) loses everything after its start tag.
    static const QRegularExpression secret(
        QStringLiteral("<((?:[A-Za-z_][\\w.-]*:)?(?:value|password))(\\s[^>]*)?>(?:.*?</\\1\\s*>|.*$)"),
        QRegularExpression::DotMatchesEverythingOption);
    QString out = xml;
    out.replace(secret, QStringLiteral("<\\1\\2>…</\\1>"));
    return out.left(kLoggedStanzaChars);
}

IqRequests::IqRequests(ConnectionManager &connection, sorvo::Clock &clock, QString ownBareJid)
    : connection_(connection), clock_(clock), ownBareJid_(std::move(ownBareJid))
{
}

QString IqRequests::ownDomain() const
{
    return domainOf(ownBareJid_);
}

RawIqFunction IqRequests::rawIqFunction()
{
    return [this, guard = sorvo::OwnerGuard(lifetime_)](QString xml,
                                                        QString id) -> QCoro::Task<std::optional<sorvo::XmlElement>> {
        if (!guard)
            return []() -> QCoro::Task<std::optional<sorvo::XmlElement>> { co_return std::nullopt; }();
        return sendIqXml(std::move(xml), std::move(id));
    };
}

namespace {

using IqReply = sorvo::Completion<std::shared_ptr<sorvo::IQ>>;

QString pageHandlerName(const QString &id)
{
    return QStringLiteral("pageiq-") + id;
}

sorvo::StanzaException notWritten()
{
    return sorvo::StanzaException(QStringLiteral("Not connected: the request was not sent"),
                                  QStringLiteral("remote-server-not-found"), QStringLiteral("cancel"));
}

// requestIq's steps before its wait, outside the coroutine (GCC 12 and lambdas): the reply
// handler registered, then the request written; null when there was no live stream to write it into.
std::shared_ptr<IqReply> writeRequest(ConnectionManager &connection, const sorvo::IQ &request)
{
    sorvo::Sorvo *const client = connection.client();
    if (!client || !request.id || request.id->isEmpty())
        return nullptr;
    const QString name = pageHandlerName(*request.id);
    // Resumed inside the reply's handler, as the library's IQ send does: the next page's query
    // leaves before the router moves on.
    auto reply = std::make_shared<IqReply>(sorvo::Resumption::Inline);
    sorvo::Router &router = client->router();
    sorvo::Handler handler(name, [reply, name, &router](const sorvo::PacketPtr &packet) {
        if (reply->isDone())
            return;
        router.removeHandler(name);
        reply->complete(std::dynamic_pointer_cast<sorvo::IQ>(packet));
    });
    handler.id(request, client->transport().ownJid());
    router.addHandler(std::move(handler));
    if (connection.writeStanza(request.toXMLString()) == sorvo::Transport::StanzaWrite::noStream) {
        router.removeHandler(name);
        return nullptr;
    }
    return reply;
}

} // namespace

IqRequests::~IqRequests()
{
    lifetime_.end();
    // Their handlers go with the client: without this each caller would wait out its time limit
    // after the account is gone, or for ever on a clock that no longer moves.
    for (const auto &reply : std::exchange(waitingReplies_, {}))
        reply->complete(std::nullopt);
    sorvo::Router *const router = connection_.client() ? &connection_.client()->router() : nullptr;
    for (const WaitingPage &page : std::exchange(waitingPages_, {})) {
        // A reply that came later would resume the walk from the router.
        if (router)
            router->removeHandler(pageHandlerName(page.id));
        // Failed from the event loop, not here: a page resumes its walk inline, which would then
        // run inside the service's tear-down, with parts that its callers still reach half gone.
        sorvo::postToEventLoop([reply = page.reply] { reply->fail(std::make_exception_ptr(notWritten())); });
    }
}

void IqRequests::notePageWaiting(QString id, std::shared_ptr<sorvo::Completion<std::shared_ptr<sorvo::IQ>>> reply)
{
    WaitingPage page;
    page.id = std::move(id);
    page.reply = std::move(reply);
    waitingPages_.push_back(std::move(page));
}

void IqRequests::forgetPage(const std::shared_ptr<sorvo::Completion<std::shared_ptr<sorvo::IQ>>> &reply)
{
    std::erase_if(waitingPages_, [&reply](const WaitingPage &page) { return page.reply == reply; });
}

QCoro::Task<std::shared_ptr<sorvo::IQ>> IqRequests::requestIq(std::shared_ptr<sorvo::IQ> request,
                                                              std::chrono::milliseconds timeout)
{
    const sorvo::OwnerGuard guard(lifetime_);
    const std::shared_ptr<IqReply> reply = writeRequest(connection_, *request);
    const int seconds = int(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
    if (!reply)
        throw notWritten();
    // On the service's clock, which outlives the client: a client replaced meanwhile still ends the wait.
    reply->expireAfter(clock_, timeout, nullptr);
    notePageWaiting(*request->id, reply);
    // Throws once this part is gone, and only then.
    std::shared_ptr<sorvo::IQ> received = co_await *reply;
    // The time limit can still end a wait that this part's end has failed but not yet resumed.
    if (guard)
        forgetPage(reply);
    if (reply->timedOut()) {
        if (guard && connection_.client())
            connection_.client()->router().removeHandler(pageHandlerName(*request->id));
        throw sorvo::StanzaException::timeout(seconds);
    }
    co_return received;
}

QCoro::Task<std::optional<sorvo::XmlElement>> IqRequests::sendIqXml(QString xml, QString id)
{
    const sorvo::OwnerGuard guard(lifetime_);
    std::optional<sorvo::XmlElement> result;
    try {
        QCoro::Task<std::optional<sorvo::XmlElement>> request = rawIq(xml, id);
        result = co_await std::move(request);
    } catch (const sorvo::SorvoException &e) {
        sorvo::Log::warning(QStringLiteral("[rawiq] id=%1 failed: %2").arg(id, e.toString()));
    } catch (const std::exception &e) {
        sorvo::Log::warning(QStringLiteral("[rawiq] id=%1 failed: %2").arg(id, QString::fromUtf8(e.what())));
    }
    if (guard && connection_.client() && !result)
        connection_.client()->router().removeHandler(QStringLiteral("rawiq-") + id);
    if (!result)
        sorvo::Log::warning(QStringLiteral("[rawiq] NULL result id=") + id);
    co_return result;
}

QCoro::Task<std::optional<sorvo::XmlElement>> IqRequests::rawIq(QString xml, QString id)
{
    const sorvo::OwnerGuard guard(lifetime_);
    if (!connection_.isSessionReady()) {
        QCoro::Task<bool> waiting = connection_.waitUntilSession(kRawIqSessionWait);
        const bool ready = co_await std::move(waiting);
        if (!ready || !guard || !connection_.isSessionReady())
            co_return std::nullopt;
    }
    sorvo::Sorvo *const client = connection_.client();
    if (!client)
        co_return std::nullopt;

    // The request is read first: its addressee decides whose reply counts, and text that is
    // not one IQ with this id is never sent.
    const sorvo::IQ request = sorvo::IQ::fromString(xml);
    if (request.id.value_or(QString()) != id || id.isEmpty()) {
        sorvo::Log::warning(QStringLiteral("[rawiq] refused: the stanza's id is not ") + id);
        co_return std::nullopt;
    }

    const QString name = QStringLiteral("rawiq-") + id;
    auto reply = std::make_shared<sorvo::Completion<std::optional<sorvo::XmlElement>>>();
    sorvo::Router &router = client->router();
    sorvo::Handler handler(name, [reply, name, &router](const sorvo::PacketPtr &packet) {
        if (reply->isDone())
            return;
        router.removeHandler(name);
        const auto iq = std::dynamic_pointer_cast<sorvo::IQ>(packet);
        reply->complete(iq ? std::optional<sorvo::XmlElement>(iq->toXML()) : std::nullopt);
    });
    // Who this account is on the wire: an anonymous one learns its node only from the bind.
    handler.id(id, request.to, client->transport().ownJid());
    router.addHandler(std::move(handler));
    reply->expireAfter(clock_, kRawIqReplyWait, std::nullopt);
    waitingReplies_.push_back(reply);

    connection_.sendRaw(xml);

    std::optional<sorvo::XmlElement> received = co_await *reply;
    if (!guard)
        co_return std::nullopt;
    std::erase(waitingReplies_, reply);
    if (reply->timedOut()) {
        if (connection_.client())
            connection_.client()->router().removeHandler(name);
        sorvo::Log::warning(QStringLiteral("[rawiq] TIMEOUT id=%1 stanza=%2").arg(id, loggableStanza(xml)));
    }
    co_return received;
}

sorvo::XmlElement IqRequests::searchRequest(const QString &id, const QString &domain, const QString &text)
{
    sorvo::XmlElement iq(
        QStringLiteral("iq"),
        {{QStringLiteral("type"), QStringLiteral("set")}, {QStringLiteral("id"), id}, {QStringLiteral("to"), domain}});
    sorvo::XmlElement &query = iq.appendElement(sorvo::XmlElement(QStringLiteral("query"), sorvo::ns::kSearch));
    query.appendElement(sorvo::XmlElement(QStringLiteral("nick"))).appendText(text);
    query.appendElement(sorvo::XmlElement(QStringLiteral("email"))).appendText(text);
    return iq;
}

QCoro::Task<QList<SearchResult>> IqRequests::searchUsers(QString query)
{
    QList<SearchResult> results;
    const QString text = query.trimmed();
    if (text.size() < 2 || !connection_.client())
        co_return results;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    try {
        auto request = std::make_shared<sorvo::IQ>(sorvo::IQ::fromXML(searchRequest(id, ownDomain(), text)));
        QCoro::Task<std::shared_ptr<sorvo::IQ>> sending =
            connection_.client()->transport().sendIQ(request, kSearchTimeout);
        const std::shared_ptr<sorvo::IQ> reply = co_await std::move(sending);
        if (!reply || reply->type.value_or(QString()) != u"result")
            co_return results;
        const sorvo::XmlElement element = reply->toXML();
        const sorvo::XmlElement *found = StanzaParser::findChild(&element, u"query", QStringView(sorvo::ns::kSearch));
        if (!found)
            co_return results;
        for (const sorvo::XmlElement *item : found->childElements(u"item")) {
            const QString jid = item->attributeValue(u"jid");
            if (jid.isEmpty())
                continue;
            results.append(SearchResult{bareOf(jid), itemName(*item)});
        }
    } catch (const sorvo::SorvoException &e) {
        sorvo::Log::warning(QStringLiteral("[search] failed: ") + e.toString());
    } catch (const std::exception &e) {
        sorvo::Log::warning(QStringLiteral("[search] failed: ") + QString::fromUtf8(e.what()));
    }
    co_return results;
}

} // namespace varnel
