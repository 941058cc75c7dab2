/*
 * Turns what the user types, pastes, picks or records into messages for the open chat. State comes
 * in through setInputs(), which compares it with the last inputs, swaps drafts on a chat change
 * and fills the input; actions go out through the hooks, or through the attachment controller when
 * files are staged. Nearly every change ends in refresh(), which derives the visible widgets from
 * inputs_, the staged files and the sending and recording flags. Sending and recording are
 * coroutines that check a lifetime guard after each wait, as the composer can be destroyed
 * meanwhile.
 */
#include "varnel/ui/composer/kav_composer.h"

#include "sorvo/async/detached.h"
#include "sorvo/async/guard.h"
#include "varnel/store/store_exception.h"
#include "varnel/ui/chat/send_handoff.h"
#include "varnel/ui/composer/composer_metrics.h"
#include "varnel/ui/composer/composer_texts.h"
#include "varnel/ui/composer/kav_attach_bar.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/composer/kav_context_bar.h"
#include "varnel/ui/composer/kav_paste_overlay.h"
#include "varnel/ui/composer/kav_plus_menu.h"
#include "varnel/ui/composer/kav_recording_bar.h"
#include "varnel/ui/composer/kav_smiley_picker.h"
#include "varnel/ui/composer/paste_image.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace varnel::ui {

using M = KavComposerMetrics;
namespace T = composer_text;

