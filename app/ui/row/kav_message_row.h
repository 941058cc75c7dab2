#pragma once
// KavMessageRow: one line of the open conversation. Avatar on the left, then a bubble holding the
// sender's name with the time and delivery mark, the reply quote and the content (text with
// links and smileys, the decryption placeholder, a nudge card, a file chip, or the forward panel
// around them), and the reactions under the bubble. Own and peer messages are laid out alike;
// the direction changes colours, the bubble's cap (82 % of the content width for own messages)
// and the marks. A message with a call outcome is the call chip and nothing else.
//
// The row is cheap: the bubble, avatar, name, nudge and highlights are painted; the few pieces
// that take input or load (body, head mark, quote, chip, reactions) are child widgets of one
// content layer. While the row grows in or collapses out, that layer is painted through the
// row's painter, so it shares the reveal's opacity.
//
// Actions: the strip of KavHoverActions fades in over a hovered row and pins open (large) on a
// long press (mouse or finger) or a right click; it lives in the window's overlay layer, one at a
// time for the whole program, and one application-wide filter closes a pinned strip on a press
// anywhere else. Delete needs a second click within 3 s. On a touch screen a tap pins the strip
// too and a drag to the left replies (swipe_reply_tracker.h); a press that moves is never a long press.
// On a handset layout the strip's More opens the actions sheet instead of the strip's own
// Forward, Copy, Edit and Delete. Every action reaches the chat through KavMessageRowActions.
// GUI thread only.

#include "varnel/core/chat/chat_state.h"
#include "varnel/core/chat/upload_progress_watcher.h"
#include "varnel/ui/chat/kav_message_row_base.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_picture_cache.h"
#include "varnel/ui/message/kav_message_body.h"
#include "varnel/ui/row/swipe_reply_tracker.h"

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace varnel {
class ChatBloc;
}

namespace varnel::ui {

class KavAnimation;
class KavAttachmentOpener;
class KavCallChipRow;
class KavDayDivider;
class KavDecryptPlaceholder;
class KavAttachmentPreview;
class KavFileAttachmentChip;
class KavForwardPanel;
class KavHoverActions;
class KavMediaAlbum;
class KavMessageReactionsRow;
class KavNewMessagesDivider;
class KavReactionPickerHandle;
class KavReplyQuote;
class KavRowHeadMeta;
class KavRowHighlight;

// What every row of one pane shares.
struct KavMessageRowEnv {
    // Link previews of the bodies; none fetches nothing.
    KavLinkPreviewSource previews;
    // The Delete arm's timer and the long press.
    sorvo::Clock *clock = &sorvo::Clock::system();
    // The open chat's loaded messages, for the reply quote; none quotes nothing.
    std::function<MessageList()> window;
    // Opens the rows' attachments and keeps their fetch state for the file chips; the chat pane
    // owns it. None: openAttachment below.
    QPointer<KavAttachmentOpener> attachments;
    // Opens a message's attachment when there is no opener; none uses the platform's URL launcher.
    std::function<void(const ChatMessage &)> openAttachment;
    // The handset layout: the strip ends with More, which opens the actions sheet.
    bool handset = KavLayout::phoneChatInsetPanels();
    // The account's upload progress, which an own attachment follows while it goes out; none
    // follows nothing. Outlives the rows.
    MediaUploadProgress *uploads = nullptr;

    // The rows of an account's open chat: its loaded window, the process's link previews.
    static KavMessageRowEnv forBloc(ChatBloc &bloc);
};

// Where the pinned strip stands below the row stack's top. Normally 4 px below the row box;
// on the newest row it moves up so that a strip taken as 52 px tall ends 8 px above the list's
// bottom edge; a row not laid out yet lifts it by 28 px.
qreal stripOffsetForOpen(bool isNewest, std::optional<qreal> stackTopGlobal, qreal topInset, qreal bottomGlobal);

class KavMessageRow final : public KavMessageRowBase {
    Q_OBJECT
public:
    struct Layout {
        int width = -1;
        int height = 0;
        bool call = false;
        QRect day, fresh, callChip;
        qreal hoverTop = 0, hoverBottom = 0;
        qreal topInset = 0;
        qreal stackTop = 0;
        QRectF avatar;
        bool hasBubble = false;
        QRectF bubble; // the bubble, or the bare content's box
        qreal cap = 0; // the bubble's width cap
        QRectF name;
        QRect meta, quote, placeholder, comment, body, chip, album, forward, reactions;
        QRectF edited;
        QRectF nudge;
    };

    explicit KavMessageRow(KavMessageRowEnv env, QWidget *parent = nullptr);
    ~KavMessageRow() override;
    static KavMessageRowFactory factory(KavMessageRowEnv env);

    void setInputs(const KavMessageRowInputs &inputs) override;
    int naturalHeight(int width) override;
    bool isReusable() const override;
    const Layout &layoutFor(int width);

    // ---- actions -----------------------------------------------------------------------------
    bool isHovered() const { return hovered_; }
    bool actionsOpen() const { return actionsOpen_; }
    bool deleteArmed() const { return deleteArmed_; }
    qreal stripDy() const { return stripDy_; }
    // The strip while this row owns it (shown inline or pinned), else null.
    KavHoverActions *strip() const;
    // A long press, a right click and (touch) a tap.
    void toggleActions();
    void closeActions(bool fromOutside = false);
    bool isPickerOpen() const;

    // ---- swipe -------------------------------------------------------------------------------
    bool canSwipeReply() const;
    qreal swipeReveal() const { return swipe_.reveal(); }
    bool isSettling() const { return settling_; }

