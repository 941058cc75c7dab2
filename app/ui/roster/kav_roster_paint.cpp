#include "varnel/ui/roster/kav_roster_paint.h"

#include "varnel/ui/controls/kav_controls_metrics.h"
#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/controls/status_pictures.h"
#include "varnel/ui/kit/kav_emoji_text.h"
#include "varnel/ui/kit/kav_picture_cache.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/roster/roster_metrics.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace varnel::ui {

namespace {

using R = KavConvRowMetrics;
using TM = KavRosterTreeMetrics;

// The row's styles, made once: a font made anew finds its engine again on every use, which
// cost more than the drawing in a screenful of rows.
struct RowStyles {
    std::array<KavTextStyle, 2> title{
        KavType::sansStyle({.size = R::kTitleSize, .weight = KavWeight::regular}),
        KavType::sansStyle({.size = R::kTitleSize, .weight = KavWeight::bold}),
    };
    std::array<KavTextStyle, 2> preview{
        KavType::sansStyle({.size = R::kPreviewSize, .weight = KavWeight::regular}),
        KavType::sansStyle({.size = R::kPreviewSize, .weight = KavWeight::medium}),
    };
    KavTextStyle time = KavType::sansStyle({.size = R::kTimeSize});
    KavTextStyle chipCount =
        KavType::sansStyle({.size = R::kChipCount, .weight = KavWeight::semibold, .height = 1, .tabular = true});
    KavTextStyle chipEmoji = KavType::emojiStyle(R::kChipEmoji);
    KavTextStyle initial = KavType::sansStyle({.size = R::kInitialSize, .weight = KavWeight::semibold, .height = 1});
    KavTextStyle unread = KavType::sansStyle({.size = R::kUnreadSize, .weight = KavWeight::bold, .height = 1});
    KavTextStyle headTitle = KavType::sansStyle(
        {.size = TM::kHeadTitleSize, .weight = KavWeight::bold, .letterSpacing = TM::kHeadTitleSpacing});
    KavTextStyle headCount = KavType::sansStyle({.size = TM::kCountSize, .weight = KavWeight::semibold});
};

const RowStyles &rowStyles()
{
    static const RowStyles styles;
    return styles;
}

const KavTextStyle &titleStyle(bool bold)
{
    return rowStyles().title[bold ? 1 : 0];
}
const KavTextStyle &previewStyle(bool medium)
{
    return rowStyles().preview[medium ? 1 : 0];
}
const KavTextStyle &timeStyle()
{
    return rowStyles().time;
}
const KavTextStyle &chipCountStyle()
{
    return rowStyles().chipCount;
}

QColor mix(const QColor &a, const QColor &b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// One text line in a box, vertically centred on the line height, elided at `width`. `advance`,
// when the caller measured the text already, spares shaping it again for an elision that would
// keep it whole (U+009C splits a text into variants the measure does not see).
void drawLine(QPainter &p, const KavTextStyle &style, const QColor &color, const QRectF &box, const QString &text,
              Qt::Alignment align = Qt::AlignLeft, qreal advance = -1)
{
    p.setFont(style.font);
    p.setPen(color);
    const bool fits = advance >= 0 && advance <= box.width() && !text.contains(QChar(0x9c));
    const QString shown = fits ? text : QFontMetricsF(style.font).elidedText(text, Qt::ElideRight, box.width());
    kavDrawTextLine(p, box, int(align | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
}

qreal textWidth(const KavTextStyle &style, const QString &text)
{
    return QFontMetricsF(style.font).horizontalAdvance(text);
}

// Colour emoji come from a bitmap font whose advances Qt does not keep: each measure decodes the
// glyph's picture again. Chips show a handful of different emoji, so their widths are kept.
qreal chipEmojiWidth(const KavTextStyle &style, const QString &emoji)
{
    static QHash<QString, qreal> widths;
    static QFont measuredIn;
    if (!(style.font == measuredIn) || widths.size() > 512) {
        widths.clear();
        measuredIn = style.font;
    }
    auto it = widths.constFind(emoji);
    if (it == widths.constEnd())
        it = widths.insert(emoji, textWidth(style, emoji));
    return *it;
}

qreal chipWidth(const QString &emoji, const QString &count)
{
    const qreal emojiW = emoji.isEmpty() ? 0 : chipEmojiWidth(rowStyles().chipEmoji, emoji);
    const qreal countW = textWidth(chipCountStyle(), count);
    return R::kChipPadH * 2 + (emoji.isEmpty() ? 0 : emojiW + R::kChipInner) + countW;
}

qreal chipHeight()
{
    return R::kChipPadV * 2 + qMax(rowStyles().chipEmoji.lineHeightPx(), R::kChipCount);
}

qreal chipsWidth(const RosterChips &chips)
{
    if (chips.shown.isEmpty())
        return 0;
    qreal w = R::kChipGap;
    for (const RosterChip &chip : chips.shown)
        w += chipWidth(chip.emoji, QString::number(chip.count)) + R::kChipAfter;
    if (chips.overflow > 0)
        w += chipWidth({}, rosterOverflowLabel(chips.overflow));
    else
        w -= R::kChipAfter;
    return w;
}

struct EmojiKey {
    QFont font;
    Qt::LayoutDirection direction;
    QString emoji;
    bool operator==(const EmojiKey &) const = default;
    friend size_t qHash(const EmojiKey &key, size_t seed = 0)
    {
        return qHashMulti(seed, key.font, int(key.direction), key.emoji);
    }
};

} // namespace

// Colour emoji are bitmaps that Qt decodes again each time it shapes or measures them (its
// glyph cache keeps only the drawn pictures); shaping the chips' emoji was most of a first
// paint. Each is laid out once per font and drawn where drawText puts it: one line at the top
// of its layout, centred by its advance and height, clipped to the box when it overflows. Texts
// that drawText would rewrite first (blanks, controls) go through drawText itself.
void paintRosterEmoji(QPainter &p, const QRectF &box, const QString &emoji)
{
    const bool plain = !emoji.isEmpty() && std::none_of(emoji.cbegin(), emoji.cend(), [](QChar ch) {
        return ch.isSpace() || ch.category() == QChar::Other_Control;
    });
    if (!plain) {
        p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, emoji);
        return;
    }
    static QHash<EmojiKey, std::shared_ptr<QTextLayout>> layouts;
    const EmojiKey key{p.font(), p.layoutDirection(), emoji};
    auto found = layouts.constFind(key);
    if (found == layouts.constEnd()) {
        if (layouts.size() >= 256)
            layouts.clear();
        auto layout = std::make_shared<QTextLayout>(emoji, p.font());
        QTextOption option;
        option.setTextDirection(p.layoutDirection());
        option.setAlignment(Qt::AlignLeft);
        layout->setTextOption(option);
        layout->setCacheEnabled(true);
        layout->beginLayout();
        QTextLine line = layout->createLine();
        line.setLineWidth(0x01000000);
        line.setPosition(QPointF(0, 0));
        layout->endLayout();
        found = layouts.insert(key, std::move(layout));
    }
    const QTextLayout &layout = **found;
    if (layout.lineCount() != 1) {
        p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, emoji);
        return;
    }
    const QTextLine line = layout.lineAt(0);
    const qreal height = line.ascent() + line.descent();
    const qreal width = line.naturalTextWidth();
    const qreal top = box.y() + (box.height() - height) / 2;
    const bool clip = !box.contains(QRectF(box.x() + (box.width() - width) / 2, top, width, height));
    if (clip) {
        p.save();
        p.setClipRect(box, Qt::IntersectClip);
    }
    line.draw(&p, QPointF(box.x() + (box.width() - line.horizontalAdvance()) / 2, top));
    if (clip)
        p.restore();
}

namespace {

void paintChip(QPainter &p, const QRectF &box, const QString &emoji, const QString &count, const KavColors &c)
{
    p.setPen(QPen(c.border, 1));
    p.setBrush(c.bgPanel);
    const QRectF pill = box.adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    qreal x = box.left() + R::kChipPadH;
    if (!emoji.isEmpty()) {
        const KavTextStyle &emojiStyle = rowStyles().chipEmoji;
        const qreal w = chipEmojiWidth(emojiStyle, emoji);
        p.setFont(emojiStyle.font);
        p.setPen(c.text);
        paintRosterEmoji(p, QRectF(x, box.top(), w, box.height()), emoji);
        x += w + R::kChipInner;
    }
    const KavTextStyle &countStyle = chipCountStyle();
    p.setFont(countStyle.font);
    p.setPen(c.textSecondary);
    p.drawText(QRectF(x, box.top(), box.right() - x, box.height()), Qt::AlignVCenter | Qt::AlignLeft, count);
}

void paintAvatar(QPainter &p, const QRectF &box, const RosterAvatarLook &look)
{
    p.save();
    if (look.gradient) {
        // The white lift one pixel below the tile, then the tile over it.
        p.setPen(Qt::NoPen);
        p.setBrush(look.border);
        p.drawRoundedRect(box.translated(0, 1), R::kAvatarRadius, R::kAvatarRadius);
        p.setBrush(kav().gradient(box));
        p.drawRoundedRect(box, R::kAvatarRadius, R::kAvatarRadius);
    } else {
        p.setPen(QPen(look.border, 1));
        p.setBrush(look.fill);
        const QRectF inner = box.adjusted(0.5, 0.5, -0.5, -0.5);
        p.drawRoundedRect(inner, R::kAvatarRadius, R::kAvatarRadius);
    }
    if (!look.glyph.isEmpty()) {
        const qreal g = R::kAvatarGlyph;
        const QRectF glyphBox(box.center() - QPointF(g / 2, g / 2), QSizeF(g, g));
        const qreal stroke = look.glyph == QLatin1String("hash") ? R::kHashStroke : R::kBookmarkStroke;
        paintKavIcon(p, look.glyph, glyphBox, look.ink, stroke);
    } else {
        const KavTextStyle &style = rowStyles().initial;
        p.setFont(style.font);
        p.setPen(look.ink);
        p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, look.text);
    }
    p.restore();
}

qreal nameLineHeight()
{
    return titleStyle(true).lineHeightPx();
}

} // namespace

