#include "sorvo/session/session.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "sorvo/plugins/bind.h"
#include "sorvo/stanza/iq.h"
#include "sorvo/transport/transport.h"

namespace sorvo {

namespace {

// The bound JID must be a full JID of the account that signed in: the same bare JID, or, for
// an account without a node (anonymous sign-in), any node on the same domain.
bool belongsToAccount(const JabberID &bound, const JabberID &configured)
{
    if (bound.resource().isEmpty() || bound.domain().compare(configured.domain(), Qt::CaseInsensitive) != 0)
        return false;
    if (configured.node().isEmpty())
        return !bound.node().isEmpty();
    return bound.node() == configured.node();
}

} // namespace

QCoro::Task<bool> Session::bind()
{
    Transport &transport = transport_;
    auto request = std::make_shared<IQ>(true);
    request->type = QStringLiteral("set");
    auto payload = std::make_shared<Bind>();
    const QString resource = transport.jid().resource();
    if (!resource.isEmpty())
        payload->resource = resource;
    request->payload = payload;

    // Built apart from the co_await: GCC 12 destroys temporaries of a co_await expression twice.
    QCoro::Task<std::shared_ptr<IQ>> sending = transport.sendIQ(request, kBindTimeout);
    const std::shared_ptr<IQ> reply = co_await std::move(sending);

    auto result = std::dynamic_pointer_cast<Bind>(reply ? reply->payload : nullptr);
    const bool isError = !reply || (reply->type && *reply->type == u"error") || reply->error;
    Log::Scope scope(transport.log());
    if (isError || !result || !result->jid || result->jid->isEmpty()) {
        Log::warning(QStringLiteral("IQ bind result is missing"));
        co_return false;
    }
    std::optional<JabberID> bound;
    try {
        bound = JabberID(*result->jid);
    } catch (const SorvoException &e) {
        Log::warning(QStringLiteral("IQ bind result carries an invalid JID: ") + e.message());
        co_return false;
    }
    if (!belongsToAccount(*bound, transport.jid())) {
        Log::warning(QStringLiteral("IQ bind result names another account: ") + bound->full());
        co_return false;
    }
    boundJid = bound;
    // Replies the server sends on the account's behalf may come from the bound bare JID.
    transport.setBoundJid(*bound);
    if (!smOffered())
        transport.emitEvent(kStartSessionEvent);
    co_return true;
}

} // namespace sorvo
