/*
 * Gives a chat row its life outside its drawing: it stores the inputs the list hands over, tells
 * screen readers when its spoken name changes, and runs the enter animation of a new row. The
 * animation's value and a ghost's exit fraction both feed reveal(), which the list reads for the
 * row's height and paintEvent reads for opacity and offset. Every step emits revealChanged so the
 * list can lay out again. The plain row at the end supplies the content through a layout cached
 * per width, which must be dropped whenever its inputs change.
 */
#include "varnel/ui/chat/kav_message_row_base.h"

#include "varnel/ui/chat/chat_metrics.h"
#include "varnel/ui/chat/chat_row_helpers.h"
#include "varnel/ui/chat/chat_text_measurer.h"
#include "varnel/ui/chat/chat_texts.h"
#include "varnel/ui/chat/delivery_mark.h"
#include "varnel/ui/chat/kav_chat_helpers.h"
#include "varnel/ui/kit/kav_accessible.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/kit/kav_painting.h"
#include "varnel/ui/kit/kav_theme.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace varnel::ui {

namespace {

using namespace chat_text;

// A row reads as one list item; its buttons (reactions, attachments) stay its children.
class MessageRowInterface final : public QAccessibleWidget {
public:
    explicit MessageRowInterface(KavMessageRowBase *row) : QAccessibleWidget(row, QAccessible::ListItem) {}
    // The cast holds because the constructor takes nothing but a KavMessageRowBase.
    KavMessageRowBase *row() const { return static_cast<KavMessageRowBase *>(widget()); }
    // The list the row belongs to, past the scroll view's viewport it lives in.
    QAccessibleInterface *parent() const override
    {
        // The list is found by its meta-object name, so renaming that class or its namespace must
        // be matched here; otherwise the loop finds nothing and the row reports its plain widget
        // parent.
        for (QWidget *up = row()->parentWidget(); up; up = up->parentWidget()) {
            if (up->inherits("varnel::ui::KavMessageScrollView"))
                return QAccessible::queryAccessibleInterface(up);
        }
        return QAccessibleWidget::parent();
    }
    QString text(QAccessible::Text t) const override
    {
        // An accessible name set on the widget wins. Without one the summary is built at the
        // moment of asking, so it follows the current inputs.
        if (t == QAccessible::Name && row()->accessibleName().isEmpty())
            return row()->spokenSummary();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.readOnly = true;
        return state;
    }
};

} // namespace

QString KavMessageRowBase::spokenSummary() const
{
    // Works from the same shownBody() that the plain row draws, so what is heard matches what is
    // seen. Parts that turn out empty are removed before joining, which keeps stray commas out of
    // the sentence.
    const KavMessageRowInputs &in = inputs_;
    const ChatMessage &m = in.message;
    const UiLanguage l = in.language;
    QStringList parts;
    parts << (m.isOutgoing ? kYou.in(l) : in.peerName);
    parts << QDateTime::fromMSecsSinceEpoch(m.timestamp).toLocalTime().toString(QStringLiteral("HH:mm"));
    const QString body = shownBody(in);
    if (!body.isEmpty())
        parts << body;
    if (m.isEdited)
        parts << kEdited.in(l);
    // The delivery as its mark shows it: what waits with one check (a note to self kept on the
    // account's only device among them) is heard as the check reads.
    parts << spokenDeliveryMark(deliveryMarkFor(m.isOutgoing, m.deliveryStatus, in.peerHasNoDevice), l, in.peerName);
    parts.removeAll(QString());
    return parts.join(QStringLiteral(", "));
}

bool KavMessageRowInputs::looksLike(const KavMessageRowInputs &other) const
{
    // With equal read flags a plain comparison settles it without a copy. Otherwise the copy takes
    // this side's flag, so that difference alone is forgiven: a row differing in isRead and in
    // body still counts as changed.
    if (message.isRead == other.message.isRead)
        return *this == other;
    KavMessageRowInputs same = other;
    same.message.isRead = message.isRead;
    return *this == same;
}