int kavConvRowHeight()
{
    const qreal lines = nameLineHeight() + previewStyle(false).lineHeightPx();
    return qMax(R::kMinHeight, int(std::ceil(R::kPadV * 2 + qMax<qreal>(R::kAvatar, lines))));
}

QRectF convRowAvatarRect(const QRectF &box)
{
    return {box.left() + R::kPadH, box.top() + R::kPadV, qreal(R::kAvatar), qreal(R::kAvatar)};
}

QRectF convRowBadgeRect(const QRectF &box)
{
    const QRectF avatar = convRowAvatarRect(box);
    return {avatar.right() - R::kBadge + R::kBadgeOverlap, avatar.bottom() - R::kBadge + R::kBadgeOverlap,
            qreal(R::kBadge), qreal(R::kBadge)};
}

namespace {

QRectF textColumn(const QRectF &box)
{
    const qreal left = box.left() + R::kPadH + R::kAvatar + R::kAvatarGap;
    return {left, box.top() + R::kPadV, box.right() - R::kPadH - left, box.height() - 2 * R::kPadV};
}

int inlineIconCount(const RosterRowView &view)
{
    if (!view.hasInlineStatus())
        return 0;
    return (view.presence.xstatusIcon.isEmpty() ? 0 : 1) + (view.birthday ? 1 : 0);
}

struct NameLineLayout {
    QRectF title, icons, time;
    qreal titleAdvance = 0, timeAdvance = 0;
};

NameLineLayout nameLine(const QRectF &box, const RosterRowView &view)
{
    const QRectF col = textColumn(box);
    const qreal h = nameLineHeight();
    const qreal top = col.top() + qMax<qreal>(0, (col.height() - h - previewStyle(false).lineHeightPx()) / 2);
    NameLineLayout out;
    qreal right = col.right();
    if (!view.time.isEmpty()) {
        out.timeAdvance = textWidth(timeStyle(), view.time);
        const qreal w = std::ceil(out.timeAdvance);
        out.time = QRectF(right - w, top, w, h);
        right -= w + R::kNameGap;
    }
    const int icons = inlineIconCount(view);
    const qreal iconsW = icons > 0 ? R::kNameGap + icons * R::kInlineIcon : 0;
    out.titleAdvance = textWidth(titleStyle(view.bold), view.title);
    const qreal titleW = qMin(std::ceil(out.titleAdvance), right - col.left() - iconsW);
    out.title = QRectF(col.left(), top, qMax<qreal>(0, titleW), h);
    if (icons > 0)
        out.icons = QRectF(out.title.right() + R::kNameGap, top + (h - R::kInlineIcon) / 2,
                           qreal(icons * R::kInlineIcon), qreal(R::kInlineIcon));
    return out;
}

} // namespace

