#pragma once
// The composer strip of a chat pane: the open chat's composer over the pane's chat model. It
// owns the pane's attachment controller and the composer, follows only the part of the chat
// state the composer shows (the open chat, the reply and edit targets, the seed, the peer's
// typing), covers the pane's message viewport with the drop zone, hands a prepared diagnostic
// log to the composer as a staged file, and puts the composer's Escape closer on the shell's
// chain while it lives.
//
// The pane takes it through KavChatPaneInputs::makeComposer (kavChatComposerFactory), so the
// chat pane never includes the composer. Threads: the GUI thread.

#include "varnel/core/media/voice_recorder.h"
#include "varnel/ui/composer/kav_attach.h"
#include "varnel/ui/composer/kav_chat_drop_zone.h"
#include "varnel/ui/composer/kav_composer.h"
#include "varnel/ui/kit/kav_overlay.h"

#include "sorvo/async/clock.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace varnel::ui {

class KavChatPane;

// What the program gives a chat pane's composer beyond the pane's chat model.
struct KavChatComposerServices {
    // ChatBloc::submitMessage: completes after the first delivery attempt; throws on failure.
    std::function<QCoro::Task<>(QString text, std::optional<QString> replyToStanzaId)> submitMessage;
    // XmppService::sendChatState.
    std::function<void(const QString &jid, const QString &state)> sendChatState;
    // The composer's own recorder, made once per composer; none: voice messages are off.
    std::function<std::unique_ptr<VoiceRecorder>()> makeRecorder;
    // The file dialogs; none: the platform's own.
    std::function<QList<AttachPick>(bool images)> pickFiles;
    // The shell's Escape chain.
    std::function<int(std::function<bool()> closer)> registerEscOverlay;
    std::function<void(int handle)> unregisterEscOverlay;
    // A short notice at the foot of the window; none: a toast on the window's overlay.
    std::function<void(const QString &)> showNotice;
    // The shell's demo chrome: the Encrypted and Mention buttons.
    bool showExtras = false;
    // The account's unsent drafts, kept across panes; none: a draft goes with its chat.
    QPointer<KavComposerDrafts> drafts;
};

class KavChatComposerStrip final : public QWidget {
    Q_OBJECT
public:
    KavChatComposerStrip(KavChatPane &pane, KavChatComposerServices services, QWidget *parent = nullptr);
    ~KavChatComposerStrip() override;

    KavComposer *composer() const { return composer_; }
    KavAttachController &attachController() const { return *attach_; }
    KavChatDropZone *dropZone() const { return dropZone_; }

    // The composer's inputs for a chat state, as the strip hands them over.
    static KavComposerInputs inputsFor(const ChatState &state, bool showExtras);
    // The peer's typing line: none in the self chat and unless the peer is composing.
    static std::optional<QString> typingLabelFor(const ChatState &state);

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showNotice(const QString &text);
    void takeFeedbackLog(const std::optional<QString> &path);

    KavChatPane &pane_;
    KavChatComposerServices services_;
    std::unique_ptr<KavAttachController> attach_;
    KavComposer *composer_ = nullptr;
    QPointer<KavChatDropZone> dropZone_;
    int escHandle_ = 0;
};

// The pane's composer factory over these services.
std::function<QWidget *(KavChatPane &)> kavChatComposerFactory(KavChatComposerServices services);

// The platform's file dialogs: several images, or one file of any kind; empty when cancelled.
QList<AttachPick> pickAttachFiles(QWidget *parent, bool images);

} // namespace varnel::ui
