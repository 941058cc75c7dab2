/*
 * Turns one message into a chat row: it derives facts from the inputs, makes or hides the child
 * widgets those facts call for, works out their places, and paints the avatar, bubble, name and
 * nudge itself. setInputs drives this in a fixed order, since later steps read what earlier ones
 * set: upload watcher, pieces, reveal mode, layout. Facts are computed anew when needed, while
 * layout_ caches the geometry of a single width, with -1 marking it stale. The pieces live under
 * content_, which slides with a reply swipe and is rendered through the row's painter during a
 * reveal. Size changes, from a piece or from the reaction slot's animation, drop the cached layout
 * and emit revealChanged.
 */
#include "varnel/ui/row/kav_message_row.h"

#include "sorvo/async/detached.h"
#include "varnel/core/chat/chat_bloc.h"
#include "varnel/core/media/attachment_opener.h"
#include "varnel/core/media/link_preview_service.h"
#include "varnel/core/media/url_file_cache.h"
#include "varnel/ui/chat/chat_row_helpers.h"
#include "varnel/ui/chat/chat_text_measurer.h"
#include "varnel/ui/chat/kav_chat_helpers.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/message/kav_media_album.h"
#include "varnel/ui/message/kav_message_helpers.h"
#include "varnel/ui/row/kav_attachment_opener.h"
#include "varnel/ui/row/kav_call_chip_row.h"
#include "varnel/ui/row/kav_dividers.h"
#include "varnel/ui/row/kav_file_attachment.h"
#include "varnel/ui/row/kav_media_preview.h"
#include "varnel/ui/row/kav_message_reactions.h"
#include "varnel/ui/row/kav_row_head.h"
#include "varnel/ui/row/kav_row_metrics.h"
#include "varnel/ui/row/kav_row_panels.h"
#include "varnel/ui/row/kav_row_strip_host.h"
#include "varnel/ui/row/row_texts.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace varnel::ui {

namespace {

using namespace row_text;

using R = KavMessageRowMetrics;
using S = KavSwipeReplyMetrics;

// The bubble's fill, which the text inside it is told so it can paint its own ground.
QColor bubbleFill(bool own, const KavColors &c)
{
    // paintContent fills the bubble with this colour and syncBackdrop hands it to the texts; if
    // the two differed, the text would stand on a visible patch.
    return own ? c.successBg : c.cardBg;
}

const QString kYouLabel = QStringLiteral("You");
const QString kEdited = QStringLiteral("(edited)");

QFont nameFont()
{
    return ChatTextMeasurer::instance().font(R::kNameSize, R::kNameWeight);
}

QFont nudgeFont(bool own)
{
    QFont f = ChatTextMeasurer::instance().font(own ? R::kNudgeSize : R::kNudgePeerSize, R::kNudgeWeight);
    f.setItalic(true);
    return f;
}

void hidePiece(QWidget *piece)
{
    if (piece)
        piece->hide();
}

// The sizes must match those in nudgeFont, as layoutFor takes the nudge's height from here and its
// width from that font.
qreal nudgeLineHeight(bool own)
{
    return own ? R::kNudgeSize * R::kTextLineHeight : R::kNudgePeerSize * R::kNudgePeerLineHeight;
}

} // namespace
KavMessageRowEnv KavMessageRowEnv::forBloc(ChatBloc &bloc)
{
    KavMessageRowEnv env;
    env.previews = KavLinkPreviewSource::of(LinkPreviewService::instance());
    // The row environment may outlive the bloc. The weak pointer then yields an empty message list
    // instead of reaching into a destroyed object.
    QPointer<ChatBloc> guarded = &bloc;
    env.window = [guarded]() -> MessageList { return guarded ? guarded->state().activeMessages : emptyMessageList(); };
    return env;
}

// ---- facts of the message --------------------------------------------------------------------------------

namespace {

// What the media view of the message's attachment plays, and how it opens it with the system.
KavMediaSource mediaSourceOf(const ChatMessage &m, std::optional<QString> text, std::function<void()> open,
                             MediaUploadProgress *progress)
{
    const ChatAttachment attachment = ChatAttachment::fromMessage(m);
    KavMediaSource source;
    source.url = attachment.url;
    source.mime = m.attachment.mime;
    source.key = m.attachment.key;
    source.nonce = m.attachment.nonce;
    source.name = m.attachment.name;
    source.size = m.attachment.size;
    // Blank text leaves the caption unset, so a message of spaces gets no empty caption line; " hi
    // " becomes "hi".
    if (text && !text->trimmed().isEmpty())
        source.caption = text->trimmed();
    source.own = m.isOutgoing;
    source.createdHere = attachment.createdHere;
    source.uploading = m.isOutgoing && m.deliveryStatus == DeliveryStatus::kSending;
    source.uploadKey = m.localId;
    source.progress = progress;
    source.openExternal = std::move(open);
    return source;
}

} // namespace

// What the message means for the row, derived in one pass. syncPieces uses it to choose widgets
// and layoutFor to place them, each computing its own copy, so the result has to depend on the
// inputs and not on which step asks.
struct KavMessageRow::Facts {
    bool outgoing = false;
    bool retracted = false;
    bool hasAttachment = false;
    bool voice = false;
    bool video = false;
    // The attachment plays in the row: a video message or the audio pill.
    bool mediaView = false;
    bool album = false;
    bool nudge = false;
    bool smileyOnly = false;
    bool hasBubble = false;
    bool showHead = false;
    bool forwarded = false;
    std::optional<QString> forwardedText;
    std::optional<QString> placeholder;
    std::optional<QString> forwardComment;
    QString mainText;
    bool showMainText = false;
};