QRectF convRowInlineStatusRect(const QRectF &box, const RosterRowView &view)
{
    return nameLine(box, view).icons;
}

RosterAvatarLook rosterAvatarLook(const RosterRowView &view, const KavColors &c)
{
    switch (view.kind) {
    case RosterRowKind::Self:
        return {{}, QStringLiteral("bookmark"), {}, KavColors::withOpacity(Qt::white, 0.4), c.onAccent, true};
    case RosterRowKind::Group:
        return {{}, QStringLiteral("hash"), c.bgElevated, c.border, c.textSecondary, false};
    case RosterRowKind::Person:
        break;
    }
    return {view.initial, {}, c.bgElevated, c.border, c.textSecondary, false};
}

void paintConvRow(QPainter &p, const QRectF &box, const RosterRowView &view, const ConvRowPaint &state,
                  const KavColors &c)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (view.selected || state.hovered) {
        p.setPen(Qt::NoPen);
        p.setBrush(view.selected ? c.selectedBg : c.pressedBg);
        p.drawRoundedRect(box, R::kRadius, R::kRadius);
    }
    if (view.selected) {
        if (state.dark) {
            QPainterPath clip;
            clip.addRoundedRect(box, R::kRadius, R::kRadius);
            p.save();
            p.setClipPath(clip);
            p.fillRect(QRectF(box.left(), box.top(), R::kSelectedBar, box.height()), c.accent);
            p.restore();
        } else {
            // The deep accent at an eighth of full strength: a hairline that only just shows.
            p.setPen(QPen(KavColors::withOpacity(c.accentDeep, 0x1F / 255.0), R::kSelectedBorder));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), R::kRadius, R::kRadius);
        }
    }

    const QRectF avatar = convRowAvatarRect(box);
    paintAvatar(p, avatar, rosterAvatarLook(view, c));
    if (view.kind == RosterRowKind::Person) {
        const QRectF badge = convRowBadgeRect(box);
        p.setPen(Qt::NoPen);
        p.setBrush(c.appBg);
        p.drawEllipse(badge);
        const QRectF icon = badge.adjusted(R::kBadgeRing, R::kBadgeRing, -R::kBadgeRing, -R::kBadgeRing);
        const QPixmap picture =
            statusPicture(view.presence.badgeIcon, int(icon.width()), p.device()->devicePixelRatioF());
        if (!picture.isNull()) {
            QPainterPath round;
            round.addEllipse(icon);
            p.save();
            p.setClipPath(round);
            p.drawPixmap(icon.topLeft(), picture);
            p.restore();
        }
    }

    // Name line.
    const NameLineLayout name = nameLine(box, view);
    const QColor titleColor = view.selected || state.hovered ? c.text : c.textSecondary;
    drawLine(p, titleStyle(view.bold), titleColor, name.title, view.title, Qt::AlignLeft, name.titleAdvance);
    if (!name.icons.isNull()) {
        qreal x = name.icons.left();
        QStringList paths;
        if (!view.presence.xstatusIcon.isEmpty())
            paths << view.presence.xstatusIcon;
        if (view.birthday)
            paths << QStringLiteral("assets/statuses/xstatuses/brth_bl.png");
        for (const QString &path : paths) {
            const QPixmap pic = statusPicture(path, R::kInlineIcon, p.device()->devicePixelRatioF());
            if (!pic.isNull())
                p.drawPixmap(QPointF(x, name.icons.top()), pic);
            x += R::kInlineIcon;
        }
    }
    if (!view.time.isEmpty())
        drawLine(p, timeStyle(), c.textSecondary, name.time, view.time, Qt::AlignRight, name.timeAdvance);

    // Preview line with its chips, kept clear of the unread badge.
    const QRectF col = textColumn(box);
    const KavTextStyle &pStyle = previewStyle(view.previewMedium);
    const qreal lineTop = name.title.bottom();
    const qreal lineH = pStyle.lineHeightPx();
    QString unreadText;
    qreal unreadW = 0;
    const KavTextStyle &unreadStyle = rowStyles().unread;
    if (view.unread > 0) {
        unreadText = QString::number(view.unread);
        unreadW = qMax<qreal>(R::kUnreadMinWidth, std::ceil(textWidth(unreadStyle, unreadText)) + 2 * R::kUnreadPadH);
    }
    qreal room = col.width();
    if (unreadW > 0)
        room = qMin(room, box.right() - R::kUnreadRight - unreadW - R::kNameGap - col.left());
    const qreal chipsW = chipsWidth(view.chips);
    const qreal lineW = qMin<qreal>(room, R::kPreviewMaxWidth);
    const QFontMetricsF pm(pStyle.font);
    const qreal previewAdvance = pm.horizontalAdvance(view.preview);
    const qreal textW = qMax<qreal>(0, qMin(lineW - chipsW, std::ceil(previewAdvance)));
    drawLine(p, pStyle, c.textSecondary, QRectF(col.left(), lineTop, textW, lineH), view.preview, Qt::AlignLeft,
             previewAdvance);
    if (chipsW > 0 && textW + chipsW <= lineW + 0.5) {
        qreal x = col.left() + textW + R::kChipGap;
        const qreal ch = chipHeight();
        const qreal cy = lineTop + (lineH - ch) / 2;
        for (const RosterChip &chip : view.chips.shown) {
            const QString count = QString::number(chip.count);
            const qreal w = chipWidth(chip.emoji, count);
            paintChip(p, QRectF(x, cy, w, ch), chip.emoji, count, c);
            x += w + R::kChipAfter;
        }
        if (view.chips.overflow > 0) {
            const QString label = rosterOverflowLabel(view.chips.overflow);
            paintChip(p, QRectF(x, cy, chipWidth({}, label), ch), {}, label, c);
        }
    }

    if (unreadW > 0) {
        const QRectF pill(box.right() - R::kUnreadRight - unreadW, box.top() + R::kUnreadTop, unreadW,
                          qreal(R::kUnreadHeight));
        p.setPen(Qt::NoPen);
        p.setBrush(c.danger);
        p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        p.setFont(unreadStyle.font);
        p.setPen(QColor(Qt::white));
        p.drawText(pill, Qt::AlignCenter | Qt::TextSingleLine, unreadText);
    }
    p.restore();
}

