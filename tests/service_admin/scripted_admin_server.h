#pragma once
// A stand-in for the raw IQ request: records every request and answers each with the next
// scripted reply ("%1" in a reply becomes the request's id), or never answers when the script
// says so (nullopt), so that the caller's time-out decides.

#include "sorvo/async/completion.h"
#include "sorvo/xml/xml_parser.h"
#include "varnel/service/admin/admin_records.h"
#include "varnel/service/admin/xmpp_admin_service.h"

#include <QCoroTask>
#include <QList>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace varnel::test {

class ScriptedAdminServer {
public:
    using Reply = std::optional<QString>;
    using Waiter = sorvo::Completion<std::optional<sorvo::XmlElement>>;

    ~ScriptedAdminServer()
    {
        for (const auto &waiter : waiting_)
            waiter->complete(std::nullopt);
    }

    void script(QList<Reply> replies) { replies_ = std::move(replies); }

    AdminRawIq rawIq()
    {
        return [this](QString iq, QString id) { return answer(this, std::move(iq), std::move(id)); };
    }

    QStringList sent; // request texts in order
    QStringList ids;

private:
    static QCoro::Task<std::optional<sorvo::XmlElement>> answer(ScriptedAdminServer *self, QString iq, QString id)
    {
        self->sent.append(iq);
        self->ids.append(id);
        if (self->replies_.isEmpty())
            co_return std::nullopt; // an unscripted request gets no answer at once
        const Reply reply = self->replies_.takeFirst();
        if (!reply) {
            auto waiter = std::make_shared<Waiter>(sorvo::Resumption::Inline);
            self->waiting_.push_back(waiter);
            co_return co_await *waiter;
        }
        co_return sorvo::parseXmlDocument(reply->arg(id));
    }

    QList<Reply> replies_;
    std::vector<std::shared_ptr<Waiter>> waiting_;
};

// Runs a task to its end or its first wait, keeping what came out.
struct Done {};

template <typename T> struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::optional<QString> adminError; // the AdminException message
    std::exception_ptr otherError;
};

template <typename T> QCoro::Task<void> capture(QCoro::Task<T> task, Outcome<T> *out)
{
    try {
        out->value.emplace(co_await task);
    } catch (const AdminException &error) {
        out->adminError = error.message();
    } catch (...) {
        out->otherError = std::current_exception();
    }
    out->done = true;
}

inline QCoro::Task<void> capture(QCoro::Task<void> task, Outcome<Done> *out)
{
    try {
        co_await task;
        out->value.emplace();
    } catch (const AdminException &error) {
        out->adminError = error.message();
    } catch (...) {
        out->otherError = std::current_exception();
    }
    out->done = true;
}

} // namespace varnel::test
