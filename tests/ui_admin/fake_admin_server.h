/*
 * Plays the server's end of the administration client without a network: rawIq() hands out a
 * function that takes a request as XML text and gives back a task with the parsed reply. serve()
 * logs the request, then answers it at once or parks it in held_ until release() or releaseAll().
 * answer() wraps either a prepared failure text or the result of run(), which reads and changes
 * the public accounts and lists, so a test can fill them beforehand and look at them afterwards.
 * Failures and holds must be set before the command is sent, and each is used up by one command.
 * The function keeps a plain pointer to this object, which must therefore outlive the client.
 */
#pragma once
// An administration server in memory for the console's tests: it reads each ad-hoc request the
// service writes and answers it the way the real server does (failures as a completed command
// with an error note), from its own accounts, sessions, invite requests and modules. A test can
// make the next command of a kind fail with a text, or hold it unanswered until released or
// until the service's own time-out.

#include "sorvo/async/completion.h"
#include "sorvo/stanza/sorvo_utils.h"
#include "sorvo/xml/xml_parser.h"
#include "varnel/service/admin/xmpp_admin_service.h"

#include <QMap>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace varnel::test {

class FakeAdminServer {
public:
    struct Request {
        QString command; // the part of the node after "#"
        // Form fields by their "var". A field with several values keeps them all, and one without
        // a value has an empty list.
        QMap<QString, QStringList> fields;
    };

    QMap<QString, bool> users; // JID -> disabled
    QStringList sessions;      // full JIDs online
    // One entry has a second part after a tab and the other has none, so both shapes are listed.
    // Deleting goes by the part before the tab.
    QStringList inviteRequests{QStringLiteral("zoe@mail.example\t1741338300"), QStringLiteral("yan@mail.example")};
    QStringList modules{QStringLiteral("adhoc"), QStringLiteral("disco"), QStringLiteral("mam"), QStringLiteral("pep"),
                        QStringLiteral("ping")};
    // In order of arrival. Held commands are logged too, as soon as they come in.
    QList<Request> requests;
    int invitesMade = 0;

    // Ends the waits still parked, so that no coroutine stays suspended on a server that is gone.
    ~FakeAdminServer() { releaseAll(); }

    // The next command named `command` fails with `text`.
    void failNext(const QString &command, const QString &text) { failures_.insert(command, text); }
    // The next command named `command` gets no answer until release().
    void holdNext(const QString &command) { holds_.append(command); }
    bool isHolding() const { return !held_.empty(); }
    void release()
    {
        if (held_.empty())
            return;
        auto held = held_.front();
        // Removed before it is completed, because completing resumes the waiting coroutine inline
        // and that code may send a command that changes held_ again.
        held_.erase(held_.begin());
        // The answer is worked out now, not on arrival, so changes made to the accounts or a
        // failure set during the wait still count.
        held.first->complete(answer(held.second));
    }
    void releaseAll()
    {
        while (!held_.empty()) {
            auto held = held_.front();
            held_.erase(held_.begin());
            // Completes with no reply at all, unlike release(), and run() is not called, so the
            // accounts stay as they were.
            held.first->complete(std::nullopt);
        }
    }

    QStringList commands() const
    {
        QStringList names;
        for (const Request &request : requests)
            names.append(request.command);
        return names;
    }

    AdminRawIq rawIq()
    {
        return [this](QString iq, QString id) { return serve(this, std::move(iq), std::move(id)); };
    }

private:
    using Waiter = sorvo::Completion<std::optional<sorvo::XmlElement>>;

    // A static coroutine that takes the server as a pointer and the text by value, so both live in
    // its frame across the wait. The id parameter is unused, as answer() reads the id from the
    // XML.
    static QCoro::Task<std::optional<sorvo::XmlElement>> serve(FakeAdminServer *self, QString iq, QString)
    {
        const sorvo::XmlElement request = sorvo::parseXmlDocument(iq);
        self->requests.append(read(request));
        // Takes out one entry only: calling holdNext() twice with the same name holds the next two
        // such commands.
        if (self->holds_.removeOne(self->requests.last().command)) {
            // Shared between this coroutine and held_, so the waiter is still there after
            // release() has taken it off the list.
            auto waiter = std::make_shared<Waiter>(sorvo::Resumption::Inline);
            self->held_.push_back({waiter, request.detachedCopy()});
            co_return co_await *waiter;
        }
        co_return self->answer(request);
    }

    static QString commandOf(const sorvo::XmlElement &iq)
    {
        const sorvo::XmlElement *command = iq.firstChildElement(u"command");
        const QString node = command ? command->attributeValue(u"node") : QString();
        // Keeps what follows the first "#": a node ending in "#add-user" gives "add-user". Without
        // a "#" the index is -1 and the whole node is returned; without a command element the
        // result is empty.
        return node.mid(node.indexOf(QLatin1Char('#')) + 1);
    }