KavMessageRow::Facts KavMessageRow::facts() const
{
    const KavMessageRowInputs &in = inputs();
    const ChatMessage &m = in.message;
    Facts f;
    f.outgoing = m.isOutgoing;
    f.retracted = m.isRetracted;
    // An empty address counts as no attachment. The dereference of the URL further down relies on
    // this test.
    f.hasAttachment = m.attachment.url && !m.attachment.url->isEmpty();
    f.voice = isVoiceMessage(m);
    f.video = f.hasAttachment && isVideoAttachment(m.attachment.url, m.attachment.mime);
    if (f.hasAttachment) {
        const AttachmentView view = chooseAttachmentView(*m.attachment.url, m.attachment.mime);
        // Being audio or video is not enough: an attachment that chipMayOpen refuses gets no
        // player, and contentShown then falls back to the file chip.
        f.mediaView = (view == AttachmentView::video || view == AttachmentView::audio) &&
                      chipMayOpen(ChatAttachment::fromMessage(m));
    }
    const QStringList pictures = in.albumUrls.isEmpty() ? imageUrlsFromMessage(m) : in.albumUrls;
    // A picture the program does not fetch by itself (a peer's address on this machine or its
    // network) stands as a file the person may open.
    f.album = !pictures.isEmpty() && !(pictures.size() == 1 && UrlFileCache::isHttpUrl(pictures.first()) &&
                                       !UrlFileCache::instance().mayFetchUnasked(pictures.first()));
    f.nudge = !f.retracted && isNudgeBody(m.body);
    f.smileyOnly = !f.hasAttachment && !f.nudge && !f.retracted && isSmileyOnlyBody(m.body);
    f.hasBubble = MessageRowChrome::forMessage(f.outgoing, f.nudge, m, f.smileyOnly).hasBubble;
    f.showHead = !f.retracted && !f.nudge;
    // A forward counts as one even with an empty origin name. syncForwardFrame asks for a
    // non-empty name as well, so such a message keeps the forward's text rules but has no panel.
    f.forwarded = m.forwardFromName.has_value();
    if (m.forwardBody)
        f.forwardedText = m.forwardBody->trimmed();
    f.placeholder = decryptPlaceholderText(in.language, m.decryptState);
    const QString trimmed = m.body.trimmed();
    const bool forwardedHasText = f.forwardedText && !f.forwardedText->isEmpty();
    // The body of a forward is the sender's own comment when the forward brings something else to
    // show. Forwarding "Hello" with the body "look" gives the comment "look" and the main text
    // "Hello". With the body "Hi" and neither forwarded text, voice, attachment nor pictures,
    // there is no comment and "Hi" becomes the main text.
    if (!f.placeholder && f.forwarded && !trimmed.isEmpty() &&
        (forwardedHasText || f.voice || f.hasAttachment || f.album))
        f.forwardComment = trimmed;
    // An undecrypted message has just its placeholder, so its body must not slip through as text.
    if (f.placeholder)
        f.mainText.clear();
    else if (!f.forwarded)
        f.mainText = m.body;
    else if (f.forwardedText)
        f.mainText = *f.forwardedText;
    else if (!f.forwardComment)
        f.mainText = trimmed;
    // Pictures carry their text as the album's caption, a video as its caption; a voice message
    // shows none.
    f.showMainText = !f.voice && !f.album && !(f.video && f.mediaView) && !bodyDuplicatesAttachmentUrl(m) &&
                     !f.mainText.trimmed().isEmpty();
    return f;
}

// ---- construction --------------------------------------------------------------------------------------

KavMessageRow::KavMessageRow(KavMessageRowEnv env, QWidget *parent)
    : KavMessageRowBase(parent), env_(std::move(env)), deleteTimer_(env_.clock->createTimer()),
      longPress_(env_.clock->createTimer())
{
    setAttribute(Qt::WA_AcceptTouchEvents);
    setMouseTracking(false);
    // content_ gets no layout object, so a child's updateGeometry reaches it as a LayoutRequest
    // event. The filter installed here turns that into a new layout of the row.
    content_ = new QWidget(this);
    content_->installEventFilter(this);
    if (env_.attachments) {
        connect(env_.attachments, &KavAttachmentOpener::fetchChanged, this, [this](const QString &localId) {
            // The opener reports fetches of whatever message it handles, so the row picks out its
            // own by local id.
            if (chip_ && localId == inputs().message.localId)
                chip_->setFetch(env_.attachments->fetchOf(localId));
        });
    }
    connect(this, &KavMessageRowBase::revealChanged, this, &KavMessageRow::syncRevealMode);
    connect(&KavThemeController::instance(), &KavThemeController::colorsChanged, this, &KavMessageRow::syncBackdrop);
}

KavMessageRow::~KavMessageRow()
{
    // The guards end first, so that a callback set off by the closing below finds the row gone and
    // does nothing.
    lifetime_.end();
    closeReactionPicker();
    if (settleTick_)
        KavAnimationClock::current().releaseFrames();
    KavRowStripHost::instance().forget(this);
}

KavMessageRowFactory KavMessageRow::factory(KavMessageRowEnv env)
{
    // The environment is captured by value, so the factory can be used long after its caller's
    // copy is gone.
    return [env](QWidget *parent) -> KavMessageRowBase * { return new KavMessageRow(env, parent); };
}

void KavMessageRow::setInputs(const KavMessageRowInputs &next)
{
    // Must be read before the base class takes the new inputs, or the old and new flags would be
    // the same. The cleanup runs on the change to a ghost, not on later updates of one.
    const bool becameGhost = next.isExitGhost && !inputs().isExitGhost;
    KavMessageRowBase::setInputs(next);
    if (becameGhost) {
        closeActions();
        disarmDelete();
        setHovered(false);
        KavRowStripHost::instance().forget(this);
        closeReactionPicker();
    }
    // The watcher comes first because syncAlbum, called from syncPieces, tells the album it is
    // uploading by whether upload_ exists.
    syncUpload();
    syncPieces();
    syncRevealMode();
    invalidateLayout();
    if (strip())
        stripStateChanged();
}

bool KavMessageRow::isReusable() const
{
    // Hover, the strip, a swipe, the picker, an armed delete and the running highlights belong to
    // the message the user acted on.
    return KavMessageRowBase::isReusable() && !hovered_ && !actionsOpen_ && !deleteArmed_ && !settling_ &&
           swipe_.reveal() == 0 && !picker_ && !(slotAnim_ && slotAnim_->isRunning()) && !flash_ && !spotlight_ &&
           !strip();
}

// ---- pieces -------------------------------------------------------------------------------------------

void KavMessageRow::syncUpload()
{
    const ChatMessage &m = inputs().message;
    const bool uploading = env_.uploads && m.isOutgoing && m.deliveryStatus == DeliveryStatus::kSending &&
                           !inputs().isExitGhost && facts().hasAttachment;
    // The empty key stands for "no upload". An own message still being sent but without an
    // attachment, or one leaving the list, gets it too.
    const QString key = uploading ? m.localId : QString();
    // The same key keeps the running watcher, so an unrelated change to the message does not start
    // a new one. Once the message is no longer being sent, the key is empty and the old watcher is
    // deleted.
    if (upload_ && upload_->key() == key)
        return;
    delete upload_;
    upload_ = nullptr;
    if (key.isEmpty())
        return;
    upload_ = new UploadProgressWatcher(*env_.uploads, key, this);
    connect(upload_, &UploadProgressWatcher::indicatorChanged, this, qOverload<>(&QWidget::update));
}

KavMessageRow::ContentShown KavMessageRow::contentShown(const Facts &f)
{
    // Pictures win over a player and a player over the chip, so at most one of the three is set. A
    // placeholder or a nudge rules all of them out.
    ContentShown shown;
    shown.content = !f.placeholder && !f.nudge;
    shown.album = shown.content && f.album;
    shown.media = shown.content && f.hasAttachment && f.mediaView && !f.album;
    shown.chip = shown.content && f.hasAttachment && !shown.media && !f.album;
    return shown;
}