KavMessageRowBase::KavMessageRowBase(QWidget *parent) : QWidget(parent)
{
    // A function-local static runs its initialiser once, with the first row made; the comma
    // expression only gives it a value to store.
    static const bool described = (kavRegisterAccessible("varnel::ui::KavMessageRowBase",
                                                         [](QObject *object) -> QAccessibleInterface * {
                                                             auto *row = qobject_cast<KavMessageRowBase *>(object);
                                                             return row ? new MessageRowInterface(row) : nullptr;
                                                         }),
                                   true);
    Q_UNUSED(described);
    kavRepaintOnThemeChange(this);
}

KavMessageRowBase::~KavMessageRowBase() = default;

void KavMessageRowBase::setInputs(const KavMessageRowInputs &inputs)
{
    // Both old values have to be read before the new inputs replace them. The enter starts only
    // when the flag goes from false to true, so filling an entering row again does not restart its
    // growth.
    const bool wasEntering = inputs_.isEnteringNew;
    const ChatMessage was = std::exchange(inputs_, inputs).message;
    if (inputs.isEnteringNew && !wasEntering)
        startEnter();
    update();
    const ChatMessage &m = inputs_.message;
    // Only changes to the message's identity, text, delivery or edited mark are announced; a
    // spotlight or a divider coming and going stays silent for screen readers.
    if (was.localId != m.localId || was.body != m.body || was.deliveryStatus != m.deliveryStatus ||
        was.isEdited != m.isEdited) {
        QAccessibleEvent renamed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&renamed);
    }
}

// Prepares the growth at zero and starts the clock only after the next frame. The closing
// revealChanged lets the list lay the row out at its starting height first; when the list is
// filling the row inside its own layout pass, that signal just asks for another pass.
void KavMessageRowBase::startEnter()
{
    SendHandoff *handoff = SendHandoff::of(this);
    // With reduced motion no tick will ever come to release the hand-off's hold, so it is released
    // here and the row stays fully shown.
    if (KavMotion::reduced()) {
        if (handoff)
            handoff->releaseHold();
        return;
    }
    shown_ = 0;
    firstTick_ = true;
    restarted_ = false;
    enter_ = std::make_unique<KavAnimation>(KavChatListMetrics::kEnterMs, KavCurves::easeOutCubic());
    connect(enter_.get(), &KavAnimation::valueChanged, this, &KavMessageRowBase::onEnterTick);
    entering_ = true;
    // The settled state is written before revealChanged goes out, because the list answers that
    // signal by calling reveal() straight away and would otherwise read the last animated height.
    connect(enter_.get(), &KavAnimation::finished, this, [this] {
        shown_ = 1;
        entering_ = false;
        update();
        if (SendHandoff *h = SendHandoff::of(this))
            h->end();
        emit revealChanged();
    });
    QPointer<KavAnimation> animation = enter_.get();
    KavFrameScheduler::instance().afterNextFrame(this, [this, animation] {
        // By the next frame another enter may have replaced this animation. The guarded pointer
        // and the comparison make sure only the current one is started.
        if (!animation || animation != enter_.get())
            return;
        if (SendHandoff *h = SendHandoff::of(this))
            h->armFallback();
        animation->start();
    });
    emit revealChanged();
}

void KavMessageRowBase::onEnterTick(qreal value)
{
    // The first tick is the proof that the growth is on its way, so the hand-off's hold is
    // released here and not when the animation is created. The flag is cleared before the restart
    // below, so a tick sent from within start() cannot enter this branch again.
    if (firstTick_) {
        firstTick_ = false;
        // restarted_ allows one restart per enter; startEnter() resets it. The value is read again
        // afterwards, or the row would jump to the late height for a frame.
        if (value > KavChatListMetrics::kExitRestartAt && !restarted_ && enter_->isRunning()) {
            // A late first frame: start over so the growth stays visible.
            restarted_ = true;
            enter_->stop();
            enter_->start();
            value = enter_->value();
        }
        if (SendHandoff *h = SendHandoff::of(this)) {
            h->releaseHold();
            h->armFallback();
        }
    }
    shown_ = value;
    // The reveal shows through the row's own pixels even where its height stays the same.
    update();
    emit revealChanged();
}

