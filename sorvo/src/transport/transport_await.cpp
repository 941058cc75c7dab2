// Awaited sends and IQ requests of the transport.
#include "sorvo/transport/transport.h"

#include "sorvo/async/completion.h"

#include "sorvo/exceptions/sorvo_exception.h"
#include "sorvo/log/log.h"
#include "sorvo/stanza/sorvo_utils.h"

namespace sorvo {

QCoro::Task<PacketPtr> Transport::sendAwait(QString handlerName, PacketPtr packet, QString successName,
                                            std::chrono::milliseconds timeout)
{
    const OwnerGuard guard(lifetime_);
    // Resumed inside the handler or timer that ends the wait, before the router moves on.
    auto completion = std::make_shared<Completion<PacketPtr>>(Resumption::Inline);

    // A wait already running under this name would lose its handler and timer to this one; it
    // ends now, with nothing, instead of never.
    if (pendingRequests_.contains(handlerName)) {
        // Out of the map first: completing resumes the earlier waiter, which tidies up after itself.
        const PendingRequest previous = pendingRequests_.take(handlerName);
        if (previous.complete)
            previous.complete();
    }
    pendingRequests_.insert(handlerName,
                            PendingRequest{[completion](std::exception_ptr error) { completion->fail(error); },
                                           [completion] { completion->complete(nullptr); }, completion.get()});

    const QString failureName = QStringLiteral("sm:failed");
    Handler handler(handlerName, [this, completion, handlerName, successName, failureName](const PacketPtr &answer) {
        if (answer->name() != successName && answer->name() != failureName)
            return;
        // Removed before the waiter resumes: it may register a handler of the same name.
        router_.removeHandler(handlerName);
        completion->complete(answer->name() == successName ? answer : nullptr);
    });
    handler.sf(successName, failureName);
    router_.addHandler(std::move(handler));

    // Each wait has its own timer: a reply does not cancel it, it just finds the wait done.
    cancelSchedule(handlerName);
    schedule(
        handlerName,
        [this, completion, handlerName] {
            if (completion->isDone())
                return;
            pendingRequests_.remove(handlerName);
            router_.removeHandler(handlerName);
            completion->complete(nullptr);
        },
        timeout);

    using Turn = Completion<bool>;
    auto previousTurn = std::static_pointer_cast<Turn>(lastAwaitTurn_);
    // Handed over however this wait ends, also when its caller drops it unfinished.
    struct TurnGuard {
        std::shared_ptr<Turn> turn = std::make_shared<Turn>(Resumption::Inline);
        ~TurnGuard() { turn->complete(true); }
    } handover;
    lastAwaitTurn_ = handover.turn;

    send(packet);
    PacketPtr result;
    std::exception_ptr error;
    try {
        result = co_await *completion;
    } catch (...) {
        error = std::current_exception();
    }
    if (guard) {
        auto entry = pendingRequests_.find(handlerName);
        if (entry != pendingRequests_.end() && entry->owner == completion.get())
            pendingRequests_.erase(entry);
    }
    if (previousTurn && !previousTurn->isDone()) {
        co_await *previousTurn;
        // Released from inside the earlier wait, before its caller has its result: one more
        // hop through the timer queue lets that caller go first.
        if (guard) {
            auto hop = std::make_shared<Completion<bool>>(Resumption::Inline);
            std::unique_ptr<Timer> timer = clock_.createTimer();
            timer->start(std::chrono::milliseconds(0), [hop] { hop->complete(true); });
            co_await *hop;
        }
    }
    handover.turn->complete(true);
    if (error)
        std::rethrow_exception(error);
    co_return result;
}

QCoro::Task<std::shared_ptr<IQ>> Transport::sendIQ(std::shared_ptr<IQ> request, std::chrono::milliseconds timeout,
                                                   std::function<void(const std::shared_ptr<IQ> &reply)> callback,
                                                   std::function<void(const ErrorStanza &error)> failureCallback)
{
    const OwnerGuard guard(lifetime_);
    auto completion = std::make_shared<Completion<std::shared_ptr<IQ>>>(Resumption::Inline);
    const QString name =
        request->handlerName.isEmpty() ? SorvoUtils::generateUniqueID(QStringLiteral("handler")) : request->handlerName;
    const int seconds = int(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
    const bool isRequest = request->type && (*request->type == u"get" || *request->type == u"set");
    if (isRequest) {
        Handler handler(name, [this, completion, name](const PacketPtr &packet) {
            cancelSchedule(name);
            router_.removeHandler(name);
            completion->complete(std::static_pointer_cast<IQ>(packet));
        });
        handler.id(*request, ownJid());
        router_.addHandler(std::move(handler));
    }
    cancelSchedule(name);
    schedule(
        name,
        [this, completion, name, seconds] {
            if (completion->isDone())
                return;
            router_.removeHandler(name);
            completion->fail(std::make_exception_ptr(StanzaException::timeout(seconds)));
        },
        timeout);
    send(request);

    std::shared_ptr<IQ> reply = co_await *completion;
    if (!guard)
        co_return reply;
    Log::Scope scope(log_);
    const bool isError = reply->type && *reply->type == u"error";
    try {
        if (!isError && callback)
            callback(reply);
        if (isError && failureCallback && reply->error)
            failureCallback(*reply->error);
    } catch (const std::exception &e) {
        Log::error(QStringLiteral("IQ reply callback failed: ") + QString::fromUtf8(e.what()));
    }
    co_return reply;
}

} // namespace sorvo