namespace {

// The rounded box around the context bar and the input row; its border lights up while the
// input has focus.
class ComposerPanel : public QWidget {
public:
    explicit ComposerPanel(QWidget *parent) : QWidget(parent) { kavRepaintOnThemeChange(this); }
    void setHighlight(bool on, qreal glow)
    {
        // The pulse and the focus handling call this often with values that may not have changed;
        // only a real change repaints.
        if (highlighted_ != on || glow_ != glow) {
            highlighted_ = on;
            glow_ = glow;
            update();
        }
    }
    bool isHighlighted() const { return highlighted_; }
    qreal glow() const { return glow_; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The box is inset by the glow's full reach, so the glow is not cut off at the widget's
        // edge.
        const QRectF box = QRectF(rect()).adjusted(M::kGlowSpread, M::kGlowSpread, -M::kGlowSpread, -M::kGlowSpread);
        const qreal radius = KavLayout::composerCornerRadius();
        if (highlighted_ && glow_ > 0) {
            // The glow: accent at 0.35 x g, spread 2 x g around the box.
            const qreal spread = M::kGlowSpread * glow_;
            // The pen is twice the spread because half of it falls inside the outline, where the
            // fill drawn next covers it. At glow 0.5 the visible ring is half of kGlowSpread wide.
            p.setPen(QPen(KavColors::withOpacity(c.accent, M::kGlowAlpha * glow_), spread * 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box, radius, radius);
        }
        p.setPen(QPen(highlighted_ ? c.accent : c.inputBorder, 1));
        p.setBrush(c.floatingBg);
        // The half pixel puts the 1 px border in the middle of a pixel row, so it doesn't blur
        // over two.
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }

private:
    bool highlighted_ = false;
    qreal glow_ = 0;
};

} // namespace

KavComposer::KavComposer(KavAttachController &attach, KavComposerHooks hooks, std::unique_ptr<VoiceRecorder> recorder,
                         sorvo::Clock &clock, QWidget *parent)
    : QWidget(parent), attach_(attach), hooks_(std::move(hooks)), recorder_(std::move(recorder)), clock_(clock),
      typingTimer_(clock.createTimer()), language_(uiLanguageFor(QLocale())), pulse_(M::kPulseMs)
{
    // updateHighlight() also asks whether the pulse is still running, so its end needs a call of
    // its own besides the value ticks.
    connect(&pulse_, &KavAnimation::valueChanged, this, [this] { updateHighlight(); });
    connect(&pulse_, &KavAnimation::finished, this, [this] { updateHighlight(); });
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Not in the column: while it shows, it floats over the window just above the panel, so the
    // composer keeps its height and the list its room.
    recordingBar_ = new KavRecordingBar(T::kCancel.in(language_), clock_, this);
    recordingBar_->hide();

    panel_ = new ComposerPanel(this);
    panelFade_ = new QGraphicsOpacityEffect(panel_);
    panel_->setGraphicsEffect(panelFade_);
    panelColumn_ = new QVBoxLayout(panel_);
    panelColumn_->setContentsMargins(M::kGlowSpread, M::kGlowSpread, M::kGlowSpread, M::kGlowSpread);
    panelColumn_->setSpacing(0);

    contextBar_ = new KavContextBar(panel_);
    auto *contextWrap = new QHBoxLayout;
    contextWrap->setContentsMargins(KavContextBarMetrics::kOuterSide, KavContextBarMetrics::kOuterTop,
                                    KavContextBarMetrics::kOuterSide, 0);
    contextWrap->addWidget(contextBar_);
    panelColumn_->addLayout(contextWrap);
    contextBar_->hide();
    // The close button serves three uses of the same bar. A send error shows there only without an
    // edit or reply target, so that case just clears the error; otherwise the target is cancelled
    // through the chat model.
    connect(contextBar_, &KavContextBar::closeRequested, this, [this] {
        if (!sendError_.isEmpty() && !inputs_.editingMessage && !inputs_.replyingTo) {
            sendError_.clear();
            refresh();
            return;
        }
        // Read before the dispatch, which may bring new inputs with the edit target already gone.
        // Leaving an edit empties the input, while leaving a reply keeps what was typed.
        const bool editing = inputs_.editingMessage.has_value();
        if (hooks_.dispatch)
            hooks_.dispatch(ChatEvent{CancelReply{}});
        if (editing)
            setTextFromCode({});
    });

    attachBar_ = new KavAttachBar(attach_, panel_);
    auto *attachWrap = new QHBoxLayout;
    attachWrap->setContentsMargins(M::kRowPadLeft, M::kRowPadLeft, M::kRowPadRight, 0);
    attachWrap->addWidget(attachBar_);
    panelColumn_->addLayout(attachWrap);
    attachBar_->hide();
    attachBar_->setSendAction([this] { sendPendingAttach(); });
    // The caption stands in for the hidden input while files are staged, so it gets the same paste
    // handling and its focus changes reach the highlight.
    attachBar_->caption()->setPasteHandler([this](const QMimeData *mime) { return onPaste(mime); });
    attachBar_->caption()->installEventFilter(this);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(M::kRowPadLeft, M::kRowPadTop, M::kRowPadRight, M::kRowPadBottom);
    row->setSpacing(0);
    attachButton_ = new KavComposerIconButton(QStringLiteral("paperclip"), T::kAttach.in(language_), M::kIconBox,
                                              M::kIconGlyph, panel_);
    input_ = new KavComposerInput(panel_);
    emojiButton_ =
        new KavComposerIconButton(QStringLiteral("smile"), T::kEmoji.in(language_), M::kIconBox, M::kIconGlyph, panel_);
    encryptedButton_ = new KavComposerIconButton(QStringLiteral("lock"), T::kEncrypted.in(language_), M::kIconBox,
                                                 M::kIconGlyph, panel_);
    mentionButton_ = new KavComposerIconButton(QStringLiteral("at-sign"), T::kMention.in(language_), M::kIconBox,
                                               M::kIconGlyph, panel_);
    send_ = new KavSendButton(panel_);
    row->addWidget(attachButton_, 0, Qt::AlignBottom);
    row->addWidget(input_, 1, Qt::AlignVCenter);
    row->addWidget(emojiButton_, 0, Qt::AlignBottom);
    row->addWidget(encryptedButton_, 0, Qt::AlignBottom);
    row->addWidget(mentionButton_, 0, Qt::AlignBottom);
    // With files staged there is no input: the buttons keep together and the send button
    // goes to the far end.
    attachGap_ = new QWidget(panel_);
    attachGap_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    attachGap_->hide();
    row->addWidget(attachGap_, 1);
    row->addSpacing(M::kSendGap);
    row->addWidget(send_, 0, Qt::AlignBottom);
    panelColumn_->addLayout(row);
    column->addWidget(panel_);

    typing_ = new KavComposerTyping(this);
    column->addWidget(typing_);

    input_->setKeyHandler([this](QKeyEvent *event) { return onComposerKey(event); });
    input_->setPasteHandler([this](const QMimeData *mime) { return onPaste(mime); });
    input_->installEventFilter(this);
    panel_->installEventFilter(this);
    // Text set by code and text of an edit send no typing state, but the send button and the
    // layout depend on the text in both cases, so refresh() runs regardless.
    connect(input_, &QPlainTextEdit::textChanged, this, [this] {
        if (!codeChange_ && !inputs_.editingMessage)
            sendTyping(input_->toPlainText());
        refresh();
    });
    connect(send_, &QAbstractButton::clicked, this, &KavComposer::submit);
    connect(attachButton_, &QAbstractButton::clicked, this, &KavComposer::togglePlusMenu);
    connect(emojiButton_, &QAbstractButton::clicked, this, &KavComposer::toggleSmileyPicker);
    connect(mentionButton_, &QAbstractButton::clicked, this, &KavComposer::insertMention);
    connect(&attach_, &KavAttachController::changed, this, &KavComposer::refresh);
    connect(recordingBar_, &KavRecordingBar::stopRequested, this,
            [this] { sorvo::runDetached(stopRecording(), QStringLiteral("[composer] voice message")); });
    connect(recordingBar_, &KavRecordingBar::cancelRequested, this,
            [this] { sorvo::runDetached(cancelRecording(), QStringLiteral("[composer] voice cancel")); });

    // These callbacks hold a bare pointer to the composer. The controller is only referenced here
    // and may live longer, so the destructor has to unbind them.
    attach_.bindComposer([this] { setTextFromCode({}); }, [this] { return input_->toPlainText(); },
                         [this](const QString &text) { setTextFromCode(text); });
    refresh();
}

// The order matters: the draft is read from the input and the controller while both are still in
// use, then the lifetime ends so that waiting coroutines stop at their guard, and only then are
// the links to the controller, recorder and overlay routes cut.
KavComposer::~KavComposer()
{
    // A pane that goes with its chat still open (a sign-out, a layout change) keeps its draft too.
    keepDraft(inputs_);
    lifetime_.end();
    attach_.unbindComposer();
    leaveTyping(inputs_.chatJid, inputs_.isSelfChat);
    typingTimer_->cancel();
    if (recorder_)
        recorder_->dispose();
    if (pickerRoute_)
        pickerRoute_->finish();
    if (plusRoute_)
        plusRoute_->finish();
    // It floats over the window, which may outlive this composer.
    if (recordingBar_ && recordingBar_->parent() != this)
        delete recordingBar_.data();
}

// Sets the texts held by child widgets; the hint, the context bar and the send button's name are
// rebuilt by refresh(). The recording bar is checked because it may have moved to the window and
// been deleted with it.
void KavComposer::setLanguage(UiLanguage language)
{
    language_ = language;
    attachBar_->setLanguage(language);
    attach_.setLanguage(language);
    attachButton_->setTooltipText(T::kAttach.in(language));
    emojiButton_->setTooltipText(T::kEmoji.in(language));
    encryptedButton_->setTooltipText(T::kEncrypted.in(language));
    mentionButton_->setTooltipText(T::kMention.in(language));
    if (recordingBar_)
        recordingBar_->setCancelTooltip(T::kCancel.in(language));
    refresh();
}

QString KavComposer::text() const
{
    return input_->toPlainText();
}

// Applies a new chat state by its differences from the last one. The old inputs are copied first,
// because the draft and the closing chat state belong to the chat being left while inputs_ already
// names the next one.
void KavComposer::setInputs(const KavComposerInputs &next)
{
    const KavComposerInputs previous = inputs_;
    inputs_ = next;
    bool focus = false;
    bool restore = false;
    if (previous.chatJid != next.chatJid) {
        // Must come before the input is cleared and the staged files are cancelled below, or the
        // draft would be empty.
        keepDraft(previous);
        restore = !next.chatJid.isEmpty();
        leaveTyping(previous.chatJid, previous.isSelfChat);
        // The held text belongs to the chat being left; kept, it could later cut the start off a
        // text in the new chat.
        held_.reset();
        setTextFromCode({});
        closePlusMenu();
        closeSmileyPicker();
        attach_.cancel();
        focus = true;
    }
    // Targets are compared by localId, so another state update for the same message doesn't
    // overwrite the user's half-finished correction.
    if (next.editingMessage &&
        (!previous.editingMessage || previous.editingMessage->localId != next.editingMessage->localId)) {
        held_.reset();
        QString body = next.editingMessage->body;
        // A correction kept in a draft wins over the message's stored body: for a message "see you
        // at 5" left half edited as "see you at 6", the input shows the 6 again. The record is
        // dropped after any edit start, so it applies once.
        if (restoredEdit_ && restoredEdit_->first == next.editingMessage->localId)
            body = restoredEdit_->second;
        restoredEdit_.reset();
        setTextFromCode(body);
        focus = true;
    } else if (!next.editingMessage && previous.editingMessage) {
        setTextFromCode({});
    }
    if (next.replyingTo && (!previous.replyingTo || previous.replyingTo->localId != next.replyingTo->localId))
        focus = true;
    // Comes after the edit handling on purpose. Going from a chat with an open edit to one without
    // takes the branch that clears the input, which would wipe a draft restored earlier. The seed
    // follows in turn, as it gives way to text already there.
    if (restore)
        restoreDraft(next.chatJid);
    applyComposerSeed(previous.composerSeed);
    typing_->setLabel(next.typingLabel);
    refresh();
    // A chat opened from the roster shows its pane only after this: a hidden input cannot take
    // the focus, so it takes it when it shows.
    focusWhenShown_ = false;
    if (focus && !next.chatJid.isEmpty()) {
        if (input_->isVisible())
            input_->setFocus(Qt::OtherFocusReason);
        else
            focusWhenShown_ = true;
    }
}

// Takes the chat's inputs as an argument because inputs_ may already describe the next chat.
// Without an open chat or a drafts store it does nothing.
void KavComposer::keepDraft(const KavComposerInputs &chat)
{
    if (chat.chatJid.isEmpty() || !hooks_.drafts)
        return;
    KavComposerDraft draft;
    draft.text = input_->toPlainText();
    // Text on its way out is sent, not a draft.
    if (held_ && draft.text.startsWith(*held_))
        draft.text = draft.text.mid(held_->size());
    draft.replyingTo = chat.replyingTo;
    draft.editingMessage = chat.editingMessage;
    for (const StagedAttachFile &file : attach_.files())
        draft.files.append(file.file);
    draft.caption = attach_.caption();
    hooks_.drafts->keep(chat.chatJid, std::move(draft));
}

// Puts back what keepDraft() stored for this chat. Files and text return at once, an edit or reply
// target one turn of the event loop later.
void KavComposer::restoreDraft(const QString &chatJid)
{
    std::optional<KavComposerDraft> draft = hooks_.drafts ? hooks_.drafts->take(chatJid) : std::nullopt;
    if (!draft)
        return;
    if (!draft->files.isEmpty()) {
        attach_.stage(draft->files);
        attach_.setCaption(draft->caption);
    }
    setTextFromCode(draft->text);
    if (!draft->replyingTo && !draft->editingMessage)
        return;
    // Noted before the edit is dispatched, because that dispatch leads back to setInputs(), which
    // would otherwise fill in the message's stored body over the draft's text.
    if (draft->editingMessage)
        restoredEdit_ = std::make_pair(draft->editingMessage->localId, draft->text);
    // The reply or edit target goes back through the chat model once the change that opened the
    // chat is through.
    QTimer::singleShot(0, this, [this, chatJid, reply = draft->replyingTo, edit = draft->editingMessage] {
        // The user may have moved to another chat before the timer fired; the target would then
        // land in the wrong one. If the composer itself is gone, the timer doesn't fire, since the
        // composer is its context object.
        if (inputs_.chatJid != chatJid || !hooks_.dispatch)
            return;
        if (edit)
            hooks_.dispatch(StartEdit{*edit});
        else if (reply)
            hooks_.dispatch(ReplyMessage{*reply});
    });
}

// Puts a prepared text into the input, but only into an empty one. A seed equal to the previous
// one is skipped, so repeated state updates don't insert it again, and the seed is reported as
// consumed even when existing text kept it out.
void KavComposer::applyComposerSeed(const std::optional<QString> &previous)
{
    const std::optional<QString> &seed = inputs_.composerSeed;
    if (!seed || seed->isEmpty() || seed == previous)
        return;
    if (input_->toPlainText().isEmpty()) {
        setTextFromCode(*seed);
        input_->setFocus(Qt::OtherFocusReason);
    }
    if (hooks_.onSeedConsumed)
        hooks_.onSeedConsumed();
}

void KavComposer::setTextFromCode(const QString &text)
{
    // An input already empty, with nothing to undo or redo, is what clearing it would leave
    // (a chat opened in a pane whose last chat closed): clearing a document is not free.
    const QTextDocument *doc = input_->document();
    if (text.isEmpty() && doc->isEmpty() && !doc->isUndoAvailable() && !doc->isRedoAvailable()) {
        refresh();
        return;
    }
    // Text the code puts in or takes out is no typing of the user's: no chat state goes out.
    codeChange_ = true;
    // textChanged fires inside this call, so the flag around it is what the handler sees.
    // setPlainText() also drops the undo history, so undo can't bring back a sent message or
    // another chat's text.
    input_->setPlainText(text);
    input_->moveCursor(QTextCursor::End);
    codeChange_ = false;
    refresh();
}

// Takes the text being sent out of the input and keeps what was typed behind it: with "hi" held,
// "hi there" becomes " there", while "ho" is left alone. held_ is emptied first, so a second call
// changes nothing and the several callers need no agreement on who comes first.
void KavComposer::releaseHeld()
{
    if (!held_)
        return;
    const QString sent = *std::exchange(held_, std::nullopt);
    const QString now = input_->toPlainText();
    // Text the user changed in place is theirs now and stays as it is.
    if (now.startsWith(sent))
        setTextFromCode(now.mid(sent.size()));
}

// True means the key is used up; false leaves it to the input. Enter sends with any modifier
// except Shift, which stays free for a new line. During a send or a recording, and for a key that
// repeats while held down, nothing is submitted.
bool KavComposer::onComposerKey(QKeyEvent *event)
{
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat())
        return false;
    if (recording_ || sending_)
        return false;
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter || event->modifiers().testFlag(Qt::ShiftModifier))
        return false;
    submit();
    return true;
}

