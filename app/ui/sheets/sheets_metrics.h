/*
 * Compile-time sizes, weights, durations and limits for the safety-number panel with its
 * key-change banner, the forward dialogs and the group member list. The shared buttons in
 * sheet_controls.cpp read the first two structs for both size hints and painting, so one edit
 * moves layout and drawing together. Line heights are factors of the font size, not pixels.
 */
#pragma once
// The sizes of the conversation's sheets and panels, in logical pixels.

#include "varnel/ui/kit/kav_type.h"

#include <QtGlobal>

namespace varnel::ui {

// Reaches beyond its own panel: KavSheetTextButton takes its text button values and hover time
// from here, and KavGlyphButton its hover time and stroke, wherever they are used.
struct KavSafetyNumberMetrics {
    // The panel's width when it opens over the window.
    static constexpr int kPanelWidth = 380;
    static constexpr int kPadLeft = 16;
    static constexpr int kPadTop = 12;
    // Smaller than kPadLeft by exactly kClosePad, so a close button set against this edge has its
    // glyph 12 + 4 = 16 px in, like the left side.
    static constexpr int kPadRight = 12;
    static constexpr int kPadBottom = 14;
    static constexpr qreal kRadius = 12;
    static constexpr qreal kShadowOpacity = 0.35;
    // Room around the card for its elevation-8 shadow.
    static constexpr int kShadowReach = 10;
    static constexpr int kShadowDrop = 3;
    static constexpr int kGlyph = 16;
    // Applies to each KavGlyphButton whatever its glyph size, since that class takes no stroke of
    // its own.
    static constexpr qreal kGlyphStroke = 2;
    static constexpr int kGlyphGap = 8;
    static constexpr qreal kTitleSize = 13;
    static constexpr int kTitleWeight = KavWeight::semibold;
    static constexpr qreal kHintSize = 10;
    static constexpr int kCloseGlyph = 16;
    static constexpr int kClosePad = 4;
    static constexpr qreal kCloseRadius = 8;
    static constexpr int kNumberGap = 12;
    static constexpr qreal kNumberRadius = 8;
    static constexpr int kNumberPadH = 12;
    static constexpr int kNumberPadV = 10;
    static constexpr qreal kNumberSize = 12;
    // A tenth of kNumberSize (12 * 0.1); change the two together to keep the proportion.
    static constexpr qreal kNumberLetterSpacing = 1.2;
    // Times kNumberSize this makes lines of 19.2 px.
    static constexpr qreal kNumberLineHeight = 1.6;
    // The last line may be shorter: twelve groups fill three lines, thirteen need a fourth.
    static constexpr int kGroupsPerLine = 4;
    static constexpr int kTextGap = 10;
    static constexpr qreal kExplanationSize = 11;
    // 11 px text gets lines of 15.95 px.
    static constexpr qreal kExplanationLineHeight = 1.45;
    static constexpr int kHoverMs = 200;

    // The key-change banner.
    static constexpr int kBannerPadH = 12;
    static constexpr int kBannerPadV = 8;
    static constexpr qreal kBannerTextSize = 11;
    static constexpr int kBannerCloseGlyph = 14;
    static constexpr qreal kBannerCloseRadius = 6;

    // Text buttons ("Verify E2E key").
    static constexpr qreal kTextButtonSize = 13;
    static constexpr int kTextButtonWeight = KavWeight::semibold;
    // Added on both sides of the rounded-up label width: 90.2 px of text gives 91 + 20 = 111.
    static constexpr int kTextButtonPadH = 10;
    static constexpr int kTextButtonPadV = 6;
    static constexpr qreal kTextButtonRadius = 8;
};

// KavModalButton reads its button values and kHoverMs from this struct, so changing them affects
// that button everywhere.
struct KavForwardDialogMetrics {
    static constexpr int kMaxWidth = 400;
    static constexpr int kMaxHeight = 680;
    static constexpr int kInsetLeft = 18;
    static constexpr int kInsetTop = 20;
    static constexpr int kInsetRight = 18;
    static constexpr int kInsetBottom = 18;
    static constexpr qreal kTitleSize = 11;
    static constexpr int kTitleWeight = KavWeight::bold;
    // 0.03 of the title size, the same ratio as kLabelLetterSpacing: 11 * 0.03 = 0.33 and 10 *
    // 0.03 = 0.3.
    static constexpr qreal kTitleLetterSpacing = 0.33;
    static constexpr int kTitleGap = 14;