void KavMessageRow::syncPieces()
{
    const bool call = inputs().message.callOutcome.has_value();
    const Facts f = facts();
    bubble_ = !call && f.hasBubble;
    // The slot's height is taken before any piece changes, since it is where the animation starts.
    // It is -1, meaning no animation, when the row is not visible or the cached layout belongs to
    // another width.
    const qreal slotBefore = layout_.width == width() && isVisible() ? layout_.reactions.height() : -1;

    if (call) {
        showCallChip();
        return;
    }
    hidePiece(callChip_);
    // The order below matters: the placeholder step uses the name set by syncHead, the forward
    // frame needs the bodies and attachments to exist, and the slot animation needs to know
    // whether reactions are wanted.
    syncDividers();
    syncHead(f);
    syncQuote(f);
    syncPlaceholder(f);
    const ContentShown shown = contentShown(f);
    syncBodies(f, shown.content);
    syncAttachments(f, shown);
    syncForwardFrame(f, shown);
    syncReactions(f);
    syncHighlights();
    animateReactionsSlot(slotBefore);
}

void KavMessageRow::showCallChip()
{
    const KavMessageRowInputs &in = inputs();
    if (!callChip_)
        callChip_ = new KavCallChipRow(content_);
    callChip_->setMessage(in.message, in.language);
    callChip_->show();
    // A call row shows nothing but its chip, so pieces left from an earlier message in this row
    // are hidden here.
    for (QWidget *w : std::initializer_list<QWidget *>{day_, fresh_, meta_, quote_, placeholder_, comment_, body_,
                                                       chip_, album_, media_, forward_, reactions_, flash_, spotlight_})
        hidePiece(w);
}

void KavMessageRow::syncDividers()
{
    const KavMessageRowInputs &in = inputs();
    if (in.showDayDivider) {
        if (!day_)
            day_ = new KavDayDivider(QString(), content_);
        // A zero nowMs means that the list gave no time, and the clock is asked instead.
        day_->setLabel(dayLabel(in.message.timestamp, in.language, in.nowMs ? in.nowMs : env_.clock->nowMs()));
        day_->show();
    } else {
        hidePiece(day_);
    }
    if (in.showNewMessagesDivider) {
        // The divider is replaced when its text differs from what the current language gives; a
        // temporary one is made just to learn that text.
        if (!fresh_ || fresh_->label() != KavNewMessagesDivider(in.language).label()) {
            delete fresh_;
            fresh_ = new KavNewMessagesDivider(in.language, content_);
        }
        fresh_->show();
    } else {
        hidePiece(fresh_);
    }
}

void KavMessageRow::syncHead(const Facts &f)
{
    const KavMessageRowInputs &in = inputs();
    const ChatMessage &m = in.message;
    // Set even when the head is hidden, because a peer's nudge text and the media viewer's sender
    // label use it too.
    nameText_ = f.outgoing ? kYouLabel : incomingSenderLabel(in.peerName, in.isGroupChat, m);
    if (f.showHead) {
        if (!meta_) {
            meta_ = new KavRowHeadMeta(content_);
            meta_->setOnRetry([this, guard = sorvo::OwnerGuard(lifetime_)] {
                if (guard)
                    runAction(actions().onRetry);
            });
        }
        meta_->setValues({m.timestamp, m.isOutgoing, m.deliveryStatus, in.peerHasNoDevice, in.peerName, in.language,
                          !m.isOutgoing && m.wireFormat == kPlainWireFormat});
        meta_->show();
    } else {
        hidePiece(meta_);
    }
}

void KavMessageRow::syncQuote(const Facts &f)
{
    const KavMessageRowInputs &in = inputs();
    std::optional<ReplyQuoteText> quote;
    if (!f.retracted && env_.window) {
        const MessageList window = env_.window();
        // The quoted message is looked up in the loaded window; with no window there is no quote.
        // Retracted messages do not get this far.
        if (window)
            quote = replyQuoteFor(in.message, *window, in.peerName, in.isGroupChat);
    }
    if (quote) {
        if (!quote_)
            quote_ = new KavReplyQuote(content_);
        quote_->setQuote(*quote);
        quote_->show();
    } else {
        hidePiece(quote_);
    }
}

void KavMessageRow::syncPlaceholder(const Facts &f)
{
    const KavMessageRowInputs &in = inputs();
    if (f.placeholder) {
        if (!placeholder_)
            placeholder_ = new KavDecryptPlaceholder(content_);
        placeholder_->setState(in.language, in.message.decryptState);
        placeholder_->show();
    } else {
        hidePiece(placeholder_);
    }
    // An own nudge has a fixed sentence, while a peer's starts with the name that syncHead has
    // just set. The text is empty for other messages.
    nudgeText_ =
        f.nudge ? (f.outgoing ? kNudgeOwn.in(in.language) : nameText_ + kNudgePeer.in(in.language)) : QString();
    smileyOnly_ = f.smileyOnly;
}

void KavMessageRow::syncBodies(const Facts &f, bool content)
{
    const sorvo::OwnerGuard guard(lifetime_);
    auto bodyArgs = [&](const QString &text) {
        KavMessageBodyArgs args;
        args.text = text;
        args.smileySize = f.smileyOnly ? R::kSmileyAlone : R::kSmileyInText;
        args.outgoing = f.outgoing;
        args.showLinkPreview = !f.smileyOnly;
        args.selectable = true;
        args.onBlockResize = [this, guard](qreal growth, bool above) {
            if (guard && actions().onBlockResize)
                actions().onBlockResize(growth, above);
        };
        // A double click on the text replies to the message, as the body widget would otherwise
        // keep the click to itself.
        args.onDoubleClick = [this, guard] {
            if (guard)
                reply();
        };
        return args;
    };
    // Takes the pointer by reference, so the same code creates, updates or hides either comment_
    // or body_.
    auto syncBody = [&](KavMessageBody *&body, bool shown, const QString &text) {
        if (!shown) {
            hidePiece(body);
            return;
        }
        // An existing body gets new arguments only when its text, side or smiley size differs. The
        // link preview flag follows the same smiley test as the size, and the callbacks do the
        // same work each time, so nothing else can have changed.
        if (!body)
            body = new KavMessageBody(env_.previews, bodyArgs(text), content_);
        else if (body->args().text != text || body->args().outgoing != f.outgoing ||
                 body->args().smileySize != bodyArgs(text).smileySize)
            body->setArgs(bodyArgs(text));
        body->show();
    };
    syncBody(comment_, content && f.forwardComment.has_value(), f.forwardComment.value_or(QString()));
    syncBody(body_, content && f.showMainText, f.mainText);
    // isVisibleTo asks whether the body is hidden below content_, so the answer holds even while
    // content_ itself is hidden for a reveal. An edited forward gets no label.
    editedText_ =
        inputs().message.isEdited && !f.forwarded && body_ && body_->isVisibleTo(content_) ? kEdited : QString();
}