    // ---- pieces, for tests -------------------------------------------------------------------
    QWidget *contentLayer() const { return content_; }
    KavMessageBody *body() const { return body_; }
    KavMessageBody *comment() const { return comment_; }
    KavRowHeadMeta *headMeta() const { return meta_; }
    KavReplyQuote *quote() const { return quote_; }
    KavDecryptPlaceholder *placeholder() const { return placeholder_; }
    KavFileAttachmentChip *fileChip() const { return chip_; }
    // The video message or audio pill of a playable attachment; null otherwise.
    KavAttachmentPreview *attachmentPreview() const { return media_; }
    // The pictures of the message (an album or one picture), while it has any.
    KavMediaAlbum *album() const { return album_; }
    KavForwardPanel *forwardPanel() const { return forward_; }
    KavMessageReactionsRow *reactions() const { return reactions_; }
    KavCallChipRow *callChip() const { return callChip_; }
    // The upload of this own attachment while it goes out; null otherwise.
    UploadProgressWatcher *uploadWatcher() const { return upload_; }
    QString nameText() const { return nameText_; }

protected:
    void paintContent(QPainter &painter, int width) override;
    bool event(QEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class KavRowStripHost;
    struct Facts;
    // Which of the content's pieces a row shows, once per sync.
    struct ContentShown {
        bool content = false; // neither a placeholder nor a nudge stands for it
        bool album = false;
        bool media = false; // the attachment plays in the row
        bool chip = false;  // the attachment is a file chip
    };

    Facts facts() const;
    static ContentShown contentShown(const Facts &f);
    // syncPieces()'s steps follow it, in the order it runs them.
    void syncPieces();
    void showCallChip();
    void syncDividers();
    void syncHead(const Facts &f);
    void syncQuote(const Facts &f);
    void syncPlaceholder(const Facts &f);
    void syncBodies(const Facts &f, bool content);
    void syncAttachments(const Facts &f, const ContentShown &shown);
    void syncForwardFrame(const Facts &f, const ContentShown &shown);
    void syncReactions(const Facts &f);
    void syncUpload();
    void syncForward(bool forwarded, const QList<QWidget *> &content);
    void syncAlbum(bool shown, const QString &caption);
    void openMedia(int index);
    void syncHighlights();
    void syncRevealMode();
    void syncBackdrop();
    void animateReactionsSlot(qreal before);
    void invalidateLayout();
    void placePieces();
    void paintNudge(QPainter &p, const Layout &l);
    void paintAvatar(QPainter &p, const QRectF &box);

    void setHovered(bool hovered);
    void reevaluateHover();
    void stripStateChanged();
    void wireStrip(KavHoverActions *strip);
    void stripLost();
    void placeStrip();
    void clipStrip(KavHoverActions *strip) const;
    qreal computeStripDyForOpen() const;
    void armDelete();
    void disarmDelete();
    void handleToggleReaction(const QString &emoji, const QPoint &globalPos);
    void openReactionPicker(QWidget *anchor, const QRect &anchorRect);
    void closeReactionPicker();
    void showReactionDetails(const QString &emoji);
    void openActionsSheet();
    void reply();
    void runAction(const std::function<void(const ChatMessage &)> &action);

    void touchEvent(QTouchEvent *event);
    void settleReveal();
    void onSettleTick(qint64 nowMs);

    KavMessageRowEnv env_;
    Layout layout_;
    KavPictureCache bubblePicture_;
    KavPictureCache avatarPicture_;
    QString nameText_;
    QString nudgeText_;
    QString editedText_;
    bool smileyOnly_ = false;

    QWidget *content_ = nullptr;
    KavCallChipRow *callChip_ = nullptr;
    KavDayDivider *day_ = nullptr;
    KavNewMessagesDivider *fresh_ = nullptr;
    KavRowHeadMeta *meta_ = nullptr;
    KavReplyQuote *quote_ = nullptr;
    KavDecryptPlaceholder *placeholder_ = nullptr;
    KavMessageBody *comment_ = nullptr;
    KavMessageBody *body_ = nullptr;
    KavFileAttachmentChip *chip_ = nullptr;
    KavAttachmentPreview *media_ = nullptr;
    KavMediaAlbum *album_ = nullptr;
    KavForwardPanel *forward_ = nullptr;
    KavMessageReactionsRow *reactions_ = nullptr;
    // The message is drawn in a bubble (as of the last inputs).
    bool bubble_ = false;
    KavRowHighlight *flash_ = nullptr;
    KavRowHighlight *spotlight_ = nullptr;
    UploadProgressWatcher *upload_ = nullptr;
    // The reactions slot's size change: from this height to what the reactions need.
    bool reactionsWanted_ = false;
    qreal slotFrom_ = 0;
    std::unique_ptr<KavAnimation> slotAnim_;

    bool hovered_ = false;
    bool actionsOpen_ = false;
    bool deleteArmed_ = false;
    qreal stripDy_ = 0;
    bool hoverCheckQueued_ = false;
    std::unique_ptr<sorvo::Timer> deleteTimer_;
    std::unique_ptr<sorvo::Timer> longPress_;
    QPoint pressPos_;
    // The finger's long press has pinned the strip: lifting it is not a tap.
    bool touchLongPressed_ = false;
    std::shared_ptr<KavReactionPickerHandle> picker_;
    QMetaObject::Connection pickerScroll_;

    SwipeReplyTracker swipe_;
    bool settling_ = false;
    qreal settleFrom_ = 0;
    qint64 settleStart_ = 0;
    QMetaObject::Connection settleTick_;
    QPointF lastTouch_;
    bool touchMoved_ = false;

    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel::ui