    static constexpr qreal kBoxRadius = 10;
    static constexpr int kBarWidth = 3;
    static constexpr int kBoxPadH = 12;
    static constexpr int kBoxPadV = 10;
    static constexpr qreal kLabelSize = 10;
    static constexpr int kLabelWeight = KavWeight::bold;
    static constexpr qreal kLabelLetterSpacing = 0.3;
    static constexpr int kLabelGap = 4;
    static constexpr qreal kPreviewSize = 13;
    // With 13 px text a line is 18.2 px, so kPreviewLines of 2 come to 36.4 px.
    static constexpr qreal kPreviewLineHeight = 1.4;
    static constexpr int kPreviewLines = 2;
    static constexpr int kBoxGap = 10;

    static constexpr qreal kCommentSize = 14;
    static constexpr int kCommentMinHeight = 46;
    static constexpr int kCommentMaxLines = 4;
    static constexpr int kCommentGap = 12;

    static constexpr qreal kListRadius = 10;
    static constexpr int kRowPadH = 12;
    static constexpr int kRowPadV = 10;
    static constexpr int kAvatar = 32;
    static constexpr int kAvatarGap = 10;
    static constexpr qreal kRowTitleSize = 13;
    static constexpr int kRowTitleWeight = KavWeight::medium;
    static constexpr qreal kRowSubtitleSize = 11;
    // Separate from the safety-number kHoverMs, though equal; changing one leaves the other's
    // buttons as they were.
    static constexpr int kHoverMs = 200;
    static constexpr int kListGap = 18;

    static constexpr qreal kButtonRadius = 10;
    static constexpr qreal kButtonSize = 13;
    static constexpr int kButtonWeight = KavWeight::semibold;
    static constexpr int kButtonPadH = 14;
    // Counted above and below the label, so it adds 16 px to the line height.
    static constexpr int kButtonPadV = 8;

    static constexpr qreal kNoticeSize = 13;
    // Gives 18.85 px lines at kNoticeSize.
    static constexpr qreal kNoticeLineHeight = 1.45;

    // The preview keeps at most this many UTF-16 units of a body.
    static constexpr qsizetype kPreviewUnits = 120;
};

struct KavGroupMembersMetrics {
    static constexpr qreal kRadius = 12;
    static constexpr int kPadLeft = 16;
    static constexpr int kPadTop = 12;
    static constexpr int kPadRight = 16;
    static constexpr int kPadBottom = 8;
    static constexpr int kGlyph = 18;
    static constexpr qreal kGlyphStroke = 1.75;
    static constexpr int kGlyphGap = 8;
    static constexpr qreal kTitleSize = 13;
    static constexpr int kTitleWeight = KavWeight::semibold;
    static constexpr qreal kCountSize = 12;
    static constexpr int kListGap = 12;
    // The list's share of the window's height before it scrolls.
    static constexpr qreal kMaxListShare = 0.45;
    // With the gap only between rows, seven rows take 7 * 48 + 6 * 4 = 360 px, which is just the
    // 0.45 share of a window 800 px high.
    static constexpr int kRowGap = 4;
    // A dense list tile: a 32 px avatar, title and subtitle, 48 px high.
    static constexpr int kRowHeight = 48;
    // Centred in a 48 px row it leaves 8 px above and below; a larger avatar needs kRowHeight
    // looked at too.
    static constexpr int kAvatar = 32;
    static constexpr int kAvatarGap = 16;
    static constexpr qreal kInitialSize = 13;
    static constexpr int kInitialWeight = KavWeight::semibold;
    static constexpr qreal kNameSize = 13;
    static constexpr int kNameWeight = KavWeight::medium;
    static constexpr qreal kJidSize = 10;
};

} // namespace varnel::ui