    static Request read(const sorvo::XmlElement &iq)
    {
        Request request;
        request.command = commandOf(iq);
        const sorvo::XmlElement *command = iq.firstChildElement(u"command");
        const sorvo::XmlElement *form = command ? command->firstChildElement(u"x") : nullptr;
        if (form) {
            for (const sorvo::XmlElement *field : form->childElements(u"field")) {
                QStringList values;
                for (const sorvo::XmlElement *value : field->childElements(u"value"))
                    values.append(value->text());
                request.fields.insert(field->attributeValue(u"var"), values);
            }
        }
        return request;
    }

    std::optional<sorvo::XmlElement> answer(const sorvo::XmlElement &iq)
    {
        const Request request = read(iq);
        QString content;
        if (failures_.contains(request.command)) {
            // take() removes the text, so the command fails once and works the next time. The
            // failing command does not reach run() and changes nothing.
            content =
                QStringLiteral("<note type='error'>") + failures_.take(request.command) + QStringLiteral("</note>");
        } else {
            content = run(request);
        }
        // The three parts go in with a single arg() call, so a percent sign in the content is not
        // taken for a placeholder. The content is inserted as it stands and must already be
        // well-formed XML, which also goes for a text given to failNext().
        const QString reply =
            QStringLiteral("<iq type='result' id='%1' from='example.org'><command xmlns='%2' node='n' "
                           "status='completed'>%3</command></iq>")
                .arg(iq.attributeValue(u"id"), sorvo::ns::kCommands, content);
        return sorvo::parseXmlDocument(reply);
    }

    static QString info(const QString &text)
    {
        return QStringLiteral("<note type='info'>") + text + QStringLiteral("</note>");
    }
    static QString form(const QString &var, const QStringList &values)
    {
        QString x = QStringLiteral("<x xmlns='jabber:x:data' type='result'><field var='") + var + QStringLiteral("'>");
        for (const QString &value : values)
            x += QStringLiteral("<value>") + value + QStringLiteral("</value>");
        return x + QStringLiteral("</field></x>");
    }

    QString run(const Request &request)
    {
        // Empty when the form has no such field; only the disable and enable commands use it.
        const QString one = request.fields.value(QStringLiteral("jid")).value(0);
        if (request.command == QLatin1String("list-users")) {
            QStringList lines;
            for (auto it = users.cbegin(); it != users.cend(); ++it)
                lines.append(it.key() + (it.value() ? QStringLiteral("\tdisabled") : QStringLiteral("\tactive")));
            return info(lines.join(QLatin1Char('\n')));
        }
        if (request.command == QLatin1String("add-user")) {
            // False means active. Adding a JID that is already there overwrites its entry, so a
            // disabled account becomes active.
            users.insert(request.fields.value(QStringLiteral("accountjid")).value(0), false);
            return info(QStringLiteral("Account successfully created"));
        }
        if (request.command == QLatin1String("disable-user") || request.command == QLatin1String("enable-user")) {
            // One branch serves both commands: the comparison gives true for disabling and false
            // for enabling.
            users.insert(one, request.command == QLatin1String("disable-user"));
            return info(QStringLiteral("done"));
        }
        if (request.command == QLatin1String("delete-user")) {
            // JIDs that have no account are passed over, and the reply is the same either way.
            for (const QString &jid : request.fields.value(QStringLiteral("accountjids")))
                users.remove(jid);
            return info(QStringLiteral("The following accounts were successfully deleted:"));
        }
        // The counter goes up before it is used, so the first link ends in "t1".
        if (request.command == QLatin1String("create-invite"))
            return info(QStringLiteral("https://example.org/invite#t") + QString::number(++invitesMade));
        if (request.command == QLatin1String("list-invite-requests"))
            return info(inviteRequests.join(QLatin1Char('\n')));
        if (request.command == QLatin1String("delete-invite-request")) {
            const QString email = request.fields.value(QStringLiteral("email")).value(0);
            for (int i = 0; i < inviteRequests.size(); ++i) {
                if (inviteRequests.at(i).section(QLatin1Char('\t'), 0, 0) == email) {
                    inviteRequests.removeAt(i);
                    // Returns right after the removal, so the shifted indexes are not used and at
                    // most one request goes.
                    return info(QStringLiteral("Invite request deleted"));
                }
            }
            return QStringLiteral("<note type='error'>No such invite request: ") + email + QStringLiteral("</note>");
        }
        if (request.command == QLatin1String("list-sessions"))
            return info(sessions.join(QLatin1Char('\n')));
        if (request.command == QLatin1String("list"))
            return form(QStringLiteral("modules"), modules);
        // A command without a branch above succeeds and changes nothing; a test can still find it
        // in requests.
        return info(QStringLiteral("ok"));
    }

    QMap<QString, QString> failures_;
    QStringList holds_;
    // Oldest first: release() answers from the front.
    std::vector<std::pair<std::shared_ptr<Waiter>, sorvo::XmlElement>> held_;
};

} // namespace varnel::test