namespace {

// The lift under a group frame: a flat rounded rect as tall as the shown band. Antialiased, a
// fill that tall goes to Qt's thread pool (a wake and a wait per fill, most of a first paint's
// frame cost); blitted from a small sample of the same shape, it costs neither.
void paintFrameEdge(QPainter &p, const QRectF &shape, qreal radius, const QColor &color)
{
    const QRect cover = shape.toAlignedRect();
    if (cover.isEmpty())
        return;
    const QPointF lead = shape.topLeft() - QPointF(cover.topLeft());
    const QPointF trail = QPointF(cover.x() + cover.width(), cover.y() + cover.height()) - shape.bottomRight();
    const size_t key = qHashMulti(0, color.rgba64(), radius, lead.x(), lead.y(), trail.x(), trail.y());
    const auto reach = [radius](qreal margin) { return int(std::ceil(margin + radius + 1)); };
    const QMargins slice(reach(lead.x()), reach(lead.y()), reach(trail.x()), reach(trail.y()));
    KavPictureCache::paintSliced(p, cover.topLeft(), cover.size(), key, slice, [&](QPainter &q, QSize size) {
        q.setRenderHint(QPainter::Antialiasing);
        q.setPen(Qt::NoPen);
        q.setBrush(color);
        q.drawRoundedRect(QRectF(lead, QPointF(size.width(), size.height()) - trail), radius, radius);
    });
}

} // namespace

