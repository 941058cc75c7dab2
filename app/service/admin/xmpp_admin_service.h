#pragma once
// XmppAdminService: the back-end of the administration console. Every operation is an XEP-0050
// ad-hoc command to the account's own server with a submitted data form: the XEP-0133
// commands, the service's own commands (wire::admin::service) and two of the server software's.
// The server decides who may run them; whatever goes wrong reaches the caller as
// AdminException, including a "completed" reply that carries an error or warning note, which
// is how the server software reports many failures.
//
// It holds only the account's bare JID and the raw IQ request (XmppService::sendIqXml in the
// application), so it runs the same against a live session and against scripted replies.

#include "sorvo/async/clock.h"
#include "sorvo/xml/xml_element.h"
#include "varnel/service/admin/admin_records.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace varnel {

// Sends one IQ given as text, with the id it carries; the reply's iq element (result or
// error), or nothing when no reply came. Never throws.
using AdminRawIq = std::function<QCoro::Task<std::optional<sorvo::XmlElement>>(QString iq, QString id)>;

// Form fields in the order they are written.
using AdminFields = QList<std::pair<QString, QString>>;
using AdminMultiFields = QList<std::pair<QString, QStringList>>;

class XmppAdminService {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{15000};
    static constexpr std::chrono::milliseconds kBulkDeleteTimeout{30000};

    using IdGenerator = std::function<QString()>;

    // ids: request ids; the default gives a fresh version-4 UUID each time.
    XmppAdminService(QString ownBareJid, AdminRawIq rawIq, sorvo::Clock &clock = sorvo::Clock::system(),
                     IdGenerator ids = {});

    const QString &ownBareJid() const { return ownBareJid_; }
    // The part of the own bare JID after its last "@".
    QString domain() const;

    // Runs the command and gives the text of its notes, joined by "\n" and trimmed.
    QCoro::Task<QString> runCommand(QString node, QString formType, AdminFields fields = {},
                                    AdminMultiFields multiFields = {},
                                    std::chrono::milliseconds timeout = kDefaultTimeout);
    // Runs the command (two steps when the server asks for the form again) and gives the final
    // command element of a successful completion.
    QCoro::Task<sorvo::XmlElement> executeCommand(QString node, QString formType, AdminFields fields = {},
                                                  AdminMultiFields multiFields = {},
                                                  std::chrono::milliseconds timeout = kDefaultTimeout);

    // True when the server answers the service's "#ping" with "ok"; false on AdminException.
    QCoro::Task<bool> checkIsAdmin();
    QCoro::Task<QList<AdminUserRow>> listUsers(QSet<QString> onlineJids);
    // Creates the account, then gives it a vCard (failures of that are only logged).
    QCoro::Task<void> addUser(QString username, QString password);
    QCoro::Task<QString> writeVcard(QString jid);
    QCoro::Task<QString> resetPassword(QString jid, QString password);
    QCoro::Task<QString> disableUser(QString jid);
    QCoro::Task<QString> enableUser(QString jid);
    // One bulk command; when that fails and there were several, one command per JID in order
    // (only the refused ones when the bulk reply named them). A reply that names an account as
    // not deleted is a failure with the reply's text.
    QCoro::Task<void> deleteUsers(QStringList jids);
    QCoro::Task<QString> endUserSession(QString jid);
    QCoro::Task<QList<AdminOnlineSession>> listOnlineSessions();
    QCoro::Task<QList<AdminInviteRequest>> listInviteRequests();
    // The invite link; "Invite link missing" when the server gave none.
    QCoro::Task<QString> createInvite();
    QCoro::Task<QString> deleteInviteRequest(QString email);
    QCoro::Task<QStringList> listModules();
    QCoro::Task<QString> reloadConfig();
    QCoro::Task<QString> shutdownServer();

    // Wire pieces, public for the tests.

    // <x xmlns='jabber:x:data' type='submit'> with FORM_TYPE, the single fields, then the
    // multi fields.
    static sorvo::XmlElement buildForm(const QString &formType, const AdminFields &fields,
                                       const AdminMultiFields &multiFields);
    // The whole request as written: <iq type='set' id=.. to=DOMAIN from=OWN><command ..
    // action=.. [sessionid=..]>FORM</command></iq>.
    QString buildCommandIq(const QString &id, const QString &node, const QString &action, const sorvo::XmlElement &form,
                           const QString &sessionId = QString()) const;
    // The status attribute, else the first non-empty <status/> child, else nothing.
    static std::optional<QString> commandStatus(const sorvo::XmlElement &command);
    // The error's <text/>, else its type; nothing without an <error/> child.
    static std::optional<QString> iqErrorText(const sorvo::XmlElement &iq);
    // The texts of all <note/> children, joined by "\n" and trimmed.
    static QString notesText(const sorvo::XmlElement &command);
    // The non-empty trimmed values of the form field `var` in the command's data form.
    static QStringList formValues(const sorvo::XmlElement &command, const QString &var);
    // The accounts a delete-user reply's notes name as not deleted (a completed command all the
    // same); empty when it names none.
    static QStringList undeletedAccounts(const QString &notes);
    // Checks a completed or other final reply; throws AdminException for failures.
    static void checkFinalCommand(const sorvo::XmlElement &command);

private:
    // One request and its command element.
    QCoro::Task<sorvo::XmlElement> sendAdhoc(QString node, QString action, sorvo::XmlElement form,
                                             std::chrono::milliseconds timeout, QString sessionId = QString());

    QString ownBareJid_;
    AdminRawIq rawIq_;
    sorvo::Clock &clock_;
    IdGenerator ids_;
};

} // namespace varnel
