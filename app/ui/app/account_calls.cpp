#include "varnel/ui/app/account_calls.h"

#include "varnel/calls/call_session.h"
#include "varnel/service/xmpp_service.h"

#include <memory>

namespace varnel::ui {

namespace {

std::function<QCoro::Task<>()> disposing(std::shared_ptr<calls::CallSession> session)
{
    return [session]() { return session->dispose(); };
}

QCoro::Task<std::unique_ptr<AccountGraph>> makeWithCalls(AccountFactory base, calls::CallCubit *cubit,
                                                         StoredCredentials credentials)
{
    QCoro::Task<std::unique_ptr<AccountGraph>> making = base(std::move(credentials));
    std::unique_ptr<AccountGraph> graph = co_await making;
    if (graph && graph->service) {
        std::shared_ptr<calls::CallSession> session = calls::CallSession::forXmpp(*graph->service, *cubit);
        graph->closeFirst = disposing(std::move(session));
    }
    co_return graph;
}

} // namespace

AccountFactory withCallSession(AccountFactory base, calls::CallCubit &cubit)
{
    calls::CallCubit *controller = &cubit;
    return [base = std::move(base), controller](StoredCredentials credentials) {
        return makeWithCalls(base, controller, std::move(credentials));
    };
}

} // namespace varnel::ui
