#include "varnel/ui/composer/kav_composer.h"

#include "varnel/service/service_async.h"
#include "varnel/ui/composer/composer_metrics.h"
#include "varnel/ui/composer/composer_texts.h"
#include "varnel/ui/composer/kav_composer_controls.h"
#include "varnel/ui/composer/kav_context_bar.h"
#include "varnel/ui/composer/kav_paste_overlay.h"
#include "varnel/ui/composer/kav_recording_bar.h"
#include "varnel/ui/composer/kav_smiley_picker.h"
#include "varnel/ui/composer/paste_image.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QApplication>
#include <QBuffer>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel::ui {

using M = KavComposerMetrics;
namespace T = composer_text;

namespace {

// The rounded box around the context bar and the input row; its border lights up while the
// input has focus.
class ComposerPanel : public QWidget {
public:
    explicit ComposerPanel(QWidget *parent) : QWidget(parent) { kavRepaintOnThemeChange(this); }
    void setHighlighted(bool on)
    {
        if (highlighted_ != on) {
            highlighted_ = on;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(M::kGlowSpread, M::kGlowSpread, -M::kGlowSpread, -M::kGlowSpread);
        if (highlighted_) {
            QColor glow = c.accent;
            glow.setAlphaF(M::kGlowAlpha);
            p.setPen(QPen(glow, M::kGlowSpread * 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box, KavLayout::composerCornerRadius(), KavLayout::composerCornerRadius());
        }
        p.setPen(QPen(highlighted_ ? c.accent : c.inputBorder, 1));
        p.setBrush(c.floatingBg);
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), KavLayout::composerCornerRadius(),
                          KavLayout::composerCornerRadius());
    }

private:
    bool highlighted_ = false;
};

} // namespace

KavComposer::KavComposer(KavAttachController &attach, KavComposerHooks hooks, std::unique_ptr<VoiceRecorder> recorder,
                         sorvo::Clock &clock, QWidget *parent)
    : QWidget(parent), attach_(attach), hooks_(std::move(hooks)), recorder_(std::move(recorder)), clock_(clock),
      typingTimer_(clock.createTimer()), language_(uiLanguageFor(QLocale()))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    recordingBar_ = new KavRecordingBar(T::kCancel.in(language_), clock_, this);
    recordingBar_->hide();
    column->addWidget(recordingBar_, 0, Qt::AlignLeft);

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
    connect(contextBar_, &KavContextBar::closeRequested, this, [this] {
        const bool editing = inputs_.editingMessage.has_value();
        if (hooks_.dispatch)
            hooks_.dispatch(ChatEvent{CancelReply{}});
        if (editing)
            setTextFromCode({});
    });

    attachBar_ = new QWidget(panel_);
    auto *attachRow = new QHBoxLayout(attachBar_);
    attachRow->setContentsMargins(M::kRowPadLeft, M::kRowPadLeft, M::kRowPadRight, 0);
    attachSummary_ = new QLabel(attachBar_);
    attachSummary_->setTextFormat(Qt::PlainText);
    attachSummary_->setFont(KavType::sansStyle({.size = KavContextBarMetrics::kTextSize}).font);
    attachSummary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *attachCancel = new KavComposerIconButton(QStringLiteral("x"), T::kCancel.in(language_), M::kIconBox,
                                                   M::kSendGlyph, attachBar_);
    attachRow->addWidget(attachCancel);
    attachRow->addWidget(attachSummary_, 1);
    attachBar_->hide();
    panelColumn_->addWidget(attachBar_);
    connect(attachCancel, &QAbstractButton::clicked, &attach_, &KavAttachController::cancel);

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
    row->addSpacing(M::kSendGap);
    row->addWidget(send_, 0, Qt::AlignBottom);
    panelColumn_->addLayout(row);
    column->addWidget(panel_);

    typing_ = new KavComposerTyping(this);
    column->addWidget(typing_);

    input_->setKeyHandler([this](QKeyEvent *event) { return onComposerKey(event); });
    input_->setPasteHandler([this](const QMimeData *mime) { return onPaste(mime); });
    input_->installEventFilter(this);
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
            [this] { runDetached(stopRecording(), QStringLiteral("[composer] voice message")); });
    connect(recordingBar_, &KavRecordingBar::cancelRequested, this,
            [this] { runDetached(cancelRecording(), QStringLiteral("[composer] voice cancel")); });

    attach_.bindComposer([this] { setTextFromCode({}); }, [this] { return input_->toPlainText(); });
    qApp->installEventFilter(this);
    refresh();
}

KavComposer::~KavComposer()
{
    lifetime_.end();
    qApp->removeEventFilter(this);
    attach_.unbindComposer();
    leaveTyping(inputs_.chatJid, inputs_.isSelfChat);
    typingTimer_->cancel();
    if (recorder_)
        recorder_->dispose();
    delete picker_;
}