void KavMessageRow::syncAttachments(const Facts &f, const ContentShown &shown)
{
    const KavMessageRowInputs &in = inputs();
    const ChatMessage &m = in.message;
    const auto openAttachment = [this, guard = sorvo::OwnerGuard(lifetime_)] {
        if (!guard)
            return;
        // The message is read at the click rather than captured, so a row since given other inputs
        // opens what it now shows. The copy stays intact if opening changes the row's inputs.
        const ChatMessage message = inputs().message;
        // The shared opener comes first, then the environment's handler, and opening the address
        // directly is the last resort.
        if (env_.attachments)
            env_.attachments->open(message, this);
        else if (env_.openAttachment)
            env_.openAttachment(message);
        else
            sorvo::runDetached(
                openChatAttachmentUrl(std::make_shared<AttachmentHost>(), ChatAttachment::fromMessage(message)),
                QStringLiteral("[row] open attachment"));
    };
    syncAlbum(shown.album, f.mainText.trimmed());
    if (shown.chip) {
        if (!chip_)
            chip_ = new KavFileAttachmentChip(content_);
        const FileChipFetch fetch = env_.attachments ? env_.attachments->fetchOf(m.localId) : FileChipFetch{};
        chip_->setMessage(m, openAttachment, fetch, in.language);
        chip_->show();
    } else {
        hidePiece(chip_);
    }
    if (shown.media) {
        if (!media_)
            media_ = new KavAttachmentPreview(content_);
        // Just a video is given the text as its caption. An audio pill gets none, and the text
        // then stands in the body below it.
        media_->setSource(mediaSourceOf(m, f.video ? std::optional<QString>(f.mainText) : std::nullopt, openAttachment,
                                        env_.uploads));
        media_->show();
    } else {
        hidePiece(media_);
    }
}

void KavMessageRow::syncForwardFrame(const Facts &f, const ContentShown &shown)
{
    const KavMessageRowInputs &in = inputs();
    const ChatMessage &m = in.message;
    // The forward panel frames the chip and the text; without an origin they stand plainly.
    const bool forwardShown = shown.content && f.forwarded && !f.retracted && !m.forwardFromName->isEmpty();
    // Collects the pieces for the panel in the order chip, album, player, text. Without a forward
    // the list stays empty and the pieces remain directly under content_.
    QList<QWidget *> framed;
    if (forwardShown) {
        if (shown.chip)
            framed << chip_;
        if (album_ && shown.album)
            framed << album_;
        if (shown.media)
            framed << media_;
        if (body_ && f.showMainText)
            framed << body_;
    }
    syncForward(forwardShown, framed);
    if (forwardShown) {
        forward_->setOrigin(m, in.isGroupChat);
    } else {
        // Taken back from a panel, a piece comes back hidden.
        if (chip_)
            chip_->setVisible(shown.chip);
        if (album_)
            album_->setVisible(shown.album);
        if (media_)
            media_->setVisible(shown.media);
        if (body_)
            body_->setVisible(shown.content && f.showMainText);
    }
}

void KavMessageRow::syncReactions(const Facts &f)
{
    const KavMessageRowInputs &in = inputs();
    const ChatMessage &m = in.message;
    if (!f.retracted && m.hasReactions()) {
        // The callbacks are set once, when the row of pills is made. They go through the guard to
        // the row's own methods, which read the current message.
        if (!reactions_) {
            const sorvo::OwnerGuard guard(lifetime_);
            reactions_ = new KavMessageReactionsRow(content_, env_.clock);
            reactions_->setOnToggle([this, guard](const QString &emoji, const QPoint &at) {
                if (guard)
                    handleToggleReaction(emoji, at);
            });
            reactions_->setOnOpenPicker([this, guard](QWidget *anchor, const QRect &rect) {
                if (guard)
                    openReactionPicker(anchor, rect);
            });
            reactions_->setOnDetails([this, guard](const QString &emoji) {
                if (guard)
                    showReactionDetails(emoji);
            });
        }
        reactions_->setReactions(m, in.isGroupChat, in.peerName, in.language);
        // No fade here: a rebuilt row takes the state the pointer already has, so the add button
        // does not blink on each update.
        reactions_->setShowAdd(hovered_, false);
        reactions_->show();
        reactionsWanted_ = true;
    } else {
        reactionsWanted_ = false;
        // The last pills stay while the slot closes over them.
        if (!slotAnim_ || !slotAnim_->isRunning() || f.retracted)
            hidePiece(reactions_);
    }
}

void KavMessageRow::syncAlbum(bool shown, const QString &caption)
{
    if (!shown) {
        if (album_)
            album_->hide();
        return;
    }
    const KavMessageRowInputs &in = inputs();
    const ChatMessage &m = in.message;
    KavMediaAlbumArgs args;
    const QStringList urls = in.albumUrls.isEmpty() ? imageUrlsFromMessage(m) : in.albumUrls;
    const bool createdHere = ChatAttachment::fromMessage(m).createdHere;
    for (int i = 0; i < urls.size(); ++i) {
        // A row without the fold's lists (a plain message) repeats the message's own record.
        auto pick = [&](const QStringList &list, const std::optional<QString> &own) {
            // With a folded album each picture takes its own entry, and a list that is too short
            // gives an empty string. A single message uses its own key, nonce and name.
            return in.albumUrls.isEmpty() ? own.value_or(QString()) : list.value(i);
        };
        args.items << KavMediaItem{urls.at(i), pick(in.albumKeys, m.attachment.key),
                                   pick(in.albumNonces, m.attachment.nonce), pick(in.albumNames, m.attachment.name),
                                   in.albumUrls.isEmpty() ? createdHere : in.albumLocal.value(i, false)};
    }
    if (!caption.isEmpty())
        args.caption = caption;
    args.isOwn = m.isOutgoing;
    args.attachmentWidth = m.attachment.width;
    args.attachmentHeight = m.attachment.height;
    args.progress = env_.uploads;
    args.uploadKey = m.localId;
    // True when syncUpload has made a watcher, which ties the album's upload state to the same
    // conditions as the row's.
    args.uploading = upload_ != nullptr;
    if (!album_) {
        album_ = new KavMediaAlbum(content_);
        const sorvo::OwnerGuard guard(lifetime_);
        album_->setOnOpen([this, guard](int index) {
            if (guard)
                openMedia(index);
        });
    }
    album_->setArgs(args);
    album_->show();
}

void KavMessageRow::openMedia(int index)
{
    if (!album_ || !actions().onOpenMedia)
        return;
    KavMediaOpenRequest request;
    // The items come from what the album shows, so the index it reported fits them even if the
    // message has changed since.
    request.items = album_->args().items;
    request.index = index;
    request.message = inputs().message;
    request.caption = album_->args().caption.value_or(QString());
    request.senderLabel = nameText_;
    actions().onOpenMedia(request);
}

void KavMessageRow::syncForward(bool forwarded, const QList<QWidget *> &content)
{
    if (!forwarded) {
        if (!forward_)
            return;
        // Take the framed pieces back before the panel goes, so they outlive it.
        for (QWidget *w : forward_->content())
            w->setParent(content_);
        // The pointer is cleared before the delete, so anything that runs during the panel's
        // destruction sees no panel.
        delete std::exchange(forward_, nullptr);
        return;
    }
    if (!forward_)
        forward_ = new KavForwardPanel(content_);
    // The same pieces in the same order stay where they are. Otherwise those that drop out go back
    // under content_ first, and the panel then takes the new list.
    if (forward_->content() != content) {
        for (QWidget *w : forward_->content()) {
            if (!content.contains(w))
                w->setParent(content_);
        }
        forward_->setContent(content);
    }
    forward_->show();
}

