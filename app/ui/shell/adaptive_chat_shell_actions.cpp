// The shell's actions and the options window it hosts: the command palette and its items, the
// options draft and commit, the feedback chat, the administrator check with the invite-request
// notices, and the call log's records.
#include "varnel/ui/shell/adaptive_chat_shell.h"
#include "varnel/ui/shell/kav_phone_settings_stack.h"

#include "sorvo/async/detached.h"
#include "varnel/service/admin/admin_records.h"
#include "varnel/service/xmpp_event.h"
#include "varnel/store/jid_helpers.h"
#include "varnel/ui/controls/kav_inputs.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/roster/kav_roster_panel.h"
#include "varnel/ui/shell/kav_rail.h"

#include "sorvo/log/log.h"

#include <QLineEdit>

namespace varnel::ui {

// ---- command palette --------------------------------------------------------------------------

KavCommandPaletteState *AdaptiveChatShell::palette() const
{
    // The widget lives on the overlay, which may delete it at its own time. paletteWidget_ is a
    // QPointer and turns null then, while the raw palette_ would dangle, so code that needs the
    // palette asks here instead of reading palette_.
    return paletteWidget_ ? palette_ : nullptr;
}

// Gathers the palette's data as it stands now. Nothing in it follows later changes, so a change of
// chat, view, sessions or administrator flag reaches an open palette through refreshPalette(),
// which builds the inputs again.
KavCommandPaletteInputs AdaptiveChatShell::paletteInputs()
{
    KavCommandPaletteInputs in;
    in.sessions = sortRosterSessions(sessions_, ownJid_);
    in.contacts = paletteContacts();
    in.ownJid = ownJid_;
    in.activeJid = activeChatJid_;
    in.messagesView = view_ == KavShellView::messages;
    in.demoChrome = demoChrome_;
    in.isAdmin = admin_;
    in.calls = bool(inputs_.onCallChat);
    in.roomHooks = inputs_.roomHooks;
    in.extraCommands = inputs_.extraCommands;
    in.bodySearch = inputs_.bodySearch;
    in.onActivate = [this](const CmdkItem &item) { activatePaletteItem(item); };
    in.onClose = [this] { closeCmdk(); };
    return in;
}

QList<CmdkContact> AdaptiveChatShell::paletteContacts() const
{
    // The demo workspace's people, without those who already have a conversation.
    QList<CmdkContact> out;
    // The workspace can be missing even while the demo chrome is on, because its factory may
    // answer none.
    if (!demoChrome_ || !workspace_)
        return out;
    QSet<QString> known;
    for (const ChatSession &session : std::as_const(sessions_))
        known.insert(session.remoteJid);
    for (const CmdkContact &contact : workspace_->contacts()) {
        if (!known.contains(contact.jid))
            out.append(contact);
    }
    return out;
}

void AdaptiveChatShell::openCmdk()
{
    if (paletteOpen_ || !parts_.makeCommandPalette)
        return;
    // The overlay is looked up before the palette is made, so that without one no widget is left
    // behind with no owner.
    KavOverlay *overlay = KavOverlay::of(this);
    if (!overlay)
        return;
    KavCommandPaletteState *state = parts_.makeCommandPalette();
    if (!state)
        return;
    // The open state is recorded before the route is pushed, so that a close arriving through the
    // route finds the widget to clear. The inputs are set before the push too, so the palette is
    // filled when it first appears.
    paletteOpen_ = true;
    palette_ = state;
    paletteWidget_ = state->widget();
    state->setInputs(paletteInputs());
    auto *route = new KavRoute(KavRouteKind::Dialog, paletteWidget_);
    // However it closes (a press outside, the overlay's own Escape), the shell forgets it.
    connect(route, &KavRoute::closed, this, [this] { closeCmdk(); });
    overlay->push(route);
    emit paletteOpenChanged(true);
}

void AdaptiveChatShell::closeCmdk()
{
    // Goes on if either mark is set: when the overlay has already deleted the widget, paletteOpen_
    // is still true and listeners must still hear of the close.
    if (!paletteOpen_ && !paletteWidget_)
        return;
    paletteOpen_ = false;
    // The members are cleared before the route is finished, because finishing it can raise its
    // closed signal, which calls this method again. That second call then returns at the check
    // above, and paletteOpenChanged(false) goes out once.
    QPointer<QWidget> widget = paletteWidget_;
    paletteWidget_ = nullptr;
    palette_ = nullptr;
    // The palette's content lives on the overlay: while it lives, so does the overlay.
    if (KavOverlay *overlay = widget ? KavOverlay::of(this) : nullptr) {
        for (KavRoute *route : overlay->routes()) {
            if (route->content() == widget) {
                route->finish();
                // Finishing a route may change the overlay's routes, so the loop stops here and
                // does not walk on.
                break;
            }
        }
    }
    // A close can also arrive while the shell is going away; the state is cleared then as well,
    // but no signal is sent.
    if (lifetime_.isAlive())
        emit paletteOpenChanged(false);
}

void AdaptiveChatShell::toggleCmdk()
{
    if (paletteOpen_)
        closeCmdk();
    else
        openCmdk();
}

void AdaptiveChatShell::refreshPalette()
{
    if (KavCommandPaletteState *state = palette())
        state->setInputs(paletteInputs());
}

void AdaptiveChatShell::activatePaletteItem(const CmdkItem &item)
{
    // The palette closes before the action runs, so a dialog or view the action opens does not
    // have to share the window with it.
    closeCmdk();
    const PaletteAction action = parsePaletteId(item.id);
    using Kind = PaletteAction::Kind;
    switch (action.kind) {
    case Kind::newChat:
        if (inputs_.onNewChat)
            inputs_.onNewChat();
        break;
    case Kind::feedback:
        openFeedbackChat();
        break;
    case Kind::find:
        // A running number, not a flag, lets two requests in a row be told apart. It is raised
        // before the signal, so findRequest() already agrees with the number a listener receives.
        ++findRequest_;
        emit findRequested(findRequest_);
        break;
    case Kind::settings:
        go(KavShellView::settings);
        break;
    case Kind::invite:
        openInvite();
        break;
    case Kind::view:
        go(action.view);
        break;
    case Kind::openChat:
        openPaletteChat(action.jid, false);
        break;
    case Kind::createChat:
        openPaletteChat(action.jid, true);
        break;
    case Kind::call:
        // The chat open on Messages when the palette was opened.
        if (inputs_.onCallChat && activeChatJid_ && view_ == KavShellView::messages) {
            // The address comes from the shell's current chat, not from the item, which supplies
            // only the label.
            QString label = item.subtitle;
            inputs_.onCallChat(*activeChatJid_, label);
        }
        break;
    case Kind::none:
        break;
    }
}

void AdaptiveChatShell::dispatch(ChatEvent event)
{
    if (inputs_.dispatch)
        inputs_.dispatch(std::move(event));
}

void AdaptiveChatShell::resetToMessages()
{
    // As Cancel does: the draft goes, the tab list returns to its first tab.
    options_->cancel();
    // Compared before view_ is overwritten. The refreshes run even if messages were already
    // showing, but viewChanged is sent only for a real switch, and last, so that listeners find
    // the rail and main pane up to date.
    const bool changed = view_ != KavShellView::messages;
    view_ = KavShellView::messages;
    roster_->setView(view_);
    refreshRail();
    refreshMain();
    if (changed)
        emit viewChanged(view_);
}

void AdaptiveChatShell::openPaletteChat(const QString &jid, bool create)
{
    // Leaving Options for a chat is leaving it by the rail: the draft waits for the person's
    // return, only Save or Cancel ends it.
    go(KavShellView::messages);
    // The open workspace item and the search text go before the event is sent, so neither an item
    // in the main pane nor a filtered roster stands in the way of the chosen chat.
    if (workspace_)
        workspace_->closeItem();
    if (!search_.isEmpty())
        roster_->searchField()->lineEdit()->clear();
    if (create)
        dispatch(CreateChat{jid});
    else
        dispatch(SelectChat{jid});
}

// ---- options window ---------------------------------------------------------------------------

void AdaptiveChatShell::selectSettingsTab(KavSettingsTab tab)
{
    options_->selectTab(tab, arrangement_ == ShellArrangement::singlePane, admin_);
}

void AdaptiveChatShell::saveSettings()
{
    // Saving must come first: resetToMessages() cancels the draft, and in the other order there
    // would be nothing left to commit.
    options_->save();
    resetToMessages();
}

void AdaptiveChatShell::cancelSettings()
{
    resetToMessages();
}

void AdaptiveChatShell::settingsBack()
{
    options_->back();
}

KavSettingsPaneInputs AdaptiveChatShell::settingsPaneInputs()
{
    KavSettingsPaneInputs in;
    in.tab = options_->tab();
    in.values = options_->shown();
    // The theme select is inert: it shows the theme in use, which only the rail's toggle changes.
    in.values.themePref = dark_ ? QStringLiteral("dark") : QStringLiteral("light");
    // Chosen automatically, the endpoint is the one connections really use (a local server's
    // scheme and port included).
    if (in.values.connectionMode == QLatin1String("auto") && !inputs_.serviceEndpoint.isEmpty())
        in.values.wsUrl = inputs_.serviceEndpoint;
    in.onChanged = [this](KavSettingsValues next) { options_->edit(std::move(next)); };
    in.onCancel = [this] { cancelSettings(); };
    in.onSave = [this] { saveSettings(); };
    in.singlePane = arrangement_ == ShellArrangement::singlePane;
    // Side by side there is no back step, so the callback stays empty there.
    if (in.singlePane)
        in.onBack = [this] { settingsBack(); };
    // Having the service is not enough: it stays after a check that answered no, so admin_ decides
    // whether the pane gets it.
    if (admin_ && adminService_)
        in.adminService = adminService_->service();
    const QString account = bareJid(inputs_.feedback.accountJid);
    // For an account "ann@host" the sign is at index 3, which gives the domain "host" and the
    // local part "ann". Without a sign the domain is empty and the whole text is the local part.
    const qsizetype at = account.indexOf(QLatin1Char('@'));
    in.accountDomain = at >= 0 ? account.mid(at + 1) : QString();
    in.accountLocalPart = at >= 0 ? account.left(at) : account;
    for (const ChatSession &session : std::as_const(sessions_)) {
        if (!session.isOnline)
            continue;
        const QString &jid = session.remoteJid;
        // A session may carry a bare local name: with the domain "host", "bob" is entered as
        // "bob@host", while a JID that has its domain is entered unchanged. The domain must
        // therefore be worked out before this loop.
        in.onlineJids.insert(jid.contains(QLatin1Char('@')) ? jid : jid + QLatin1Char('@') + in.accountDomain);
    }
    in.onResetWindowGeometry = inputs_.onResetWindowGeometry;
    in.onFeedback = [this] { openFeedbackChat(); };
    // The two numbers let the pane tell a new request from one already served, however often its
    // inputs are rebuilt. After a second openInvite() they may be 2 and 1; once the pane reports
    // 2, both are 2. qMax keeps a late report of 1 from lowering the handled number again.
    in.inviteDialogRequest = inviteDialogRequest_;
    in.handledInviteDialogRequest = handledInviteDialogRequest_;
    in.onInviteDialogRequestHandled = [this](int request) {
        handledInviteDialogRequest_ = qMax(handledInviteDialogRequest_, request);
    };
    in.onInviteRequestCount = [this](int count) {
        if (count == inviteRequestCount_)
            return;
        inviteRequestCount_ = count;
        refreshRail();
    };
    in.onSignOut = inputs_.onSignOut;
    in.onWipeAll = inputs_.onWipeAll;
    in.language = language_;
    in.isAdmin = admin_;
    in.onSelectTab = [this](KavSettingsTab tab) { selectSettingsTab(tab); };
    return in;
}

void AdaptiveChatShell::refreshSettingsPane()
{
    if (settingsView_)
        settingsView_->setInputs(settingsPaneInputs());
    // The stack follows the draft's detail state only while it is on screen.
    if (settingsStack_ && !settingsStack_->isHidden())
        settingsStack_->setDetailOpen(options_->detailOpen());
}

// ---- actions ----------------------------------------------------------------------------------

void AdaptiveChatShell::openFeedbackChat()
{
    if (inputs_.openFeedbackChat) {
        inputs_.openFeedbackChat();
        return;
    }
    if (inputs_.feedback.accountJid.isEmpty())
        return;
    sorvo::runDetached(runFeedbackChat(), QStringLiteral("[shell] feedback chat"));
}

QCoro::Task<> AdaptiveChatShell::runFeedbackChat()
{
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<FeedbackChatPlan> preparing = prepareFeedbackChat(inputs_.feedback, language_);
    const FeedbackChatPlan plan = co_await preparing;
    if (!guard)
        co_return;
    // The shell may have been destroyed during the wait, so members are touched only after the
    // guard. sessions_ and language_ are read afresh here, and the event is built from the chats
    // as they are now, not as they were at the click.
    resetToMessages();
    dispatch(feedbackChatEvent(plan, sessions_, language_));
}

void AdaptiveChatShell::openInvite()
{
    ensureAdminChecked();
    options_->openForInvite();
    // Raised before the pane is refreshed, so that its inputs carry the new request even when
    // options are already showing and the view does not change.
    ++inviteDialogRequest_;
    if (!search_.isEmpty())
        roster_->searchField()->lineEdit()->clear();
    const bool changed = view_ != KavShellView::settings;
    view_ = KavShellView::settings;
    roster_->setView(view_);
    refreshRail();
    refreshMain();
    refreshSettingsPane();
    if (changed)
        emit viewChanged(view_);
    if (inputs_.closeChat)
        inputs_.closeChat();
}

void AdaptiveChatShell::ensureAdminChecked()
{
    // The service is made and connected once, since a second connection would handle each notice
    // twice. If the factory answers none, the next call tries again. The check itself runs on each
    // call that has a service.
    if (!adminService_) {
        if (!inputs_.makeAdmin)
            return;
        adminService_ = inputs_.makeAdmin(this);
        if (!adminService_)
            return;
        connect(adminService_, &ShellAdmin::inviteRequest, this, [this](const XmppEvent &event) {
            sorvo::runDetached(onInviteRequestEvent(event), QStringLiteral("[shell] invite request"));
        });
    }
    sorvo::runDetached(checkAdmin(++adminGeneration_), QStringLiteral("[shell] admin check"));
}

// The generation marks which check counts. With checks 1 and 2 both under way, the answer to 1 is
// dropped whenever it lands. The guard is tested before the generation, because comparing it reads
// a member of the shell.
QCoro::Task<> AdaptiveChatShell::checkAdmin(quint64 generation)
{
    const sorvo::OwnerGuard guard(lifetime_);
    QPointer<ShellAdmin> admin = adminService_;
    bool answer = false;
    try {
        QCoro::Task<bool> checking = admin->checkIsAdmin();
        answer = co_await checking;
    } catch (const AdminException &) {
        // The command itself failed: not an administrator.
        answer = false;
    } catch (const std::exception &error) {
        // The check did not run (the send failed): the flag keeps what it knew.
        sorvo::Log::warning(QStringLiteral("[shell] admin check failed: ") + QString::fromUtf8(error.what()));
        // No signal is sent either: adminChecked reports checks that got an answer, and a refused
        // command counts as the answer no.
        co_return;
    }
    // A later check overtook this one: its answer is the one that counts.
    if (!guard || generation != adminGeneration_)
        co_return;
    // The flag is stored before the refreshes because the settings inputs read it. adminChanged is
    // for a flip of the flag; adminChecked also follows an unchanged answer.
    const bool changed = admin_ != answer;
    admin_ = answer;
    refreshRail();
    refreshSettingsPane();
    if (changed)
        emit adminChanged(answer);
    emit adminChecked(answer);
    if (answer) {
        QCoro::Task<> counting = refreshInviteRequestCount();
        co_await counting;
    }
}

QCoro::Task<> AdaptiveChatShell::refreshInviteRequestCount()
{
    const sorvo::OwnerGuard guard(lifetime_);
    QPointer<ShellAdmin> admin = adminService_;
    if (!admin)
        co_return;
    int count = 0;
    try {
        QCoro::Task<int> listing = admin->pendingInviteRequests();
        count = co_await listing;
    } catch (const std::exception &) {
        // A failed listing leaves the last known number on the rail instead of showing 0.
        co_return; // the count stays
    }
    if (!guard)
        co_return;
    inviteRequestCount_ = count;
    refreshRail();
}

// Takes the event by value, since the signal's reference may be gone once the coroutine waits.
QCoro::Task<> AdaptiveChatShell::onInviteRequestEvent(XmppEvent event)
{
    const sorvo::OwnerGuard guard(lifetime_);
    if (!admin_)
        co_return;
    if (event.count) {
        // The count is taken before the requester is looked at, so an event with a blank name
        // still updates the rail though it shows no notice.
        inviteRequestCount_ = int(*event.count);
        refreshRail();
    }
    const QString requester = event.body.value_or(QString()).trimmed();
    if (requester.isEmpty())
        co_return;
    const QString title = inviteNoticeTitle(language_);
    const QString body = inviteNoticeBody(requester, language_);
    const InviteNoticeHooks &hooks = inputs_.notices;
    // Without the hook, notices are in-app. If in-app is off, the system notice is used without
    // asking about the window. If it is on, only a definite "not visible" switches to the system
    // notice; an unknown answer or a failed query stays in-app.
    bool inApp = !hooks.useCustomNotifications || hooks.useCustomNotifications();
    if (inApp && hooks.isWindowVisible) {
        try {
            QCoro::Task<std::optional<bool>> asking = hooks.isWindowVisible();
            const std::optional<bool> visible = co_await asking;
            inApp = visible.value_or(true);
        } catch (const std::exception &) {
            inApp = true;
        }
    }
    if (!guard)
        co_return;
    // A missing in-app hook shows nothing; it does not fall back to the system notice.
    if (inApp) {
        if (hooks.showInApp)
            hooks.showInApp(body, kInviteRequestsRoute, title);
    } else if (hooks.showSystem) {
        QCoro::Task<> showing = hooks.showSystem(body, kInviteRequestsRoute, title);
        co_await showing;
    }
}

void AdaptiveChatShell::openInviteRequests()
{
    // Tested at the tap, not when the notice was shown: if the flag was lost in between, the tap
    // does nothing.
    if (!admin_)
        return;
    go(KavShellView::settings);
    selectSettingsTab(KavSettingsTab::adminRequests);
}

void AdaptiveChatShell::onCallLog()
{
    const QList<LoggedCall> log = inputs_.callLog ? inputs_.callLog->entries() : QList<LoggedCall>();
    for (const LoggedCall &entry : newCallEntries(log, seenCalls_))
        dispatch(LogCall{entry});
    // Taken from the copy read above, so an entry added to the log while these are being
    // dispatched is not counted as seen. With no log the mark goes back to 0.
    seenCalls_ = int(log.size());
}

} // namespace varnel::ui
