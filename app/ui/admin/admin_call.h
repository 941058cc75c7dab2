#pragma once
// One awaited command of the administration service from a tab: its value, or the failure the tab
// shows. Catching here keeps a throw from ending a detached task unseen; a tab without a service
// fails the same way as a refused command.

#include "varnel/service/admin/admin_records.h"
#include "varnel/service/admin/xmpp_admin_service.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <optional>
#include <utility>

namespace varnel::ui {

template <typename Value> struct AdminCallResult {
    Value value{};
    std::exception_ptr failure;
};

namespace detail {

// No task stands for a tab without a service.
template <typename Value> QCoro::Task<AdminCallResult<Value>> awaitAdminTask(std::optional<QCoro::Task<Value>> task)
{
    AdminCallResult<Value> result;
    try {
        if (!task)
            throw AdminException(QString::fromLatin1("Admin service unavailable."));
        result.value = co_await std::move(*task);
    } catch (...) {
        result.failure = std::current_exception();
    }
    co_return result;
}

} // namespace detail

// Runs `(service->*command)(args...)` and awaits it. Not a coroutine itself and takes no lambda,
// since GCC 12 mishandles capturing lambdas in coroutine bodies; await the task in its own statement.
template <typename Value, typename... Params, typename... Args>
QCoro::Task<AdminCallResult<Value>>
callAdmin(XmppAdminService *service, QCoro::Task<Value> (XmppAdminService::*command)(Params...), Args &&...args)
{
    if (!service)
        return detail::awaitAdminTask<Value>(std::nullopt);
    return detail::awaitAdminTask<Value>((service->*command)(std::forward<Args>(args)...));
}

} // namespace varnel::ui