void KavMessageRow::animateReactionsSlot(qreal before)
{
    // The pieces have just changed, so the cached geometry is dropped even when no animation
    // follows.
    layout_.width = -1;
    if (before < 0 || KavMotion::reduced() || !reactions_)
        return;
    // From what the slot shows now (mid-way through an earlier change, too).
    const qreal from = before;
    if (slotAnim_)
        slotAnim_->stop();
    layout_.width = -1;
    if (reactionsWanted_ && !reactions_->isVisibleTo(content_))
        return;
    // The target is the height the pills need at the row's width limit, or 0 when the last
    // reaction is gone.
    const qreal target = reactionsWanted_ ? reactions_->heightForWidth(int(layoutFor(width()).cap)) : 0;
    // The layout just computed has the slot at its final height. Keeping it would show the end of
    // the animation at its start.
    layout_.width = -1;
    // A relative comparison with 0 would not match, hence the 1 added on both sides. Going from 0
    // to 0 or from 28 to 28 starts nothing.
    if (qFuzzyCompare(from + 1, target + 1)) {
        if (!reactionsWanted_)
            reactions_->hide();
        return;
    }
    if (!slotAnim_) {
        slotAnim_ = std::make_unique<KavAnimation>(KavMessageRowMetrics::kReactionsSlotMs, KavCurves::easeOutCubic());
        connect(slotAnim_.get(), &KavAnimation::valueChanged, this, [this] {
            // Each step changes the row's height, so the pieces are placed again and revealChanged
            // asks the list to measure the row.
            invalidateLayout();
            emit revealChanged();
        });
        connect(slotAnim_.get(), &KavAnimation::finished, this, [this] {
            // When the slot has closed, the pills kept for the closing are hidden. Reactions that
            // came back in the meantime stay.
            if (!reactionsWanted_ && reactions_)
                reactions_->hide();
            invalidateLayout();
            emit revealChanged();
        });
    }
    // syncReactions may already have hidden the pills; they are shown again so that the slot has
    // something to close over.
    reactions_->show();
    slotFrom_ = from;
    slotAnim_->start();
}

void KavMessageRow::syncHighlights()
{
    const KavMessageRowInputs &in = inputs();
    // A highlight runs once from when it is made: made on the rising edge, dropped after.
    if (in.flashEdit && !in.isExitGhost) {
        if (!flash_) {
            flash_ = new KavEditFlash(new QWidget, content_);
            connect(flash_, &KavRowHighlight::ended, this, &KavMessageRow::syncBackdrop);
            // The highlight covers the whole row, so without this it would take the clicks meant
            // for the pieces.
            flash_->setAttribute(Qt::WA_TransparentForMouseEvents);
            // Lowered below its siblings, so it tints the row behind the texts and not over them.
            flash_->lower();
            flash_->show();
        }
    } else if (flash_) {
        delete std::exchange(flash_, nullptr);
    }
    if (in.searchSpotlight && !in.isExitGhost) {
        if (!spotlight_) {
            spotlight_ = new KavSearchSpotlight(new QWidget, content_);
            connect(spotlight_, &KavRowHighlight::ended, this, &KavMessageRow::syncBackdrop);
            spotlight_->setAttribute(Qt::WA_TransparentForMouseEvents);
            spotlight_->lower();
            spotlight_->show();
        }
    } else if (spotlight_) {
        delete std::exchange(spotlight_, nullptr);
    }
}

void KavMessageRow::syncRevealMode()
{
    // Growing in or collapsing out, the pieces are painted through the row's painter (which
    // carries the reveal's opacity and slide) instead of showing as widgets.
    const bool transitional = inputs().isExitGhost || enterFraction() < 1;
    // Acts on a change only. This slot runs for every revealChanged, and the row needs a repaint
    // just when it switches between widgets and painting.
    if (content_->isVisibleTo(this) == transitional) {
        content_->setVisible(!transitional);
        update();
    }
    syncBackdrop();
}

void KavMessageRow::syncBackdrop()
{
    // The text may paint the bubble's fill under itself only where nothing else lies between
    // them: it stands in the bubble as a widget (not drawn through the reveal's painter, not
    // framed by the forward panel) and no highlight fades over the bubble.
    const bool highlighted = (flash_ && flash_->isRunning()) || (spotlight_ && spotlight_->isRunning());
    const bool flat = bubble_ && content_->isVisibleTo(this) && !highlighted;
    const QColor fill = bubbleFill(inputs().message.isOutgoing, kav());
    for (KavMessageBody *body : {comment_, body_}) {
        if (body)
            body->setBackdrop(flat && body->parentWidget() == content_ ? std::optional<QColor>(fill) : std::nullopt);
    }
}

void KavMessageRow::invalidateLayout()
{
    // No real row has the width -1, so the next layoutFor is sure to compute anew.
    layout_.width = -1;
    // A row not sized yet (just made by the list) is placed by the resize still to come, not
    // laid out at the width a new widget starts with.
    if (width() > 0 && !testAttribute(Qt::WA_PendingResizeEvent))
        placePieces();
    update();
}

bool KavMessageRow::eventFilter(QObject *watched, QEvent *event)
{
    // A piece changed its size (a preview card arrived, the reactions changed): lay out again
    // and let the list measure the row anew.
    if (watched == content_ && event->type() == QEvent::LayoutRequest) {
        invalidateLayout();
        emit revealChanged();
    }
    return KavMessageRowBase::eventFilter(watched, event);
}

// ---- layout ---------------------------------------------------------------------------------------------

int KavMessageRow::naturalHeight(int width)
{
    return layoutFor(width).height;
}

