/*
 * Builds, draws and runs the list of people behind one reaction. showKavReactionDetailsSheet turns
 * the message into a fixed list of entries, wraps the widget in a route and suspends until that
 * route closes. Painting, hit testing and scrolling share one geometry: listTop and listHeight
 * bound the visible band, and entryRect places a line inside it after subtracting scroll_. The
 * route and the height cap must be set before the overlay shows the sheet, since a click closes
 * through the route and sizeHint depends on the cap.
 */
#include "varnel/ui/row/kav_reaction_details_sheet.h"

#include "varnel/ui/kit/kav_dialog_frame.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/message/text_cut.h"
#include "varnel/ui/row/kav_message_reactions.h"
#include "varnel/ui/row/kav_row_metrics.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>

namespace varnel::ui {

namespace {

using RD = KavReactionDetailsMetrics;

KavTextStyle detailCountStyle()
{
    return KavType::sansStyle({.size = RD::kTextSize, .weight = KavWeight::semibold});
}

KavTextStyle reactorNameStyle()
{
    return KavType::sansStyle({.size = RD::kTextSize, .weight = KavWeight::medium});
}

KavTextStyle initialStyle()
{
    return KavType::sansStyle({.size = RD::kTextSize, .weight = KavWeight::semibold, .height = 1.0});
}

int headerHeight()
{
    // The taller of the glyph and the count's text line sets the height, rounded up to whole
    // pixels so that neither is cut and the list below starts on an integer.
    return int(std::ceil(qMax<qreal>(RD::kGlyph, detailCountStyle().lineHeightPx())));
}

} // namespace

QList<KavReactionDetailsSheet::Entry> reactionDetailsEntries(const ChatMessage &message, const QString &emoji,
                                                             bool isGroupChat, const QString &peerName,
                                                             UiLanguage language)
{
    QList<KavReactionDetailsSheet::Entry> entries;
    for (const QString &reactor : message.reactions().value(emoji)) {
        const QString name = reactionReactorName(reactor, isGroupChat, language, peerName);
        // The initial comes from the display name, so an empty name ends up as "?" in the avatar.
        const QString first = firstCodePoint(name).toUpper();
        // Ownership is decided by the stored reactor id, not by the shown name, so another person
        // with the same name does not become removable.
        entries.append({first.isEmpty() ? QStringLiteral("?") : first, name, reactor == kMyReactor});
    }
    return entries;
}

KavReactionDetailsSheet::KavReactionDetailsSheet(const QString &emoji, const QList<Entry> &entries,
                                                 std::function<void()> onRemoveOwn, QWidget *parent)
    : QWidget(parent), emoji_(emoji), entries_(entries), onRemoveOwn_(std::move(onRemoveOwn))
{
    // Without tracking, move events arrive only while a button is held, and the hand cursor would
    // not follow a plain hover.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    kavRepaintOnThemeChange(this);
}

int KavReactionDetailsSheet::listTop() const
{
    return RD::kPadTop + headerHeight() + RD::kListGap;
}

int KavReactionDetailsSheet::listHeight() const
{
    // There is one gap fewer than there are entries: three entries take three heights and two
    // gaps. The qMax keeps an empty list at 0 instead of a negative gap.
    const int full = int(entries_.size()) * RD::kEntryHeight + qMax(0, int(entries_.size()) - 1) * RD::kEntryGap;
    // A cap of 0 means that none was set, and the list then takes its full height.
    return maxListHeight_ > 0 ? qMin(full, maxListHeight_) : full;
}

QSize KavReactionDetailsSheet::sizeHint() const
{
    return {KavOverlayMetrics::kSheetMaxWidth, listTop() + listHeight() + RD::kPadBottom};
}

QRect KavReactionDetailsSheet::entryRect(int index) const
{
    // The result may lie partly or wholly outside the visible list once scrolled, so callers have
    // to clip or test against the list band themselves.
    return QRect(RD::kPadH, listTop() + index * (RD::kEntryHeight + RD::kEntryGap) - scroll_, width() - 2 * RD::kPadH,
                 RD::kEntryHeight);
}

int KavReactionDetailsSheet::ownAt(const QPoint &pos) const
{
    // Scrolled lines keep their rectangles under the header and the bottom padding; this test
    // stops a click there from reaching a line that is not visible.
    const QRect list(0, listTop(), width(), listHeight());
    if (!list.contains(pos))
        return -1;
    for (int i = 0; i < entries_.size(); ++i) {
        if (entries_[i].own && entryRect(i).contains(pos))
            return i;
    }
    return -1;
}

void KavReactionDetailsSheet::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintKavBottomSheet(p, rect(), RD::kRadius);

