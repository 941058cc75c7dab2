/*
 * Compile-time numbers for painting and laying out the roster, held as static constexpr members of
 * five structs that have no state and need no instance. Widgets name a value through its struct,
 * which matters because names repeat: kRowGap is 2 in KavRosterTreeMetrics but 8 in
 * KavStatusPickerMetrics. Nothing here is computed from anything else, so values that agree or add
 * up do so by hand and must be changed together. Opacities, line factors, scales and item counts
 * sit among the pixel sizes.
 */
#pragma once
// The sizes of the roster, one group per piece (panel, tree, row, footer, pickers), so no widget
// of this folder holds a pixel literal of its own. Logical pixels; durations in milliseconds.

#include <QColor>
#include <QtGlobal>

namespace varnel::ui {

struct KavRosterPanelMetrics {
    static constexpr int kWidth = 280;
    static constexpr int kTabletWidth = 260;
    static constexpr int kEdge = 1;
    static constexpr qreal kTitleSize = 15;
    // The heights pair with the action sizes below: kHeaderHeight and kActionCompact are both 32,
    // kSettingsHeaderHeight and kActionSettings both 28. No expression ties them, so lowering a
    // header alone leaves its action taller than the header.
    static constexpr int kHeaderHeight = 32, kSettingsHeaderHeight = 28;
    static constexpr int kHeaderPadH = 10, kHeaderPadV = 8;
    static constexpr int kDrawerGap = 4, kActionGap = 2, kSearchGap = 6;
    static constexpr int kActionFull = 44, kActionCompact = 32, kActionSettings = 28;
    static constexpr int kGlyph = 18, kGlyphSettings = 14;
    static constexpr qreal kGlyphStroke = 1.75;
    static constexpr qreal kActionRadius = 6;
    static constexpr qreal kSearchHeight = 34, kSearchFont = 13, kSearchTrailing = 10;
    // The palette's key chip at the search box's right end, and the room the text leaves it.
    static constexpr qreal kChipTrailing = 68, kChipInset = 6, kChipHeight = 18, kChipPad = 5, kChipRadius = 4,
                           kChipText = 11;
    static constexpr qreal kEmptyTextSize = 13;
    static constexpr int kPlaceholderGlyph = 32, kPlaceholderGap = 8;
    static constexpr qreal kPlaceholderStroke = 1.5;
    static constexpr int kTop = 8;
};

struct KavRosterTreeMetrics {
    static constexpr int kUnreadTopGap = 12, kTopGap = 4;
    static constexpr int kGroupBottom = 8;
    static constexpr int kRowsBottom = 4, kCollapsedStrip = 4;
    static constexpr int kRowGap = 2;
    static constexpr int kListBottom = 4;
    static constexpr int kHeadPadH = 10, kHeadPadV = 7;
    // These are ints, so halving the width for a centre line gives 5 / 2 = 2; divide by 2.0 to get
    // 2.5.
    static constexpr int kChevronW = 5, kChevronH = 8, kChevronGap = 6;
    // The spacing is 0.03 of the text size (11 * 0.03 = 0.33) but is stored as an absolute value,
    // so a new size needs a new spacing to keep the same look.
    static constexpr qreal kHeadTitleSize = 11, kHeadTitleSpacing = 0.33;
    static constexpr qreal kCountSize = 10;
    static constexpr int kCountPadH = 6, kCountPadV = 1;
    static constexpr qreal kCountRadius = 8;
    static constexpr qreal kFrameRadius = 10;
    static constexpr int kFadeMs = 220;
    // A row's presence and status hints show this long after the pointer rests on them.
    static constexpr int kHintDelayMs = 350;
};

struct KavConvRowMetrics {
    // With kPadV above and below, the avatar alone needs 36 + 2 * 6 = 48, more than this floor.
    // Shrinking the avatar below 32 is what would let the floor take effect.
    static constexpr int kMinHeight = 44;
    static constexpr int kMarginH = 6;
    static constexpr int kPadH = 10, kPadV = 6;
    static constexpr qreal kRadius = 6;
    static constexpr int kAvatar = 36;
    static constexpr qreal kAvatarRadius = 5;
    static constexpr int kAvatarGap = 10;
    static constexpr int kAvatarGlyph = 16;
    static constexpr qreal kBookmarkStroke = 1.75, kHashStroke = 2;
    static constexpr qreal kInitialSize = 13;
    static constexpr int kBadge = 16, kBadgeOverlap = 4, kBadgeRing = 2;
    static constexpr qreal kTitleSize = 15;
    static constexpr int kNameGap = 4;
    static constexpr int kInlineIcon = 16;
    static constexpr qreal kTimeSize = 12;
    static constexpr qreal kPreviewSize = 13;
    // Taking margins and padding on both sides, a 280 panel leaves 280 - 12 - 20 - 36 - 10 = 202
    // beside the avatar, and the 260 tablet width leaves 182. The cap stays under both, but only
    // by 2 in the narrower one, so widening the avatar or its gap calls for another look at it.
    static constexpr int kPreviewMaxWidth = 180;
    static constexpr int kChipGap = 4, kChipAfter = 3;
    static constexpr int kChipPadH = 5, kChipPadV = 1;
    static constexpr qreal kChipEmoji = 11, kChipCount = 9;
    static constexpr int kChipInner = 2;
    // A number of chips, not a size.
    static constexpr int kVisibleChips = 3;
    static constexpr int kUnreadTop = 32, kUnreadRight = 12;
    // Height and minimum width are equal, so a short count gives a square box: with 4 of padding
    // on each side, text up to 8 wide stays at 16, while text 14 wide needs 22.
    static constexpr int kUnreadHeight = 16, kUnreadMinWidth = 16, kUnreadPadH = 4;
    static constexpr qreal kUnreadSize = 10;
    static constexpr qreal kSelectedBar = 3, kSelectedBorder = 1;
    static constexpr int kStyleMs = 180;
    static constexpr int kShakeMs = 450;
    // The longest preview kept before the painter elides it: far more than a line holds.
    static constexpr int kPreviewCodePoints = 160;
};

struct KavRosterFooterMetrics {
    static constexpr int kBottom = 20;
    static constexpr int kChipLeft = 10, kChipBelow = 12;
    static constexpr int kSpinner = 18;
    static constexpr qreal kSpinnerStroke = 3;
    static constexpr int kSpinnerPad = 8;
    static constexpr int kRetryPadH = 12, kRetryPadV = 8;
    static constexpr qreal kRetrySize = 11;
    static constexpr qreal kChipFillOpacity = 0.92;
    static constexpr qreal kChipShadowOffset = 4, kChipShadowBlur = 14;
    // Opacities for the dark and light themes. The ink below has a full alpha byte (FF), so the
    // light shadow gets its faintness only from this 0.14, about 36 of 255; painting the ink
    // without it gives a solid drop.
    static constexpr qreal kChipShadowDark = 0.5, kChipShadowLight = 0.14;
    // The light theme's chip shadow ink, fixed outside the palette as the look's other drops are.
    static constexpr QRgb kChipShadowInk = 0xFF285A46;
    static constexpr int kSpinnerPeriodMs = 1000;
    static constexpr int kPromoMinHeight = 52, kPromoBelow = 8;
    static constexpr qreal kPromoRadius = 8;
    // One dash and its gap repeat every 6 pixels. QPen::setDashPattern counts in pen widths, so
    // these numbers are pixels there only for a pen 1 wide; at width 2 the dash would be 8 long.
    static constexpr qreal kDash = 4, kDashGap = 2;
    static constexpr int kPromoPadH = 10, kPromoPadV = 8;
    // As in the tree's heading, the spacing is a fixed product of the size: 9 * 0.06 = 0.54.
    static constexpr qreal kAdSize = 9, kAdSpacing = 0.54;
    static constexpr int kAdPadH = 6, kAdPadV = 2;
    static constexpr qreal kAdRadius = 4;
    static constexpr int kAdGap = 10;
    static constexpr qreal kPromoText = 11, kPromoLine = 1.3;
    static constexpr int kStatusGap = 6;
    static constexpr int kCardPadH = 10, kCardPadV = 8, kOrbPad = 8;
    static constexpr int kStatusIcon = 24;
    static constexpr qreal kStatusIconRadius = 5;
    static constexpr int kStatusIconGap = 5;
    // kLine is a factor on the text size, not a height: 13 * 1.15 = 14.95 and 11 * 1.15 = 12.65,
    // together 27.6, so the two lines stand taller than the 24 of kStatusIcon.
    static constexpr qreal kNameSize = 13, kStatusSize = 11, kLine = 1.15;
    static constexpr int kBirthdayIcon = 16, kBirthdayGap = 2;
    static constexpr qreal kFallbackStroke = 1.5;
    static constexpr int kPromoWindowWidth = 768;
};

struct KavStatusPickerMetrics {
    // The frame's padding of 8 on each side leaves 196 for content. A row then spends 16 on its
    // own padding, 20 on the icon and 8 on the gap, which leaves 152 for the status name; longer
    // translations have to fit in that.
    static constexpr int kAnchoredWidth = 212;
    static constexpr int kEdge = 8;
    static constexpr int kAnchoredMinHeight = 120;
    static constexpr int kCenteredInset = 12;
    static constexpr int kCenteredMinHeight = 200;
    // The clip is 1 less than the frame's radius so that content cut to it follows the inner edge
    // of a border 1 wide instead of covering it at the corners. Change both together.
    static constexpr qreal kRadius = 12, kClipRadius = 11;
    static constexpr int kPad = 8;
    static constexpr qreal kBarrierOpacity = 0.28;
    static constexpr qreal kDarkShadowOpacity = 0.6, kDarkShadowOffset = 8, kDarkShadowBlur = 24;
    static constexpr qreal kLightShadowOffset = 4, kLightShadowBlur = 14;
    static constexpr qreal kLightRingOpacity = 0.55;
    static constexpr qreal kHeadSize = 11, kHeadSpacing = 0.4;
    static constexpr int kClose = 14;
    static constexpr qreal kCloseStroke = 1.5;
    static constexpr int kClosePadH = 6, kClosePadV = 2;
    static constexpr int kHeadPadL = 4, kHeadPadT = 2, kHeadPadB = 8;
    static constexpr int kRowIcon = 20, kRowGap = 8;
    static constexpr qreal kRowText = 13;
    static constexpr int kRowPadH = 8, kRowPadV = 6;
    static constexpr qreal kRowRadius = 8;
    static constexpr int kBigIcon = 44, kBigGap = 10;
    static constexpr int kFieldHeight = 34;
    static constexpr qreal kTitleText = 13, kDescText = 12;
    static constexpr qreal kLabelSize = 10;
    static constexpr int kLabelPad = 2, kLabelTop = 10, kDescTop = 4;
    static constexpr int kBlockGap = 10;
    // KavXStatusGridMetrics::gap starts from its own literal 6, so a change here does not reach
    // that default. The 35 cells in 5 columns make 7 rows, whose 6 gaps take 36 of the height.
    static constexpr int kGridGap = 6;
    static constexpr qreal kCellRadius = 8;
    static constexpr int kCellPad = 3;
    // A factor, not a pixel size.
    static constexpr qreal kNoIconScale = 0.62;
    static constexpr int kTipDelayMs = 400;
    static constexpr int kCheck = 16, kCheckGap = 7;
    static constexpr qreal kCheckText = 12;
    static constexpr int kButtonGap = 8;
    static constexpr qreal kButtonRadius = 9;
    static constexpr qreal kButtonText = 13, kDangerText = 12;
    static constexpr int kButtonPadV = 8, kDangerPadV = 7;
    static constexpr qreal kGlyphStroke = 1.5;
};

} // namespace varnel::ui