const KavMessageRow::Layout &KavMessageRow::layoutFor(int width)
{
    // One width is cached at a time. The reference returned is to layout_ itself, so a later call
    // for another width, or after an invalidation, changes what an earlier caller holds.
    if (layout_.width == width)
        return layout_;
    const KavMessageRowInputs &in = inputs();
    const ChatMessage &m = in.message;
    Layout l;
    l.width = width;
    if (m.callOutcome) {
        l.call = true;
        l.callChip = QRect(0, 0, width, callChip_ ? callChip_->sizeHint().height() : 0);
        l.height = l.callChip.height();
        layout_ = l;
        return layout_;
    }
    const Facts f = facts();
    qreal y = 0;
    if (in.showDayDivider && day_) {
        l.day = QRect(0, 0, width, day_->sizeHint().height());
        y += l.day.height();
    }
    if (in.showNewMessagesDivider && fresh_) {
        l.fresh = QRect(0, int(y), width, fresh_->sizeHint().height());
        y += l.fresh.height();
    }
    if (in.groupStart)
        y += KavLayout::msgRowGroupStartMargin();
    // The hover band begins below the dividers and the group margin, so a divider is not tinted
    // along with the message under it.
    l.hoverTop = y;
    y += R::kHighlightPad;
    const QMarginsF insets = KavLayout::msgRowInsets(in.groupStart, in.grouped);
    l.topInset = insets.top();
    l.stackTop = y + insets.top();
    l.avatar = QRectF(0, l.stackTop + R::kAvatarTop, R::kAvatar, R::kAvatar);

    const qreal left = R::kAvatar + R::kAvatarGap;
    // What is left beside the avatar column and the space reserved for the hover strip, at least 1
    // px so that a very narrow row has no negative widths.
    const qreal w = qMax<qreal>(1, width - left - KavLayout::msgHoverReserve());
    // An own message gets a share of the room and a peer's all of it; the bound keeps the result
    // within the room.
    l.cap = qBound<qreal>(0, f.outgoing ? R::kOwnShare * w : w, w);
    l.hasBubble = f.hasBubble;
    qreal padL = 0, padR = 0, padT = 0, padB = 0;
    if (f.hasBubble) {
        padL = padR = R::kBubblePadH;
        padT = in.grouped ? R::kBubblePadTopGrouped : R::kBubblePadTop;
        padB = R::kBubblePadBottom;
    } else if (f.smileyOnly) {
        padL = padR = R::kSmileyPadH;
        padT = padB = R::kSmileyPadV;
    }
    // The extra space goes above an own bubble that begins a run; bubbles grouped below it, and
    // messages without a bubble, stay close.
    const qreal top = l.stackTop + (f.hasBubble && f.outgoing && !in.grouped ? R::kOwnBubbleTop : 0);
    const qreal x = left + padL;
    const int inner = qMax(1, int(std::floor(l.cap - padL - padR)));
    const int textCap = qMin(inner, int(R::kTextCap));
    qreal cy = top + padT;
    qreal widest = 0;
    // Puts a piece at the cursor, moves the cursor down by its height and remembers the widest
    // one, from which the bubble gets its width.
    auto place = [&](QRect &slot, int pieceWidth, int pieceHeight) {
        slot = QRect(int(x), int(cy), pieceWidth, pieceHeight);
        widest = qMax<qreal>(widest, pieceWidth);
        cy += pieceHeight;
    };

    if (f.showHead && meta_) {
        const QSize meta = meta_->sizeHint();
        // The time and status keep their full width and the name gives way. With 200 px inside, a
        // gap of 6 and a meta of 60, a name of 180 px gets 134 and is elided when painted.
        const qreal nameRoom = qMax<qreal>(0, inner - R::kNameGap - meta.width());
        const qreal nameW = qMin(ChatTextMeasurer::instance().advance(nameText_, nameFont()), nameRoom);
        const qreal headH = qMax<qreal>(std::ceil(R::kNameSize * R::kNameLineHeight), meta.height());
        l.name = QRectF(x, cy, nameW, headH);
        l.meta = QRect(int(std::ceil(x + nameW + R::kNameGap)), int(cy + (headH - meta.height()) / 2), meta.width(),
                       meta.height());
        widest = qMax(widest, nameW + R::kNameGap + meta.width());
        cy += headH + (f.hasBubble ? R::kHeadBelowBubble : R::kHeadBelowBare);
    }
    if (quote_ && quote_->isVisibleTo(content_)) {
        const QSize s = quote_->sizeHint();
        place(l.quote, qMin(inner, s.width()), s.height());
    }
    if (placeholder_ && placeholder_->isVisibleTo(content_)) {
        const int pw = qMin(inner, placeholder_->sizeHint().width());
        place(l.placeholder, pw, placeholder_->heightForWidth(pw));
    } else if (f.nudge) {
        const QFontMetricsF fm(nudgeFont(f.outgoing));
        const qreal lineH = nudgeLineHeight(f.outgoing);
        if (f.outgoing) {
            // The widths mirror paintNudge: icon, gap and text for an own nudge, text between two
            // pads for a peer's. A change there needs the same change here.
            const qreal nw = R::kNudgeIcon + R::kNudgeIconGap + fm.horizontalAdvance(nudgeText_);
            l.nudge = QRectF(x, cy, qMin<qreal>(inner, nw), lineH);
        } else {
            const qreal nw = fm.horizontalAdvance(nudgeText_) + 2 * R::kNudgePadH;
            l.nudge = QRectF(x, cy, qMin<qreal>(inner, nw), lineH + 2 * R::kNudgePadV);
        }
        widest = qMax(widest, l.nudge.width());
        cy += std::ceil(l.nudge.height());
    } else {
        if (comment_ && comment_->isVisibleTo(content_)) {
            const int cw = comment_->idealWidthFor(textCap);
            place(l.comment, cw, comment_->heightForWidth(cw));
        }
        if (forward_ && forward_->isVisibleTo(content_)) {
            // The panel must hold its widest framed piece plus its own pads and bar. A text of 200
            // px with pads of 10 and a bar of 3 asks for 223, and the inner width caps the result.
            int want = forward_->sizeHint().width();
            if (album_ && forward_->content().contains(album_))
                want = qMax(want, int(chatMediaMaxWidth() + 2 * KavRowPanelMetrics::kForwardPadH +
                                      KavRowPanelMetrics::kBarWidth));
            if (chip_ && forward_->content().contains(chip_))
                want = qMax(want, int(qMin<qreal>(R::kMediaCap, chip_->sizeHint().width()) +
                                      2 * KavRowPanelMetrics::kForwardPadH + KavRowPanelMetrics::kBarWidth));
            if (media_ && forward_->content().contains(media_))
                want = qMax(want, int(qMin<qreal>(R::kMediaCap, media_->sizeHint().width()) +
                                      2 * KavRowPanelMetrics::kForwardPadH + KavRowPanelMetrics::kBarWidth));
            if (body_ && forward_->content().contains(body_))
                want = qMax(want, int(body_->idealWidthFor(textCap) + 2 * KavRowPanelMetrics::kForwardPadH +
                                      KavRowPanelMetrics::kBarWidth));
            const int fw = qMin(inner, want);
            place(l.forward, fw, forward_->heightForWidth(fw));
        } else {
            if (chip_ && chip_->isVisibleTo(content_)) {
                const int cw = qMin(inner, int(qMin<qreal>(R::kMediaCap, chip_->sizeHint().width())));
                place(l.chip, cw, chip_->sizeHint().height());
            } else if (media_ && media_->isVisibleTo(content_)) {
                // The media view stands where the chip would.
                const int mw = qMin(inner, int(qMin<qreal>(R::kMediaCap, media_->sizeHint().width())));
                // The player's rectangle is stored in l.chip, since the two are not shown
                // together; placePieces reads it back for both.
                place(l.chip, mw, media_->heightForWidth(mw));
            }
            if (album_ && album_->isVisibleTo(content_)) {
                const int aw = album_->widthFor(inner);
                place(l.album, aw, album_->heightForWidth(aw));
            }
            if (body_ && body_->isVisibleTo(content_)) {
                // The gap separates text from a chip or player above it; text without one starts
                // right at the cursor.
                if (!l.chip.isEmpty())
                    cy += R::kTextAfterAttachment;
                qreal editedW = 0;
                // The label stands left of the text and takes its room from it. At a text limit of
                // 300, a label of 50 and a gap of 6 push the body 56 px right and leave it 244.
                if (!editedText_.isEmpty()) {
                    ChatTextMeasurer &measurer = ChatTextMeasurer::instance();
                    editedW = std::ceil(measurer.advance(editedText_, measurer.font(R::kEditedSize)));
                    l.edited = QRectF(x, cy + R::kEditedTop, editedW, std::ceil(R::kEditedSize * R::kTextLineHeight));
                    editedW += R::kEditedGap;
                }
                const int bw = body_->idealWidthFor(qMax(1, int(textCap - editedW)));
                l.body = QRect(int(x + editedW), int(cy), bw, body_->heightForWidth(bw));
                widest = qMax(widest, editedW + bw);
                // A one-line body can be lower than the label beside it, so the cursor moves past
                // whichever ends further down.
                cy += qMax<qreal>(l.body.height(), l.edited.isEmpty() ? 0 : l.edited.bottom() - cy);
            }
        }
    }
    // The bubble hugs its widest piece and does not exceed the cap: 100.3 px counts as 101 before
    // the pads are added.
    const qreal bubbleW = qMin(l.cap, std::ceil(widest) + padL + padR);
    l.bubble = QRectF(left, top, bubbleW, cy + padB - top);
    qreal bottom = l.bubble.bottom();
    if (reactions_ && reactions_->isVisibleTo(content_)) {
        const int rw = int(l.cap);
        const qreal need = reactionsWanted_ ? reactions_->heightForWidth(rw) : 0;
        // While the slot grows or shrinks it clips the pills at its bottom.
        const qreal slot =
            slotAnim_ && slotAnim_->isRunning() ? slotFrom_ + (need - slotFrom_) * slotAnim_->value() : need;
        l.reactions = QRect(int(left), int(std::ceil(bottom)), rw, int(std::round(slot)));
        bottom = l.reactions.y() + l.reactions.height();
    }
    // A short message is still as tall as its avatar, so the next row cannot run into the disc.
    const qreal lineBottom = qMax(l.avatar.bottom(), bottom);
    l.hoverBottom = lineBottom + insets.bottom() + R::kHighlightPad;
    l.height = int(std::ceil(l.hoverBottom));
    layout_ = l;
    return layout_;
}

