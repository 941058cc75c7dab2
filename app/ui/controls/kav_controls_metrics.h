#pragma once
// The sizes of the shared controls, one group per control family, so no widget of this folder
// holds a pixel literal of its own. Values are in logical pixels; durations in milliseconds.

#include <QColor>
#include <QtGlobal>

namespace varnel::ui {

// The square icon button of the composer and the chat header.
struct KavIconButtonMetrics {
    static constexpr qreal kRadius = 6;
    static constexpr qreal kDisabledOpacity = 0.35;
};

struct KavInputMetrics {
    static constexpr qreal kLoginHeight = 46;
    static constexpr qreal kLoginPadding = 12;
    static constexpr qreal kLoginTextSize = 14;
    static constexpr qreal kLoginFocusBorder = 1.5;
    static constexpr qreal kStatusPadding = 9;
    static constexpr qreal kStatusHintSize = 12;
    static constexpr qreal kRadius = 8;
    static constexpr qreal kBorder = 1;
};

struct KavSearchFieldMetrics {
    static constexpr qreal kRadius = 6;
    static constexpr qreal kBorder = 1;
    static constexpr qreal kGlowSpread = 2;
    static constexpr qreal kRingGap = 4;
    static constexpr qreal kRingWidth = 2;
    static constexpr qreal kRingRadius = 10;
    static constexpr qreal kTextLeft = 32;
    static constexpr qreal kMinVertical = 1;
    static constexpr qreal kMaxVertical = 24;
    static constexpr qreal kGlyphLeft = 10;
    static constexpr qreal kGlyphSize = 16;
    static constexpr qreal kGlyphStroke = 1.75;
    static constexpr int kAnimationMs = 120;
    // The sizes the shipped screens use.
    static constexpr qreal kCompactHeight = 34, kCompactFont = 13;
    static constexpr qreal kLargeHeight = 44, kLargeFont = 16;
    static constexpr qreal kDefaultTrailing = 10;
    // The idle inner shadow along the top edge.
    static constexpr qreal kInsetRadius = 5;
    static constexpr qreal kInsetOverhang = 8;
    static constexpr qreal kInsetTop = -1, kInsetBottom = 2;
    static constexpr qreal kInsetBlurSigma = 1;
    static constexpr qreal kInsetOpacityDark = 0.35, kInsetOpacityLight = 0.07;
    static constexpr qreal kGlowOpacityLight = 0.35, kGlowOpacityDark = 0.4;
};

// Shadow inks the look fixes outside the palette: the same in both themes.
struct KavControlInks {
    static constexpr QRgb kLowerEdge = 0x24000000;
    static constexpr QRgb kGlossyDrop = 0x38285A32;
    static constexpr QRgb kGuideDrop = 0x14285A32;
    static constexpr QRgb kInsetLight = 0xFF003228;
};

struct KavGlossyMetrics {
    static constexpr qreal kButtonHeight = 28;
    static constexpr qreal kButtonPadding = 14;
    static constexpr qreal kButtonTextSize = 12;
    static constexpr qreal kHighlightOpacity = 0.82;
    static constexpr qreal kOrbShadowOpacity = 0.35;
    static constexpr qreal kOrbShadowOffset = 2, kOrbShadowBlur = 8;
    static constexpr qreal kDisabledOpacity = 0.35;
    static constexpr qreal kGlyphStroke = 2;
    static constexpr qreal kPlayNudgeX = 0.1;
    static constexpr qreal kSendNudgeX = -0.08, kSendNudgeY = 0.06;
    static constexpr qreal kSectionRadius = 10;
    static constexpr qreal kSectionBaseMix = 0.72, kSectionTopMix = 0.92, kSectionBottomMix = 0.88;
    static constexpr qreal kSectionEdgeDark = 0.04, kSectionEdgeLight = 0.75;
    static constexpr qreal kLogoSize = 34, kLogoRadius = 9;
};

struct KavGuideMetrics {
    static constexpr qreal kMaxWidth = 360;
    static constexpr qreal kRadius = 8;
    static constexpr qreal kPadH = 14, kPadV = 12;
    static constexpr qreal kTextSize = 13, kNoteSize = 12;
    static constexpr qreal kHeadingHeight = 1.2, kStepHeight = 1.35, kNoteHeight = 1.4;
    static constexpr qreal kHeadingGap = 8, kStepGap = 6, kDot = 6, kDotTop = 5, kDotGap = 8;
    static constexpr qreal kNoteGap = 10, kNoteRuleGap = 8;
    static constexpr qreal kButtonGap = 12, kButtonHeight = 32, kButtonMinWidth = 88, kButtonPadH = 16;
};

struct KavPopupMetrics {
    static constexpr int kWidth = 212;
    static constexpr int kColorMs = 200;
    static constexpr int kTouchGraceMs = 400;
    static constexpr qreal kFramePadding = 8;
    static constexpr qreal kFrameRadius = 12;
    static constexpr qreal kFrameBorderOpacity = 0.55;
    static constexpr qreal kDarkShadowOpacity = 0.6, kDarkShadowOffset = 8, kDarkShadowBlur = 24;
    static constexpr qreal kLightShadowOffset = 4, kLightShadowBlur = 14;
    static constexpr int kDeleteArmedMs = 3000;
    // One row of the menu.
    static constexpr qreal kRowIcon = 16, kRowIconStroke = 2, kRowGap = 8;
    static constexpr qreal kRowPadH = 8, kRowPadV = 6, kRowRadius = 8, kRowTextSize = 13;
};

struct KavStatusHintMetrics {
    static constexpr int kDelayMs = 350;
    static constexpr int kCardWidth = 240;
    static constexpr int kEdgeMargin = 8;
    static constexpr int kGap = 6;
    // Room the card is assumed to need below the element before it flips above it.
    static constexpr int kCardRoom = 88;
    static constexpr qreal kCardRadius = 10;
    static constexpr qreal kCardPadH = 12, kCardPadV = 10;
    static constexpr qreal kTitleSize = 13, kDetailSize = 12, kDetailHeight = 1.35, kDetailGap = 4;
    static constexpr qreal kShadowOpacity = 0.54, kShadowBlur = 16, kShadowOffset = 4;
    static constexpr int kInlineIcon = 16;
    static constexpr int kInlinePadH = 2, kInlinePadV = 4;
    static constexpr int kUnsetIcon = 24;
};

// The round avatar of message rows, the chat header and the forward dialog.
struct KavAvatarMetrics {
    static constexpr qreal kLargeAbove = 32; // diameters above this get the larger initial
    static constexpr qreal kLargeText = 13;
    static constexpr qreal kSmallText = 12;
    static constexpr qreal kBookmarkGlyph = 14;
    static constexpr qreal kBookmarkStroke = 1.75;
    static constexpr qreal kHashGlyph = 16;
    static constexpr qreal kHashStroke = 2;
};

} // namespace varnel::ui
