/*
 * Runs server administration as XMPP ad-hoc commands. A public command picks a node and its fields
 * and goes through runCommand() or executeCommand(), which builds the form and calls sendAdhoc()
 * once or twice; that sends the IQ and waits for the reply or the time-out. The final reply is
 * checked for failure before its notes or form values are read. Refusals, time-outs and malformed
 * replies surface as AdminException. The coroutines use members after they are resumed, so the
 * service has to outlive a running command.
 */
#include "varnel/service/admin/xmpp_admin_service.h"

#include "varnel/service/admin/admin_namespace.h"

#include "sorvo/async/completion.h"
#include "sorvo/log/log.h"
#include "sorvo/plugins/form.h"
#include "sorvo/stanza/sorvo_utils.h"
#include "sorvo/xml/xml_writer.h"

#include <QUuid>

#include <algorithm>

namespace varnel {

namespace {

// Looks only at direct children and needs the ad-hoc commands namespace as well as the name. The
// result points into iq and is valid only as long as iq is.
const sorvo::XmlElement *commandElementOf(const sorvo::XmlElement &iq)
{
    for (const sorvo::XmlElement *child : iq.childElements(u"command")) {
        if (child->namespaceUri() == sorvo::ns::kCommands)
            return child;
    }
    return nullptr;
}

// Completes the shared result with the raw request's reply; a time-out may have completed it
// first, and then the late reply is dropped. It keeps the time-out timer alive, so that the
// waiting coroutine, resumed from the timer's own callback, never destroys the timer there.
QCoro::Task<void> relayReply(AdminRawIq rawIq, QString iq, QString id,
                             std::shared_ptr<sorvo::Completion<std::optional<sorvo::XmlElement>>> result,
                             std::shared_ptr<sorvo::Timer> timer)
{
    (void)timer;
    // Stays empty if the request throws, which sendAdhoc() treats like a missing reply.
    std::optional<sorvo::XmlElement> reply;
    try {
        QCoro::Task<std::optional<sorvo::XmlElement>> requesting = rawIq(std::move(iq), std::move(id));
        reply = co_await std::move(requesting);
    } catch (...) {
        // The raw request promises not to throw; treat a broken one as no reply.
    }
    result->complete(std::move(reply));
}

// Cuts the node at the first "#", so "ns#reload" gives "ns"; a node without "#" is its own form
// type.
QString formTypeOf(const QString &node)
{
    const qsizetype hash = node.indexOf(QLatin1Char('#'));
    return hash < 0 ? node : node.left(hash);
}

} // namespace

XmppAdminService::XmppAdminService(QString ownBareJid, AdminRawIq rawIq, sorvo::Clock &clock, IdGenerator ids)
    : ownBareJid_(std::move(ownBareJid)), rawIq_(std::move(rawIq)), clock_(clock), ids_(std::move(ids))
{
    // sendAdhoc() calls the generator without a check, so an empty one is replaced here by random
    // UUIDs.
    if (!ids_)
        ids_ = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
}

QString XmppAdminService::domain() const
{
    const qsizetype at = ownBareJid_.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? ownBareJid_ : ownBareJid_.mid(at + 1);
}

// Wire pieces.

sorvo::XmlElement XmppAdminService::buildForm(const QString &formType, const AdminFields &fields,
                                              const AdminMultiFields &multiFields)
{
    // FORM_TYPE goes first, then the single-value fields, then the multi-value ones, each group in
    // the caller's order.
    sorvo::Form form(sorvo::FormType::submit, {sorvo::Field({formType}, QStringLiteral("FORM_TYPE"))});
    for (const auto &[name, value] : fields)
        form.fields.append(sorvo::Field({value}, name));
    for (const auto &[name, values] : multiFields)
        form.fields.append(sorvo::Field(values, name));
    return form.toXML();
}

QString XmppAdminService::buildCommandIq(const QString &id, const QString &node, const QString &action,
                                         const sorvo::XmlElement &form, const QString &sessionId) const
{
    sorvo::XmlElement iq(QStringLiteral("iq"), {{QStringLiteral("type"), QStringLiteral("set")},
                                                {QStringLiteral("id"), id},
                                                {QStringLiteral("to"), domain()},
                                                {QStringLiteral("from"), ownBareJid_}});
    // A reference to the element inside iq, so the session id and form added below become part of
    // the stanza that is written out.
    sorvo::XmlElement &command =
        iq.appendElement(sorvo::XmlElement(QStringLiteral("command"), {{QStringLiteral("xmlns"), sorvo::ns::kCommands},
                                                                       {QStringLiteral("node"), node},
                                                                       {QStringLiteral("action"), action}}));
    // Absent on the first step; the second step carries the id the server handed out, which ties
    // it to the command already begun.
    if (!sessionId.isEmpty())
        command.setAttribute(QStringLiteral("sessionid"), sessionId);
    command.appendElement(form);
    return sorvo::XmlWriter::write(iq);
}

// The attribute wins; a non-empty status child element is the fallback. With neither the result is
// nullopt, which checkFinalCommand() counts as a failure.
std::optional<QString> XmppAdminService::commandStatus(const sorvo::XmlElement &command)
{
    const QString status = command.attributeValue(u"status");
    if (!status.isEmpty())
        return status;
    for (const sorvo::XmlElement *child : command.childElements(u"status")) {
        const QString text = child->text().trimmed();
        if (!text.isEmpty())
            return text;
    }
    return std::nullopt;
}

// Prefers the human-readable text and falls back to the error's type attribute, such as "cancel"
// or "auth". On nullopt the caller supplies its own message.
std::optional<QString> XmppAdminService::iqErrorText(const sorvo::XmlElement &iq)
{
    const sorvo::XmlElement *error = iq.firstChildElement(u"error");
    if (!error)
        return std::nullopt;
    if (const sorvo::XmlElement *text = error->firstChildElement(u"text")) {
        const QString value = text->text().trimmed();
        if (!value.isEmpty())
            return value;
    }
    const QString type = error->attributeValue(u"type");
    if (type.isEmpty())
        return std::nullopt;
    return type;
}

// Puts each note on its own line, which the line-based readers of user lists, sessions and refused
// accounts depend on. No notes give an empty string.
QString XmppAdminService::notesText(const sorvo::XmlElement &command)
{
    QStringList notes;
    for (const sorvo::XmlElement *note : command.childElements(u"note"))
        notes.append(note->text());
    return notes.join(QLatin1Char('\n')).trimmed();
}

QStringList XmppAdminService::formValues(const sorvo::XmlElement &command, const QString &var)
{
    // Collects the non-empty values of each field with this name. An empty result can mean no data
    // form, no such field or no values; the caller can't tell these apart.
    QStringList values;
    for (const sorvo::XmlElement *form : command.childElements(u"x")) {
        // An x element of another namespace is passed over; the first real data form is read and
        // ends the search.
        if (form->namespaceUri() != sorvo::ns::kDataForms)
            continue;
        for (const sorvo::XmlElement *field : form->childElements(u"field")) {
            if (field->attributeValue(u"var") != var)
                continue;
            for (const sorvo::XmlElement *value : field->childElements(u"value")) {
                const QString text = value->text().trimmed();
                if (!text.isEmpty())
                    values.append(text);
            }
        }
        break;
    }
    return values;
}

// Returns quietly only for a completed command without an error or warn note. Has to run on the
// last reply, since "executing" counts as a failure here.
void XmppAdminService::checkFinalCommand(const sorvo::XmlElement &command)
{
    const std::optional<QString> status = commandStatus(command);
    if (status == QLatin1String("completed")) {
        // The server software reports many failures as a completed command with a note.
        for (const sorvo::XmlElement *note : command.childElements(u"note")) {
            // Other types, such as "info", and notes without a type don't make the command fail.
            // The first error or warn note supplies the message.
            const QString type = note->attributeValue(u"type");
            if (type == QLatin1String("error") || type == QLatin1String("warn")) {
                const QString text = note->text().trimmed();
                throw AdminException(text.isEmpty() ? QStringLiteral("Command failed") : text);
            }
        }
        return;
    }
    // The status is not "completed", so the notes explain why if there are any. Otherwise the
    // status is shown: "canceled" gives "Command failed (canceled)" and a missing one "Command
    // failed (null)".
    const QString notes = notesText(command);
    if (!notes.isEmpty())
        throw AdminException(notes);
    throw AdminException(QStringLiteral("Command failed (") + status.value_or(QStringLiteral("null")) +
                         QLatin1Char(')'));
}

// Requests.

QCoro::Task<sorvo::XmlElement> XmppAdminService::sendAdhoc(QString node, QString action, sorvo::XmlElement form,
                                                           std::chrono::milliseconds timeout, QString sessionId)
{
    // The same id goes into the stanza and to the raw request, so that the reply can be matched.
    const QString id = ids_();
    const QString iq = buildCommandIq(id, node, action, form, sessionId);

    // Shared by this coroutine, the timer callback and relayReply(), because the loser of the race
    // between reply and time-out may still touch it after this coroutine has ended.
    auto result = std::make_shared<sorvo::Completion<std::optional<sorvo::XmlElement>>>(sorvo::Resumption::Inline);
    const std::shared_ptr<sorvo::Timer> timer = clock_.createTimer();
    // Started before the request, so the wait ends even if the raw request never finishes.
    timer->start(timeout, [result] { result->complete(std::nullopt); });
    // Not awaited: it runs on by itself, and after a time-out may outlast this call. It therefore
    // takes its arguments by value and uses no member of the service.
    relayReply(rawIq_, iq, id, result, timer);
    const std::optional<sorvo::XmlElement> reply = co_await *result;
    timer->cancel();

    // Covers the time-out, a raw request that returned nothing and one that threw; all three give
    // the same message.
    if (!reply)
        throw AdminException(QStringLiteral("Server did not respond"));
    if (reply->attributeValue(u"type") == QLatin1String("error"))
        throw AdminException(iqErrorText(*reply).value_or(QStringLiteral("Permission denied")));
    const sorvo::XmlElement *command = commandElementOf(*reply);
    if (!command)
        throw AdminException(QStringLiteral("Invalid admin response"));
    // The command points into reply, which dies with this coroutine, so the caller gets a copy
    // that stands alone.
    co_return command->detachedCopy();
}

QCoro::Task<sorvo::XmlElement> XmppAdminService::executeCommand(QString node, QString formType, AdminFields fields,
                                                                AdminMultiFields multiFields,
                                                                std::chrono::milliseconds timeout)
{
    // Built once and sent in both steps, so the completing request repeats the same field values.
    const sorvo::XmlElement form = buildForm(formType, fields, multiFields);
    QCoro::Task<sorvo::XmlElement> sending = sendAdhoc(node, QStringLiteral("execute"), form, timeout);
    sorvo::XmlElement command = co_await std::move(sending);
    // The server wants a second step. Each step gets the full timeout, so a command given 10
    // seconds can take up to 20.
    if (commandStatus(command) == QLatin1String("executing")) {
        const QString sessionId = command.attributeValue(u"sessionid");
        // Without a session id the second request could not be tied to the first, so the command
        // is given up here.
        if (sessionId.isEmpty())
            throw AdminException(QStringLiteral("Admin command incomplete"));
        QCoro::Task<sorvo::XmlElement> completing =
            sendAdhoc(node, QStringLiteral("complete"), form, timeout, sessionId);
        command = co_await std::move(completing);
    }
    // Runs once, after the optional second step. A server still "executing" by then causes an
    // exception, not a third request.
    checkFinalCommand(command);
    co_return command;
}

// For commands whose answer is their note text. The result may be empty on success; failures have
// already been thrown by executeCommand().
QCoro::Task<QString> XmppAdminService::runCommand(QString node, QString formType, AdminFields fields,
                                                  AdminMultiFields multiFields, std::chrono::milliseconds timeout)
{
    QCoro::Task<sorvo::XmlElement> executing =
        executeCommand(std::move(node), std::move(formType), std::move(fields), std::move(multiFields), timeout);
    const sorvo::XmlElement command = co_await std::move(executing);
    co_return notesText(command);
}

// The commands.

namespace {

// "ping" gives the service namespace followed by "#ping".
QString serviceNode(const char *name)
{
    return wire::admin::kService + QLatin1Char('#') + QLatin1String(name);
}
QString xep0133Node(const char *name)
{
    return sorvo::ns::kServiceAdmin + QLatin1Char('#') + QLatin1String(name);
}

// Built outside the coroutines: GCC 12 mishandles brace-initialised lists inside co_await.
AdminFields singleField(const QString &name, const QString &value)
{
    AdminFields fields;
    fields.append({name, value});
    return fields;
}

AdminMultiFields accountJids(const QStringList &jids)
{
    AdminMultiFields fields;
    fields.append({QStringLiteral("accountjids"), jids});
    return fields;
}

} // namespace

// True only if the note is exactly "ok", in any case and ignoring outer spaces. A time-out also
// gives false, so false does not prove that the account lacks rights. Exceptions other than
// AdminException pass through.
QCoro::Task<bool> XmppAdminService::checkIsAdmin()
{
    try {
        QCoro::Task<QString> running = runCommand(serviceNode("ping"), wire::admin::kService);
        const QString notes = co_await std::move(running);
        co_return notes.trimmed().toLower() == QLatin1String("ok");
    } catch (const AdminException &) {
        co_return false;
    }
}

// Online state is not asked for here: the caller passes the JIDs it knows to be online, and they
// are matched by exact text.
QCoro::Task<QList<AdminUserRow>> XmppAdminService::listUsers(QSet<QString> onlineJids)
{
    QCoro::Task<QString> running = runCommand(serviceNode("list-users"), wire::admin::kService);
    const QString notes = co_await std::move(running);
    co_return parseAdminUserList(notes, onlineJids);
}

QCoro::Task<void> XmppAdminService::addUser(QString username, QString password)
{
    const QString jid = username + QLatin1Char('@') + domain();
    AdminFields fields = singleField(QStringLiteral("accountjid"), jid);
    fields.append(singleField(QStringLiteral("password"), password));
    // The form carries the password twice, as an entry and its confirmation, so both fields must
    // hold the same value.
    fields.append(singleField(QStringLiteral("password-verify"), password));
    QCoro::Task<QString> running = runCommand(xep0133Node("add-user"), sorvo::ns::kServiceAdmin, fields);
    co_await std::move(running);
    // The try block starts only after the account has been created: a failed add-user reaches the
    // caller, while a failure from here on is only logged.
    try {
        QCoro::Task<QString> writing = writeVcard(jid);
        co_await std::move(writing);
    } catch (const std::exception &error) {
        // The account exists; a missing directory card only hides it from the user search.
        sorvo::Log::warning(
            QStringLiteral("[admin] vCard for %1 not written: %2").arg(jid, QString::fromUtf8(error.what())));
    }
}

// Kept apart from addUser(), which passes the full JID. Returns the server's note, possibly empty,
// and throws on refusal.
QCoro::Task<QString> XmppAdminService::writeVcard(QString jid)
{
    QCoro::Task<QString> running =
        runCommand(serviceNode("set-vcard"), wire::admin::kService, singleField(QStringLiteral("jid"), jid));
    co_return co_await std::move(running);
}

QCoro::Task<QString> XmppAdminService::resetPassword(QString jid, QString password)
{
    AdminFields fields = singleField(QStringLiteral("accountjid"), jid);
    fields.append(singleField(QStringLiteral("password"), password));
    QCoro::Task<QString> running = runCommand(xep0133Node("change-user-password"), sorvo::ns::kServiceAdmin, fields);
    co_return co_await std::move(running);
}

QCoro::Task<QString> XmppAdminService::disableUser(QString jid)
{
    QCoro::Task<QString> running =
        runCommand(serviceNode("disable-user"), wire::admin::kService, singleField(QStringLiteral("jid"), jid));
    co_return co_await std::move(running);
}

QCoro::Task<QString> XmppAdminService::enableUser(QString jid)
{
    QCoro::Task<QString> running =
        runCommand(serviceNode("enable-user"), wire::admin::kService, singleField(QStringLiteral("jid"), jid));
    co_return co_await std::move(running);
}

// Given "could not be deleted:", "a@x", "b@x", "Deleted:" and "c@x" on separate lines, returns a@x
// and b@x, because a line ending in a colon starts another list. An empty result means the phrase
// is absent or names nobody.
QStringList XmppAdminService::undeletedAccounts(const QString &notes)
{
    // The server software reports a refused account inside a completed command's note:
    // "The following accounts could not be deleted:" and one JID per line.
    static const QLatin1String header("could not be deleted:");
    // The search ignores case and allows any words before the phrase; reading begins right after
    // it.
    const qsizetype at = notes.indexOf(header, 0, Qt::CaseInsensitive);
    if (at < 0)
        return {};
    QStringList jids;
    const QStringList lines = notes.mid(at + header.size()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString jid = line.trimmed();
        if (jid.endsWith(QLatin1Char(':')))
            break; // the next list
        if (!jid.isEmpty())
            jids.append(jid);
    }
    return jids;
}

// Tries one command for all accounts, then single commands for what is left. Returning normally
// means no command reported a refusal; an exception may come after some accounts are already gone.
QCoro::Task<void> XmppAdminService::deleteUsers(QStringList jids)
{
    QStringList targets;
    for (const QString &jid : jids) {
        const QString trimmed = jid.trimmed();
        // Entries without "@" are dropped silently, and if nothing remains no command is sent.
        if (trimmed.contains(QLatin1Char('@')))
            targets.append(trimmed);
    }
    if (targets.isEmpty())
        co_return;

    const QString node = xep0133Node("delete-user");
    // What is left to delete after the bulk command: all when it failed outright, the refused
    // ones when it named some.
    QStringList left;
    try {
        QCoro::Task<QString> running = runCommand(node, sorvo::ns::kServiceAdmin, AdminFields(), accountJids(targets),
                                                  targets.size() == 1 ? kDefaultTimeout : kBulkDeleteTimeout);
        const QString notes = co_await std::move(running);
        const QStringList refused = undeletedAccounts(notes);
        if (refused.isEmpty())
            co_return;
        // Thrown inside the try block on purpose of control flow: the handler below rethrows it
        // for a single target, since repeating the same command would gain nothing.
        if (targets.size() == 1)
            throw AdminException(notes);
        // Walks the targets, not the refused names, so the retry keeps the caller's spelling and
        // order. For a, b and c with b refused, only b is tried again.
        for (const QString &jid : targets) {
            if (refused.contains(jid, Qt::CaseInsensitive))
                left.append(jid);
        }
        // The server refused accounts, but none of the names match a target, so there is no
        // telling which remain; all are tried again.
        if (left.isEmpty())
            left = targets;
    } catch (const AdminException &) {
        if (targets.size() == 1)
            throw;
        // A failed bulk command doesn't say which accounts were deleted, so each target gets its
        // own command.
        left = targets;
    }
    // Some servers take one account per command; the first single failure is the answer.
    for (const QString &jid : left) {
        QCoro::Task<QString> running =
            runCommand(node, sorvo::ns::kServiceAdmin, AdminFields(), accountJids(QStringList(jid)));
        const QString notes = co_await std::move(running);
        // A refusal can sit in a completed command's note, which checkFinalCommand() may let
        // through, so the text is checked again. Throwing here leaves the later accounts untried.
        if (!undeletedAccounts(notes).isEmpty())
            throw AdminException(notes);
    }
}

QCoro::Task<QString> XmppAdminService::endUserSession(QString jid)
{
    QCoro::Task<QString> running =
        runCommand(serviceNode("end-user-session"), wire::admin::kService, singleField(QStringLiteral("jid"), jid));
    co_return co_await std::move(running);
}

QCoro::Task<QList<AdminOnlineSession>> XmppAdminService::listOnlineSessions()
{
    // The service's own list names each session (account and resource); the standard online
    // list names accounts only.
    QCoro::Task<QString> running = runCommand(serviceNode("list-sessions"), wire::admin::kService);
    const QString notes = co_await std::move(running);
    QList<AdminOnlineSession> sessions;
    for (const QString &line : notes.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString value = line.trimmed();
        if (value.contains(QLatin1Char('@')))
            sessions.append(AdminOnlineSession::fromJid(value));
    }
    // Sorts by user only; being stable, it keeps one user's sessions in the server's order.
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const AdminOnlineSession &a, const AdminOnlineSession &b) { return a.user < b.user; });
    co_return sessions;
}

