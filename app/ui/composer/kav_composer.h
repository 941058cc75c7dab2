#pragma once
// The message input at the foot of the open chat. Enter sends the trimmed text through the
// submit hook (or corrects the message being edited), the context bar says whether the send
// answers or corrects a message, chat states go to the peer as the user types, and the plus
// menu, the smiley picker and the voice recording bar open from here.
//
// The composer owns no chat data: the pane hands it the open chat's values (KavComposerInputs)
// and the calls into the chat model (KavComposerHooks), and places it; composerHeight() is what
// the message viewport leaves free for it. The staged attachments belong to the pane's
// KavAttachController, which the composer binds while it lives. The recorder is the composer's
// own. Timers run on the injected clock. Threads: the GUI thread; every continuation after a
// wait (a submit, the recorder) checks that the composer is still alive.

#include "varnel/core/chat/chat_events.h"
#include "varnel/core/media/voice_recorder.h"
#include "varnel/store/chat_message.h"
#include "varnel/ui/composer/kav_attach.h"
#include "varnel/ui/composer/kav_composer_drafts.h"
#include "varnel/ui/composer/kav_recording_bar.h"
#include "varnel/ui/composer/kav_smiley_picker.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_animation.h"

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QGraphicsOpacityEffect;
class QLabel;
class QMimeData;
class QVBoxLayout;

namespace varnel::ui {

class KavAttachBar;
class KavOverlay;
class KavPlusMenu;
class KavRoute;
class KavComposerIconButton;
class KavComposerInput;
class KavComposerTyping;
class KavContextBar;
class KavRecordingBar;
class KavSendButton;
class KavSmileyPicker;

struct KavComposerInputs {
    QString chatJid; // empty when no chat is open
    std::optional<ChatMessage> replyingTo;
    std::optional<ChatMessage> editingMessage;
    QString peerName;
    bool isSelfChat = false;
    std::optional<QString> typingLabel;
    bool showExtras = false;
    std::optional<QString> composerSeed;
};

struct KavComposerHooks {
    // ChatBloc::submitMessage: completes after the first delivery attempt; throws on failure.
    std::function<QCoro::Task<>(QString text, std::optional<QString> replyToStanzaId)> submitMessage;
    std::function<void(ChatEvent)> dispatch;
    // XmppService::sendChatState.
    std::function<void(const QString &jid, const QString &state)> sendChatState;
    std::function<void(const QString &)> showNotice;
    std::function<void()> onSeedConsumed;
    // Opens the paste overlay over the staged files; none opens the composer's own sheet.
    std::function<void()> presentPasteOverlay;
    // The file dialogs: several images, or one file of any kind; empty when cancelled.
    std::function<QList<AttachPick>(bool images)> pickFiles;
    // Where a chat's unsent draft waits while the chat is closed; none: drafts go with the chat.
    QPointer<KavComposerDrafts> drafts;
};

class KavComposer : public QWidget {
    Q_OBJECT
public:
    static inline const QString kComposing = QStringLiteral("composing");
    static inline const QString kPaused = QStringLiteral("paused");
    static inline const QString kActive = QStringLiteral("active");
    static inline const QString kGone = QStringLiteral("gone");

    KavComposer(KavAttachController &attach, KavComposerHooks hooks, std::unique_ptr<VoiceRecorder> recorder,
                sorvo::Clock &clock = sorvo::Clock::system(), QWidget *parent = nullptr);
    ~KavComposer() override;

    void setInputs(const KavComposerInputs &inputs);
    const KavComposerInputs &inputs() const { return inputs_; }
    void setLanguage(UiLanguage language);

    // The Escape closer for the shell's chain: true when it closed something.
    bool dismissComposerOverlay();
    // The height the message viewport leaves for the composer.
    int composerHeight() const { return sizeHint().height(); }

    // Sends what the composer holds: the staged files, else the text.
    void submit();
    void toggleSmileyPicker();
    void closeSmileyPicker();
    void insertSmileyToken(const QString &name);
    void insertMention();
    void togglePlusMenu();
    QCoro::Task<> startRecording();
    QCoro::Task<> stopRecording();
    QCoro::Task<> cancelRecording();

