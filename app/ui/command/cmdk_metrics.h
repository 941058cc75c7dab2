/*
 * Fixes the geometry, font sizes and opacities from which the palette widget measures, lays out
 * and paints itself. Most values are pixels; the shares are fractions of the window's height and
 * the opacities run from 0 to 1. Measuring and painting code read the same constants, so a change
 * here moves both together.
 */
#pragma once
// The command palette's sizes, in logical pixels.

#include <QColor>
#include <QtGlobal>

namespace varnel::ui {

struct KavCmdkMetrics {
    static constexpr int kCardMaxWidth = 560;
    static constexpr int kCardMaxHeight = 520;
    // The card takes the smallest of three heights. In a window 800 high the share gives 576, so
    // the limit of 520 applies; at 600 high the share gives 432 and wins.
    static constexpr qreal kCardHeightShare = 0.72;
    static constexpr qreal kCardTopShare = 0.12;
    static constexpr int kCardMargin = 16;
    static constexpr qreal kCardRadius = 14;
    static constexpr qreal kBlurDownscale = 8; // stands for the backdrop's sigma of 8
    static constexpr qreal kCardTopOpacity = 0.92;
    static constexpr qreal kCardBottomOpacity = 0.88;
    static constexpr int kSearchInset = 10;
    static constexpr int kSearchHeight = 34;
    static constexpr qreal kSearchFont = 13;
    static constexpr int kSearchTrailing = 52;
    // Height of the list without results, which leaves room for the message. One heading with one
    // row already needs 4 + 26 + 44 + 4 = 78.
    static constexpr int kListMinHeight = 72;
    static constexpr int kListPadV = 4;
    static constexpr int kHeadingHeight = 26;
    static constexpr qreal kHeadingSize = 11;
    static constexpr qreal kHeadingSpacing = 0.66;
    static constexpr int kRowHeight = 44;
    static constexpr int kRowPadH = 12;
    static constexpr int kSelectedBar = 2;
    static constexpr qreal kSelectedFill = 0.14;
    static constexpr int kMark = 28;
    static constexpr qreal kMarkRadius = 6;
    static constexpr qreal kMarkLetterSize = 12;
    static constexpr int kGlyph = 16;
    static constexpr qreal kGlyphStroke = 1.75;
    static constexpr int kGap = 10;
    static constexpr int kSubtitleGap = 8;
    static constexpr qreal kTitleSize = 13;
    static constexpr qreal kSmallSize = 12;
    static constexpr int kPillHeight = 18;
    static constexpr qreal kPillSize = 11;
    static constexpr int kPillPad = 6;
    static constexpr int kFooterHeight = 34;
    static constexpr int kFooterPadH = 12;
    static constexpr int kCapHeight = 18;
    static constexpr int kCapPad = 5;
    static constexpr qreal kCapRadius = 4;
    static constexpr qreal kCapSize = 11;
    static constexpr int kCapGap = 4;
    static constexpr int kHintGap = 12;
    static constexpr int kEscInset = 6;
    // The mark's letter and the attention pill's count are white in both palettes.
    static inline const QColor kOnMark = QColor(255, 255, 255);
};

} // namespace varnel::ui
