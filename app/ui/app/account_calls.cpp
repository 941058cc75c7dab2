/*
 * Wraps an account factory so that a graph it yields with a messaging service also gets a call
 * session on one shared call controller, and turns that controller's log into the shell's call
 * records. The wrapped factory builds the graph first; the session is then made over its service,
 * published, and handed to the graph's closeFirst, which keeps it alive and disposes it. A program
 * that opens this as a library reaches the functions through a table of pointers, returned by the
 * entry at the end.
 */
#include "varnel/ui/app/account_calls.h"

#include "sorvo/async/detached.h"
#include "varnel/calls/call_session.h"
#include "varnel/calls/call_tones.h"
#include "varnel/core/chat/chat_bloc.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/jid_helpers.h"

#include <memory>

namespace varnel::ui {

namespace {

// simulateIncomingCall() rings under this jid and CallControllerLog::entries() filters on it; if
// the two differed, demo calls would reach the shell's log.
const QString kDemoCallerJid = QStringLiteral("demo");

// "Contacts" for who may call: the account's roster, its one-to-one conversations. The bloc
// outlives the session (the session closes first).
std::function<bool(const QString &)> rosterMembership(ChatBloc &bloc)
{
    // Captured as a pointer, so each call of the predicate reads the bloc's sessions as they are
    // then, not as they were when the account was made.
    ChatBloc *holder = &bloc;
    return [holder](const QString &jid) {
        const SessionList &sessions = holder->state().sessions;
        // With no session list yet, nobody counts as a contact.
        if (!sessions)
            return false;
        // Both sides are compared as bare jids, so a call from ann@host/phone matches the chat
        // with ann@host.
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
    // The closure shares ownership of the session, so the session lives at least as long as the
    // graph keeps this function.
    return [session]() { return session->dispose(); };
}

std::shared_ptr<calls::CallSession> makeSession(XmppService &service, calls::CallCubit &cubit,
                                                const AccountCallsOptions &calls, ChatBloc *bloc)
{
    calls::CallSessionOptions options;
    options.canRing = calls.canRing;
    options.makeMedia = calls.makeMedia;
    options.settings = calls.settings;
    if (bloc)
        options.isContact = rosterMembership(*bloc);
    return calls::CallSession::forXmpp(service, cubit, std::move(options));
}

// The parameters are taken by value, and the controller by pointer, because the coroutine suspends
// while the base factory works: a reference into the caller's lambda could dangle by the time it
// resumes.
QCoro::Task<std::unique_ptr<AccountGraph>> makeWithCalls(AccountFactory base, calls::CallCubit *cubit,
                                                         AccountCallsOptions calls, StoredCredentials credentials)
{
    QCoro::Task<std::unique_ptr<AccountGraph>> making = base(std::move(credentials));
    std::unique_ptr<AccountGraph> graph = co_await making;
    // A null graph, or one without a service, is returned as it came, with no session.
    if (graph && graph->service) {
        std::shared_ptr<calls::CallSession> session = makeSession(*graph->service, *cubit, calls, graph->bloc.get());
        // Must come before the move below, which leaves `session` null. Only a raw pointer is
        // published; closeFirst holds the ownership.
        if (calls.published)
            calls.published->publish(session.get());
        graph->closeFirst = disposing(std::move(session));
    }
    co_return graph;
}

calls::CallCubit *makeController()
{
    return new calls::CallCubit();
}

calls::CallTones *sharedTones()
{
    // The tones are one shared object, so the caller must not delete them.
    return &calls::CallTones::shared();
}

ShellCallLog *makeCallLog(calls::CallCubit &cubit, QObject *parent)
{
    return new CallControllerLog(cubit, parent);
}

calls::CallPeer peerOf(const QString &jid, const QString &name)
{
    return calls::CallPeer::of(jid, name);
}

void place(calls::CallCubit &cubit, calls::CallSession *session, const calls::CallPeer &peer)
{
    // With a session the call is placed through the account, detached so that the caller does not
    // wait for it; without one only the controller's state starts an outgoing call.
    if (session)
        sorvo::runDetached(session->call(peer), QStringLiteral("[call] place"));
    else
        cubit.startOutgoing(peer);
}

void followCall(calls::CallCubit &cubit, QObject *context, std::function<void(bool, bool)> onChange)
{
    // The connection ends when `context` is destroyed, so whatever onChange captures has to live
    // as long as `context` does.
    QObject::connect(&cubit, &calls::CallCubit::stateChanged, context,
                     [onChange](const calls::CallState &state) { onChange(state.active, state.isIncomingRinging()); });
    // The signal tells only of later changes, so the present state is reported once here; a call
    // already active would otherwise go unnoticed until it next changed.
    onChange(cubit.state().active, cubit.state().isIncomingRinging());
}

void takeSignal(calls::CallSession &session, const IncomingCallSignal &signal)
{
    session.takeSignal(signal);
}

// The shared_ptr is held in the coroutine's frame, so the session outlives its own disposal even
// if the caller drops its copy meanwhile.
QCoro::Task<> dispose(std::shared_ptr<calls::CallSession> session)
{
    QCoro::Task<> disposing = session->dispose();
    co_await disposing;
}

// Filled by position, so the order has to match the fields of AccountCallsLibrary.
const AccountCallsLibrary kLibrary{
    &makeController, &sharedTones, &makeCallLog, &simulateIncomingCall, &peerOf,
    &place,          &followCall,  &makeSession, &takeSignal,           &dispose,
};

} // namespace

AccountFactory withCallSession(AccountFactory base, calls::CallCubit &cubit, AccountCallsOptions options)
{
    calls::CallCubit *controller = &cubit;
    return [base = std::move(base), controller, options = std::move(options)](StoredCredentials credentials) {
        // The factory can run once per account, so `base` and `options` are copied for each run
        // and only the credentials are moved in.
        return makeWithCalls(base, controller, options, std::move(credentials));
    };
}

AccountFactory withCallSession(AccountFactory base, calls::CallCubit &cubit, std::function<bool()> canRing)
{
    AccountCallsOptions options;
    options.canRing = std::move(canRing);
    return withCallSession(std::move(base), cubit, std::move(options));
}

LoggedCall loggedCallOf(const calls::CallLogEntry &entry)
{
    LoggedCall call;
    call.id = entry.id;
    call.peerJid = entry.peer.jid();
    call.direction =
        entry.direction == calls::CallDirection::incoming ? CallDirection::Incoming : CallDirection::Outgoing;
    // There is no default case: an outcome added to the calls library needs a case here too, or
    // its entries keep the outcome LoggedCall starts with.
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
    // Counted from 1970 in UTC whatever the entry's own time zone: one minute past that start
    // gives 60000.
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
    // The list is built anew from the controller's log at each call; nothing is cached here that
    // could fall behind it.
    QList<LoggedCall> calls;
    for (const calls::CallLogEntry &entry : cubit_.log()) {
        if (entry.peer.jid() != kDemoCallerJid)
            calls.append(loggedCallOf(entry));
    }
    return calls;
}

} // namespace varnel::ui

const varnel::ui::AccountCallsLibrary *varnel_ui_account_calls()
{
    return &varnel::ui::kLibrary;
}