void KavComposer::submit()
{
    if (sending_)
        return;
    // The last message may be delivered while its text still waits in the input for its row.
    // Without this, typing "two" behind a held "one" and pressing Enter would send "onetwo".
    releaseHeld();
    if (attach_.hasPending()) {
        sendPendingAttach();
        return;
    }
    sorvo::runDetached(submitMessage(input_->toPlainText()), QStringLiteral("[composer] submit"));
}

void KavComposer::sendPendingAttach()
{
    startPulse();
    attach_.startSend();
}

// Sends or saves the given text. It is taken by value because the coroutine goes on after its
// caller has returned. Blank text ends it at once, so a message of spaces never leaves.
QCoro::Task<> KavComposer::submitMessage(QString text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || sending_)
        co_return;
    // Set before the first wait; submit() and the Enter key check it, so a second press can't send
    // the same text twice.
    sending_ = true;
    sendError_.clear();
    startPulse();
    refresh();
    if (!inputs_.chatJid.isEmpty() && !inputs_.isSelfChat)
        sendState(inputs_.chatJid, kActive);
    const sorvo::OwnerGuard guard(lifetime_);
    bool failed = false;
    bool noRoom = false;
    try {
        // A correction is a plain dispatch with nothing to wait for, and it carries the text as
        // typed, whereas a new message goes out trimmed.
        if (inputs_.editingMessage) {
            EditMessage edit;
            edit.text = text;
            if (hooks_.dispatch)
                hooks_.dispatch(ChatEvent{edit});
            setTextFromCode({});
        } else {
            std::optional<QString> replyTo;
            // The stanza id names the target; a message of our own that the server never
            // numbered is known on the wire by its own id, so the link is not lost.
            if (inputs_.replyingTo)
                replyTo = inputs_.replyingTo->stanzaId.value_or(inputs_.replyingTo->wireTargetId());
            // Inside a chat pane the text stays until its new row takes over, so the list
            // moves once.
            if (SendHandoff *handoff = SendHandoff::of(this)) {
                held_ = text;
                // The handoff may call back after the composer is gone, so the callback carries
                // its own guard.
                handoff->begin([this, guard = sorvo::OwnerGuard(this)] {
                    if (guard)
                        releaseHeld();
                });
            } else {
                setTextFromCode({});
            }
            if (hooks_.submitMessage) {
                QCoro::Task<> sending = hooks_.submitMessage(trimmed, replyTo);
                co_await std::move(sending);
            }
        }
    } catch (...) {
        // Sets only local variables, since the composer may have been destroyed during the wait.
        // Members are touched again after the guard check below.
        failed = true;
        noRoom = StoreException::isFull(std::current_exception());
    }
    if (!guard)
        co_return;
    if (failed) {
        // The text comes back with the reason, never silently: a person who finds it back in
        // the input must know it did not go.
        sendError_ = (noRoom ? T::kNoRoomToSave : T::kCouldNotSave).in(language_);
        notice(T::kMessageNotSent.in(language_) + QStringLiteral(": ") + sendError_);
        // A failed message gets no row to take over from the input, so the handoff is closed here.
        if (SendHandoff *handoff = SendHandoff::of(this))
            handoff->end();
        // Removes the held copy before the text goes back in front, so it doesn't appear twice. If
        // "hi " was sent and "there" typed since, the input holds "hi there", is cut to "there"
        // and ends as "hi there".
        releaseHeld();
        // What the user typed comes back as typed, blanks included, caret at the end, ahead
        // of anything typed since.
        setTextFromCode(text + input_->toPlainText());
    }
    sending_ = false;
    refresh();
}