void paintTreeGroupFrame(QPainter &p, const QRectF &frame, const KavColors &c, bool dark, const QRectF &shown)
{
    using G = KavGlossyMetrics;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF whole = frame.adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = TM::kFrameRadius;
    // A thousand rows make a frame tens of thousands of pixels tall; its ends beyond the shown
    // band (and their corners, the rounding, the edge and the lift below) are cut off there, so
    // only the band is outlined and filled.
    QRectF box = whole;
    if (!shown.isEmpty()) {
        const qreal reach = radius + 2;
        box.setTop(qMax(box.top(), shown.top() - reach));
        box.setBottom(qMin(box.bottom(), shown.bottom() + reach));
        if (box.height() <= 0) {
            p.restore();
            return;
        }
    }
    paintFrameEdge(p, box.translated(0, 1), radius,
                   KavColors::withOpacity(Qt::white, dark ? G::kSectionEdgeDark : G::kSectionEdgeLight));
    const QColor base = mix(c.sidebarTop, c.sidebarBottom, G::kSectionBaseMix);
    QLinearGradient fill(whole.topLeft(), whole.bottomLeft());
    fill.setColorAt(0, mix(base, c.cardTop, G::kSectionTopMix));
    fill.setColorAt(1, mix(base, c.cardBottom, G::kSectionBottomMix));
    p.setPen(QPen(c.cardBorder, 1));
    p.setBrush(fill);
    p.drawRoundedRect(box, radius, radius);
    p.restore();
}

