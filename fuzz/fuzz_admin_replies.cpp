// The administration console's commands on whatever the server answers. The input is one reply
// iq, or a <replies> element whose children answer the requests in turn (the last one answers
// every later request), so a two-step command gets a reply for each step. Each command either
// gives its result or fails with AdminException, at once: every reply is there already, so a
// command still waiting afterwards is a hang. What the readers give keeps their promises: user
// rows sorted by user name, each with an "@", online only when not disabled; request e-mails
// with an "@"; a session's user the part of its JID before the first "@".

#include "fuzz_check.h"
#include "fuzz_xml.h"

#include "support/manual_clock.h"
#include "varnel/service/admin/xmpp_admin_service.h"

#include "sorvo/parser/stream_parser.h"
#include "sorvo/xml/xml_parser.h"

#include <QCoroTask>

#include <exception>
#include <memory>
#include <vector>

namespace {

using varnel::AdminException;

struct Replies {
    std::vector<sorvo::XmlElement> elements;
    std::size_t next = 0;

    sorvo::XmlElement take()
    {
        const std::size_t at = std::min(next, elements.size() - 1);
        ++next;
        return elements[at];
    }
};

QCoro::Task<std::optional<sorvo::XmlElement>> answer(std::shared_ptr<Replies> replies)
{
    co_return replies->take();
}

// How one command ended.
template <typename T> struct Outcome {
    bool settled = false;
    bool refused = false; // AdminException
    std::optional<T> value;
};

struct Nothing {};

template <typename T> QCoro::Task<> settle(QCoro::Task<T> task, Outcome<T> &outcome, const QString &detail)
{
    try {
        T value = co_await std::move(task);
        outcome.value = std::move(value);
    } catch (const AdminException &) {
        outcome.refused = true;
    } catch (const std::exception &e) {
        fuzz::fail("a command failed with something else than AdminException",
                   detail + QStringLiteral("\n") + QString::fromUtf8(e.what()));
    }
    outcome.settled = true;
}

QCoro::Task<> settleVoid(QCoro::Task<void> task, Outcome<Nothing> &outcome, const QString &detail)
{
    try {
        co_await std::move(task);
        outcome.value = Nothing{};
    } catch (const AdminException &) {
        outcome.refused = true;
    } catch (const std::exception &e) {
        fuzz::fail("a command failed with something else than AdminException",
                   detail + QStringLiteral("\n") + QString::fromUtf8(e.what()));
    }
    outcome.settled = true;
}

template <typename T> Outcome<T> run(QCoro::Task<T> task, const char *command, const QString &detail)
{
    Outcome<T> outcome;
    QCoro::Task<> settling = settle(std::move(task), outcome, detail);
    (void)settling;
    if (!outcome.settled)
        fuzz::fail("a command still waits with every reply there", QString::fromLatin1(command) + u'\n' + detail);
    return outcome;
}

void checkUsers(const QList<varnel::AdminUserRow> &rows, const QSet<QString> &online, const QString &detail)
{
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const varnel::AdminUserRow &row = rows[i];
        FUZZ_CHECK(row.jid.contains(u'@'), detail);
        FUZZ_CHECK(row.username == row.jid.left(row.jid.indexOf(u'@')), detail);
        FUZZ_CHECK(!row.online || (!row.disabled && online.contains(row.jid)), detail);
        FUZZ_CHECK(i == 0 || !(row.username < rows[i - 1].username), detail);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytesOf(data, size);
    std::optional<sorvo::XmlElement> document = fuzz::wellFormedDocument(input);
    if (!document)
        return 0;
    sorvo::XmlElement &root = *document;
    auto replies = std::make_shared<Replies>();
    if (root.name() == u"replies") {
        for (const sorvo::XmlElement *child : root.childElements())
            replies->elements.push_back(child->detachedCopy());
    } else {
        replies->elements.push_back(root);
    }
    if (replies->elements.empty())
        return 0;
    const QString detail = QString::fromUtf8(input);

    varnel::test::ManualClock clock;
    varnel::XmppAdminService service(
        QStringLiteral("admin@example.org"),
        [replies](QString, QString) {
            QCoro::Task<std::optional<sorvo::XmlElement>> answering = answer(replies);
            return answering;
        },
        clock, [] { return QStringLiteral("id"); });

    const QSet<QString> online{QStringLiteral("anna@example.org"), QStringLiteral("bob@example.org")};
    replies->next = 0;
    run(service.checkIsAdmin(), "checkIsAdmin", detail);
    replies->next = 0;
    const auto users = run(service.listUsers(online), "listUsers", detail);
    if (users.value)
        checkUsers(*users.value, online, detail);
    replies->next = 0;
    const auto sessions = run(service.listOnlineSessions(), "listOnlineSessions", detail);
    if (sessions.value) {
        for (const varnel::AdminOnlineSession &session : *sessions.value) {
            FUZZ_CHECK(!session.bareJid.contains(u'/'), detail);
            FUZZ_CHECK(session.user == session.bareJid.left(session.bareJid.indexOf(u'@')) ||
                           (!session.bareJid.contains(u'@') && session.user == session.bareJid),
                       detail);
        }
    }
    replies->next = 0;
    const auto requests = run(service.listInviteRequests(), "listInviteRequests", detail);
    if (requests.value) {
        for (const varnel::AdminInviteRequest &request : *requests.value) {
            FUZZ_CHECK(request.email.contains(u'@'), detail);
            FUZZ_CHECK(!request.requestedAt || request.requestedAt->isValid(), detail);
        }
    }
    replies->next = 0;
    const auto invite = run(service.createInvite(), "createInvite", detail);
    FUZZ_CHECK(!invite.value || !invite.value->isEmpty(), detail);
    replies->next = 0;
    const auto modules = run(service.listModules(), "listModules", detail);
    if (modules.value) {
        for (const QString &module : *modules.value)
            FUZZ_CHECK(!module.isEmpty() && module == module.trimmed(), detail);
    }
    // A bulk delete that the reply refuses goes on one account at a time.
    replies->next = 0;
    Outcome<Nothing> deleted;
    QCoro::Task<> deleting = settleVoid(
        service.deleteUsers({QStringLiteral("anna@example.org"), QStringLiteral("bob@example.org")}), deleted, detail);
    (void)deleting;
    FUZZ_CHECK(deleted.settled, detail);
    return 0;
}
