#pragma once
// Forwarding one message to another conversation, with an optional comment.
//
// The dialog shows a short preview of the message, a comment field (no key in it submits) and
// every other conversation as a target; a click on a target answers the pick, "Cancel" or any
// other dismissal answers nothing. When no other conversation exists a small notice says so
// instead. The flow dispatches ForwardMessage with the pick, and nothing without one.
//
// Titles and previews are peer text and drawn as plain text; previews are cut by code point,
// never inside a surrogate pair. The views take plain values and a dispatch callback and own no
// account state. GUI thread only.

#include "varnel/core/chat/chat_events.h"
#include "varnel/core/chat/chat_state.h"
#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_dialog_frame.h"

#include <QCoroTask>
#include <QList>
#include <QMetaType>
#include <QPointer>

#include <functional>
#include <optional>

class QTextEdit;

namespace varnel::ui {

class KavModalButton;
class KavMsgAvatar;
class KavOverlay;
class KavRoute;

struct KavForwardPick {
    // The target conversation's JID (its remoteJid).
    QString jid;
    // The comment field's text, trimmed; possibly empty.
    QString comment;
    friend bool operator==(const KavForwardPick &, const KavForwardPick &) = default;
};

// The line the dialog shows for a message: "Message deleted", "Voice message", a picture's
// caption or "Photo"/"3 photos", "Nudge", the body cut to 120 UTF-16 units, "…" or "Attachment".
QString forwardMessagePreview(const ChatMessage &message, UiLanguage language);

// The conversations a message can go to: all but the open one, in the state's order.
QList<ChatSession> forwardTargets(const ChatState &state);

// One target line: avatar, title over subtitle, a fill under the pointer.
class KavForwardTargetRow final : public KavPaintedButton {
    Q_OBJECT
public:
    KavForwardTargetRow(QString title, QString subtitle, QString initial, bool saved, QWidget *parent = nullptr);

    const QString &title() const { return title_; }
    const QString &subtitle() const { return subtitle_; }
    bool isSaved() const { return saved_; }
    QString avatarInitial() const { return initial_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString title_;
    QString subtitle_;
    QString initial_;
    bool saved_;
    KavMsgAvatar *avatar_;
};

class KavForwardTargetDialog final : public KavDialogFrame {
    Q_OBJECT
public:
    // `ownJid`: the account's bare JID, whose conversation is "Saved messages".
    KavForwardTargetDialog(ChatMessage message, QList<ChatSession> targets, std::optional<QString> ownJid,
                           UiLanguage language = UiLanguage::English, QWidget *parent = nullptr);

    QSize sizeHint() const override;

    const QString &preview() const { return preview_; }
    // The preview as the box shows it: at most two lines, the last cut with an ellipsis.
    QString shownPreview() const;
    int targetCount() const { return int(rows_.size()); }
    KavForwardTargetRow *targetRow(int index) const { return rows_.at(index); }
    QTextEdit *commentField() const;
    KavModalButton *cancelButton() const { return cancel_; }

    // A click on the target at `index`.
    void pick(int index);

signals:
    void picked(const varnel::ui::KavForwardPick &pick);
    void cancelled();

private:
    QList<ChatSession> targets_;
    QString preview_;
    class PreviewBox;
    class CommentField;
    PreviewBox *box_;
    CommentField *comment_;
    QList<KavForwardTargetRow *> rows_;
    KavModalButton *cancel_;
};

// "No other conversations to forward to." with an "OK" button.
class KavForwardEmptyDialog final : public KavDialogFrame {
    Q_OBJECT
public:
    explicit KavForwardEmptyDialog(UiLanguage language = UiLanguage::English, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    KavModalButton *okButton() const { return ok_; }

signals:
    void done();

private:
    KavModalButton *ok_;
};

// Opens the dialogs on the overlay (a press outside dismisses them); the overlay takes ownership.
// The target dialog's route completes with a KavForwardPick, or with no value.
KavRoute *openKavForwardDialog(KavOverlay *overlay, KavForwardTargetDialog *dialog);
KavRoute *openKavForwardEmptyDialog(KavOverlay *overlay, KavForwardEmptyDialog *dialog);

struct KavForwardInputs {
    ChatMessage message;
    // The chat holder's state when the action was taken: its conversations, the open one and
    // the own JID.
    ChatState state;
    // The chat holder's dispatch; it gets ForwardMessage with the pick.
    std::function<void(ChatEvent)> dispatch;
    UiLanguage language = UiLanguage::English;
};

// The target dialog, and with a pick ForwardMessage; or the notice when there is no target.
// Completes when the flow is over, with the pick when there was one.
QCoro::Task<std::optional<KavForwardPick>> runKavForwardDialog(QPointer<KavOverlay> overlay, KavForwardInputs inputs);

} // namespace varnel::ui

Q_DECLARE_METATYPE(varnel::ui::KavForwardPick)
