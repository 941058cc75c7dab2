#pragma once
// The sizes, timings and the few fixed colours of the call views, so no widget of this folder
// holds a literal of its own. Logical pixels; milliseconds.

#include "varnel/ui/kit/kav_type.h"

#include <QColor>
#include <QtGlobal>

namespace varnel::ui {

// The height of one line of interface text of `size` pixels.
inline qreal callLinePx(qreal size)
{
    return size * KavType::sansLineHeight(size);
}

struct KavCallSurfaceMetrics {
    // Below kSheetBelow the call fills the window; below kFloatingFrom it is a dimmed card.
    static constexpr int kSheetBelow = 768;
    static constexpr int kFloatingFrom = 1024;
    static constexpr int kDimmedWidth = 400;
    static constexpr int kFloatingWidth = 340;
    static constexpr qreal kRadius = 16;
    static constexpr int kPad = 18, kSheetPad = 28;
    static constexpr int kGap = 14;
    static constexpr int kHeadGap = 12;
    static constexpr int kAvatar = 40;
    static constexpr qreal kNameSize = 14, kSheetNameSize = 18;
    static constexpr qreal kStatusSize = 12, kSheetStatusSize = 13;
    static constexpr int kLineGap = 2;
    static constexpr int kMinimizeBox = 26, kMinimizeGlyph = 16;
    static constexpr qreal kMinimizeRadius = 7;
    static constexpr qreal kEndedOpacity = 0.7;
    // The dimmed layout's backdrop: #00180E at 0x73 over the window, blurred by 2.
    static inline const QColor kBackdrop{0x00, 0x18, 0x0E, 0x73};
    static constexpr int kBackdropBlur = 2;
    static constexpr qreal kGlowOpacity = 0.18;
    // The dimmed card's shadow: the dark theme's ink, the light theme's colour.
    static constexpr qreal kShadowDarkInk = 0.6;
    static inline const QColor kShadowLight{0x40, 0x5A, 0x46, 0x24};
    static constexpr qreal kShadowDarkY = 8, kShadowDarkBlur = 24, kShadowLightY = 4, kShadowLightBlur = 14;
};

struct KavCallControlMetrics {
    static constexpr int kRowGap = 12;
    static constexpr int kRound = 46, kRoundLarge = 54;
    static constexpr int kRoundGlyph = 20, kRoundGlyphLarge = 22;
    static constexpr int kAnswerHeight = 46, kAnswerHeightLarge = 56;
    static constexpr qreal kAnswerRadius = 14, kAnswerRadiusLarge = 18;
    static constexpr qreal kAnswerLabel = 12.5, kAnswerLabelLarge = 14;
    static constexpr int kAnswerGlyph = 20;
    static constexpr int kLabelGap = 8;
    static constexpr qreal kDisabledOpacity = 0.4;
    static constexpr qreal kShade = 0.12;
    static constexpr int kHoverMs = 120;

    // The orb and its rings and level meter.
    static constexpr int kOrb = 92, kOrbLarge = 124;
    static constexpr qreal kOrbFont = 32, kOrbFontLarge = 44;
    static constexpr int kRingsMs = 2100, kLevelMs = 900;
    static constexpr int kMeterGap = 10, kMeterHeight = 22, kMeterBars = 5, kMeterBar = 4, kMeterBarGap = 3;
    static constexpr qreal kMeterRest = 6, kMeterSwing = 16;
    static constexpr qreal kMeterPhase = 0.15;
    static constexpr qreal kRingBorder = 2;

    // Quality bars.
    static constexpr int kQualityBars = 4, kQualityBar = 3, kQualityGap = 2, kQualityHeight = 14;
    static constexpr qreal kQualityRadius = 2;

    // Key chips.
    static constexpr int kChip = 34, kChipLarge = 40, kChipSmiley = 22, kChipSmileyLarge = 26, kChipGap = 6;
    static constexpr qreal kChipRadius = 9;
    static constexpr int kCaptionGap = 6, kCheckGap = 4;
    static constexpr qreal kCaption = 9, kCaptionLarge = 10, kCheck = 10, kCheckLarge = 11;
    static constexpr qreal kCaptionSpacing = 0.06;
};

struct KavCallsListMetrics {
    static constexpr int kRowMinHeight = 44;
    static constexpr int kRowMarginH = 6, kRowGap = 2;
    static constexpr int kListLeft = 8, kListTop = 12, kListRight = 8, kListBottom = 4;
    static constexpr qreal kRowRadius = 6;
    static constexpr int kPadH = 10, kPadV = 6;
    static constexpr int kTile = 36, kTileGlyph = 18;
    static constexpr qreal kTileRadius = 5, kTileStroke = 1.75;
    static constexpr int kTileGap = 10;
    static constexpr qreal kName = 15, kTime = 11, kSubtitle = 13;
    static constexpr int kNameTimeGap = 4, kLineGap = 2;
    static constexpr int kDarkBar = 3;
    static constexpr int kEmptyPad = 24;
    static constexpr qreal kEmptyText = 13;
    // The missed badge: 32 from the top and 12 from the right of the row.
    static constexpr int kBadgeTop = 32, kBadgeRight = 12, kBadgeHeight = 16, kBadgeMinWidth = 16, kBadgePad = 4;
    static constexpr qreal kBadgeText = 10;
    static inline const QColor kOnBadge{0xFF, 0xFF, 0xFF};
    // The light theme's selected row border.
    static inline const QColor kSelectedBorderLight{0x58, 0x90, 0x08, 0x1F};
};

struct KavCallDetailMetrics {
    static constexpr int kHeaderMinHeight = 52, kHeaderPadH = 20, kHeaderPadV = 8;
    static constexpr qreal kHeaderRadius = 6;
    static constexpr int kCloseBelowWidth = 1024, kCloseBox = 32, kCloseGlyph = 18, kCloseGap = 4;
    static constexpr qreal kTitle = 15;
    static constexpr int kCardLeft = 24, kCardTop = 24, kCardRight = 24, kCardBottom = 32;
    static constexpr int kAvatar = 96;
    static constexpr qreal kInitials = 38;
    static constexpr int kBadge = 30, kBadgeGlyph = 16, kBadgeOverhang = 2;
    static constexpr qreal kBadgeShadow = 0.15;
    static constexpr int kNameGap = 16, kStatusGap = 4, kButtonsGap = 22, kButtonGap = 10;
    static constexpr qreal kName = 20, kStatus = 13;
    static constexpr int kButtonHeight = 40, kButtonPadH = 18, kButtonGlyph = 16, kButtonGlyphGap = 8;
    static constexpr qreal kButtonRadius = 12, kButtonLabel = 13;
    static constexpr qreal kEmptyText = 13;
};

} // namespace varnel::ui
