/*
 * Turns shell actions into concrete steps: a palette id into a PaletteAction, administration
 * questions into XmppAdminService requests sent through the XmppService, and a call log that has
 * grown into its new entries. Feedback takes two stages: prepareFeedbackChat gathers the inbox,
 * the draft text and the log path into a plan, then feedbackChatEvent turns that plan and the
 * session list into a select or a create event. The administration requests are coroutines that
 * share ownership of the admin service, so it outlives the shell object while a reply is pending.
 */
#include "varnel/ui/shell/shell_actions.h"

#include "varnel/core/diagnostics/feedback_log.h"
#include "varnel/core/diagnostics/machine_summary.h"
#include "varnel/service/admin/admin_records.h"
#include "varnel/service/admin/xmpp_admin_service.h"
#include "varnel/service/xmpp_event.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/store/jid_helpers.h"
#include "varnel/ui/shell/shell_texts.h"

#include "sorvo/log/log.h"

namespace varnel::ui {

// ---- palette items ---------------------------------------------------------------------------

PaletteAction parsePaletteId(const QString &id)
{
    using Kind = PaletteAction::Kind;
    // Built once, on the first call. Two ids, "a:settings" and "v:settings", lead to the same
    // kind, which is why the settings view is absent from the view table below.
    static const QList<std::pair<QString, Kind>> actions = {
        {QStringLiteral("a:new-chat"), Kind::newChat},  {QStringLiteral("a:feedback"), Kind::feedback},
        {QStringLiteral("a:find"), Kind::find},         {QStringLiteral("a:settings"), Kind::settings},
        {QStringLiteral("v:settings"), Kind::settings}, {QStringLiteral("a:invite"), Kind::invite},
        {QStringLiteral("a:call"), Kind::call},
    };
    for (const auto &[text, kind] : actions) {
        if (id == text)
            return PaletteAction{kind};
    }
    static const QList<std::pair<QString, KavShellView>> views = {
        {QStringLiteral("v:messages"), KavShellView::messages},
        {QStringLiteral("v:calls"), KavShellView::calls},
        {QStringLiteral("v:rooms"), KavShellView::rooms},
        {QStringLiteral("v:contacts"), KavShellView::contacts},
        {QStringLiteral("v:mail"), KavShellView::mail},
        {QStringLiteral("v:notes"), KavShellView::notes},
        {QStringLiteral("v:calendar"), KavShellView::calendar},
        {QStringLiteral("v:reminders"), KavShellView::reminders},
        {QStringLiteral("v:agentmail"), KavShellView::agentmail},
        {QStringLiteral("v:search"), KavShellView::search},
    };
    for (const auto &[text, view] : views) {
        if (id == text)
            return PaletteAction{Kind::view, view};
    }
    // Takes what follows the prefix as the JID: "c:" plus "ann" gives "ann" from position 2. A
    // bare "c:" has the prefix's own size and is refused, so no action carries an empty JID. The
    // messages view only fills the slot before the JID.
    const auto withJid = [&id](QLatin1String prefix, Kind kind) -> std::optional<PaletteAction> {
        if (!id.startsWith(prefix) || id.size() == prefix.size())
            return std::nullopt;
        return PaletteAction{kind, KavShellView::messages, id.mid(prefix.size())};
    };
    // Chats and rooms both become openChat with nothing but the JID, so the receiver can't tell
    // from the action which prefix it came from. A contact becomes createChat instead.
    if (auto chat = withJid(QLatin1String("c:"), Kind::openChat))
        return *chat;
    if (auto room = withJid(QLatin1String("r:"), Kind::openChat))
        return *room;
    if (auto contact = withJid(QLatin1String("p:"), Kind::createChat))
        return *contact;
    // Unknown ids and bare prefixes end here with a default-constructed action rather than an
    // error.
    return {};
}

// ---- administration --------------------------------------------------------------------------

struct XmppShellAdmin::Parts {
    // Shared with the requests in flight: a reply that arrives after the shell went still
    // resumes inside a live client.
    std::shared_ptr<XmppAdminService> admin;
};

XmppShellAdmin::XmppShellAdmin(XmppService &service, QObject *parent)
    : ShellAdmin(parent), parts_(std::make_unique<Parts>())
{
    // QPointer turns null when the service is destroyed, so a request made after that answers with
    // nullopt instead of reaching a dead object.
    QPointer<XmppService> guarded(&service);
    AdminRawIq rawIq = [guarded](QString iq, QString id) -> QCoro::Task<std::optional<sorvo::XmlElement>> {
        if (!guarded)
            co_return std::nullopt;
        // The captured pointer is read only before the wait. Captures live in the lambda object,
        // not in the coroutine frame, so code added after co_await must not use guarded unless it
        // is first copied to a local.
        QCoro::Task<std::optional<sorvo::XmlElement>> sending = guarded->sendIqXml(iq, id);
        co_return co_await sending;
    };
    parts_->admin = std::make_shared<XmppAdminService>(service.ownBareJid(), rawIq, service.clock());
    // Only what the service accepted as a notice (from the account's server) comes this way.
    connect(&service, &XmppService::events, this, [this](const XmppEvent &event) {
        // Other event types are dropped here. With this object as the connection's context, Qt
        // disconnects the handler when the object is destroyed.
        if (event.type == XmppEventType::inviteRequest)
            emit inviteRequest(event);
    });
}

// Gives up this object's share of the admin service; a request in flight still holds its own.
// Parts is complete only in this source file, so the destructor has to be defined here.
XmppShellAdmin::~XmppShellAdmin() = default;

QCoro::Task<bool> XmppShellAdmin::checkIsAdmin()
{
    // The local copy lives in the coroutine frame and keeps the service alive across the wait.
    // Nothing after the wait touches this object, which may be gone by then.
    const std::shared_ptr<XmppAdminService> admin = parts_->admin;
    QCoro::Task<bool> checking = admin->checkIsAdmin();
    co_return co_await checking;
}

QCoro::Task<int> XmppShellAdmin::pendingInviteRequests()
{
    const std::shared_ptr<XmppAdminService> admin = parts_->admin;
    QCoro::Task<QList<AdminInviteRequest>> listing = admin->listInviteRequests();
    // The whole list is fetched just to be counted.
    const QList<AdminInviteRequest> requests = co_await listing;
    co_return int(requests.size());
}

XmppAdminService *XmppShellAdmin::service()
{
    // A borrowed pointer: parts_ keeps the ownership, so a caller must not delete it or hold it
    // beyond this object's life.
    return parts_->admin.get();
}

QString inviteNoticeTitle(UiLanguage language)
{
    return shell_text::kInviteNoticeTitle.in(language);
}

QString inviteNoticeBody(const QString &requester, UiLanguage language)
{
    return shell_text::kInviteNoticeBody.in(language).arg(requester);
}

// ---- feedback chat ---------------------------------------------------------------------------

QString feedbackTitle(UiLanguage language)
{
    return shell_text::kFeedbackTitle.in(language);
}

QString writeFeedbackReport(const QString &report)
{
    return FeedbackLog::instance().writeReport(report);
}

// The hooks are taken by value so that they, and whatever their closures captured, stay in the
// coroutine frame while the machine summary is awaited. A reference could dangle at that point.
QCoro::Task<FeedbackChatPlan> prepareFeedbackChat(FeedbackChatHooks hooks, UiLanguage language)
{
    FeedbackChatPlan plan;
    plan.inbox = feedbackTargetJid(bareJid(hooks.accountJid));
    QString summary;
    // This stands outside the try block below, so an exception from the summary hook ends the
    // whole preparation and reaches whoever awaits the plan.
    if (hooks.machineSummary) {
        QCoro::Task<QString> reading = hooks.machineSummary();
        summary = co_await reading;
    } else {
        const CoreCountText cores = [language](qint64 count) { return shell_text::kCoreCount.in(language, count); };
        summary = machineSpecs(cores);
    }
    plan.report = feedbackDraft(feedbackArchLabel(), hooks.buildNumber, summary, hooks.version);
    try {
        // The hook, when set, replaces the default writer. If either throws a std::exception,
        // logPath stays empty, which feedbackChatEvent reads as no log.
        plan.logPath = hooks.writeReport ? hooks.writeReport(plan.report) : writeFeedbackReport(plan.report);
    } catch (const std::exception &error) {
        // The chat still opens, only without the log to attach.
        sorvo::Log::warning(QStringLiteral("[shell] feedback report not written: ") + QString::fromUtf8(error.what()));
    }
    co_return plan;
}

ChatEvent feedbackChatEvent(const FeedbackChatPlan &plan, const QList<ChatSession> &sessions, UiLanguage language)
{
    const std::optional<QString> logPath = plan.logPath.isEmpty() ? std::nullopt : std::optional<QString>(plan.logPath);
    // A session with exactly the inbox's JID is selected and gets the report; without one, or with
    // an empty list, a chat is created, and only then is the title needed.
    for (const ChatSession &session : sessions) {
        if (session.remoteJid == plan.inbox)
            return SelectChat{plan.inbox, plan.report, logPath};
    }
    return CreateChat{plan.inbox, plan.report, feedbackTitle(language), logPath};
}

// ---- call log --------------------------------------------------------------------------------

QList<LoggedCall> newCallEntries(const QList<LoggedCall> &log, int seen)
{
    // Relies on the newest calls standing at the front of the log. With 5 entries and 3 seen, the
    // first 2 are returned; with 2 entries and 5 seen, the difference is -3 and the result is
    // empty.
    const int fresh = int(log.size()) - seen;
    return fresh > 0 ? log.mid(0, fresh) : QList<LoggedCall>();
}

} // namespace varnel::ui
