/*
 * Keeps the numbers that layout and paint code of the rows share, one struct for each piece. The
 * structs hold only static members: a source file gives one a short alias, such as RH or PM, and
 * reads it in both measuring and painting, so a changed value moves the two together. Whole-number
 * constants suit Qt calls that take int, while qreal ones enter sums that are rounded later.
 * Several values are tied to each other by arithmetic that the compiler does not check.
 */
#pragma once
// The sizes and timings of the row pieces, so no widget of this folder holds a literal of its
// own. Logical pixels and milliseconds.

#include "varnel/ui/kit/kav_painting.h"

#include <QColor>
#include <QtGlobal>

namespace varnel::ui {

// The tile with kPadV and kBorder on both sides comes to 40 + 2 * 10 + 2 * 1 = 62 px. An 18 px
// glyph centred in the tile has (40 - 18) / 2 = 11 px free around it.
struct KavFileChipMetrics {
    static constexpr qreal kMinWidth = 200;
    static constexpr qreal kMaxWidth = 320;
    static constexpr qreal kRadius = 12;
    static constexpr qreal kBorder = 1;
    static constexpr qreal kPadH = 12;
    static constexpr qreal kPadV = 10;
    static constexpr qreal kTile = 40;
    static constexpr qreal kTileRadius = 10;
    static constexpr int kFileGlyph = 18;
    static constexpr qreal kFileStroke = 1.5;
    static constexpr qreal kGap = 10;
    static constexpr qreal kNameSize = 13;
    static constexpr int kNameWeight = KavWeight::semibold;
    static constexpr qreal kNameGap = 2;
    static constexpr qreal kDetailsSize = 11;
    static constexpr int kDownloadGlyph = 16;
    static constexpr qreal kPressOpacity = 0.6;
};

// Read by the head for its size hint, hit area and painting alike. The clock and the checks are
// both 13 px, so the head keeps its width when one takes the place of the other.
struct KavRowHeadMetrics {
    static constexpr qreal kTimeSize = 11;
    static constexpr qreal kMarkGap = 4;
    static constexpr int kCheck = 13;
    static constexpr int kRetryIcon = 11;
    static constexpr qreal kRetryGap = 2;
    static constexpr qreal kRetrySize = 10;
    // An int because it goes to setFixedSize() and into a braced QSize, where a qreal would be a
    // narrowing conversion.
    static constexpr int kClock = 13;
    static constexpr int kClockTurnMs = 1600;
    static constexpr qreal kClockStroke = 1.5;
    // A share of the circle's radius, not pixels: 0.66 * 5.5 = 3.63 px.
    static constexpr qreal kClockHand = 0.66;
    // The "not encrypted" mark: an open lock and a word, after the time and the delivery mark.
    static constexpr qreal kPlainGap = 6;
    static constexpr int kPlainIcon = 11;
    static constexpr qreal kPlainIconGap = 2;
    static constexpr qreal kPlainSize = 10;
};

// The 2 px bar serves both the quote and the forward panel. Quoted text starts at 2 + 8 = 10 and
// the label, past its icon, at 10 + 12 + 4 = 26; the content of the panel starts at 2 + 10 = 12.
struct KavRowPanelMetrics {
    static constexpr qreal kBarWidth = 2;
    static constexpr qreal kQuoteGap = 8;
    static constexpr int kQuoteIcon = 12;
    static constexpr qreal kQuoteIconGap = 4;
    static constexpr qreal kQuoteSize = 12;
    // This and kQuoteBelow are part of the quote's fixed height but stay unpainted: with an 18 px
    // line the height is 2 + 2 * 18 + 4 = 42.
    static constexpr qreal kQuoteAbove = 2;
    static constexpr qreal kQuoteBelow = 4;
    // A quoted body is cut before it is elided, so a long text never reaches the layout whole.
    static constexpr int kQuoteMaxUnits = 240;
    static constexpr qreal kForwardTint = 0.08;
    static constexpr qreal kForwardRadius = 8;
    // Cut to int together with kBarWidth when child widgets are placed, so a fraction here would
    // shift them off the painted header text.
    static constexpr qreal kForwardPadH = 10;
    static constexpr qreal kForwardPadV = 8;
    // Counted in the panel's height but left unpainted, as a margin under the tinted box.
    static constexpr qreal kForwardBelow = 8;
    static constexpr int kForwardIcon = 12;
    static constexpr qreal kForwardIconGap = 5;
    static constexpr qreal kForwardTitleSize = 11;
    static constexpr qreal kForwardNameGap = 3;
    static constexpr qreal kForwardNameSize = 12;
    static constexpr qreal kForwardChatGap = 1;
    static constexpr qreal kForwardChatSize = 11;
    static constexpr qreal kForwardContentGap = 6;
    // Keep this whole: layoutContent() drops its fraction between widgets, while heightForWidth()
    // adds it in full.
    static constexpr qreal kForwardContentSpacing = 4;
    static constexpr int kPlaceholderIcon = 13;
    static constexpr qreal kPlaceholderIconTop = 2;
    static constexpr qreal kPlaceholderGap = 6;
    static constexpr qreal kPlaceholderSize = 13;
    static constexpr qreal kPlaceholderLineHeight = 1.45;
};

// kPillRadius is half of kPillHeight, which makes the ends full half circles; a new height needs a
// new radius.
struct KavReactionMetrics {
    static constexpr qreal kPillHeight = 24;
    static constexpr qreal kPillPadH = 8;
    static constexpr qreal kPillRadius = 12;
    static constexpr qreal kPillBorder = 1;
    static constexpr qreal kPillGlyph = 16;
    static constexpr qreal kPillGlyphNudge = -0.15;
    static constexpr qreal kPillGap = 4;
    static constexpr qreal kCountSize = 11;
    static constexpr int kCountWeight = KavWeight::semibold;
    static constexpr qreal kSpacing = 4;
    static constexpr qreal kTopGap = 5;
    static constexpr qreal kPressedScale = 0.94;
    static constexpr int kAddIcon = 14;
    static constexpr qreal kMineTintDark = 0.20;
    static constexpr qreal kMineTintLight = 0.22;
    static constexpr qreal kGlyphNudge = -0.05;
    static constexpr qreal kGlyphShift = 0.15;
    static constexpr int kFadeMs = 120;
};

// Six cells and five gaps take 6 * 34 + 5 * 2 = 214 px, and kWidth less kInset on both sides is
// 216. A seventh column would need 250, so kColumns, kCell and kWidth have to change together.
struct KavReactionPickerMetrics {
    static constexpr int kWidth = 232;
    static constexpr int kHeight = 232;
    static constexpr int kMargin = 8;
    static constexpr int kGap = 8;
    static constexpr int kInset = 8;
    static constexpr qreal kRadius = 14;
    static constexpr int kCell = 34;
    static constexpr int kCellGap = 2;
    static constexpr qreal kCellRadius = 9;
    static constexpr qreal kCellGlyph = 20;
    static constexpr qreal kCellHoverScale = 1.12;
    static constexpr qreal kMineTint = 0.20;
    static constexpr int kColumns = 6;
};

// The times fit together: the last of 7 particles, 15 ms apart, starts at 6 * 15 = 90 ms, and 90 +
// 450 is the 540 ms of kAnimationMs. kLifetimeMs is 160 ms longer. Raising the count, the stagger
// or the flight calls for a longer kAnimationMs, and kLifetimeMs should not fall below it.
struct KavReactionBurstMetrics {
    static constexpr int kParticles = 7;
    static constexpr int kAnimationMs = 540;
    static constexpr int kLifetimeMs = 700;
    static constexpr int kStaggerMs = 15;
    static constexpr int kFlightMs = 450;
    static constexpr qreal kMinDistance = 18;
    static constexpr qreal kDistanceSpread = 14;
    static constexpr qreal kDisc = 6;
    static constexpr qreal kShrink = 0.6;
};

struct KavReactionDetailsMetrics {
    static constexpr int kPadH = 16;
    static constexpr int kPadTop = 12;
    static constexpr int kPadBottom = 8;
    static constexpr qreal kGlyph = 20;
    static constexpr int kHeaderGap = 8;
    static constexpr int kListGap = 12;
    static constexpr int kEntryGap = 4;
    static constexpr int kAvatar = 28;
    // Leaves 4 px above and below a centred 28 px avatar.
    static constexpr int kEntryHeight = 36;
    static constexpr qreal kTextSize = 13;
    static constexpr int kRemoveIcon = 16;
    // A fraction, unlike the pixel values around it.
    static constexpr qreal kMaxHeightShare = 0.45;
    static constexpr qreal kRadius = 12;
};

struct KavCallChipMetrics {
    static constexpr int kIcon = 14;
    static constexpr qreal kIconGap = 7;
    static constexpr qreal kTextSize = 12.5;
    static constexpr int kLabelWeight = KavWeight::semibold;
    static constexpr qreal kPartGap = 6;
    static constexpr qreal kPadH = 12;
    static constexpr qreal kPadV = 7;
    static constexpr qreal kBorder = 1;
    static constexpr qreal kOuterH = 20;
    static constexpr qreal kOuterV = 10;
};

// The message row around the pieces above.
struct KavMessageRowMetrics {
    static constexpr qreal kAvatar = 36;
    static constexpr qreal kAvatarTop = 2;
    static constexpr qreal kAvatarGap = 12;
    static constexpr qreal kAvatarInitialSize = 14;
    // Caps of a text body and of a media view; an own bubble takes at most this share of the
    // content width.
    static constexpr qreal kTextCap = 520;
    static constexpr qreal kMediaCap = 400;
    // At a content width of 600 this gives 492, less than kTextCap; from about 634 up, the 520 px
    // cap is the tighter of the two.
    static constexpr qreal kOwnShare = 0.82;
    static constexpr qreal kNameSize = 15;
    static constexpr int kNameWeight = KavWeight::bold;
    static constexpr qreal kNameLineHeight = 1.2;
    static constexpr qreal kNameGap = 8;
    static constexpr qreal kHeadBelowBubble = 4;
    static constexpr qreal kHeadBelowBare = 2;
    static constexpr qreal kBubbleRadius = 8;
    static constexpr qreal kBubbleBorder = 1;
    static constexpr qreal kBubblePadH = 10;
    static constexpr qreal kBubblePadTop = 6;
    static constexpr qreal kBubblePadTopGrouped = 4;
    static constexpr qreal kBubblePadBottom = 8;
    static constexpr qreal kAlbumPad = 4;
    static constexpr qreal kOwnBubbleTop = 2;
    static constexpr qreal kSmileyPadH = 4;
    static constexpr qreal kSmileyPadV = 2;
    static constexpr qreal kShadowAlpha = 0.42;
    static constexpr qreal kShadowDy = 1;
    static constexpr qreal kHighlightPad = 4;
    static constexpr qreal kTextSize = 13;
    static constexpr qreal kTextLineHeight = 1.45;
    static constexpr qreal kSmileyAlone = 72;
    static constexpr qreal kSmileyInText = 48;
    static constexpr qreal kEditedSize = 10;
    static constexpr qreal kEditedTop = 2;
    static constexpr qreal kEditedGap = 4;
    static constexpr qreal kTextAfterAttachment = 4;
    static constexpr int kNudgeIcon = 14;
    static constexpr qreal kNudgeIconGap = 6;
    static constexpr qreal kNudgeSize = 13;
    static constexpr qreal kNudgePeerSize = 12;
    // Written as a fraction so that 4/3 of the 12 px kNudgePeerSize is a line of 16 px.
    static constexpr qreal kNudgePeerLineHeight = 4.0 / 3.0;
    static constexpr int kNudgeWeight = KavWeight::semibold;
    static constexpr qreal kNudgePadH = 10;
    static constexpr qreal kNudgePadV = 6;
    static constexpr qreal kNudgeRadius = 8;
    // An armed Delete waits this long for its second click.
    static constexpr int kDeleteArmMs = 3000;
    static constexpr int kLongPressMs = 500;
    // The reactions under the bubble grow and shrink over this long.
    static constexpr int kReactionsSlotMs = 180;
};

// The action strip at a row's top-right corner.
struct KavHoverActionsMetrics {
    // With the vertical paddings and the border, buttons of this size make a strip 26 + 3 + 3 + 2
    // * 1 = 34 px high.
    static constexpr int kButton = 26;
    static constexpr int kIcon = 14;
    static constexpr int kLargeButton = 44;
    static constexpr int kLargeIcon = 18;
    static constexpr qreal kEmoji = 14;
    static constexpr int kGap = 2;
    static constexpr int kSeparatorWidth = 1;
    static constexpr int kSeparatorHeight = 18;
    static constexpr int kSeparatorPad = 2;
    static constexpr int kPadLeft = 3;
    static constexpr int kPadTop = 3;
    static constexpr int kPadRight = 5;
    static constexpr int kPadBottom = 3;
    static constexpr int kBorder = 1;
    static constexpr qreal kRadius = 8;
    static constexpr qreal kButtonRadius = 7;
    static constexpr qreal kSelectedAlpha = 0.22;
    static constexpr int kFadeMs = 120;
    // A button's fill eases to a new colour over this long.
    static constexpr int kFillMs = 200;
    // Where the strip stands: this far below the top of the row box; on the newest row the open
    // strip, taken as this tall, ends at least this far above the list's bottom edge; a row
    // not laid out yet lifts it by a guess.
    static constexpr qreal kTopOffset = 4;
    // Equals a strip of large buttons: 44 + 3 + 3 + 2 * 1 = 52. As a separate literal it does not
    // follow when kLargeButton, the paddings or kBorder change.
    static constexpr qreal kAssumedHeight = 52;
    static constexpr qreal kBottomClearance = 8;
    static constexpr qreal kUnlaidLift = 28;
    static constexpr qreal kShadowBlurDark = 24;
    static constexpr qreal kShadowDyDark = 8;
    static constexpr qreal kShadowBlurLight = 14;
    static constexpr qreal kShadowDyLight = 4;
    // Read as AARRGGBB. fromRgba() keeps the alpha, which the QColor constructor taking a QRgb
    // would drop: 0x33 is 51 of 255, or 20 percent, and the border's 0x80 is about half.
    static inline const QColor kDangerFill = QColor::fromRgba(0x33C13A3A);
    static inline const QColor kDangerBorder = QColor::fromRgba(0x80C13A3A);
    // Alpha 0x99 is 153 of 255, or 60 percent; the light shadow's 0x24 is 36 of 255, about 14
    // percent.
    static inline const QColor kShadowDark = QColor::fromRgba(0x99000000);
    static inline const QColor kShadowLight = QColor::fromRgba(0x24405A46);
};

// The actions sheet of a handset layout.
struct KavMessageActionsSheetMetrics {
    static constexpr qreal kRadius = 12;
    static constexpr int kPad = 8;
    static constexpr int kTileIcon = 20;
    static constexpr qreal kTileIconStroke = 2;
    static constexpr int kTileGap = 14;
    static constexpr int kTilePadH = 12;
    // Above and below the 20 px icon this comes to 20 + 2 * 14 = 48 px.
    static constexpr int kTilePadV = 14;
    static constexpr qreal kTileRadius = 10;
    static constexpr qreal kLabelSize = 13;
    static constexpr int kLabelWeight = KavWeight::medium;
};

// Swipe to reply on a touch screen.
struct KavSwipeReplyMetrics {
    // Must stay above kThreshold, or a reveal held to this value could not reach the threshold.
    static constexpr qreal kMaxReveal = 72;
    static constexpr qreal kThreshold = 56;
    static constexpr qreal kAxisSlop = 8;
    // The 40 px circle centred in this column has 8 px free on each side.
    static constexpr qreal kColumn = 56;
    static constexpr qreal kCircle = 40;
    static constexpr int kIcon = 20;
    static constexpr qreal kIconStroke = 2.4;
    // kMinScale and kGrowScale add up to 1, the full size, and kPassScale on top makes 1.15.
    // Changing one of the first two means changing the other.
    static constexpr qreal kMinScale = 0.7;
    static constexpr qreal kGrowScale = 0.3;
    static constexpr qreal kPassScale = 0.15;
    static constexpr qreal kSpringMass = 1;
    static constexpr qreal kSpringStiffness = 500;
    // For a mass of 1 and a stiffness of 500, critical damping is 2 * sqrt(500), about 44.7. At 45
    // the spring is just past that and settles without swinging; a clearly lower value would make
    // it bounce.
    static constexpr qreal kSpringDamping = 45;
    // The spring counts as settled below this reveal.
    static constexpr qreal kSettled = 0.001;
    static inline const QColor kOnAccent = QColor(255, 255, 255);
};

// The audio pill of a voice or audio message.
struct KavVoicePillMetrics {
    // Exactly the 36 px orb plus kPadV above and below, so these three change together.
    static constexpr qreal kHeight = 48;
    static constexpr qreal kMaxWidth = 280;
    static constexpr qreal kRadius = 8;
    static constexpr qreal kBorder = 1;
    static constexpr qreal kPadLeft = 6;
    static constexpr qreal kPadRight = 16;
    static constexpr qreal kPadV = 6;
    static constexpr qreal kOrb = 36;
    static constexpr qreal kGlyph = 18;
    static constexpr qreal kSpinner = 16;
    static constexpr qreal kSpinnerStroke = 2;
    static constexpr int kSpinnerTurnMs = 900;
    static constexpr qreal kGap = 10;
    static constexpr qreal kLabelSize = 12;
    static constexpr qreal kBarUnit = 18;
    static constexpr qreal kBarBase = 4;
    static constexpr qreal kBarMargin = 1;
    // With kBarMargin on both sides this makes 3 + 2 * 1 = 5 px, the figure kUnboundedPerBar
    // holds.
    static constexpr qreal kBarMaxWidth = 3;
    // The width bars get when nothing bounds them: 5 px a bar.
    static constexpr qreal kUnboundedPerBar = 5;
    static constexpr qreal kUnplayedOpacity = 0.75;
    static constexpr int kBarAnimationMs = 100;
    static inline const QColor kSpinnerColor = QColor(255, 255, 255);
};

// The video message: its frame, controls, seek bar, caption and the full-window player.
struct KavVideoMessageMetrics {
    static constexpr qreal kMaxWidth = 400;
    static constexpr qreal kFrameHeight = 240;
    static constexpr qreal kRadius = 12;
    // kRadius less kBorder, so that a picture clipped to it follows the inner edge of the border.
    static constexpr qreal kClipRadius = 11;
    static constexpr qreal kBorder = 1;
    static constexpr qreal kVisibleMargin = 160;
    static constexpr qreal kDimVideo = 0.28;
    static constexpr qreal kDimThumb = 0.22;
    static constexpr qreal kPlayOrb = 52;
    static constexpr qreal kPlayGlyph = 22;
    static constexpr qreal kSpinner = 22;
    static constexpr qreal kSpinnerStroke = 2;
    static constexpr int kControlsFadeMs = 140;
    static constexpr qreal kBarShade = 0.72;
    static constexpr qreal kBarPadH = 10;
    static constexpr qreal kBarPadTop = 18;
    static constexpr qreal kBarPadBottom = 8;
    // Taller than the 4 px track, so that a centred 10 px thumb has 2 px free above and below.
    static constexpr qreal kSeekHeight = 14;
    static constexpr qreal kTrack = 4;
    static constexpr qreal kThumb = 10;
    static constexpr qreal kThumbBorder = 1.5;
    static constexpr qreal kTrackOpacity = 0.85;
    static constexpr qreal kTrackDisabledOpacity = 0.35;
    static constexpr qreal kFillDisabledOpacity = 0.4;
    static constexpr qreal kThumbBorderOpacity = 0.9;
    static constexpr qreal kControlsGap = 6;
    static constexpr qreal kMini = 28;
    static constexpr qreal kMiniRadius = 6;
    static constexpr qreal kMiniFill = 0.14;
    static constexpr qreal kMiniGlyph = 14;
    static constexpr qreal kMiniGap = 8;
    static constexpr qreal kMiniGapSmall = 4;
    static constexpr qreal kTimeSize = 11;
    static constexpr qreal kTimeOpacity = 0.92;
    static constexpr qreal kIconOpacity = 0.9;
    static constexpr qreal kCaptionPadH = 10;
    static constexpr qreal kCaptionPadTop = 6;
    static constexpr qreal kCaptionPadBottom = 8;
    static constexpr qreal kCaptionSize = 13;
    static constexpr qreal kPopupFill = 1; // the full-window player is black, edge to edge
    static constexpr qreal kPopupCloseTop = 52;
    static constexpr qreal kPopupCloseRight = 16;
    // An inline static member: the sources that include this header share one object, and no
    // definition is needed elsewhere.
    static inline const QColor kWhite = QColor(255, 255, 255);
};

} // namespace varnel::ui
