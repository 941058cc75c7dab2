// The body of libvarnel_ui_chat_views (chat_views.h says why it is a library of its own).

#include "varnel/ui/app/chat_views.h"

#include "sorvo/async/detached.h"
#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/l10n/language_controller.h"
#include "varnel/core/media/voice_recorder.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/ui/chat/kav_chat_model.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_nudge_shake.h"
#include "varnel/ui/composer/kav_chat_composer.h"
#include "varnel/ui/composer/kav_composer_drafts.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/row/kav_attachment_opener.h"
#include "varnel/ui/row/kav_message_row.h"
#include "varnel/ui/sheets/sheets_start.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"

namespace varnel::ui {

namespace {

UiLanguage uiLanguageOf(const LanguageController &language)
{
    return uiLanguageFor(language.resolve());
}

// Runs a sheet to its end; what it answers was acted on inside it.
template <typename T> QCoro::Task<> discard(QCoro::Task<T> task)
{
    co_await task;
}

// The picture viewer's save through the pane's opener, which may be gone by then.
QCoro::Task<ChatDownloadResult> saveThroughOpener(QPointer<KavAttachmentOpener> opener, ChatAttachment attachment,
                                                  QPointer<QWidget> anchor)
{
    if (!opener || !anchor)
        co_return ChatDownloadResult::failed;
    QCoro::Task<ChatDownloadResult> saving = opener->save(std::move(attachment), anchor);
    co_return co_await std::move(saving);
}

// What the pane follows beyond the chat state: the shell's language and the account's upload
// progress for the rows.
void wirePaneFollowers(KavChatPaneInputs &paneInputs, KavMessageRowEnv &rows, AdaptiveChatShell *shell,
                       XmppService *service)
{
    if (shell)
        paneInputs.language = shell->language();
    if (service)
        rows.uploads = &service->media().progress();
}

void followShellLanguage(AdaptiveChatShell *shell, KavChatPane *pane)
{
    if (shell)
        QObject::connect(shell, &AdaptiveChatShell::languageChanged, pane, &KavChatPane::setLanguage);
}

// The account's unsent drafts, which outlive every pane: kept by the shell (else by the panes'
// parent), made with the first pane.
KavComposerDrafts *draftsOf(QObject *owner)
{
    if (auto *drafts = owner->findChild<KavComposerDrafts *>(QString(), Qt::FindDirectChildrenOnly))
        return drafts;
    return new KavComposerDrafts(owner);
}

QWidget *makeChatPane(const ChatPaneSetup &setup, QWidget *paneParent, std::function<void()> onClose, bool skip)
{
    ChatBloc *bloc = setup.bloc;
    QPointer<XmppService> service = setup.service;
    LanguageController *language = setup.language;
    auto *model = new ChatBlocModel(*bloc);
    KavChatPaneInputs paneInputs;
    paneInputs.model = model;
    paneInputs.onClose = std::move(onClose);
    paneInputs.skipEnterAnimation = skip;
    paneInputs.language = uiLanguageOf(*language);
    // The pane's panels join the shell's Escape chain; the shell's find requests open its search.
    QPointer<AdaptiveChatShell> shell;
    for (QWidget *w = paneParent; w && !shell; w = w->parentWidget())
        shell = qobject_cast<AdaptiveChatShell *>(w);
    KavMessageRowEnv rows = KavMessageRowEnv::forBloc(*bloc);
    // The rows' attachments open through the account's media services; the pane owns the opener.
    rows.attachments = new KavAttachmentOpener(AttachmentSources::standard(), sorvo::Clock::system(), model);
    paneInputs.saveMedia = [opener = QPointer<KavAttachmentOpener>(rows.attachments),
                            paneParent](ChatAttachment attachment) {
        return saveThroughOpener(opener, std::move(attachment), paneParent);
    };
    wirePaneFollowers(paneInputs, rows, shell, service);
    paneInputs.rowFactory = KavMessageRow::factory(rows);
    paneInputs.registerEscOverlay = [shell](std::function<bool()> closer) {
        return shell ? shell->registerEscOverlay(std::move(closer)) : 0;
    };
    paneInputs.unregisterEscOverlay = [shell](int handle) {
        if (shell)
            shell->unregisterEscOverlay(handle);
    };
    // The header's and the rows' sheets open over the window's overlay, for this account.
    paneInputs.safetyNumbers = kavSafetyNumbersFor(service.data());
    paneInputs.startCall = setup.callChat;
    paneInputs.showGroupMembers = [paneParent](const ChatState &state, const QString &title) {
        sorvo::runDetached(runKavGroupMembers(KavOverlay::of(paneParent), kavGroupMembersInputsFor(state, title)),
                           QStringLiteral("[chat] members"));
    };
    paneInputs.onForward = [bloc, language, paneParent](const ChatMessage &message) {
        sorvo::runDetached(discard(runKavForwardDialog(KavOverlay::of(paneParent),
                                                       kavForwardInputsFor(bloc, message, uiLanguageOf(*language)))),
                           QStringLiteral("[chat] forward"));
    };
    KavChatComposerServices composer;
    composer.submitMessage = [bloc](QString text, std::optional<QString> replyTo) {
        return bloc->submitMessage(std::move(text), std::move(replyTo));
    };
    composer.sendChatState = [service](const QString &jid, const QString &state) {
        if (service)
            service->sendChatState(jid, state);
    };
    composer.makeRecorder = [makeInput = setup.makeAudioRecorder] {
        return std::make_unique<VoiceRecorder>(makeInput ? makeInput() : makeSystemAudioRecorder());
    };
    composer.registerEscOverlay = paneInputs.registerEscOverlay;
    composer.unregisterEscOverlay = paneInputs.unregisterEscOverlay;
    composer.showExtras = shell && shell->demoChrome();
    composer.drafts = draftsOf(shell ? static_cast<QObject *>(shell.data()) : paneParent);
    paneInputs.makeComposer = kavChatComposerFactory(composer);
    auto *pane = new KavChatPane(paneInputs, paneParent);
    model->setParent(pane);
    followShellLanguage(shell, pane);
    if (shell) {
        QObject::connect(shell, &AdaptiveChatShell::findRequested, pane, [pane] {
            if (pane->isVisible())
                pane->openSearch();
        });
    }
    return pane;
}

void playNudgeSound()
{
    KavNudgeSound::play();
}

bool warmChatPane(QWidget *pane, int step)
{
    auto *chatPane = qobject_cast<KavChatPane *>(pane);
    return chatPane && chatPane->prepareFirstShowing(step);
}

constexpr ChatViews kViews{makeChatPane, playNudgeSound, warmChatPane};

} // namespace

} // namespace varnel::ui

const varnel::ui::ChatViews *varnel_ui_chat_views()
{
    return &varnel::ui::kViews;
}
