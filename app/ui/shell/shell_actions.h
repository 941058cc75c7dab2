#pragma once
// The shell's actions that reach beyond its layout: the palette's item grammar, the
// administrator check and the invite-request notices, the feedback chat's report, and the call
// log's hand-over to the chat history. The shell (adaptive_chat_shell.h) runs them; what they
// need of the account comes through the small interfaces here, so tests drive them with
// stand-ins and the window wires them to the real service.

#include "varnel/core/chat/chat_events.h"
#include "varnel/store/chat_session.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_shell_view.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace varnel {
class XmppAdminService;
class XmppService;
struct XmppEvent;
} // namespace varnel

namespace varnel::ui {

// ---- palette items ---------------------------------------------------------------------------

// What a palette item's id asks for. Ids are "a:" actions, "v:" views, and "c:", "r:" or "p:"
// followed by a JID; anything else asks for nothing.
struct PaletteAction {
    enum class Kind { none, newChat, feedback, find, settings, invite, view, openChat, createChat, call };
    Kind kind = Kind::none;
    KavShellView view = KavShellView::messages; // for `view`
    QString jid;                                // for `openChat` and `createChat`
    bool operator==(const PaletteAction &) const = default;
};

PaletteAction parsePaletteId(const QString &id);

// ---- administration --------------------------------------------------------------------------

// The administration back-end as the shell uses it. checkIsAdmin may fail with AdminException
// (the command failed: not an administrator) or with anything else (the check did not run).
class ShellAdmin : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QCoro::Task<bool> checkIsAdmin() = 0;
    // The number of pending invite requests; failures reach the caller.
    virtual QCoro::Task<int> pendingInviteRequests() = 0;
    // The service the options pane's administration tabs use; none for stand-ins.
    virtual XmppAdminService *service() { return nullptr; }

signals:
    // An invite-request notice the messaging service accepted (it checks where the notice came
    // from); nothing else reaches the shell as a notice.
    void inviteRequest(const varnel::XmppEvent &event);
};

// Over the account's messaging service: its administration client and its event stream.
class XmppShellAdmin final : public ShellAdmin {
    Q_OBJECT
public:
    explicit XmppShellAdmin(XmppService &service, QObject *parent = nullptr);
    ~XmppShellAdmin() override;
    QCoro::Task<bool> checkIsAdmin() override;
    QCoro::Task<int> pendingInviteRequests() override;
    XmppAdminService *service() override;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Where an invite-request notice shows.
struct InviteNoticeHooks {
    // The notification style is "custom"; none counts as custom.
    std::function<bool()> useCustomNotifications;
    // The window shows; none, a failure or no answer count as shown.
    std::function<QCoro::Task<std::optional<bool>>()> isWindowVisible;
    std::function<void(const QString &body, const QString &route, const QString &title)> showInApp;
    std::function<QCoro::Task<>(QString body, QString route, QString title)> showSystem;
};

// The route and tag of the invite-request notices.
inline const QString kInviteRequestsRoute = QStringLiteral("varnel:invite-requests");

QString inviteNoticeTitle(UiLanguage language);
QString inviteNoticeBody(const QString &requester, UiLanguage language);

// ---- feedback chat ---------------------------------------------------------------------------

struct FeedbackChatHooks {
    QString accountJid; // empty: no feedback chat
    QString version;
    QString buildNumber;
    // None: this machine's summary, worded in the language the chat opens in.
    std::function<QCoro::Task<QString>()> machineSummary;
    // Writes the report with the diagnostic log and gives the file's path; may throw. None:
    // writeFeedbackReport.
    std::function<QString(const QString &report)> writeReport;
};

// The report and the diagnostic log in the log's private per-user directory (0700, the file
// 0600, replaced atomically), never under a predictable name in the shared temporary directory.
QString writeFeedbackReport(const QString &report);

struct FeedbackChatPlan {
    QString inbox;
    QString report;
    QString logPath; // empty when the report could not be written
    bool operator==(const FeedbackChatPlan &) const = default;
};

QString feedbackTitle(UiLanguage language);
// The inbox, the report text and the written report's path.
QCoro::Task<FeedbackChatPlan> prepareFeedbackChat(FeedbackChatHooks hooks, UiLanguage language);
// SelectChat when the inbox conversation exists, else CreateChat titled "Feedback"; both with
// the report as the composer draft and the report file as the log to attach.
ChatEvent feedbackChatEvent(const FeedbackChatPlan &plan, const QList<ChatSession> &sessions, UiLanguage language);

// ---- call log --------------------------------------------------------------------------------

// The call controller's log, newest first; changed() after every logged call.
class ShellCallLog : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QList<LoggedCall> entries() const = 0;

signals:
    void changed();
};

// The entries logged since the log was `seen` long, newest first.
QList<LoggedCall> newCallEntries(const QList<LoggedCall> &log, int seen);

} // namespace varnel::ui
