/*
 * Gives the composer's widgets their sizes, timings and opacities as compile-time constants, one
 * struct per piece. The structs have no data members or methods, so values are read by name, as in
 * KavComposerMetrics::kIconBox, and no object is needed. Whole-pixel lengths are int, while text
 * sizes, corner radii and opacities are qreal. kColumns and kCacheEntries are counts, so the pixel
 * unit named below does not apply to them. Names such as kRadius and kPad recur with values that
 * differ between structs, so the right struct has to be named at the point of use.
 */
#pragma once
// The sizes of the composer and its pieces, one group per piece, so no widget of this folder
// holds a pixel literal of its own. Logical pixels; durations in milliseconds.

#include <QtGlobal>

namespace varnel::ui {

struct KavComposerMetrics {
    static constexpr int kInputMinHeight = 22;
    static constexpr int kInputMaxHeight = 160;
    static constexpr qreal kInputTextSize = 15;
    // Together with kInputMinHeight the top and bottom pads come to 22 + 6 + 4 = 32, the same as
    // kIconBox; changing one of these four values breaks that match.
    static constexpr int kInputPadLeft = 12, kInputPadTop = 6, kInputPadRight = 12, kInputPadBottom = 4;
    static constexpr int kRowPadLeft = 8, kRowPadTop = 3, kRowPadRight = 8, kRowPadBottom = 6;
    static constexpr int kSendGap = 8;
    static constexpr int kIconBox = 32;
    static constexpr int kIconGlyph = 18;
    static constexpr int kSendGlyph = 16;
    static constexpr qreal kButtonRadius = 6;
    static constexpr qreal kDisabledOpacity = 0.35;
    static constexpr qreal kRecordingOpacity = 0.5;
    static constexpr int kTypingStrip = 20;
    static constexpr qreal kTypingTextSize = 11;
    static constexpr int kTypingInset = 2;
    static constexpr int kTypingDot = 3;
    static constexpr int kTypingGap = 4;
    static constexpr int kTypingCycleMs = 1200;
    static constexpr int kTypingFadeMs = 150;
    static constexpr qreal kTypingDotLag = 0.15;
    static constexpr qreal kTypingHop = 3;
    static constexpr qreal kGlowAlpha = 0.35;
    static constexpr int kGlowSpread = 2;
    static constexpr int kTypingPausedMs = 3000;
    static constexpr int kPickerGap = 4;
    static constexpr int kPulseMs = 320;
    static constexpr qreal kPulseVisible = 0.02;
    static constexpr int kPlusMenuGap = 10;
};

struct KavContextBarMetrics {
    static constexpr int kOuterSide = 12, kOuterTop = 8;
    static constexpr int kPadLeft = 8, kPadTop = 6, kPadRight = 4, kPadBottom = 6;
    static constexpr qreal kRadius = 8;
    static constexpr int kAccentLine = 2;
    static constexpr qreal kTextSize = 12;
    static constexpr int kCloseBox = 24;
    // Centred in kCloseBox, the glyph has (24 - 16) / 2 = 4 pixels free on each side.
    static constexpr int kCloseGlyph = 16;
};

struct KavSmileyPickerMetrics {
    static constexpr int kPadLeft = 10, kPadTop = 8, kPadRight = 10, kPadBottom = 6;
    static constexpr qreal kRadius = 8;
    static constexpr qreal kTitleSize = 10;
    static constexpr qreal kTitleSpacing = 0.4;
    static constexpr qreal kCloseSize = 14;
    static constexpr int kGap = 6;
    static constexpr int kGroupGap = 8;
    // With kCellGap between rows of kRowHeight, five rows take 5 * 32 + 4 * 2 = 168 pixels and six
    // take 202, so a sixth row does not quite fit.
    static constexpr int kScrollMax = 200;
    static constexpr int kColumns = 20;
    static constexpr int kCellGap = 2;
    static constexpr int kRowHeight = 32;
    static constexpr int kSmileySize = 28;
    static constexpr qreal kCellRadius = 4;
    // The smiley with this pad on both sides is 28 + 2 * 2 = 32 pixels, which is kRowHeight;
    // change the three together.
    static constexpr int kCellPad = 2;
    static constexpr qreal kHintSize = 10;
};

struct KavRecordingMetrics {
    static constexpr int kPadH = 8, kPadV = 6;
    static constexpr int kGap = 12, kDotGap = 8;
    static constexpr int kDot = 10;
    static constexpr int kDotPulseMs = 1000;
    static constexpr qreal kDotMin = 0.35;
    static constexpr qreal kTimeSize = 12;
    static constexpr int kCancelGlyph = 16;
    static constexpr int kTickMs = 1000;
    static constexpr qreal kRadius = 12;
    static constexpr int kInset = 16; // from the composer panel's left edge
    static constexpr int kAbove = 4;  // from the bar's bottom to the panel's top edge
};

struct KavAttachBarMetrics {
    static constexpr int kBorder = 3;
    static constexpr qreal kRadius = 8;
    static constexpr int kPad = 8;
    static constexpr int kCancelBox = 28;
    static constexpr qreal kCancelRadius = 7;
    static constexpr int kCancelGlyph = 16;
    static constexpr int kCancelFadeMs = 200;
    static constexpr int kCancelGap = 8;
    static constexpr int kThumb = 56;
    static constexpr int kThumbGap = 6;
    static constexpr qreal kThumbRadius = 8;
    static constexpr int kThumbIcon = 20;
    static constexpr qreal kTagText = 8;
    static constexpr int kTagInset = 3;
    static constexpr int kTagPad = 3;
    static constexpr qreal kTagRadius = 4;
    static constexpr qreal kTagFade = 0.1;
    static constexpr int kNameInset = 2;
    static constexpr int kNameStrip = 12;
    static constexpr qreal kNameFade = 0.12;
    static constexpr int kRemoveBox = 18;
    static constexpr int kRemoveGlyph = 11;
    // The inset and kRemoveBox together take 3 + 18 = 21 of the 56 pixels of kThumb.
    static constexpr int kRemoveInset = 3;
    static constexpr qreal kRemoveRestAlpha = 0.85;
    static constexpr qreal kOverflowText = 12;
    static constexpr int kCaptionMax = 120;
    static constexpr int kCaptionPadLeft = 12, kCaptionPadTop = 10, kCaptionPadRight = 12, kCaptionPadBottom = 4;
    static constexpr qreal kHintText = 11;
    static constexpr int kHintSide = 12, kHintBottom = 6;
    static constexpr int kCacheEntries = 64;
};

struct KavPlusMenuMetrics {
    // Taking off kPad and kRowPadH on both sides, the glyph and its gap leaves 188 - 12 - 20 - 16
    // - 10 = 130 pixels for a label.
    static constexpr int kWidth = 188;
    static constexpr int kPad = 6;
    static constexpr qreal kRadius = 12;
    static constexpr int kGlyph = 16;
    static constexpr int kGlyphGap = 10;
    static constexpr qreal kLabelSize = 13;
    static constexpr int kRowPadH = 10, kRowPadV = 9;
    static constexpr qreal kRowRadius = 8;
    // The margin the shadow is drawn in, around the card.
    static constexpr int kShadow = 8;
    // Keep this below kShadow: a shadow moved down by 3 still has 8 - 3 = 5 pixels of the margin
    // to fade out in.
    static constexpr int kShadowDy = 3;
    static constexpr qreal kShadowAlpha = 0.45;
};

} // namespace varnel::ui
