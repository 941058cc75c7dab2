/*
 * Works out who is in a group from its loaded messages and draws them as a scrolling sheet; it
 * also joins a group's subject and count text into one line. runKavGroupMembers feeds
 * groupMemberJids into the sheet, whose constructor builds the rows once, so later messages do not
 * change an open sheet. Painting, the wheel and the size hint share the same height helpers, and
 * scroll_ stays between 0 and the part of the list that does not fit.
 */
#include "varnel/ui/sheets/kav_group_members.h"

#include "varnel/store/jid_helpers.h"
#include "varnel/ui/kit/kav_dialog_frame.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/message/kav_message_helpers.h"
#include "varnel/ui/message/text_cut.h"
#include "varnel/ui/sheets/sheets_metrics.h"
#include "varnel/ui/sheets/sheets_texts.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace varnel::ui {

namespace {

using GM = KavGroupMembersMetrics;
namespace text = sheets_text;

KavTextStyle membersTitleStyle()
{
    return KavType::sansStyle({.size = GM::kTitleSize, .weight = GM::kTitleWeight});
}

KavTextStyle countStyle()
{
    return KavType::sansStyle({.size = GM::kCountSize});
}

KavTextStyle initialStyle()
{
    return KavType::sansStyle({.size = GM::kInitialSize, .weight = GM::kInitialWeight, .height = 1.0});
}

KavTextStyle nameStyle()
{
    return KavType::sansStyle({.size = GM::kNameSize, .weight = GM::kNameWeight});
}

KavTextStyle jidStyle()
{
    return KavType::sansStyle({.size = GM::kJidSize});
}

QString memberLabel(const QString &jid)
{
    return displayLabel(std::nullopt, jid);
}

} // namespace

// Gathers distinct bare JIDs in the order met, then sorts them by label, so the own JID keeps its
// first place only among equal labels. With own "me@x" and messages from "zoe@x", "ann@x" and
// "zoe@x", the list is me, zoe, ann before the sort and ann, me, zoe after it.
QStringList groupMemberJids(const QList<ChatMessage> &messages, const std::optional<QString> &ownJid)
{
    QStringList members;
    QSet<QString> seen;
    if (ownJid && !ownJid->isEmpty()) {
        const QString own = bareJid(*ownJid);
        members.append(own);
        seen.insert(own);
    }
    for (const ChatMessage &message : messages) {
        // Someone whose loaded messages are all retracted is left out, and a message without a
        // sender adds no blank entry.
        if (message.isRetracted || message.fromJid.isEmpty())
            continue;
        const QString sender = bareJid(message.fromJid);
        if (seen.contains(sender))
            continue;
        seen.insert(sender);
        members.append(sender);
    }
    // QString's operator< compares UTF-16 code units, so "Zed" sorts before "ann".
    std::stable_sort(members.begin(), members.end(),
                     [](const QString &a, const QString &b) { return memberLabel(a) < memberLabel(b); });
    return members;
}

// An absent, empty or blank subject counts as none, so the line does not start with a bare
// separator. " Plans " with "3 members" gives "Plans · 3 members".
QString groupChatSubtitle(const QString &countText, const std::optional<QString> &subject)
{
    const QString trimmed = subject.value_or(QString()).trimmed();
    if (trimmed.isEmpty())
        return countText;
    return trimmed + QStringLiteral(" · ") + countText;
}

KavGroupMembersSheet::KavGroupMembersSheet(const QStringList &members, const std::optional<QString> &ownJid,
                                           const QString &title, QWidget *parent)
    : QWidget(parent), heading_(QString::fromUtf8(text::kGroupPrefix) + title)
{
    // Stays empty without an own JID, and then no row is marked as own. Members must come in bare
    // form, as groupMemberJids returns them, for the comparison to match.
    const QString own = ownJid && !ownJid->isEmpty() ? bareJid(*ownJid) : QString();
    for (const QString &member : members) {
        Row row;
        row.jid = member;
        row.own = !own.isEmpty() && member == own;
        const QString label = memberLabel(member);
        row.initial = initialOf(label);
        row.title = row.own ? label + QString::fromUtf8(text::kYouSuffix) : label;
        rows_.append(row);
    }
    setFocusPolicy(Qt::StrongFocus);
    kavRepaintOnThemeChange(this);
}

// A cap of 0 or less shows the full list. A larger cap shortens the scroll range, hence the new
// clamp: a 500 px list scrolled by 200 under a 300 px cap drops to 100 when the cap becomes 400.
void KavGroupMembersSheet::setMaxListHeight(int height)
{
    maxListHeight_ = height;
    scroll_ = std::clamp(scroll_, 0, qMax(0, fullListHeight() - listHeight()));
    updateGeometry();
    update();
}

int KavGroupMembersSheet::headerHeight() const
{
    return int(std::ceil(qMax<qreal>(GM::kGlyph, membersTitleStyle().lineHeightPx())));
}

int KavGroupMembersSheet::listTop() const
{
    return GM::kPadTop + headerHeight() + GM::kListGap;
}

// Gaps lie only between rows: three rows take three row heights and two gaps. The qMax keeps an
// empty list at 0 instead of minus one gap.
int KavGroupMembersSheet::fullListHeight() const
{
    const int count = int(rows_.size());
    return count * GM::kRowHeight + qMax(0, count - 1) * GM::kRowGap;
}

