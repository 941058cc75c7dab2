#pragma once
// The sizes, durations and fixed tints of the signed-in window's frame, rail and panes, so no
// widget of this folder holds a literal of its own. Logical pixels; milliseconds.

#include <QColor>
#include <QtGlobal>

namespace varnel::ui {

struct KavShellMetrics {
    // The framed window.
    static constexpr int kFrameMaxWidth = 1440;
    static constexpr int kFramePadding = 12;
    static constexpr int kFrameBorder = 1;
    static constexpr int kPaneEdge = 1;
    // A newly shown chat pane skips its entry animation this soon after the shell appears.
    static constexpr int kSkipEnterAnimationMs = 500;
    // How often the shell asks whether a chat pane can be made ahead yet, once the pointer or a
    // key reached the roster: well within the time a person takes to click.
    static constexpr int kPaneAheadPollMs = 5;
};

struct KavRailMetrics {
    static constexpr int kWidth = 52; // its right edge included
    static constexpr int kEdge = 1;
    static constexpr int kButton = 36;
    static constexpr qreal kButtonRadius = 8;
    static constexpr int kButtonGap = 4;
    static constexpr int kIcon = 18;
    static constexpr qreal kIconStroke = 1.75;
    static constexpr int kHoverMs = 200;
    static constexpr int kMarkGap = 8;
    static constexpr int kMarkDiameter = 26;
    static constexpr qreal kMarkText = 10;
    static constexpr int kDividerWidth = 24;
    static constexpr int kDividerGap = 4;
    static constexpr int kBadgeMinWidth = 16;
    static constexpr int kBadgeHeight = 16;
    static constexpr int kBadgePadding = 4;
    static constexpr qreal kBadgeBorder = 2;
    static constexpr qreal kBadgeText = 10;
    // Badge counts and the mark's letters are white in both palettes.
    static inline const QColor kOnBadge = QColor(255, 255, 255);
    static inline const QColor kDrawerShadow = QColor(0, 0, 0);
    // The light palette's active-button border (the dark one has none).
    static inline const QColor kActiveBorderLight = QColor::fromRgba(0x26589008);
    // The product mark's radial gradient.
    static inline const QColor kMarkStops[3] = {QColor::fromRgba(0xFFC8FF98), QColor::fromRgba(0xFF00CC00),
                                                QColor::fromRgba(0xFF008800)};
    static constexpr qreal kMarkStopMid = 0.52;
    static constexpr qreal kMarkCentreX = -0.3, kMarkCentreY = -0.36, kMarkRadius = 0.85;
    // The drawer.
    static inline const QColor kDrawerScrim = QColor::fromRgba(0x6A001E14);
    static constexpr int kDrawerMs = 220;
    static constexpr int kDrawerHiddenGap = 8;
    static constexpr qreal kDrawerShadowBlur = 24;
    static constexpr qreal kDrawerShadowOpacity = 0.54;
};

struct KavHintMetrics {
    static constexpr int kSideInset = 24;
    static constexpr qreal kLineSize = 13;
    static constexpr qreal kLineHeight = 1.3;
    static constexpr int kGuideGap = 14;
    static constexpr int kGuideMaxWidth = 440;
    static constexpr int kSearchIcon = 44;
    static constexpr qreal kSearchIconStroke = 1.5;
    static constexpr int kSearchIconGap = 12;
    static constexpr qreal kTitleSize = 13;
    static constexpr int kTitleGap = 6;
    static constexpr qreal kSubtitleSize = 12;
};

struct KavStackMetrics {
    static constexpr int kForwardMs = 200;
    static constexpr int kReverseMs = 170;
    static constexpr qreal kRosterShift = 0.3;
    static inline const QColor kBackdrop = QColor::fromRgba(0x2E00140E);
    static inline const QColor kDetailShadow = QColor::fromRgba(0x2E001E14);
    static constexpr qreal kDetailShadowDx = -12;
    static constexpr qreal kDetailShadowBlur = 32;
    static constexpr int kSwipeStrip = 44;
    static constexpr qreal kCloseBelow = 0.55;
    static constexpr qreal kCloseVelocity = 700; // pixels per second, to the right
    // How long the stack stands still at a size before it readies the roster picture's image.
    static constexpr int kReadyPictureMs = 500;
    // The tablet wrappers.
    static constexpr int kTabletMs = 280;
    static inline const QColor kTabletShadow = QColor(0, 30, 20);
    static constexpr qreal kTabletShadowAlpha = 0.12;
    static constexpr qreal kTabletShadowDx = -8;
    static constexpr qreal kTabletShadowBlur = 24;
    static constexpr qreal kDimOpacity = 0.12;
    static constexpr qreal kDimDesaturate = 0.08;
};

// The single-pane options stack: the options pane over the tab list.
struct KavPhoneSettingsStackMetrics {
    static constexpr int kForwardMs = 200;
    static constexpr int kReverseMs = 170;
    static constexpr qreal kRosterShift = -0.3;
    static constexpr QRgb kScrim = 0x2E00140E;  // #00140E at 18 %
    static constexpr QRgb kShadow = 0x2E001E14; // #001E14 at 18 %
    static constexpr qreal kShadowX = -12;
    static constexpr qreal kShadowBlur = 32;
};

} // namespace varnel::ui