void KavMessageRow::placePieces()
{
    const Layout &l = layoutFor(width());
    const qreal slide = S::kMaxReveal * swipe_.reveal();
    // The swipe moves all pieces at once by shifting their parent. The height covers the whole row
    // when the list gives it more than the layout needs.
    content_->setGeometry(-int(std::round(slide)), 0, width(), qMax(l.height, height()));
    auto set = [](QWidget *w, const QRect &r) {
        // A hidden piece keeps its old place, and an unchanged rectangle is not set again, which
        // spares resize work on each frame of a swipe.
        if (w && w->isVisibleTo(w->parentWidget()) && w->geometry() != r)
            w->setGeometry(r);
    };
    if (l.call) {
        set(callChip_, l.callChip);
        return;
    }
    set(day_, l.day);
    set(fresh_, l.fresh);
    set(meta_, l.meta);
    set(quote_, l.quote);
    set(placeholder_, l.placeholder);
    set(comment_, l.comment);
    set(forward_, l.forward);
    // Framed pieces belong to the panel, which places them itself; rectangles in content_'s
    // coordinates would be wrong there.
    if (!forward_) {
        set(chip_, l.chip);
        set(album_, l.album);
        set(media_, l.chip);
        set(body_, l.body);
    }
    // Texts that changed while the row was hidden are placed at the size just given them (the
    // rows of an enter or an exit are painted hidden).
    for (KavMessageBody *body : {comment_, body_}) {
        if (body)
            body->settleParts();
    }
    set(reactions_, l.reactions);
    const QRect box(0, int(l.hoverTop), width(), int(std::ceil(l.hoverBottom - l.hoverTop)));
    set(flash_, box);
    set(spotlight_, box);
}

void KavMessageRow::resizeEvent(QResizeEvent *)
{
    placePieces();
    placeStrip();
}

void KavMessageRow::moveEvent(QMoveEvent *)
{
    placeStrip();
    // Rows move under a resting pointer as the list scrolls, and no enter or leave comes of it:
    // the strip follows the pointer from here.
    KavRowStripHost::instance().followPointer(this);
}

// ---- painting ---------------------------------------------------------------------------------------------

void KavMessageRow::paintAvatar(QPainter &p, const QRectF &box)
{
    const KavMessageRowInputs &in = inputs();
    const bool own = in.message.isOutgoing;
    const KavColors &c = kav();
    const QString initial = own ? in.ownInitial : initialOf(nameText_);
    // One pixel wider on each side, then rounded outwards, so the antialiased edge of the disc is
    // not cut off.
    const QRect area = box.adjusted(-1, -1, 1, 1).toAlignedRect();
    // The disc is rasterized once; the letter is drawn over it from the glyph cache.
    const size_t key = qHashMulti(0, own, box.x(), box.y(), box.width(), box.height(), c.gradTop.rgba64(),
                                  c.gradMid.rgba64(), c.gradBottom.rgba64(), c.bgSheet.rgba64());
    // Whatever affects the picture must be part of the key, or a stale disc would be drawn. The
    // letter is left out because it is painted separately below.
    avatarPicture_.draw(p, area.topLeft(), area.size(), key, [&](QPainter &q) {
        q.setRenderHints(p.renderHints());
        // The picture starts at its own origin, so the shift lets the drawing use the row's
        // coordinates.
        q.translate(-QPointF(area.topLeft()));
        q.setPen(Qt::NoPen);
        if (own)
            q.setBrush(c.gradient(box));
        else
            q.setBrush(c.bgSheet);
        q.drawEllipse(box);
    });
    p.setFont(ChatTextMeasurer::instance().font(R::kAvatarInitialSize, KavWeight::semibold));
    p.setPen(own ? c.bgBase : c.textSecondary);
    p.drawText(box, Qt::AlignCenter, initial);
}

