#include "varnel/ui/app/account_calls.h"

#include "varnel/calls/call_session.h"
#include "varnel/core/chat_bloc.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/jid_helpers.h"

#include <memory>

namespace varnel::ui {

namespace {

const QString kDemoCallerJid = QStringLiteral("demo");

// "Contacts" for who may call: the account's roster, its one-to-one conversations. The bloc
// outlives the session (the session closes first).
std::function<bool(const QString &)> rosterMembership(ChatBloc &bloc)
{
    ChatBloc *holder = &bloc;
    return [holder](const QString &jid) {
        const SessionList &sessions = holder->state().sessions;
        if (!sessions)
            return false;
        const QString bare = bareJid(jid);
        for (const ChatSession &session : *sessions) {
            if (!isGroupChatJid(session.remoteJid) && bareJid(session.remoteJid) == bare)
                return true;
        }
        return false;
    };
}

std::function<QCoro::Task<>()> disposing(std::shared_ptr<calls::CallSession> session)
{
    return [session]() { return session->dispose(); };
}

QCoro::Task<std::unique_ptr<AccountGraph>> makeWithCalls(AccountFactory base, calls::CallCubit *cubit,
                                                         std::function<bool()> canRing, StoredCredentials credentials)
{
    QCoro::Task<std::unique_ptr<AccountGraph>> making = base(std::move(credentials));
    std::unique_ptr<AccountGraph> graph = co_await making;
    if (graph && graph->service) {
        calls::CallSessionOptions options;
        options.canRing = std::move(canRing);
        if (graph->bloc)
            options.isContact = rosterMembership(*graph->bloc);
        std::shared_ptr<calls::CallSession> session =
            calls::CallSession::forXmpp(*graph->service, *cubit, std::move(options));
        graph->closeFirst = disposing(std::move(session));
    }
    co_return graph;
}

} // namespace

AccountFactory withCallSession(AccountFactory base, calls::CallCubit &cubit, std::function<bool()> canRing)
{
    calls::CallCubit *controller = &cubit;
    return [base = std::move(base), controller, canRing = std::move(canRing)](StoredCredentials credentials) {
        return makeWithCalls(base, controller, canRing, std::move(credentials));
    };
}

LoggedCall loggedCallOf(const calls::CallLogEntry &entry)
{
    LoggedCall call;
    call.id = entry.id;
    call.peerJid = entry.peer.jid();
    call.direction =
        entry.direction == calls::CallDirection::incoming ? CallDirection::Incoming : CallDirection::Outgoing;
    switch (entry.outcome) {
    case calls::CallOutcome::completed:
        call.outcome = CallOutcome::Completed;
        break;
    case calls::CallOutcome::missed:
        call.outcome = CallOutcome::Missed;
        break;
    case calls::CallOutcome::declined:
        call.outcome = CallOutcome::Declined;
        break;
    case calls::CallOutcome::canceled:
        call.outcome = CallOutcome::Canceled;
        break;
    case calls::CallOutcome::noAnswer:
        call.outcome = CallOutcome::NoAnswer;
        break;
    case calls::CallOutcome::busy:
        call.outcome = CallOutcome::Busy;
        break;
    }
    call.durationSeconds = entry.durationSeconds;
    call.startedAtMs = entry.time.toMSecsSinceEpoch();
    return call;
}

void simulateIncomingCall(calls::CallCubit &cubit)
{
    cubit.simulateIncoming(calls::CallPeer::of(kDemoCallerJid, QStringLiteral("Alex")));
}

CallControllerLog::CallControllerLog(calls::CallCubit &cubit, QObject *parent) : ShellCallLog(parent), cubit_(cubit)
{
    connect(&cubit_, &calls::CallCubit::logChanged, this, &ShellCallLog::changed);
}

QList<LoggedCall> CallControllerLog::entries() const
{
    QList<LoggedCall> calls;
    for (const calls::CallLogEntry &entry : cubit_.log()) {
        if (entry.peer.jid() != kDemoCallerJid)
            calls.append(loggedCallOf(entry));
    }
    return calls;
}

} // namespace varnel::ui