void KavMessageRowBase::setExitFraction(qreal visible)
{
    // A repeated fraction is dropped here, which spares the list a layout pass for a ghost that
    // did not move.
    if (qFuzzyCompare(exitFraction_, visible))
        return;
    exitFraction_ = visible;
    update();
    emit revealChanged();
}

// A ghost is measured by its exit fraction, any other row by its enter fraction, and the hand-off
// takes part only while the row is entering. As a side effect the call keeps mouse transparency in
// step with the result; the attribute is touched only when it changes, since this runs in layout
// passes and in every paint.
TailReveal KavMessageRowBase::reveal(int width)
{
    const qreal natural = naturalHeight(width);
    TailReveal r = inputs_.isExitGhost
                       ? tailReveal(natural, exitFraction_, nullptr, false, true, true)
                       : tailReveal(natural, shown_, entering_ ? SendHandoff::of(this) : nullptr, true, false, false);
    if (r.clickable != clickable_) {
        clickable_ = r.clickable;
        setAttribute(Qt::WA_TransparentForMouseEvents, !clickable_);
    }
    return r;
}

bool KavMessageRowBase::isReusable() const
{
    const QWidget *focus = QApplication::focusWidget();
    // A row in motion would carry its half-finished reveal over to another message. isAncestorOf()
    // covers focused children but not the row itself; the list's retire() moves the row's own
    // focus away before it asks.
    return !entering_ && !(enter_ && enter_->isRunning()) && shown_ >= 1 && !inputs_.isExitGhost &&
           !(focus && isAncestorOf(focus));
}

bool KavMessageRowBase::event(QEvent *event)
{
    return QWidget::event(event);
}

