#pragma once
// One conversation line as the message list needs it: its inputs (the message and the flags the
// list decides), its callbacks, its natural height at a width, and the reveal the list lays it
// out with: the newest row grows in under the send hand-off, a leaving row collapses as a ghost,
// and a row that is not fully shown takes no clicks.
//
// The list makes rows through a factory, so the full message row (KavMessageRow in app/ui/row)
// can take the plain one's place; KavPlainMessageRow draws the text (plain, through the shared text
// measurer), the time, the day divider and the "New messages" divider.

#include "varnel/store/chat_message.h"
#include "varnel/ui/chat/send_handoff.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/message/kav_media_album.h"

#include <QPointer>
#include <QTextLayout>
#include <QWidget>

#include <functional>
#include <memory>

namespace varnel::ui {

class KavAnimation;

struct KavMessageRowInputs {
    ChatMessage message;
    QStringList albumUrls, albumKeys, albumNames, albumNonces;
    QList<bool> albumLocal;
    QString peerName;
    bool isGroupChat = false;
    QString ownInitial;
    bool isEnteringNew = false;
    bool isExitGhost = false;
    bool flashEdit = false;
    bool searchSpotlight = false;
    bool showDayDivider = false;
    bool showNewMessagesDivider = false;
    bool groupStart = true;
    bool grouped = false;
    bool isNewest = false;
    bool peerHasNoDevice = false;
    UiLanguage language = UiLanguage::English;
    // Today, for the day divider's label (milliseconds since the epoch).
    qint64 nowMs = 0;

    bool operator==(const KavMessageRowInputs &) const = default;
    // Equal but for what no row shows (a message's read flag): a chat marked read as it opens
    // changes no row's look.
    bool looksLike(const KavMessageRowInputs &other) const;
};

// A tap on a picture: the message's pictures, the one tapped, and what the viewer writes with it.
struct KavMediaOpenRequest {
    QList<KavMediaItem> items;
    int index = 0;
    ChatMessage message;
    // The text the row shows with the pictures, trimmed; empty when none.
    QString caption;
    // "You" for own messages, else the sender's label.
    QString senderLabel;
};

struct KavMessageRowActions {
    std::function<void(const ChatMessage &)> onReply, onForward, onCopy, onEdit, onDelete, onRetry;
    std::function<void(const ChatMessage &, const QString &emoji)> onToggleReaction;
    // A block inside the row grew by delta; below the visible part or not.
    std::function<void(qreal delta, bool belowViewport)> onBlockResize;
    std::function<void(const KavMediaOpenRequest &request)> onOpenMedia;
};

class KavMessageRowBase : public QWidget {
    Q_OBJECT
public:
    explicit KavMessageRowBase(QWidget *parent = nullptr);
    ~KavMessageRowBase() override;

    // A new entering flag starts the row's enter (after the frame); see the hand-off.
    virtual void setInputs(const KavMessageRowInputs &inputs);
    // Takes inputs that look like the current ones (looksLike) without laying out or repainting.
    void takeUnshownChange(const KavMessageRowInputs &inputs) { inputs_ = inputs; }
    const KavMessageRowInputs &inputs() const { return inputs_; }
    QString localId() const { return inputs_.message.localId; }
    void setActions(KavMessageRowActions actions) { actions_ = std::move(actions); }
    const KavMessageRowActions &actions() const { return actions_; }

    // The full height of the content at `width`.
    virtual int naturalHeight(int width) = 0;
    // A ghost's visible fraction, falling from 1 to 0 while it collapses.
    void setExitFraction(qreal visible);
    // The visible fraction of an entering row (1 once in, and for every other row).
    qreal enterFraction() const { return shown_; }
    // How the row stands in this frame at `width`.
    TailReveal reveal(int width);
    // At rest (not growing in, collapsing, or in the user's hands): the list may fill it with
    // another message once it leaves the view.
    virtual bool isReusable() const;
    // What a screen reader hears of the row: sender, time, text and, for an own message, its
    // delivery ("You, 12:30, hello, Sent").
    virtual QString spokenSummary() const;
    // The text a row shows for its message: the body, else the forwarded body or the file name;
    // a nudge as its sentence.
    static QString shownBody(const KavMessageRowInputs &inputs);

signals:
    // The reveal moved (an enter or exit frame): the list lays its rows out again.
    void revealChanged();

protected:
    void paintEvent(QPaintEvent *event) final;
    bool event(QEvent *event) override;
    // Paints the content at its natural size into a box `width` wide at (0, 0).
    virtual void paintContent(QPainter &painter, int width) = 0;

private:
    void startEnter();
    void onEnterTick(qreal value);

    KavMessageRowInputs inputs_;
    KavMessageRowActions actions_;
    qreal shown_ = 1;
    qreal exitFraction_ = 1;
    std::unique_ptr<KavAnimation> enter_;
    bool entering_ = false;
    bool firstTick_ = false;
    bool restarted_ = false;
    bool clickable_ = true;
};

using KavMessageRowFactory = std::function<KavMessageRowBase *(QWidget *parent)>;

class KavPlainMessageRow final : public KavMessageRowBase {
    Q_OBJECT
public:
    explicit KavPlainMessageRow(QWidget *parent = nullptr);

    void setInputs(const KavMessageRowInputs &inputs) override;
    int naturalHeight(int width) override;

    static KavMessageRowFactory factory();

protected:
    void paintContent(QPainter &painter, int width) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    struct Layout {
        int width = -1;
        int height = 0;
        int top = 0;       // where the message itself starts
        int bubbleTop = 0; // and its bubble
        QRectF bubble;     // in row coordinates
        QPointF textAt;
        int textHeight = 0;
        QString metaText;
        QString senderText;
        bool bare = false;
    };
    const Layout &layoutFor(int width);
    QString shownText() const;

    Layout layout_;
    QTextLayout text_;
};

} // namespace varnel::ui
