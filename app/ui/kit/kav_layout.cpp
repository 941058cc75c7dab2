/*
 * Computes the spacings that depend on window width, insets or grouping; KavLayoutContext::of
 * supplies the width, and the KavLayout functions are pure arithmetic on what they are given.
 */
#include "varnel/ui/kit/kav_layout.h"

#include <algorithm>

namespace varnel::ui {

KavLayoutContext KavLayoutContext::of(const QWidget *widget)
{
    KavLayoutContext ctx;
    if (!widget)
        return ctx;
    // A desktop window has no system insets and no input panel over it: both paddings stay zero.
    ctx.width = widget->window()->width();
    return ctx;
}

QMarginsF KavLayout::chatHeaderInsets(const KavLayoutContext &ctx)
{
    // The larger inset goes on both sides, keeping the header symmetric: insets 0 and 30 give 50
    // each.
    const qreal side = 20 + std::max(ctx.mediaPadding.left(), ctx.mediaPadding.right());
    return {side, 0, side, 0};
}

QMarginsF KavLayout::msgListPadding(const KavLayoutContext &ctx)
{
    return {20 + ctx.viewPadding.left(), 8, 20 + ctx.viewPadding.right(), 10};
}

QMarginsF KavLayout::msgRowInsets(bool startsGroup, bool continuesGroup)
{
    // startsGroup wins when both flags are set.
    const qreal top = startsGroup ? 6 : continuesGroup ? 1 : 2;
    return {0, top, 0, 2};
}

qreal KavLayout::composerHorizontalPad(bool flag, qreal width)
{
    if (!flag)
        return 16;
    return width >= kWideWidth ? 20 : 12;
}

QMarginsF KavLayout::composerFootPadding(const KavLayoutContext &ctx)
{
    const qreal p = composerHorizontalPad(true, ctx.width);
    return {ctx.mediaPadding.left() + p, 0, p + ctx.mediaPadding.right(), 8};
}

qreal KavLayout::composerBelowTyping(const KavLayoutContext &ctx)
{
    // No inset counts as 8, and the foot padding is the floor: an inset of 5 still gives 8, one of
    // 34 gives 34.
    const qreal bottom = ctx.viewPadding.bottom() > 0 ? ctx.viewPadding.bottom() : 8;
    return std::max(composerFootPadding(ctx).bottom(), bottom);
}

qreal KavLayout::phoneMsgBubbleMaxWidth(qreal contentWidth, bool narrow)
{
    const qreal base = std::clamp<qreal>(contentWidth - 48, 80, 9999);
    return narrow ? base * 0.92 : base;
}

qreal KavLayout::phoneMediaMaxWidth(qreal contentWidth)
{
    // Media is the un-narrowed bubble width capped at 320: content 600 gives 552, then 320.
    return std::clamp<qreal>(phoneMsgBubbleMaxWidth(contentWidth, false), 0, 320 * phoneChromeScale());
}

QMarginsF KavLayout::sidebarHorizontal(const KavLayoutContext &ctx)
{
    return {ctx.mediaPadding.left() + 8, 0, 8 + ctx.mediaPadding.right(), 0};
}

} // namespace varnel::ui