    bool isSending() const { return sending_; }
    // Why the last text could not be sent (shown above the input until the next send or until
    // closed); empty after a send that went through.
    const QString &sendError() const { return sendError_; }
    bool isRecording() const { return recording_; }
    bool isSmileyPickerOpen() const;
    bool isPlusMenuOpen() const;
    QString text() const;

    KavComposerInput *input() const { return input_; }
    KavSendButton *sendButton() const { return send_; }
    KavContextBar *contextBar() const { return contextBar_; }
    KavAttachBar *attachBar() const { return attachBar_; }
    // The panel's border and glow are lit (focus, or a send's fading pulse), and how strongly.
    bool isHighlighted() const;
    qreal glowStrength() const;
    KavSmileyPicker *smileyPicker() const;
    KavPlusMenu *plusMenu() const;
    KavRecordingBar *recordingBar() const { return recordingBar_.data(); }
    QWidget *panel() const { return panel_; }

signals:
    void heightChanged(int height);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *) override;
    void moveEvent(QMoveEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    bool onComposerKey(QKeyEvent *event);
    bool onPaste(const QMimeData *mime);
    QCoro::Task<> submitMessage(QString text);
    void sendPendingAttach();
    void sendTyping(const QString &text);
    void leaveTyping(const QString &chatJid, bool selfChat);
    void sendState(const QString &jid, const QString &state);
    void setTextFromCode(const QString &text);
    void releaseHeld();
    // The open chat's draft into the store, and back when the chat opens again.
    void keepDraft(const KavComposerInputs &chat);
    void restoreDraft(const QString &chatJid);
    void applyComposerSeed(const std::optional<QString> &previous);
    void attach(bool images);
    void presentPasteOverlay();
    void refresh();
    KavOverlay *overlay();
    void placePopups();
    // Over the window just above the panel while recording and shown; hidden otherwise.
    void placeRecordingBar();
    static QRect anchorAbove(const QRect &box);
    void closePlusMenu();
    void notice(const QString &text);
    void updateHighlight();
    void startPulse();

    KavAttachController &attach_;
    KavComposerHooks hooks_;
    std::unique_ptr<VoiceRecorder> recorder_;
    sorvo::Clock &clock_;
    std::unique_ptr<sorvo::Timer> typingTimer_;
    KavComposerInputs inputs_;
    UiLanguage language_;
    bool sending_ = false;
    QString sendError_;
    // The text just sent, still on screen until its row takes over; what the user types
    // meanwhile follows it and stays when it goes.
    std::optional<QString> held_;
    // A restored correction: its text replaces the message's own once the edit target is back.
    std::optional<std::pair<QString, QString>> restoredEdit_; // local id, text
    bool recording_ = false;
    bool codeChange_ = false;
    bool focusWhenShown_ = false;
    KavAnimation pulse_;

    QVBoxLayout *panelColumn_ = nullptr;
    QWidget *panel_ = nullptr;
    QGraphicsOpacityEffect *panelFade_ = nullptr;
    KavContextBar *contextBar_ = nullptr;
    KavAttachBar *attachBar_ = nullptr;
    QWidget *attachGap_ = nullptr;
    KavComposerInput *input_ = nullptr;
    KavComposerIconButton *attachButton_ = nullptr;
    KavComposerIconButton *emojiButton_ = nullptr;
    KavComposerIconButton *encryptedButton_ = nullptr;
    KavComposerIconButton *mentionButton_ = nullptr;
    KavSendButton *send_ = nullptr;
    KavComposerTyping *typing_ = nullptr;
    QPointer<KavSmileyPicker> picker_;
    QPointer<KavRoute> pickerRoute_;
    QPointer<KavPlusMenu> plusMenu_;
    QPointer<KavRoute> plusRoute_;
    // Floats over the window while recording (the window takes it then).
    QPointer<KavRecordingBar> recordingBar_;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel::ui