void KavMessageRowBase::paintEvent(QPaintEvent *)
{
    const TailReveal r = reveal(width());
    if (r.opacity <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Content is painted at its natural size, so a collapsing ghost clips it to the shrinking box.
    if (inputs_.isExitGhost)
        painter.setClipRect(rect());
    // Opacity is rounded to the 255 steps of an 8-bit alpha: 0.5 gives 127.5, rounds to 128 and
    // paints at about 0.502.
    painter.setOpacity(std::round(r.opacity * 255) / 255);
    painter.translate(0, r.offsetY);
    paintContent(painter, width());
}

// ---- the plain row ----------------------------------------------------------------------------------

KavPlainMessageRow::KavPlainMessageRow(QWidget *parent) : KavMessageRowBase(parent) {}

KavMessageRowFactory KavPlainMessageRow::factory()
{
    return [](QWidget *parent) { return new KavPlainMessageRow(parent); };
}

void KavPlainMessageRow::setInputs(const KavMessageRowInputs &inputs)
{
    // The layout cache is keyed by width alone, so new inputs must invalidate it; -1 matches no
    // real width. It comes before the base call because that may emit revealChanged, upon which
    // the list asks for the height at once.
    layout_.width = -1;
    KavMessageRowBase::setInputs(inputs);
}

QString KavPlainMessageRow::shownText() const
{
    return shownBody(inputs());
}

QString KavMessageRowBase::shownBody(const KavMessageRowInputs &in)
{
    const ChatMessage &m = in.message;
    // A nudge is checked first, so its raw marker text is never shown. A blank body falls back to
    // the forwarded text, then to the attachment's name, then to the last part of its url: one
    // ending in "/a/cat.png" gives "cat.png". With none of these the blank body is returned as it
    // is.
    if (isNudgeBody(m.body))
        return m.isOutgoing ? kNudgeOut.in(in.language) : in.peerName + kNudgeIn.in(in.language);
    QString text = m.body;
    if (text.trimmed().isEmpty()) {
        if (m.forwardBody)
            text = *m.forwardBody;
        else if (m.attachment.url)
            text = m.attachment.name.value_or(m.attachment.url->section(QLatin1Char('/'), -1));
    }
    return text;
}

// Stacks the row from the top down and fills both layout_ and text_ for one width. The returned
// reference points at the cache, so a call with another width overwrites what the caller holds.
const KavPlainMessageRow::Layout &KavPlainMessageRow::layoutFor(int width)
{
    if (layout_.width == width)
        return layout_;
    using M = KavPlainRowMetrics;
    const KavMessageRowInputs &in = inputs();
    const ChatMessage &m = in.message;
    ChatTextMeasurer &measurer = ChatTextMeasurer::instance();
    Layout l;
    l.width = width;
    int y = 0;
    if (in.showDayDivider)
        y += M::kDayDividerHeight;
    if (in.showNewMessagesDivider)
        y += M::kNewDividerHeight;
    // Being the start of a group outweighs being grouped when both flags are set.
    y += in.groupStart ? M::kGroupStartGap : in.grouped ? M::kGroupedGap : M::kRowGap;
    l.top = y;
    l.bare = isNudgeBody(m.body);
    if (!m.isOutgoing && in.groupStart && !l.bare && in.isGroupChat) {
        l.senderText = in.peerName;
        y += int(std::ceil(M::kMetaPx * M::kTextLineHeight)) + M::kSenderGap;
    }
    l.bubbleTop = y;
    // The bubble is capped by the metric and by the row's width less the side reserve, but never
    // below 80: if the reserve leaves 60, the text still wraps inside 80 minus the padding.
    const int maxBubble = qMax(80, qMin(M::kBubbleMaxWidth, width - M::kSideReserve));
    const int textMax = maxBubble - 2 * M::kBubblePadH;
    const QString text = shownText();
    l.textHeight = measurer.textHeight(text, textMax, M::kTextPx, M::kTextLineHeight);
    const int textWidth = measurer.textWidth(text, textMax, M::kTextPx);
    l.metaText = QDateTime::fromMSecsSinceEpoch(m.timestamp).toLocalTime().toString(QStringLiteral("HH:mm"));
    if (m.isEdited)
        l.metaText = kEdited.in(in.language) + QStringLiteral(" · ") + l.metaText;
    const int metaWidth = measurer.textWidth(l.metaText, textMax, M::kMetaPx);
    const int metaHeight = int(std::ceil(M::kMetaPx * M::kTextLineHeight));
    // The wider of text and time line sets the width, so a one-letter message still has room for
    // its time.
    const int bubbleW = qMax(textWidth, metaWidth) + 2 * M::kBubblePadH;
    const int bubbleH = l.textHeight + M::kMetaGap + metaHeight + 2 * M::kBubblePadV;
    // A nudge has no bubble and no time line: it spans the whole row and counts only its text and
    // padding.
    if (l.bare) {
        l.bubble = QRectF(0, y, width, l.textHeight + 2 * M::kBubblePadV);
        l.textAt = QPointF(0, y + M::kBubblePadV);
        y += int(l.bubble.height());
    } else {
        const qreal x = m.isOutgoing ? width - bubbleW : 0;
        l.bubble = QRectF(x, y, bubbleW, bubbleH);
        l.textAt = QPointF(x + M::kBubblePadH, y + M::kBubblePadV);
        y += bubbleH;
    }
    l.height = y + M::kRowGap;
    // A bubble's text is laid out with the same wrap width it was measured with; differing widths
    // would break lines elsewhere and leave the bubble's height wrong.
    measurer.layoutText(text_, text, l.bare ? width : textMax, M::kTextPx, M::kTextLineHeight);
    layout_ = l;
    return layout_;
}

int KavPlainMessageRow::naturalHeight(int width)
{
    return layoutFor(width).height;
}

// Paints from back to front: dividers, spotlight, sender, bubble, edit flash, text, time. The
// dividers' y is added up here a second time, so their heights and order must stay the same as in
// layoutFor().
void KavPlainMessageRow::paintContent(QPainter &p, int width)
{
    using M = KavPlainRowMetrics;
    const Layout &l = layoutFor(width);
    const KavMessageRowInputs &in = inputs();
    const ChatMessage &m = in.message;
    const KavColors &c = kav();
    ChatTextMeasurer &measurer = ChatTextMeasurer::instance();
    int y = 0;
    if (in.showDayDivider) {
        paintKavDayDivider(p, QRectF(0, y, width, M::kDayDividerHeight), dayLabel(m.timestamp, in.language, in.nowMs));
        y += M::kDayDividerHeight;
    }
    if (in.showNewMessagesDivider)
        paintKavNewMessagesDivider(p, QRectF(0, y, width, M::kNewDividerHeight), kNewMessages.in(in.language));
    // The spotlight starts at l.top, below the dividers and the gap, so it marks the message and
    // not the day above it.
    if (in.searchSpotlight) {
        p.fillRect(QRectF(0, l.top, width, l.height - l.top), KavColors::withOpacity(c.accentPale, M::kSpotlightAlpha));
    }
    if (!l.senderText.isEmpty()) {
        p.setFont(measurer.font(M::kMetaPx, KavWeight::semibold));
        p.setPen(c.senderName);
        p.drawText(QRectF(M::kBubblePadH, l.top, width, M::kMetaPx * M::kTextLineHeight),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, l.senderText);
    }
    if (l.bare) {
        p.setPen(c.textMuted);
        QTextLayout centred;
        measurer.layoutText(centred, shownText(), width, M::kTextPx, M::kTextLineHeight);
        const qreal w = centred.lineCount() ? centred.lineAt(0).naturalTextWidth() : 0;
        centred.draw(&p, QPointF((width - w) / 2.0, l.textAt.y()));
        return;
    }
    p.setPen(m.isOutgoing ? Qt::NoPen : QPen(c.border, 1));
    p.setBrush(m.isOutgoing ? c.successBg : c.bubbleInBg);
    // Insetting by half a pixel puts the one-pixel border on whole pixels, so antialiasing does
    // not smear it over two.
    p.drawRoundedRect(l.bubble.adjusted(0.5, 0.5, -0.5, -0.5), M::kBubbleRadius, M::kBubbleRadius);
    if (in.flashEdit) {
        p.setPen(Qt::NoPen);
        p.setBrush(KavColors::withOpacity(c.accentLight, M::kFlashAlpha));
        p.drawRoundedRect(l.bubble, M::kBubbleRadius, M::kBubbleRadius);
    }
    p.setPen(c.text);
    text_.draw(&p, l.textAt);
    p.setFont(measurer.font(M::kMetaPx));
    p.setPen(c.textMuted);
    const QRectF meta(l.bubble.left() + M::kBubblePadH, l.textAt.y() + l.textHeight + M::kMetaGap,
                      l.bubble.width() - 2 * M::kBubblePadH, M::kMetaPx * M::kTextLineHeight);
    p.drawText(meta, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, l.metaText);
}

void KavPlainMessageRow::contextMenuEvent(QContextMenuEvent *event)
{
    const KavMessageRowInputs &in = inputs();
    // The message is copied because exec() runs its own event loop, during which the list may fill
    // this row with another message. The chosen action then still applies to the message the menu
    // was opened on.
    const ChatMessage message = in.message;
    const KavMessageRowActions &a = actions();
    QMenu menu(this);
    // An entry appears only if its callback is set, and the callback is copied into the entry.
    // With no entries at all the menu is not opened.
    auto add = [&](const UiText &text, const std::function<void(const ChatMessage &)> &action) {
        if (action)
            menu.addAction(text.in(in.language), this, [action, message] { action(message); });
    };
    add(kReply, a.onReply);
    if (copyableMessageText(message))
        add(kCopy, a.onCopy);
    if (message.isOutgoing && !isNudgeBody(message.body))
        add(kEdit, a.onEdit);
    if (message.isOutgoing && message.deliveryStatus == DeliveryStatus::kFailed)
        add(kRetry, a.onRetry);
    add(kDelete, a.onDelete);
    if (!menu.isEmpty())
        menu.exec(event->globalPos());
}

} // namespace varnel::ui