    const QRectF glyph(RD::kPadH, RD::kPadTop, RD::kGlyph, headerHeight());
    ReactionGlyph::paint(p, glyph, emoji_, RD::kGlyph);
    p.setFont(detailCountStyle().font);
    p.setPen(c.text);
    const qreal countLeft = glyph.right() + RD::kHeaderGap;
    p.drawText(QRectF(countLeft, RD::kPadTop, width() - countLeft, headerHeight()), Qt::AlignLeft | Qt::AlignVCenter,
               QString::number(entries_.size()));

    // The clip is set after the header is drawn and holds for the rest of the painting, so
    // half-scrolled lines cannot run over the header or the bottom padding.
    p.setClipRect(QRect(0, listTop(), width(), listHeight()));
    for (int i = 0; i < entries_.size(); ++i) {
        const QRect line = entryRect(i);
        const Entry &entry = entries_[i];
        const QColor ink = entry.own ? c.senderName : c.text;
        const QRectF avatar(line.left(), line.center().y() - RD::kAvatar / 2.0, RD::kAvatar, RD::kAvatar);
        p.setPen(Qt::NoPen);
        p.setBrush(c.bgSheet);
        p.drawEllipse(avatar);
        p.setFont(initialStyle().font);
        p.setPen(ink);
        p.drawText(avatar, Qt::AlignCenter, entry.initial);
        const qreal nameLeft = avatar.right() + RD::kHeaderGap;
        // The own line gives up room for the remove icon and a gap, so a long name is elided
        // before it reaches the icon.
        const qreal nameRight = line.right() - (entry.own ? RD::kRemoveIcon + RD::kHeaderGap : 0);
        p.setFont(reactorNameStyle().font);
        // The width is held at 0 or more because a very narrow sheet can put nameRight left of
        // nameLeft.
        const QString name = QFontMetricsF(reactorNameStyle().font)
                                 .elidedText(entry.name, Qt::ElideRight, qMax<qreal>(0, nameRight - nameLeft));
        p.drawText(QRectF(nameLeft, line.top(), nameRight - nameLeft, line.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   name);
        if (entry.own) {
            // The icon is only a sign: ownAt accepts a click anywhere on the own line.
            const QRectF x(line.right() - RD::kRemoveIcon, line.center().y() - RD::kRemoveIcon / 2.0, RD::kRemoveIcon,
                           RD::kRemoveIcon);
            KavIcons::instance().paint(p, x, QStringLiteral("x"), c.textSecondary);
        }
    }
}

void KavReactionDetailsSheet::mouseMoveEvent(QMouseEvent *event)
{
    setCursor(ownAt(event->position().toPoint()) >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void KavReactionDetailsSheet::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || ownAt(event->position().toPoint()) < 0)
        return;
    // The sheet closes first; the reaction is taken back once it is gone.
    const std::function<void()> remove = onRemoveOwn_;
    // Closing may destroy this widget, so from here on only the local copy of the callback is used
    // and no member is touched.
    if (route_)
        route_->finish();
    if (remove)
        remove();
}

void KavReactionDetailsSheet::wheelEvent(QWheelEvent *event)
{
    const int full = int(entries_.size()) * (RD::kEntryHeight + RD::kEntryGap) - RD::kEntryGap;
    // A usual wheel notch reports 120, which moves the list 30 px; turning the wheel away from the
    // user lowers scroll_ towards the top. The qMax gives an upper bound of 0 when everything fits
    // or the list is empty, which also keeps the bounds in the order std::clamp requires.
    scroll_ = std::clamp(scroll_ - event->angleDelta().y() / 4, 0, qMax(0, full - listHeight()));
    update();
}

// The parameters are taken by value because a coroutine's references could dangle after it
// suspends. The context pointer is used only before the suspension.
QCoro::Task<> showKavReactionDetailsSheet(QWidget *context, QString emoji, bool isGroupChat, ChatMessage message,
                                          std::function<void(const QString &)> onRemove, QString peerName,
                                          UiLanguage language)
{
    KavOverlay *overlay = KavOverlay::of(context);
    if (!overlay)
        co_return;
    // The entries are a snapshot: reactions that change while the sheet is open do not alter its
    // lines.
    const QList<KavReactionDetailsSheet::Entry> entries =
        reactionDetailsEntries(message, emoji, isGroupChat, peerName, language);
    std::function<void()> removeOwn = [onRemove, emoji] {
        if (onRemove)
            onRemove(emoji);
    };
    auto *sheet = new KavReactionDetailsSheet(emoji, entries, std::move(removeOwn));
    auto *route = new KavRoute(KavRouteKind::Sheet, sheet);
    sheet->setRoute(route);
    // This comes before the push so that the first size hint already has the cap. With a share of
    // 45 %, an overlay 800 px high gives 360.
    sheet->setMaxListHeight(int(overlay->height() * RD::kMaxHeightShare));
    QCoro::Task<QVariant> closing = overlay->pushForResult(route);
    // The result is dropped, because a removal is reported by the sheet's own click handler and
    // not through the route.
    co_await closing;
}

} // namespace varnel::ui