void KavComposer::setLanguage(UiLanguage language)
{
    language_ = language;
    refresh();
}

QString KavComposer::text() const
{
    return input_->toPlainText();
}

void KavComposer::setInputs(const KavComposerInputs &next)
{
    const KavComposerInputs previous = inputs_;
    inputs_ = next;
    bool focus = false;
    if (previous.chatJid != next.chatJid) {
        leaveTyping(previous.chatJid, previous.isSelfChat);
        setTextFromCode({});
        closePlusMenu();
        closeSmileyPicker();
        attach_.cancel();
        focus = true;
    }
    if (next.editingMessage &&
        (!previous.editingMessage || previous.editingMessage->localId != next.editingMessage->localId)) {
        setTextFromCode(next.editingMessage->body);
        focus = true;
    } else if (!next.editingMessage && previous.editingMessage) {
        setTextFromCode({});
    }
    if (next.replyingTo && (!previous.replyingTo || previous.replyingTo->localId != next.replyingTo->localId))
        focus = true;
    applyComposerSeed(previous.composerSeed);
    typing_->setLabel(next.typingLabel);
    refresh();
    if (focus && !next.chatJid.isEmpty())
        input_->setFocus(Qt::OtherFocusReason);
}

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
    // Text the code puts in or takes out is no typing of the user's: no chat state goes out.
    codeChange_ = true;
    input_->setPlainText(text);
    input_->moveCursor(QTextCursor::End);
    codeChange_ = false;
    refresh();
}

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
    if (attach_.hasPending()) {
        sendPendingAttach();
        return;
    }
    runDetached(submitMessage(input_->toPlainText()), QStringLiteral("[composer] submit"));
}

void KavComposer::sendPendingAttach()
{
    attach_.send();
}

QCoro::Task<> KavComposer::submitMessage(QString text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || sending_)
        co_return;
    sending_ = true;
    refresh();
    if (!inputs_.chatJid.isEmpty() && !inputs_.isSelfChat)
        sendState(inputs_.chatJid, kActive);
    const sorvo::OwnerGuard guard(lifetime_);
    bool failed = false;
    try {
        if (inputs_.editingMessage) {
            EditMessage edit;
            edit.text = text;
            if (hooks_.dispatch)
                hooks_.dispatch(ChatEvent{edit});
            setTextFromCode({});
        } else {
            std::optional<QString> replyTo;
            if (inputs_.replyingTo)
                replyTo = inputs_.replyingTo->stanzaId;
            setTextFromCode({});
            if (hooks_.submitMessage) {
                QCoro::Task<> sending = hooks_.submitMessage(trimmed, replyTo);
                co_await std::move(sending);
            }
        }
    } catch (...) {
        failed = true;
    }
    if (!guard)
        co_return;
    if (failed) {
        // What the user typed comes back as typed, blanks included, caret at the end.
        setTextFromCode(text);
    }
    sending_ = false;
    refresh();
}

void KavComposer::sendState(const QString &jid, const QString &state)
{
    if (hooks_.sendChatState && !jid.isEmpty())
        hooks_.sendChatState(jid, state);
}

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

void KavComposer::leaveTyping(const QString &chatJid, bool selfChat)
{
    typingTimer_->cancel();
    if (!selfChat)
        sendState(chatJid, kGone);
}