void KavMessageRow::paintNudge(QPainter &p, const Layout &l)
{
    const KavColors &c = kav();
    const bool own = inputs().message.isOutgoing;
    const bool dark = KavThemeController::instance().theme().dark;
    p.setFont(nudgeFont(own));
    if (own) {
        const QRectF icon(l.nudge.left(), l.nudge.center().y() - R::kNudgeIcon / 2.0, R::kNudgeIcon, R::kNudgeIcon);
        KavIcons::instance().paint(p, icon, QStringLiteral("bell-ring"), c.heading);
        p.setPen(c.heading);
        // The text starts after the icon and its gap, the same amounts layoutFor added to the
        // width.
        const QRectF text = l.nudge.adjusted(R::kNudgeIcon + R::kNudgeIconGap, 0, 0, 0);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetricsF(p.font()).elidedText(nudgeText_, Qt::ElideRight, text.width()));
        return;
    }
    p.setBrush(c.nudgeBg(dark));
    p.setPen(QPen(c.nudgeBorder(dark), 1));
    // Half a pixel in, so that the 1 px border falls on whole pixels inside the rectangle.
    p.drawRoundedRect(l.nudge.adjusted(0.5, 0.5, -0.5, -0.5), R::kNudgeRadius, R::kNudgeRadius);
    p.setPen(c.secondary);
    const QRectF text = l.nudge.adjusted(R::kNudgePadH, 0, -R::kNudgePadH, 0);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetricsF(p.font()).elidedText(nudgeText_, Qt::ElideRight, text.width()));
}

void KavMessageRow::paintContent(QPainter &p, int width)
{
    const Layout &l = layoutFor(width);
    const KavColors &c = kav();
    // A hidden content_ means that the row is growing in or collapsing, and the pieces must be
    // painted here or they would be missing.
    const bool transitional = !content_->isVisibleTo(this);
    if (l.call) {
        if (transitional && callChip_)
            callChip_->render(&p, callChip_->pos(), QRegion(), QWidget::DrawChildren);
        return;
    }
    const KavMessageRowInputs &in = inputs();
    const bool own = in.message.isOutgoing;
    // Painted before the painter moves, so the band stays in place while the message slides over
    // it.
    if (hovered_ && !in.isExitGhost)
        p.fillRect(QRectF(0, l.hoverTop, width, l.hoverBottom - l.hoverTop), c.bubbleInBg);

    const qreal v = swipe_.reveal();
    p.save();
    // The avatar, bubble and name follow the distance placePieces moves content_, so the painted
    // parts and the widgets slide together.
    p.translate(-S::kMaxReveal * v, 0);
    paintAvatar(p, l.avatar);
    if (l.hasBubble) {
        // The bubble and its shadow are rasterized once per size and colour, then blitted: every
        // frame of a scroll repaints every row in view. A new row's picture is copied from a
        // small sample of the same bubble, so it costs no antialiased fill of its own.
        const bool dark = KavThemeController::instance().theme().dark;
        const QColor fill = bubbleFill(own, c);
        const QColor border = own ? c.mediaOutBorder : c.mediaInBorder;
        // Leaves a pixel around the bubble, and the shadow's depth more below it, for soft edges
        // that would otherwise be clipped.
        const QRect box = l.bubble.adjusted(-1, -1, 1, 1 + R::kShadowDy).toAlignedRect();
        // The distances from the picture's edges to the bubble, fractions included. A bubble at
        // 10.5, 20.25 gets a picture starting at 9, 19 and a lead of 1.5, 1.25.
        const QPointF lead = l.bubble.topLeft() - QPointF(box.topLeft());
        const QPointF trail = QPointF(box.x() + box.width(), box.y() + box.height()) - l.bubble.bottomRight();
        // The size is left out, as the drawing is made from a sliced sample. The fractional
        // offsets are in it because they change how the edges are smoothed.
        const size_t key =
            qHashMulti(0, dark, fill.rgba64(), border.rgba64(), lead.x(), lead.y(), trail.x(), trail.y());
        const auto reach = [](qreal margin) { return int(std::ceil(margin + R::kBubbleRadius + R::kShadowDy + 1)); };
        // Each margin takes in a whole corner with its border and shadow, so the curves lie
        // outside the part between the slices.
        const QMargins slice(reach(lead.x()), reach(lead.y()), reach(trail.x()), reach(trail.y()));
        bubblePicture_.drawSliced(p, box.topLeft(), box.size(), key, slice, [&](QPainter &q, QSize size) {
            q.setRenderHint(QPainter::Antialiasing);
            // The bubble is drawn at whatever size is asked for, with the same margins, so a small
            // sample has exactly the corners of the full picture.
            const QRectF bubble =
                QRectF(lead, QPointF(size.width(), size.height()) - trail).adjusted(0.5, 0.5, -0.5, -0.5);
            if (!dark) {
                q.setPen(Qt::NoPen);
                q.setBrush(KavColors::withOpacity(QColor(Qt::white), R::kShadowAlpha));
                q.drawRoundedRect(bubble.translated(0, R::kShadowDy), R::kBubbleRadius, R::kBubbleRadius);
            }
            q.setBrush(fill);
            q.setPen(QPen(border, R::kBubbleBorder));
            q.drawRoundedRect(bubble, R::kBubbleRadius, R::kBubbleRadius);
        });
    }
    if (!l.name.isEmpty()) {
        p.setFont(nameFont());
        p.setPen(own ? c.senderName : incomingSenderNameColor(in.isGroupChat, in.message, c));
        // A name that fits (the usual case) is drawn as it is, without measuring it again.
        const bool fits = ChatTextMeasurer::instance().advance(nameText_, p.font()) <= l.name.width();
        p.drawText(l.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   fits ? nameText_
                        : QFontMetricsF(p.font()).elidedText(nameText_, Qt::ElideRight, l.name.width() + 1));
    }
    if (!l.edited.isEmpty()) {
        p.setFont(ChatTextMeasurer::instance().font(R::kEditedSize));
        p.setPen(c.textMuted);
        p.drawText(l.edited, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, editedText_);
    }
    if (!l.nudge.isEmpty())
        paintNudge(p, l);
    p.restore();

    // Comes after the restore because content_'s position already contains the swipe; under the
    // moved painter the pieces would shift twice.
    if (transitional)
        content_->render(&p, content_->pos(), QRegion(), QWidget::DrawChildren);

    if (v > 0) {
        // The reply button grows in at the right edge as the row slides left.
        p.save();
        // Multiplied into the opacity already set, so the button also fades with a row that is
        // itself being revealed.
        p.setOpacity(p.opacity() * qBound<qreal>(0, v, 1));
        const QPointF centre(width - S::kColumn / 2, l.hoverTop + (l.hoverBottom - l.hoverTop) / 2);
        const qreal d = S::kCircle * swipeReplyButtonScale(v);
        const QRectF circle(centre - QPointF(d / 2, d / 2), QSizeF(d, d));
        p.setPen(Qt::NoPen);
        p.setBrush(c.accent);
        p.drawEllipse(circle);
        // The icon keeps its proportion to the circle as it grows: at half the circle's full size
        // the icon is half its size too.
        const qreal icon = S::kIcon * d / S::kCircle;
        KavIcons::instance().paint(p, QRectF(centre - QPointF(icon / 2, icon / 2), QSizeF(icon, icon)),
                                   QStringLiteral("corner-up-left"), S::kOnAccent, S::kIconStroke);
        p.restore();
    }
}

} // namespace varnel::ui