void KavComposer::sendState(const QString &jid, const QString &state)
{
    if (hooks_.sendChatState && !jid.isEmpty())
        hooks_.sendChatState(jid, state);
}

// Reports composing for a change and paused after kTypingPausedMs without another one; an emptied
// input reports paused at once. The address is copied into the timer, so a late pause goes to the
// chat that was typed in. The self chat and a pane without a chat send nothing.
void KavComposer::sendTyping(const QString &text)
{
    if (inputs_.chatJid.isEmpty() || inputs_.isSelfChat)
        return;
    typingTimer_->cancel();
    const QString jid = inputs_.chatJid;
    if (text.isEmpty()) {
        sendState(jid, kPaused);
        return;
    }
    sendState(jid, kComposing);
    typingTimer_->start(std::chrono::milliseconds(M::kTypingPausedMs), [this, jid] { sendState(jid, kPaused); });
}

// Takes the chat as arguments because setInputs() calls it when inputs_ already names the next
// one. The timer stops first, so no paused state can follow the gone state.
void KavComposer::leaveTyping(const QString &chatJid, bool selfChat)
{
    typingTimer_->cancel();
    if (!selfChat)
        sendState(chatJid, kGone);
}

// Closes one layer per call and tells whether there was one, so the Escape chain can go on to
// others when nothing was open. With files staged under a reply, the first Escape drops the files
// and the second the reply. Cancelling an edit also clears its text; cancelling a reply leaves the
// text.
bool KavComposer::dismissComposerOverlay()
{
    if (attach_.hasPending()) {
        attach_.cancel();
        return true;
    }
    if (isPlusMenuOpen()) {
        closePlusMenu();
        return true;
    }
    if (isSmileyPickerOpen()) {
        closeSmileyPicker();
        return true;
    }
    if (recording_) {
        sorvo::runDetached(cancelRecording(), QStringLiteral("[composer] voice cancel"));
        return true;
    }
    if (inputs_.editingMessage) {
        if (hooks_.dispatch)
            hooks_.dispatch(ChatEvent{CancelReply{}});
        setTextFromCode({});
        return true;
    }
    if (inputs_.replyingTo) {
        if (hooks_.dispatch)
            hooks_.dispatch(ChatEvent{CancelReply{}});
        return true;
    }
    return false;
}

