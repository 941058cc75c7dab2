/*
 * Connects the composer to the chat state of its pane. State flows in through two subscriptions:
 * one turns the open chat, reply, edit, draft seed and typing state into the composer's inputs,
 * the other stages a feedback log. What the user does flows back as events dispatched to the model
 * or through the supplied services. The attachment controller is shared by the composer and the
 * drop zone, so it is created before them and must outlive both. The pickers at the end supply
 * files when the services bring none of their own.
 */
#include "varnel/ui/composer/kav_chat_composer.h"

#include "varnel/store/jid_helpers.h"
#include "varnel/ui/chat/kav_chat_helpers.h"
#include "varnel/ui/chat/kav_chat_model.h"
#include "varnel/ui/chat/kav_chat_pane.h"
#include "varnel/ui/chat/kav_msg_viewport.h"
#include "varnel/ui/composer/composer_metrics.h"
#include "varnel/ui/composer/kav_chat_drop_zone.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <tuple>

namespace varnel::ui {

namespace {

const QString kComposingState = QStringLiteral("composing");
const QString kTypingSuffix = QStringLiteral(" typing");
const QString kSomeoneTyping = QStringLiteral("Someone is typing");

// The part of the chat state the composer shows; the strip rebuilds its inputs only when it
// changes.
struct ComposerModel {
    // The peer's name and typing state are derived from this and the session list; an empty
    // optional means no chat is open.
    std::optional<QString> activeChatJid;
    SharedMessage replyingTo; // compared by identity: a new target is a new object
    SharedMessage editingMessage;
    // Tells whether the open chat is the user's own, so its late arrival has to refresh the
    // inputs.
    std::optional<QString> ownJid;
    std::optional<QString> composerSeed;
    // The raw state string of the open session; typingLabelFor() turns it into words.
    std::optional<QString> typing;
    // Kept so that a changed display name alone also refreshes the inputs.
    QString peerName;
    bool operator==(const ComposerModel &) const = default;
};

// Empty when no chat is open, the sessions are not loaded, or none of them matches the open chat.
std::optional<QString> activeSessionTyping(const ChatState &state)
{
    if (!state.activeChatJid || !state.sessions)
        return std::nullopt;
    for (const ChatSession &session : *state.sessions) {
        if (session.remoteJid == *state.activeChatJid)
            return session.chatState;
    }
    return std::nullopt;
}

ComposerModel composerModelOf(const ChatState &state)
{
    // Filled by position, so the order must follow the fields of ComposerModel; several share a
    // type, and a swap would still compile.
    return {state.activeChatJid,
            state.replyingTo,
            state.editingMessage,
            state.ownJid,
            state.composerSeed,
            activeSessionTyping(state),
            displayNameFor(state, state.activeChatJid)};
}

} // namespace

KavChatComposerStrip::KavChatComposerStrip(KavChatPane &pane, KavChatComposerServices services, QWidget *parent)
    : QWidget(parent), pane_(pane), services_(std::move(services))
{
    // The hooks below keep this bare pointer, so the model must outlive the strip.
    KavChatModel *model = &pane_.model();
    KavAttachController::Hooks attachHooks;
    attachHooks.hasActiveChat = [model] { return model->state().activeChatJid.has_value(); };
    attachHooks.dispatch = [model](ChatEvent event) { model->dispatch(std::move(event)); };
    attachHooks.showNotice = [this](const QString &text) { showNotice(text); };
    attach_ = std::make_unique<KavAttachController>(attachHooks);

    KavComposerHooks hooks;
    hooks.submitMessage = services_.submitMessage;
    hooks.dispatch = [model](ChatEvent event) { model->dispatch(std::move(event)); };
    hooks.sendChatState = services_.sendChatState;
    hooks.showNotice = [this](const QString &text) { showNotice(text); };
    hooks.onSeedConsumed = [model] { model->dispatch(ClearComposerSeed{}); };
    hooks.drafts = services_.drafts;
    // The built-in picker asks for window() at the time of the pick, so the dialog belongs to the
    // window the strip is in by then.
    hooks.pickFiles =
        services_.pickFiles
            ? services_.pickFiles
            : std::function<QList<AttachPick>(bool)>([this](bool images) { return pickAttachFiles(window(), images); });
    std::unique_ptr<VoiceRecorder> recorder = services_.makeRecorder ? services_.makeRecorder() : nullptr;
    composer_ = new KavComposer(*attach_, std::move(hooks), std::move(recorder), pane_.clock(), this);
    composer_->setLanguage(pane_.language());
    connect(&pane_, &KavChatPane::languageChanged, composer_, &KavComposer::setLanguage);

    // The drop zone covers the whole inside of the viewport: the list, the panels and the
    // composer. Without an open chat it takes nothing.
    KavAttachController *attach = attach_.get();
    // The drop handler holds a plain pointer to the controller, which is why the destructor
    // deletes the zone itself.
    dropZone_ = KavChatDropZone::cover(pane_.viewport()->inside(),
                                       [attach](const QList<AttachPick> &files) { attach->stage(files); });

    StateSource<ChatState> &source = model->source();
    const bool extras = services_.showExtras;
    // The selected model serves just to detect a change; the inputs are built anew from the full
    // state. A state field that inputsFor() starts to read must also go into ComposerModel, or its
    // changes will not arrive here.
    source.select(this, composerModelOf, [this, extras](const ComposerModel &) {
        const KavComposerInputs next = inputsFor(pane_.model().state(), extras);
        if (dropZone_)
            dropZone_->setDropEnabled(!next.chatJid.isEmpty());
        composer_->setInputs(next);
    });
    source.select(
        this, [](const ChatState &s) { return s.feedbackLogPath; },
        [this](const std::optional<QString> &path) { takeFeedbackLog(path); });

    if (services_.registerEscOverlay) {
        // The handler is kept outside the strip, so it checks a QPointer and reports the key as
        // not taken once the composer is gone.
        const QPointer<KavComposer> composer = composer_;
        escHandle_ =
            services_.registerEscOverlay([composer] { return composer && composer->dismissComposerOverlay(); });
    }
    // Makes the parent layout ask sizeHint() again, which passes on the composer's height.
    connect(composer_, &KavComposer::heightChanged, this, [this] { updateGeometry(); });
}

KavChatComposerStrip::~KavChatComposerStrip()
{
    if (escHandle_ && services_.unregisterEscOverlay)
        services_.unregisterEscOverlay(escHandle_);
    // The composer unbinds itself from the controller, so it goes first.
    delete composer_;
    composer_ = nullptr;
    // The zone lies over the viewport, not inside this strip, and its handler uses the controller.
    // The controller is a member, released after this body.
    delete dropZone_;
}

QSize KavChatComposerStrip::sizeHint() const
{
    return composer_ ? composer_->sizeHint() : QSize();
}

void KavChatComposerStrip::resizeEvent(QResizeEvent *)
{
    // There is no layout here, so the composer is fitted by hand.
    composer_->setGeometry(rect());
}

KavComposerInputs KavChatComposerStrip::inputsFor(const ChatState &state, bool showExtras)
{
    KavComposerInputs inputs;
    // An empty string stands for no open chat; the constructor switches the drop zone off by it.
    inputs.chatJid = state.activeChatJid.value_or(QString());
    if (state.replyingTo)
        inputs.replyingTo = *state.replyingTo;
    if (state.editingMessage)
        inputs.editingMessage = *state.editingMessage;
    inputs.peerName = displayNameFor(state, state.activeChatJid);
    // Both ids must be known: while the own id is missing, no chat counts as the user's own.
    inputs.isSelfChat = state.activeChatJid && state.ownJid && *state.activeChatJid == *state.ownJid;
    inputs.typingLabel = typingLabelFor(state);
    inputs.showExtras = showExtras;
    inputs.composerSeed = state.composerSeed;
    return inputs;
}

std::optional<QString> KavChatComposerStrip::typingLabelFor(const ChatState &state)
{
    const bool self = state.activeChatJid && state.ownJid && *state.activeChatJid == *state.ownJid;
    // An empty optional compares unequal to the string, so no open chat ends here too and the
    // dereference below is valid. For a peer named Ana the label becomes "Ana typing"; a group
    // gets a general text without a name.
    if (self || activeSessionTyping(state) != kComposingState)
        return std::nullopt;
    if (isGroupChatJid(*state.activeChatJid))
        return kSomeoneTyping;
    return displayNameFor(state, state.activeChatJid) + kTypingSuffix;
}

void KavChatComposerStrip::takeFeedbackLog(const std::optional<QString> &path)
{
    // A new path is taken once; after ClearFeedbackLog the same path can come again.
    if (!path || path->isEmpty())
        return;
    // Replaces a staged log of the same file name instead of adding a second one. The MIME type is
    // given, while the bytes are left unset.
    attach_->replaceNamed({*path, std::nullopt, QStringLiteral("text/plain")});
    pane_.model().dispatch(ClearFeedbackLog{});
}

void KavChatComposerStrip::showNotice(const QString &text)
{
    if (services_.showNotice) {
        services_.showNotice(text);
        return;
    }
    // The pane's notice: one at a time over the conversation, whoever shows it.
    pane_.showNotice(text);
}

std::function<QWidget *(KavChatPane &)> kavChatComposerFactory(KavChatComposerServices services)
{
    // The services are captured by value, so one factory can build strips for several panes, each
    // with its own copy.
    return [services](KavChatPane &pane) -> QWidget * { return new KavChatComposerStrip(pane, services); };
}

namespace {

// The folder of the last pick in this run: the next picker opens there.
QString &lastPickFolder()
{
    static QString folder;
    return folder;
}

// Where a picker opens: where the last pick was made, else the pictures folder for images and
// the home folder for files; never the program's working directory, which the dialog would take.
QString pickStartFolder(bool images)
{
    // The folder may have been removed or unmounted since the last pick, so it is checked again.
    if (!lastPickFolder().isEmpty() && QFileInfo(lastPickFolder()).isDir())
        return lastPickFolder();
    if (images) {
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
            return pictures;
    }
    return QDir::homePath();
}

} // namespace

QList<AttachPick> pickAttachFiles(QWidget *parent, bool images)
{
    QStringList paths;
    if (images) {
        // Images can be picked several at a time, other files one at a time. A cancelled dialog
        // yields no path in either case.
        paths = QFileDialog::getOpenFileNames(parent, QString(), pickStartFolder(images),
                                              QStringLiteral("Image (*.png *.jpg *.jpeg *.gif *.webp *.heic)"));
    } else {
        const QString path = QFileDialog::getOpenFileName(parent, QString(), pickStartFolder(images));
        if (!path.isEmpty())
            paths.append(path);
    }
    QList<AttachPick> picked;
    for (const QString &path : paths)
        picked.append({path});
    // The files of one pick share a folder, so the first is enough. A cancelled pick keeps the
    // remembered folder.
    if (!paths.isEmpty())
        lastPickFolder() = QFileInfo(paths.first()).absolutePath();
    return picked;
}

} // namespace varnel::ui
