#pragma once
// The sizes, durations and thresholds of the open conversation (pane, viewport, message list,
// jump button, plain row, nudge), so no widget of this folder holds a literal of its own.
// Logical pixels; milliseconds.

#include <QColor>
#include <QtGlobal>

namespace varnel::ui {

struct KavChatListMetrics {
    // Rows exist only this far above and below the visible part of the list.
    static constexpr int kCacheExtent = 900;
    // Within this distance of the newest row the list counts as at the bottom.
    static constexpr qreal kNearBottom = 80;
    // Local pages load this early; server pages wait until this close and for the scroll to rest.
    static constexpr qreal kLocalPagingDistance = 1800;
    static constexpr qreal kServerPagingDistance = 600;
    static constexpr int kOlderRecheckMs = 90;
    // A short list asks for older pages until its extent passes this, at most this often.
    static constexpr qreal kFillExtent = 48;
    static constexpr int kMaxFillRequests = 6;
    // The jump to a message: where it lands, how long it glides, how often it retries.
    static constexpr qreal kJumpAlignment = 0.38;
    static constexpr int kJumpGlideMs = 180;
    static constexpr int kJumpAttempts = 8;
    static constexpr qreal kJumpMinMove = 4;
    static constexpr qreal kJumpFallbackSpacing = 72;
    static constexpr qreal kFallbackListWidth = 360;
    // A pane made ahead keeps this many rows of each of its four sample kinds for the first
    // rows to take: about a tall window's worth.
    static constexpr int kRowsKeptAheadPerKind = 4;
    static constexpr int kScrollToBottomMs = 280;
    // Diff animations.
    static constexpr int kEnterMs = 280;
    static constexpr int kExitMs = 280;
    static constexpr qreal kExitRestartAt = 0.34;
    static constexpr int kFlashMs = 420;
    static constexpr int kSpotlightMs = 2000;
    // A wheel gesture ends after this long without a new wheel event.
    static constexpr int kWheelQuietMs = 140;
    // One notch of a wheel without pixel deltas.
    static constexpr qreal kWheelNotchPx = 48;
    // Empty state.
    static constexpr int kEmptyPadding = 32;
    static constexpr qreal kEmptyTitlePx = 13;
    static constexpr qreal kEmptyBodyPx = 12;
    static constexpr int kEmptyGap = 6;
};

struct KavJumpButtonMetrics {
    static constexpr int kInset = 16;
    static constexpr int kDiameter = 40;
    static constexpr int kGlyph = 20;
    static constexpr qreal kGlyphStroke = 2.4;
    static constexpr int kAnimMs = 160;
    static constexpr qreal kHiddenScale = 0.6;
    static constexpr qreal kShadowAlphaDark = 0.4;
    static constexpr qreal kShadowAlphaLight = 0.14;
    static constexpr qreal kShadowDy = 3;
    static constexpr qreal kShadowBlur = 10;
    static constexpr int kBadgeOutside = 4;
    static constexpr int kBadgeHeight = 18;
    static constexpr int kBadgePadding = 5;
    static constexpr qreal kBadgeBorder = 1.5;
    static constexpr qreal kBadgeText = 10;
    static constexpr int kBadgeCap = 99;
    // Room around the circle for its shadow and badge.
    static constexpr int kMargin = 12;
    static inline const QColor kOnBadge = QColor(255, 255, 255);
    static inline const QColor kShadow = QColor(0, 0, 0);
};

// The send hand-off and the row reveal.
struct KavRevealMetrics {
    static constexpr int kFallbackMs = 500;
    static constexpr qreal kIgnoredGap = 0.5;
    static constexpr qreal kSlide = 14;
    static constexpr qreal kGhostVanish = 0.02;
    static constexpr qreal kClickableFrom = 0.99;
};

// The plain row that stands in for the full message row.
struct KavPlainRowMetrics {
    static constexpr qreal kTextPx = 13;
    static constexpr qreal kTextLineHeight = 1.45;
    static constexpr qreal kMetaPx = 11;
    static constexpr int kBubbleMaxWidth = 520;
    static constexpr int kSideReserve = 96;
    static constexpr int kBubblePadH = 10;
    static constexpr int kBubblePadV = 6;
    static constexpr qreal kBubbleRadius = 10;
    static constexpr int kMetaGap = 2;
    static constexpr int kDayDividerHeight = 40;
    static constexpr int kNewDividerHeight = 28;
    static constexpr int kGroupStartGap = 10;
    static constexpr int kGroupedGap = 2;
    static constexpr int kRowGap = 4;
    static constexpr int kSenderGap = 2;
    static constexpr qreal kFlashAlpha = 0.35;
    static constexpr qreal kSpotlightAlpha = 0.22;
};

// The viewport's frame and watermark.
struct KavViewportMetrics {
    static constexpr qreal kRadius = 6;
    static constexpr qreal kBorder = 1;
    static constexpr qreal kShadowAlphaDark = 0.35;
    static constexpr qreal kShadowAlphaLight = 0.07;
    static constexpr qreal kShadowDy = 1;
    static constexpr qreal kShadowBlur = 2;
    static constexpr int kWatermarkSide = 140;
    static constexpr int kWatermarkRight = 12;
    static constexpr int kWatermarkBottom = 16;
    static constexpr qreal kWatermarkOpacity = 0.06;
    static constexpr qreal kWatermarkPetalAlpha = 0.85;
    static inline const QColor kWatermarkCentre = QColor::fromRgba(0xFFFFFDE8);
    static constexpr int kSafetyInsetH = 16, kSafetyInsetTop = 12;
    static constexpr int kBannerInset = 8;
    static inline const QColor kShadow = QColor(0, 0, 0);
};

struct KavNudgeMetrics {
    static constexpr int kShakeMs = 450;
};

// Where the composer will stand until it lands: the strip's resting height.
struct KavComposerSlotMetrics {
    static constexpr int kRestingHeight = 56;
};

} // namespace varnel::ui
