/*
 * Turns a message's reactions into pills, lays them out in wrapping lines with an add button at
 * the end, and paints and hit-tests them in one widget. setReactions rebuilds pills_ and then
 * rects_, which holds one rectangle per pill plus a last one for the add button, so an index equal
 * to pills_.size() means that button in hit testing, hover and press alike. Mouse handlers move
 * hovered_ and pressed_ through those indices and report through the callbacks, leaving the
 * message itself unchanged. The long-press timer and the release handler share pressed_ and
 * longPressed_, so one press leads to details or to a toggle, not both.
 */
#include "varnel/ui/row/kav_message_reactions.h"

#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/message/text_cut.h"
#include "varnel/ui/row/kav_row_metrics.h"
#include "varnel/ui/row/row_texts.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

namespace varnel::ui {

namespace {

using namespace row_text;

using RM = KavReactionMetrics;

constexpr char32_t kHeart = 0x2764;
constexpr char16_t kVariationSelector16 = 0xFE0F;

// pillWidth measures with this style and paintEvent draws with it; a change made in just one of
// them would let the count spill out of its pill.
KavTextStyle countStyle()
{
    return KavType::sansStyle({.size = RM::kCountSize, .weight = RM::kCountWeight, .height = 1.0, .tabular = true});
}

// Peer text in a tooltip stays text.
QString plainTooltip(const QString &text)
{
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

} // namespace

bool reactionIsHeart(const QString &emoji)
{
    return emoji.contains(QChar(kHeart));
}

QString emojiPresentation(const QString &emoji)
{
    if (reactionIsHeart(emoji) && !emoji.contains(QChar(kVariationSelector16)))
        return QString(QChar(kHeart)) + QChar(kVariationSelector16);
    return emoji;
}

QString reactionReactorName(const QString &reactorId, bool isGroupChat, UiLanguage language, const QString &peerName)
{
    if (reactorId == kMyReactor)
        return kYou.in(language);
    // A one-to-one chat has one other reactor, so the id is not looked at there. In a group "anna"
    // becomes "Anna".
    if (!isGroupChat)
        return peerName;
    // The first character is a whole code point, so a letter outside the basic plane stays whole.
    const QString first = firstCodePoint(reactorId);
    return first.toUpper() + reactorId.mid(first.size());
}

QList<ReactionPillData> reactionPills(const ChatMessage &message, bool isGroupChat, const QString &peerName,
                                      UiLanguage language)
{
    const QStringList mine = message.myReactions();
    QList<ReactionPillData> pills;
    for (const ReactionMap::Entry &entry : message.reactions().entries()) {
        // An emoji whose reactors have all gone may still have an entry; it gets no pill.
        if (entry.second.isEmpty())
            continue;
        QStringList names;
        for (const QString &reactor : entry.second)
            names << reactionReactorName(reactor, isGroupChat, language, peerName);
        pills.append({entry.first, int(entry.second.size()), mine.contains(entry.first), names.join(u", ")});
    }
    // Stability keeps equal counts in stored order, so pills do not swap places between rebuilds:
    // A 1, B 3, C 1 becomes B, A, C.
    std::stable_sort(pills.begin(), pills.end(),
                     [](const ReactionPillData &a, const ReactionPillData &b) { return a.count > b.count; });
    return pills;
}

void ReactionGlyph::paint(QPainter &painter, const QRectF &box, const QString &emoji, qreal size, qreal nudge)
{
    const KavTextStyle style = KavType::emojiStyle(size);
    painter.save();
    painter.setFont(style.font);
    // Both offsets grow with the glyph, so it sits alike at any size: a nudge of -0.05 at 20 px
    // lifts it by 1 px.
    const QRectF shifted = box.translated(RM::kGlyphShift * size, nudge * size);
    painter.drawText(shifted, Qt::AlignCenter, emojiPresentation(emoji));
    painter.restore();
}

KavMessageReactionsRow::KavMessageReactionsRow(QWidget *parent, sorvo::Clock *clock)
    : QWidget(parent), addFade_(RM::kFadeMs, KavCurves::ease()),
      longPress_((clock ? *clock : sorvo::Clock::system()).createTimer())
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Tracking delivers moves with no button held, which the hover state depends on.
    setMouseTracking(true);
    kavRepaintOnThemeChange(this);
    connect(&addFade_, &KavAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

KavMessageReactionsRow::~KavMessageReactionsRow()
{
    // The timer's callback captures a bare `this`, so it must not fire once the row is being
    // destroyed.
    longPress_->cancel();
}

void KavMessageReactionsRow::setReactions(const ChatMessage &message, bool isGroupChat, const QString &peerName,
                                          UiLanguage language)
{
    pills_ = reactionPills(message, isGroupChat, peerName, language);
    // Old indices could point at another emoji after the rebuild. Clearing pressed_ also drops a
    // press in progress: neither its release nor its long press does anything.
    hovered_ = pressed_ = -1;
    setToolTip(QString());
    relayout();
}

void KavMessageReactionsRow::setShowAdd(bool show, bool animate)
{
    if (show == showAdd_)
        return;
    // The fade starts from the opacity on screen, so reversing it halfway does not jump. Without
    // animation the start equals the target, and the fade that still runs shows no change.
    addFrom_ = animate ? addOpacity() : (show ? 1 : 0);
    showAdd_ = show;
    addFade_.stop();
    addFade_.start();
    update();
}

qreal KavMessageReactionsRow::addOpacity() const
{
    const qreal target = showAdd_ ? 1 : 0;
    if (!addFade_.isRunning() && addFade_.progress() >= 1)
        return target;
    if (!addFade_.isRunning())
        return addFrom_;
    // Linear blend between start and target: hiding from 0.6 with the curve at 0.5 gives 0.6 + (0
    // - 0.6) * 0.5 = 0.3.
    return addFrom_ + (target - addFrom_) * addFade_.value();
}

int KavMessageReactionsRow::pillWidth(const ReactionPillData &pill) const
{
    const qreal count = QFontMetricsF(countStyle().font).horizontalAdvance(QString::number(pill.count));
    return int(std::ceil(2 * RM::kPillPadH + RM::kPillGlyph + RM::kPillGap + count));
}

QList<QRect> KavMessageReactionsRow::layoutFor(int width) const
{
    QList<QRect> rects;
    if (pills_.isEmpty())
        return rects;
    const int height = int(RM::kPillHeight);
    int x = 0;
    int y = int(RM::kTopGap);
    const auto place = [&](int w) {
        // A pill wraps when it would cross the right edge, unless it is first in its line; one
        // wider than the row therefore stands alone instead of wrapping forever. With width 100,
        // spacing 4 and pills of 40, two stand at x 0 and 44, and the third, ending at 128, goes
        // to the next line.
        if (x > 0 && x + w > width) {
            x = 0;
            y += height + int(RM::kSpacing);
        }
        rects.append(QRect(x, y, w, height));
        x += w + int(RM::kSpacing);
    };
    for (const ReactionPillData &pill : pills_)
        place(pillWidth(pill));
    // The add button is a square in the same flow and keeps its place while hidden, so showing it
    // on hover moves nothing.
    place(height);
    return rects;
}

void KavMessageReactionsRow::relayout()
{
    rects_ = layoutFor(width() > 0 ? width() : sizeHint().width());
    updateGeometry();
    update();
}

void KavMessageReactionsRow::resizeEvent(QResizeEvent *)
{
    rects_ = layoutFor(width());
}

int KavMessageReactionsRow::heightForWidth(int width) const
{
    const QList<QRect> rects = layoutFor(width);
    // QRect's bottom is the last row inside it, hence the extra one: y 4 and height 24 give bottom
    // 27 and a height of 28.
    return rects.isEmpty() ? 0 : rects.back().bottom() + 1;
}

QSize KavMessageReactionsRow::sizeHint() const
{
    if (pills_.isEmpty())
        return {0, 0};
    // The width at which everything stands in one line. With pills of 40 and 40, spacing 4 and a
    // button of 24 it is 112; the button starts at 88 and ends exactly at 112, which does not
    // wrap.
    int width = int(RM::kPillHeight);
    for (const ReactionPillData &pill : pills_)
        width += pillWidth(pill) + int(RM::kSpacing);
    return {width, heightForWidth(width)};
}

QSize KavMessageReactionsRow::minimumSizeHint() const
{
    return pills_.isEmpty() ? QSize(0, 0) : QSize(int(RM::kPillHeight), heightForWidth(int(RM::kPillHeight)));
}

QRect KavMessageReactionsRow::pillRect(int index) const
{
    return index >= 0 && index < pills_.size() && index < rects_.size() ? rects_[index] : QRect();
}

QRect KavMessageReactionsRow::addRect() const
{
    return rects_.isEmpty() ? QRect() : rects_.back();
}

int KavMessageReactionsRow::hitAt(const QPoint &pos) const
{
    for (int i = 0; i < rects_.size(); ++i) {
        if (!rects_[i].contains(pos))
            continue;
        // The hidden add button still has a rectangle, but it must not take clicks, hover or
        // tooltips.
        if (i == pills_.size() && !showAdd_)
            return -1;
        return i;
    }
    return -1;
}

bool KavMessageReactionsRow::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int hit = hitAt(help->pos());
        if (hit < 0) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        const QString text = hit < pills_.size() ? pills_[hit].tooltip : kAddReaction.in(uiLanguageFor(locale()));
        QToolTip::showText(help->globalPos(), plainTooltip(text), this, rects_[hit]);
        return true;
    }
    return QWidget::event(event);
}

void KavMessageReactionsRow::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    const bool dark = kavIsDark();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KavTextStyle count = countStyle();
    for (int i = 0; i < pills_.size() && i < rects_.size(); ++i) {
        const ReactionPillData &pill = pills_[i];
        QColor fill = c.bgPanel;
        QColor border = c.border;
        QColor ink = c.textSecondary;
        // The user's own pill keeps its colours under the pointer, because this test comes before
        // the hover one.
        if (pill.mine) {
            fill = dark ? KavColors::composite(KavColors::withOpacity(c.accent, RM::kMineTintDark), c.bgElevated)
                        : KavColors::composite(KavColors::withOpacity(c.accent, RM::kMineTintLight), c.surface);
            border = c.accent;
            ink = dark ? c.accent : c.accentDeep;
        } else if (hovered_ == i) {
            fill = c.hoverTint;
            border = c.accentLight;
        }
        // A stroke is centred on its path, so the box shrinks by half the border to keep the line
        // inside the rectangle.
        const QRectF box = QRectF(rects_[i]).adjusted(RM::kPillBorder / 2, RM::kPillBorder / 2, -RM::kPillBorder / 2,
                                                      -RM::kPillBorder / 2);
        p.save();
        // The scale is taken about the pill's centre: move the centre to the origin, shrink, move
        // back. save and restore keep it from reaching the next pill.
        if (pressed_ == i) {
            p.translate(box.center());
            p.scale(RM::kPressedScale, RM::kPressedScale);
            p.translate(-box.center());
        }
        p.setPen(QPen(border, RM::kPillBorder));
        p.setBrush(fill);
        p.drawRoundedRect(box, RM::kPillRadius, RM::kPillRadius);
        // Half a border is taken off again because box is already inset by that much, so the
        // padding counts from the pill's outer edge.
        const QRectF glyph(box.left() + RM::kPillPadH - RM::kPillBorder / 2, box.top(), RM::kPillGlyph, box.height());
        ReactionGlyph::paint(p, glyph, pill.emoji, RM::kPillGlyph, RM::kPillGlyphNudge);
        p.setFont(count.font);
        p.setPen(ink);
        const qreal countLeft = glyph.right() + RM::kPillGap;
        p.drawText(QRectF(countLeft, box.top(), box.right() - countLeft, box.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, QString::number(pill.count));
        p.restore();
    }
    const qreal opacity = addOpacity();
    if (rects_.isEmpty() || opacity <= 0)
        return;
    const bool hovered = hovered_ == pills_.size();
    p.setOpacity(opacity);
    const QRectF add = QRectF(addRect()).adjusted(RM::kPillBorder / 2, RM::kPillBorder / 2, -RM::kPillBorder / 2,
                                                  -RM::kPillBorder / 2);
    p.setPen(QPen(c.border, RM::kPillBorder));
    p.setBrush(hovered ? c.hoverTint : (dark ? c.bgElevated : c.bgPanel));
    p.drawRoundedRect(add, RM::kPillRadius, RM::kPillRadius);
    const QRectF icon(add.center() - QPointF(RM::kAddIcon, RM::kAddIcon) / 2, QSizeF(RM::kAddIcon, RM::kAddIcon));
    KavIcons::instance().paint(p, icon, QStringLiteral("smile-plus"), hovered ? c.accent : c.textSecondary);
}

void KavMessageReactionsRow::mousePressEvent(QMouseEvent *event)
{
    const int hit = hitAt(event->position().toPoint());
    if (hit < 0) {
        event->ignore();
        return;
    }
    if (event->button() == Qt::RightButton) {
        if (hit < pills_.size() && onDetails_) {
            // The callback runs from a copy, so a handler that replaces onDetails_ does not
            // destroy the function it is running in. The other callbacks are called the same way.
            const DetailsCallback details = onDetails_;
            details(pills_[hit].emoji);
        }
        return;
    }
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressed_ = hit;
    pressGlobal_ = event->globalPosition().toPoint();
    pressAt_ = event->position().toPoint();
    longPressed_ = false;
    if (hit < pills_.size()) {
        longPress_->start(std::chrono::milliseconds(KavMessageRowMetrics::kLongPressMs), [this, hit] {
            // The press may have been dropped or the pills rebuilt while the timer ran; the index
            // counts only if it is still the pressed one.
            if (pressed_ != hit || hit >= pills_.size())
                return;
            longPressed_ = true;
            pressed_ = -1;
            update();
            if (onDetails_) {
                const DetailsCallback details = onDetails_;
                details(pills_[hit].emoji);
            }
        });
    }
    update();
}

void KavMessageReactionsRow::mouseReleaseEvent(QMouseEvent *event)
{
    longPress_->cancel();
    const int pressed = std::exchange(pressed_, -1);
    update();
    // The release that ends a long press stops here, so opening the details does not toggle the
    // reaction as well.
    if (std::exchange(longPressed_, false))
        return;
    // Releasing on another pill, or beside them all, cancels the click.
    if (event->button() != Qt::LeftButton || pressed < 0 || hitAt(event->position().toPoint()) != pressed)
        return;
    if (pressed < pills_.size()) {
        if (onToggle_) {
            const ToggleCallback toggle = onToggle_;
            toggle(pills_[pressed].emoji, pressGlobal_);
        }
    } else if (onOpenPicker_) {
        const PickerCallback open = onOpenPicker_;
        open(this, addRect());
    }
}

void KavMessageReactionsRow::mouseMoveEvent(QMouseEvent *event)
{
    // A press that moves is never a long press.
    if (pressed_ >= 0 && (event->position().toPoint() - pressAt_).manhattanLength() > KavSwipeReplyMetrics::kAxisSlop)
        longPress_->cancel();
    const int hit = hitAt(event->position().toPoint());
    if (hit != hovered_) {
        hovered_ = hit;
        setCursor(hit >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

void KavMessageReactionsRow::leaveEvent(QEvent *)
{
    longPress_->cancel();
    hovered_ = -1;
    // Forgetting the press here means that a release arriving after the pointer has left toggles
    // nothing.
    pressed_ = -1;
    update();
}

} // namespace varnel::ui