KavOverlay *KavComposer::overlay()
{
    // The window's overlay; a composer shown on its own (a test, a scene) makes one.
    if (KavOverlay *found = KavOverlay::of(this))
        return found;
    return new KavOverlay(window());
}

void KavComposer::toggleSmileyPicker()
{
    if (isSmileyPickerOpen()) {
        closeSmileyPicker();
        return;
    }
    // One popup at a time: each of the two toggles closes the other's before opening its own.
    closePlusMenu();
    auto *picker = new KavSmileyPicker;
    connect(picker, &KavSmileyPicker::picked, this, &KavComposer::insertSmileyToken);
    connect(picker, &KavSmileyPicker::closeRequested, this, &KavComposer::closeSmileyPicker);
    picker_ = picker;
    auto *route = new KavRoute(KavRouteKind::Popup, picker);
    pickerRoute_ = route;
    // The overlay can close the route without going through closeSmileyPicker(), and the button
    // must then lose its active look as well.
    connect(route, &KavRoute::closed, this, [this] { refresh(); });
    // The push comes before the placing, because placePopups() skips a popup whose route is not
    // open.
    overlay()->push(route);
    placePopups();
    // The picker keeps the keys with the input, as a tap inside it never unfocuses the input.
    input_->setFocus(Qt::OtherFocusReason);
    refresh();
}

// Shows, moves or hides the bar according to the present state, so it may be called at any time. A
// composer that is its own window has no host to float the bar over, and one hidden inside its
// window must not leave the bar behind.
void KavComposer::placeRecordingBar()
{
    if (!recordingBar_)
        return;
    if (!recording_ || window() == this || !isVisibleTo(window())) {
        recordingBar_->hide();
        return;
    }
    // Its bottom edge just above the panel's top edge, a little in from the panel's left edge.
    QWidget *host = window();
    // The move to the window happens once per host. The widgets between composer and window are
    // watched from then on, as a shift of one of them moves the composer on screen without sending
    // it a move event.
    if (recordingBar_->parentWidget() != host) {
        recordingBar_->setParent(host);
        // Whatever moves the composer inside the window moves the bar with it.
        for (QWidget *above = parentWidget(); above && above != host; above = above->parentWidget())
            above->installEventFilter(this);
    }
    // Sized before it is moved, since the position is counted upwards from the panel by the bar's
    // own height.
    recordingBar_->resize(recordingBar_->sizeHint());
    const QPoint panelAt = panel_->mapTo(host, QPoint(M::kGlowSpread, M::kGlowSpread));
    recordingBar_->move(panelAt.x() + KavRecordingMetrics::kInset,
                        panelAt.y() - KavRecordingMetrics::kAbove - recordingBar_->height());
    // Setting a new parent hides a widget, so the bar has to be shown again.
    recordingBar_->show();
    recordingBar_->raise();
}