namespace {
const KavTextStyle &headTitleStyle()
{
    return rowStyles().headTitle;
}
const KavTextStyle &countStyle()
{
    return rowStyles().headCount;
}
} // namespace

int kavTreeHeadHeight()
{
    return int(std::ceil(TM::kHeadPadV * 2 + headTitleStyle().lineHeightPx()));
}

void paintTreeGroupHead(QPainter &p, const QRectF &head, const QString &title, int count, bool collapsed, bool hovered,
                        const KavColors &c)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (hovered) {
        QPainterPath clip;
        clip.addRoundedRect(head.adjusted(1, 1, -1, 0), TM::kFrameRadius - 1, TM::kFrameRadius - 1);
        p.setClipPath(clip);
        p.fillRect(head, c.pressedBg);
        p.setClipping(false);
    }
    const QRectF inner = head.adjusted(TM::kHeadPadH, TM::kHeadPadV, -TM::kHeadPadH, -TM::kHeadPadV);
    // The chevron: a small filled triangle pointing right, turned to point up while collapsed.
    const QRectF chevron(inner.left(), inner.center().y() - TM::kChevronH / 2.0, TM::kChevronW, TM::kChevronH);
    p.save();
    p.translate(chevron.center());
    if (collapsed)
        p.rotate(-90);
    const qreal hw = TM::kChevronW / 2.0, hh = TM::kChevronH / 2.0;
    const QPointF tri[3] = {{-hw, -hh}, {-hw, hh}, {hw, 0}};
    p.setPen(Qt::NoPen);
    p.setBrush(c.heading);
    p.drawPolygon(tri, 3);
    p.restore();

    const KavTextStyle &cs = countStyle();
    const QString countText = QString::number(count);
    const qreal chipW = std::ceil(textWidth(cs, countText)) + 2 * TM::kCountPadH;
    const qreal chipH = QFontMetricsF(cs.font).height() + 2 * TM::kCountPadV;
    const QRectF chip(inner.right() - chipW, inner.center().y() - chipH / 2, chipW, chipH);
    p.setPen(Qt::NoPen);
    p.setBrush(c.bgSheet);
    p.drawRoundedRect(chip, TM::kCountRadius, TM::kCountRadius);
    p.setFont(cs.font);
    p.setPen(c.textMuted);
    p.drawText(chip, Qt::AlignCenter | Qt::TextSingleLine, countText);

    const qreal titleLeft = chevron.right() + TM::kChevronGap;
    drawLine(p, headTitleStyle(), c.heading,
             QRectF(titleLeft, inner.top(), chip.left() - 4 - titleLeft, inner.height()), title.toUpper());
    p.restore();
}

} // namespace varnel::ui