int KavGroupMembersSheet::listHeight() const
{
    return maxListHeight_ > 0 ? qMin(fullListHeight(), maxListHeight_) : fullListHeight();
}

QSize KavGroupMembersSheet::sizeHint() const
{
    return {KavOverlayMetrics::kSheetMaxWidth, listTop() + listHeight() + GM::kPadBottom};
}

QRect KavGroupMembersSheet::rowRect(int index) const
{
    return {GM::kPadLeft, listTop() + index * (GM::kRowHeight + GM::kRowGap) - scroll_,
            width() - GM::kPadLeft - GM::kPadRight, GM::kRowHeight};
}

void KavGroupMembersSheet::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintKavBottomSheet(p, rect(), GM::kRadius);

    const int header = headerHeight();
    const QRectF glyph(GM::kPadLeft, GM::kPadTop + (header - GM::kGlyph) / 2.0, GM::kGlyph, GM::kGlyph);
    KavIcons::instance().paint(p, glyph, QStringLiteral("users"), c.heading, GM::kGlyphStroke);
    const QString count = QString::number(rows_.size());
    p.setFont(countStyle().font);
    // Measured before the title is placed, because the title is elided to the width left between
    // the glyph and the count.
    const qreal countWidth = QFontMetricsF(countStyle().font).horizontalAdvance(count);
    const qreal right = width() - GM::kPadRight;
    p.setPen(c.textSecondary);
    p.drawText(QRectF(right - countWidth, GM::kPadTop, countWidth, header), Qt::AlignRight | Qt::AlignVCenter, count);
    const qreal titleLeft = glyph.right() + GM::kGlyphGap;
    const qreal titleWidth = qMax<qreal>(0, right - countWidth - GM::kGlyphGap - titleLeft);
    p.setFont(membersTitleStyle().font);
    p.setPen(c.text);
    p.drawText(QRectF(titleLeft, GM::kPadTop, titleWidth, header), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(membersTitleStyle().font).elidedText(heading_, Qt::ElideRight, titleWidth));

    // Set once the header is drawn. A row partly scrolled out is still painted, and the clip keeps
    // it off the header and the bottom padding.
    p.setClipRect(QRect(0, listTop(), width(), listHeight()));
    for (int i = 0; i < rows_.size(); ++i) {
        const QRect line = rowRect(i);
        if (line.bottom() < listTop() || line.top() > listTop() + listHeight())
            continue;
        const Row &row = rows_.at(i);
        const QColor ink = row.own ? c.senderName : memberColorForSender(row.jid, c);
        const QRectF avatar(line.left(), line.center().y() - GM::kAvatar / 2.0, GM::kAvatar, GM::kAvatar);
        p.setPen(Qt::NoPen);
        p.setBrush(c.bgSheet);
        p.drawEllipse(avatar);
        p.setFont(initialStyle().font);
        // This pen also draws the name below, so initial and name share one colour until the JID
        // switches to the muted one.
        p.setPen(ink);
        p.drawText(avatar, Qt::AlignCenter, row.initial);

        const qreal textLeft = avatar.right() + GM::kAvatarGap;
        const qreal textWidth = qMax<qreal>(0, line.right() - textLeft);
        const KavTextStyle name = nameStyle();
        const KavTextStyle jid = jidStyle();
        // Centres both lines as one block: in a 48 px row, lines of 20 and 16 px leave 12, so the
        // name starts 6 px down.
        const qreal top = line.top() + (line.height() - name.lineHeightPx() - jid.lineHeightPx()) / 2;
        p.setFont(name.font);
        p.drawText(QRectF(textLeft, top, textWidth, name.lineHeightPx()), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(name.font).elidedText(row.title, Qt::ElideRight, textWidth));
        p.setFont(jid.font);
        p.setPen(c.textMuted);
        p.drawText(QRectF(textLeft, top + name.lineHeightPx(), textWidth, jid.lineHeightPx()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(jid.font).elidedText(row.jid, Qt::ElideRight, textWidth));
    }
}

// A common wheel notch reports 120 and moves the list by 30 px; a positive delta goes back towards
// the top. The qMax keeps the upper bound at 0 when the whole list fits, since std::clamp needs it
// no lower than the lower bound.
void KavGroupMembersSheet::wheelEvent(QWheelEvent *event)
{
    scroll_ = std::clamp(scroll_ - event->angleDelta().y() / 4, 0, qMax(0, fullListHeight() - listHeight()));
    update();
}

// Needs a non-null overlay. The cap is taken from the overlay's height at this moment and set
// before the push, so the sheet enters the overlay with its size hint already limited.
KavRoute *openKavGroupMembers(KavOverlay *overlay, KavGroupMembersSheet *sheet)
{
    sheet->setMaxListHeight(int(overlay->height() * GM::kMaxListShare));
    return overlay->push(new KavRoute(KavRouteKind::Sheet, sheet));
}

// The route's result is dropped and nothing is touched after the wait, so the overlay may be gone
// by the time the sheet closes.
QCoro::Task<> runKavGroupMembers(QPointer<KavOverlay> overlay, KavGroupMembersInputs inputs)
{
    if (!overlay)
        co_return;
    const QStringList members = groupMemberJids(inputs.messages, inputs.ownJid);
    auto *sheet = new KavGroupMembersSheet(members, inputs.ownJid, inputs.title);
    KavRoute *route = openKavGroupMembers(overlay, sheet);
    KavRoute::ResultAwaiter closing = route->result();
    co_await closing;
}

} // namespace varnel::ui