// Brings whatever floats back to the panel after it moved or changed size. Positions are worked
// out in window coordinates and then shifted into the overlay's own.
void KavComposer::placePopups()
{
    placeRecordingBar();
    KavOverlay *layer = KavOverlay::of(this);
    if (!layer)
        return;
    if (isSmileyPickerOpen() && picker_) {
        // As wide as the panel, its bottom edge just above the panel's top edge.
        const QPoint topLeft =
            panel_->mapTo(window(), QPoint(M::kGlowSpread, M::kGlowSpread)) - layer->mapTo(window(), QPoint(0, 0));
        // The panel's widget is wider than its drawn box by the glow margin on either side.
        const int width = panel_->width() - 2 * M::kGlowSpread;
        picker_->setFixedWidth(width);
        const int height =
            picker_->heightForWidth(width) > 0 ? picker_->heightForWidth(width) : picker_->sizeHint().height();
        const QRect box(topLeft.x(), topLeft.y() - M::kPickerGap - height, width, height);
        // The direct setGeometry() places the popup now; the anchor makes the overlay arrive at
        // the same place when it lays out its routes later. Both must come from the same box or
        // the popup would jump.
        pickerRoute_->setAnchor(anchorAbove(box));
        picker_->setGeometry(box);
    }
    if (isPlusMenuOpen() && plusMenu_) {
        // Its card's bottom-left corner 10 px above the Attach button's top-left corner.
        const QPoint attachAt = attachButton_->mapTo(window(), QPoint(0, 0)) - layer->mapTo(window(), QPoint(0, 0));
        const QSize size = plusMenu_->sizeHint();
        const int shadow = KavPlusMenuMetrics::kShadow;
        // The menu widget includes the shadow around its card, so it is shifted by kShadow to line
        // up the card and not the shadow. With Attach at y = 600 and a gap of 10, the widget ends
        // at 590 + kShadow and the card at 590.
        const QRect box(attachAt.x() - shadow, attachAt.y() - M::kPlusMenuGap - size.height() + shadow, size.width(),
                        size.height());
        plusRoute_->setAnchor(anchorAbove(box));
        plusMenu_->setGeometry(box);
    }
}

// QRect::bottom() is the last row inside the box, hence the + 1. A box from y = 100 with height
// 200 has bottom() 299, so the anchor lies at 300 + kPopupGap, and a popup opened that gap above
// it ends where the box does.
QRect KavComposer::anchorAbove(const QRect &box)
{
    // The overlay opens a popup above its anchor when there is no room below; an anchor just
    // under the box puts it exactly there when the overlay lays its routes out again.
    return QRect(box.left(), box.bottom() + 1 + KavOverlayMetrics::kPopupGap, box.width(), 1);
}

void KavComposer::closeSmileyPicker()
{
    if (!isSmileyPickerOpen())
        return;
    pickerRoute_->finish();
    pickerRoute_ = nullptr;
    picker_ = nullptr;
    refresh();
}

void KavComposer::insertSmileyToken(const QString &name)
{
    QTextCursor cursor = input_->textCursor();
    if (cursor.isNull())
        cursor.movePosition(QTextCursor::End);
    // Silences the textChanged handler for the insertion; the single sendTyping() below then
    // reports the finished text once, after the picker is closed and the input has the focus.
    codeChange_ = true;
    cursor.insertText(QLatin1Char(':') + name + QLatin1Char(':'));
    input_->setTextCursor(cursor);
    codeChange_ = false;
    closeSmileyPicker();
    input_->setFocus(Qt::OtherFocusReason);
    sendTyping(input_->toPlainText());
    refresh();
}

void KavComposer::insertMention()
{
    QTextCursor cursor = input_->textCursor();
    codeChange_ = true;
    // As with any cursor insertion, selected text is replaced by the sign.
    cursor.insertText(QStringLiteral("@"));
    input_->setTextCursor(cursor);
    codeChange_ = false;
    input_->setFocus(Qt::OtherFocusReason);
    sendTyping(input_->toPlainText());
    refresh();
}

void KavComposer::togglePlusMenu()
{
    if (isPlusMenuOpen()) {
        closePlusMenu();
        return;
    }
    closeSmileyPicker();
    auto *menu = new KavPlusMenu(language_);
    connect(menu, &KavPlusMenu::chosen, this, [this](KavPlusMenu::Item item) {
        // Each row closes the menu first.
        closePlusMenu();
        switch (item) {
        case KavPlusMenu::Item::voiceMessage:
            sorvo::runDetached(startRecording(), QStringLiteral("[composer] voice start"));
            break;
        case KavPlusMenu::Item::image:
            attach(true);
            break;
        case KavPlusMenu::Item::file:
            attach(false);
            break;
        }
    });
    plusMenu_ = menu;
    auto *route = new KavRoute(KavRouteKind::Popup, menu);
    // Escape goes through the composer's own order: files staged meanwhile go before the menu.
    route->setEscapeHandler([this, guard = sorvo::OwnerGuard(this), route] {
        // The route lies on the window's overlay and may still get an Escape after the composer is
        // gone; it then simply closes itself.
        if (guard)
            dismissComposerOverlay();
        else
            route->finish();
    });
    plusRoute_ = route;
    connect(route, &KavRoute::closed, this, [this] { refresh(); });
    overlay()->push(route);
    placePopups();
    refresh();
}