QCoro::Task<QList<AdminInviteRequest>> XmppAdminService::listInviteRequests()
{
    QCoro::Task<QString> running = runCommand(serviceNode("list-invite-requests"), wire::admin::kService);
    const QString notes = co_await std::move(running);
    co_return parseInviteRequests(notes);
}

QCoro::Task<QString> XmppAdminService::createInvite()
{
    QCoro::Task<QString> running = runCommand(serviceNode("create-invite"), wire::admin::kService);
    const QString link = co_await std::move(running);
    // The whole note text is the link, so a completed command without a note has nothing to return
    // and counts as a failure.
    if (link.isEmpty())
        throw AdminException(QStringLiteral("Invite link missing"));
    co_return link;
}

QCoro::Task<QString> XmppAdminService::deleteInviteRequest(QString email)
{
    // The request is identified by its email address alone, the same value that
    // listInviteRequests() returns.
    QCoro::Task<QString> running = runCommand(serviceNode("delete-invite-request"), wire::admin::kService,
                                              singleField(QStringLiteral("email"), email));
    co_return co_await std::move(running);
}

QCoro::Task<QStringList> XmppAdminService::listModules()
{
    const QString node = wire::admin::kServerModules + QStringLiteral("#list");
    // The module names come in a data form, not in notes, so this needs the whole command element
    // that runCommand() would reduce to text.
    QCoro::Task<sorvo::XmlElement> executing = executeCommand(node, formTypeOf(node));
    const sorvo::XmlElement command = co_await std::move(executing);
    // A reply without a "modules" field gives an empty list, not an error.
    QStringList modules = formValues(command, QStringLiteral("modules"));
    modules.sort();
    co_return modules;
}

QCoro::Task<QString> XmppAdminService::reloadConfig()
{
    const QString node = wire::admin::kServerConfig + QStringLiteral("#reload");
    // No fields are needed; the form holds only its FORM_TYPE, cut from the node.
    QCoro::Task<QString> running = runCommand(node, formTypeOf(node));
    co_return co_await std::move(running);
}

QCoro::Task<QString> XmppAdminService::shutdownServer()
{
    // If the server goes down before its reply arrives, the caller gets the "Server did not
    // respond" exception, which here does not prove that the shutdown failed.
    QCoro::Task<QString> running = runCommand(xep0133Node("shutdown"), sorvo::ns::kServiceAdmin);
    co_return co_await std::move(running);
}

} // namespace varnel