bool KavComposer::dismissComposerOverlay()
{
    if (attach_.hasPending()) {
        attach_.cancel();
        return true;
    }
    if (plusMenu_) {
        closePlusMenu();
        return true;
    }
    if (picker_) {
        closeSmileyPicker();
        return true;
    }
    if (recording_) {
        runDetached(cancelRecording(), QStringLiteral("[composer] voice cancel"));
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

void KavComposer::toggleSmileyPicker()
{
    if (picker_) {
        closeSmileyPicker();
        return;
    }
    closePlusMenu();
    QWidget *host = window();
    picker_ = new KavSmileyPicker(host);
    connect(picker_, &KavSmileyPicker::picked, this, &KavComposer::insertSmileyToken);
    connect(picker_, &KavSmileyPicker::closeRequested, this, &KavComposer::closeSmileyPicker);
    placePicker();
    picker_->show();
    picker_->raise();
    refresh();
}

void KavComposer::placePicker()
{
    if (!picker_)
        return;
    QWidget *host = picker_->parentWidget();
    const QPoint topLeft = panel_->mapTo(host, QPoint(0, 0));
    const int width = panel_->width();
    const int height = picker_->sizeHint().height();
    picker_->setGeometry(topLeft.x(), topLeft.y() - M::kPickerGap - height, width, height);
}

void KavComposer::closeSmileyPicker()
{
    if (!picker_)
        return;
    picker_->hide();
    picker_->deleteLater();
    picker_ = nullptr;
    refresh();
}

void KavComposer::insertSmileyToken(const QString &name)
{
    QTextCursor cursor = input_->textCursor();
    if (cursor.isNull())
        cursor.movePosition(QTextCursor::End);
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
    cursor.insertText(QStringLiteral("@"));
    input_->setTextCursor(cursor);
    codeChange_ = false;
    input_->setFocus(Qt::OtherFocusReason);
    sendTyping(input_->toPlainText());
    refresh();
}

void KavComposer::togglePlusMenu()
{
    if (plusMenu_) {
        closePlusMenu();
        return;
    }
    closeSmileyPicker();
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(T::kVoiceMessage.in(language_), this,
                    [this] { runDetached(startRecording(), QStringLiteral("[composer] voice start")); });
    menu->addAction(T::kImage.in(language_), this, [this] { attach(true); });
    menu->addAction(T::kFile.in(language_), this, [this] { attach(false); });
    plusMenu_ = menu;
    connect(menu, &QMenu::aboutToHide, this, [this] {
        plusMenu_ = nullptr;
        refresh();
    });
    const QPoint anchor = attachButton_->mapToGlobal(QPoint(0, 0));
    menu->popup(QPoint(anchor.x(), anchor.y() - menu->sizeHint().height() - M::kPickerGap * 2));
    refresh();
}

void KavComposer::closePlusMenu()
{
    if (plusMenu_)
        plusMenu_->close();
    plusMenu_ = nullptr;
}

void KavComposer::attach(bool images)
{
    if (inputs_.chatJid.isEmpty() || !hooks_.pickFiles)
        return;
    const QList<AttachPick> picked = hooks_.pickFiles(images);
    if (!picked.isEmpty())
        attach_.stage(images ? picked : picked.mid(0, 1));
}

bool KavComposer::onPaste(const QMimeData *mime)
{
    if (!mime)
        return false;
    // An image wins over text offered with it.
    if (mime->hasImage()) {
        const QImage image = qvariant_cast<QImage>(mime->imageData());
        QByteArray png;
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
    recording_ = true;
    recordingBar_->show();
    recordingBar_->restart();
    refresh();
}

QCoro::Task<> KavComposer::stopRecording()
{
    if (!recording_)
        co_return;
    // The flag drops before the wait, so a second press cannot stop twice.
    recording_ = false;
    recordingBar_->stop();
    recordingBar_->hide();
    refresh();
    const sorvo::OwnerGuard guard(lifetime_);
    QCoro::Task<QString> stopping = recorder_->stop();
    const QString path = co_await std::move(stopping);
    if (!guard)
        co_return;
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
    recording_ = false;
    recordingBar_->stop();
    recordingBar_->hide();
    refresh();
}

void KavComposer::notice(const QString &text)
{
    if (hooks_.showNotice)
        hooks_.showNotice(text);
}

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
    contextBar_->setVisible(editing || inputs_.replyingTo.has_value());

    QString hint;
    if (inputs_.isSelfChat)
        hint = T::kWriteNote.in(language_);
    else if (editing)
        hint = T::kEditHint.in(language_);
    else if (!inputs_.replyingTo)
        hint = T::kMessageTo.in(language_) + inputs_.peerName;
    else
        hint = T::kReplyTo.in(language_) + inputs_.peerName + QStringLiteral("…");
    input_->setPlaceholderText(hint);

    attachBar_->setVisible(staged);
    if (staged) {
        QStringList names;
        for (const StagedAttachFile &file : attach_.files())
            names.append(file.name());
        attachSummary_->setText(names.join(QStringLiteral(", ")));
    }
    input_->setVisible(!staged);
    input_->setEnabled(!recording_);
    encryptedButton_->setVisible(inputs_.showExtras && !inputs_.isSelfChat);
    mentionButton_->setVisible(inputs_.showExtras);
    attachButton_->setActive(plusMenu_ != nullptr);
    emojiButton_->setActive(picker_ != nullptr);
    send_->setEditing(editing);
    send_->setEnabled(!sending_ && !recording_ && (staged || !input_->toPlainText().trimmed().isEmpty()));
    static_cast<ComposerPanel *>(panel_)->setHighlighted(input_->hasFocus());
    panelFade_->setOpacity(recording_ ? M::kRecordingOpacity : 1.0);
    panelFade_->setEnabled(recording_);
    updateGeometry();
    emit heightChanged(composerHeight());
}

bool KavComposer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == input_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        static_cast<ComposerPanel *>(panel_)->setHighlighted(event->type() == QEvent::FocusIn);
    // A click anywhere outside the open picker closes it.
    if (picker_ && event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget != picker_ && !picker_->isAncestorOf(widget) && widget != emojiButton_)
            closeSmileyPicker();
    }
    return QWidget::eventFilter(watched, event);
}

void KavComposer::resizeEvent(QResizeEvent *)
{
    placePicker();
}

} // namespace varnel::ui