void KavComposer::closePlusMenu()
{
    if (!isPlusMenuOpen())
        return;
    plusRoute_->finish();
    plusRoute_ = nullptr;
    plusMenu_ = nullptr;
    refresh();
}

bool KavComposer::isSmileyPickerOpen() const
{
    // A pointer alone proves nothing: the route may have been closed from outside while the
    // composer still remembers it. The same holds for the plus menu.
    return pickerRoute_ && pickerRoute_->isOpen();
}

bool KavComposer::isPlusMenuOpen() const
{
    return plusRoute_ && plusRoute_->isOpen();
}

KavSmileyPicker *KavComposer::smileyPicker() const
{
    return isSmileyPickerOpen() ? picker_.data() : nullptr;
}

KavPlusMenu *KavComposer::plusMenu() const
{
    return isPlusMenuOpen() ? plusMenu_.data() : nullptr;
}

void KavComposer::attach(bool images)
{
    // Without an open chat there is nothing to attach to, so the dialog isn't even shown.
    if (inputs_.chatJid.isEmpty() || !hooks_.pickFiles)
        return;
    const QList<AttachPick> picked = hooks_.pickFiles(images);
    if (!picked.isEmpty())
        attach_.stage(images ? picked : picked.mid(0, 1));
}

// Returns true when the paste was used up and false to let the field insert it as text. It tries
// the clipboard's picture, then a picture carried in the data, then files; the input and the
// caption share it.
bool KavComposer::onPaste(const QMimeData *mime)
{
    if (!mime)
        return false;
    // An image wins over text offered with it. The paste keystroke and the menu's Paste hand
    // over the clipboard itself: its picture is read through the clipboard reader.
    const QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard && mime == clipboard->mimeData() && stageClipboardImage(attach_)) {
        presentPasteOverlay();
        return true;
    }
    if (mime->hasImage()) {
        const QImage image = qvariant_cast<QImage>(mime->imageData());
        QByteArray png;
        // An unreadable picture leaves the byte array empty, and that is what the staging call is
        // then given to judge.
        if (!image.isNull()) {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
        }
        if (stageClipboardBytes(attach_, png)) {
            presentPasteOverlay();
            return true;
        }
    }
    // Files count only when no text comes with them, so a copied link that also offers its text is
    // pasted as text.
    if (!mime->hasText() && mime->hasUrls()) {
        const QList<AttachPick> files = dropPicks(mime);
        if (!files.isEmpty() && !inputs_.chatJid.isEmpty()) {
            attach_.stage(files);
            return true;
        }
    }
    return false;
}

void KavComposer::presentPasteOverlay()
{
    if (!attach_.hasPending())
        return;
    if (hooks_.presentPasteOverlay)
        hooks_.presentPasteOverlay();
    else
        showKavPasteOverlay(this, attach_);
}

// Asks for the microphone, starts the recorder and only then switches the composer to recording.
// The composer can vanish in either wait, so the guard is checked after both, before any member is
// used.
QCoro::Task<> KavComposer::startRecording()
{
    if (recording_ || !recorder_)
        co_return;
    const sorvo::OwnerGuard guard(lifetime_);
    bool allowed = false;
    try {
        QCoro::Task<bool> asking = recorder_->hasPermission();
        allowed = co_await std::move(asking);
    } catch (...) {
        // A permission request that fails is treated as a refusal, and the user gets the same
        // notice.
        allowed = false;
    }
    if (!guard)
        co_return;
    if (!allowed) {
        notice(T::kMicDenied.in(language_));
        co_return;
    }
    bool started = true;
    try {
        QCoro::Task<QString> starting = recorder_->start();
        co_await std::move(starting);
    } catch (...) {
        started = false;
    }
    if (!guard)
        co_return;
    if (!started) {
        notice(T::kCannotRecord.in(language_));
        co_return;
    }
    closePlusMenu();
    // Must be set before placeRecordingBar(), which hides the bar while the flag is off.
    recording_ = true;
    recordingBar_->restart();
    placeRecordingBar();
    refresh();
}

QCoro::Task<> KavComposer::stopRecording()
{
    if (!recording_)
        co_return;
    // The flag drops before the wait, so a second press cannot stop twice.
    recording_ = false;
    if (recordingBar_)
        recordingBar_->stop();
    placeRecordingBar();
    refresh();
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<QString> stopping = recorder_->stop();
    const QString path = co_await std::move(stopping);
    if (!guard)
        co_return;
    // The finished recording goes out through the chat model's dispatch and not through the text
    // path, so neither the input nor sending_ is involved.
    SendVoiceMessage voice;
    voice.path = path;
    if (hooks_.dispatch)
        hooks_.dispatch(ChatEvent{voice});
}

QCoro::Task<> KavComposer::cancelRecording()
{
    if (!recording_)
        co_return;
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<> cancelling = recorder_->cancel();
    co_await std::move(cancelling);
    if (!guard)
        co_return;
    // Unlike in stopRecording(), the flag drops after the wait: while the recorder is still
    // discarding, startRecording() is turned away and the input stays disabled.
    recording_ = false;
    if (recordingBar_)
        recordingBar_->stop();
    placeRecordingBar();
    refresh();
}

void KavComposer::notice(const QString &text)
{
    if (hooks_.showNotice)
        hooks_.showNotice(text);
}

// Derives the whole look of the composer from its state and keeps nothing of its own, so it may be
// called after any change and as often as needed. Code that changes one of the flags or targets
// has to call it, or the widgets go on showing the old state.
void KavComposer::refresh()
{
    const bool editing = inputs_.editingMessage.has_value();
    const bool staged = attach_.hasPending();
    if (editing) {
        contextBar_->setContent(T::kEditing.in(language_), inputs_.editingMessage->body);
    } else if (inputs_.replyingTo) {
        contextBar_->setContent(KavContextBar::replyLabel(language_, inputs_.peerName, inputs_.replyingTo->isOutgoing),
                                inputs_.replyingTo->body);
    }
    // An edit or reply target has the bar first; a send error waits in sendError_ and appears once
    // the target is gone.
    const bool showError = !editing && !inputs_.replyingTo && !sendError_.isEmpty();
    if (showError)
        contextBar_->setContent(T::kMessageNotSent.in(language_), sendError_);
    contextBar_->setVisible(editing || inputs_.replyingTo.has_value() || showError);

    QString hint;
    // The first match wins: the self chat keeps its note hint even during an edit or a reply, and
    // an edit goes before a reply.
    if (inputs_.isSelfChat)
        hint = T::kWriteNote.in(language_);
    else if (editing)
        hint = T::kEditHint.in(language_);
    else if (!inputs_.replyingTo)
        hint = T::kMessageTo.in(language_) + inputs_.peerName;
    else
        hint = T::kReplyTo.in(language_) + inputs_.peerName + QStringLiteral("…");
    input_->setHint(hint);
    // A reader hears the field by its hint ("Message Bob", "Reply to Bob…"), shown or not.
    input_->setAccessibleName(hint);

    // Read before the bar is shown, so the caption takes the focus only when the bar appears.
    // Otherwise each later refresh would pull the focus back to it.
    const bool barWasHidden = attachBar_->isHidden();
    attachBar_->setVisible(staged);
    if (staged)
        attachBar_->refresh();
    // The caption takes the keys as the bar appears.
    if (staged && barWasHidden && !attachBar_->caption()->isHidden())
        attachBar_->caption()->setFocus(Qt::OtherFocusReason);
    input_->setVisible(!staged);
    attachGap_->setVisible(staged);
    input_->setEnabled(!recording_);
    encryptedButton_->setVisible(inputs_.showExtras && !inputs_.isSelfChat);
    mentionButton_->setVisible(inputs_.showExtras);
    attachButton_->setActive(isPlusMenuOpen());
    emojiButton_->setActive(isSmileyPickerOpen());
    send_->setEditing(editing);
    send_->setAccessibleName(editing ? T::kSaveCorrection.in(language_) : T::kSend.in(language_));
    // Staged files can go without any text, while typed text must hold more than blanks: "  "
    // alone leaves the button off.
    send_->setEnabled(!sending_ && !recording_ && (staged || !input_->toPlainText().trimmed().isEmpty()));
    updateHighlight();
    panelFade_->setOpacity(recording_ ? M::kRecordingOpacity : 1.0);
    // An enabled effect makes Qt paint the panel through an off-screen image; it is switched off
    // whenever the panel is fully opaque.
    panelFade_->setEnabled(recording_);
    updateGeometry();
    emit heightChanged(composerHeight());
}

void KavComposer::updateHighlight()
{
    // Lit while the input or the caption has the keys, and while a send's pulse fades out.
    const bool focused = input_->hasFocus() || attachBar_->caption()->hasFocus();
    // Progress runs from 0 to 1, so the strength falls from 1 to 0: at an eased progress of 0.25
    // the glow is 0.75. Once it is down to kPulseVisible the pulse no longer counts, and the glow
    // is 1 with focus and 0 without.
    const qreal strength = 1 - KavCurves::ease().valueForProgress(pulse_.progress());
    const bool pulsing = pulse_.isRunning() && strength > M::kPulseVisible;
    qreal glow = 0;
    if (pulsing)
        glow = strength;
    else if (focused)
        glow = 1;
    static_cast<ComposerPanel *>(panel_)->setHighlight(focused || pulsing, glow);
}

bool KavComposer::isHighlighted() const
{
    return static_cast<ComposerPanel *>(panel_)->isHighlighted();
}

qreal KavComposer::glowStrength() const
{
    return static_cast<ComposerPanel *>(panel_)->glow();
}

void KavComposer::startPulse()
{
    // Stopped first, so a send during a running pulse starts again at full strength.
    pulse_.stop();
    pulse_.start();
    updateHighlight();
}

// Watches the panel, the input, the caption and, once the recording bar floats, the widgets above
// the composer. It only reacts and passes the event on, so none of them loses an event.
bool KavComposer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == panel_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        placePopups();
    else if (recording_ && watched != input_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        placeRecordingBar();
    // The wish for focus is cleared as it is read, so showing the input again later doesn't take
    // the keys from another field.
    if (watched == input_ && event->type() == QEvent::Show && std::exchange(focusWhenShown_, false))
        input_->setFocus(Qt::OtherFocusReason);
    if ((watched == input_ || watched == attachBar_->caption()) &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        updateHighlight();
    return QWidget::eventFilter(watched, event);
}

void KavComposer::resizeEvent(QResizeEvent *)
{
    placePopups();
}

void KavComposer::moveEvent(QMoveEvent *)
{
    placeRecordingBar();
}

void KavComposer::showEvent(QShowEvent *)
{
    placeRecordingBar();
}

void KavComposer::hideEvent(QHideEvent *)
{
    // The floating bar is the window's child and doesn't hide with the composer, so it has to be
    // put away here.
    placeRecordingBar();
}

} // namespace varnel::ui
