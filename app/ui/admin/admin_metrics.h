/*
 * Compile-time constants for laying out and timing the console, grouped by the part that uses
 * them. Not every value is a pixel size: names ending in Ms are milliseconds, and several fills,
 * borders and shares are fractions below 1. Almost all are independent literals, so equal numbers
 * do not follow each other when one is changed.
 */
#pragma once
// The sizes of the administration console, in logical pixels.

#include <QtGlobal>

namespace varnel::ui {

// Holds static members only, so the values are used through the type and no object is needed.
struct KavAdminMetrics {
    // Texts.
    static constexpr qreal kSmallText = 11;
    static constexpr qreal kBodyText = 12;
    static constexpr qreal kButtonText = 13;
    static constexpr qreal kHeadLetterSpacing = 0.4;
    static constexpr qreal kHintLineHeight = 1.4;
    static constexpr qreal kModuleLineHeight = 1.55;

    // Gaps.
    static constexpr int kGapXs = 2;
    static constexpr int kGapS = 4;
    static constexpr int kGap6 = 6;
    static constexpr int kGap = 8;
    static constexpr int kGapM = 10;
    static constexpr int kGapL = 12;
    static constexpr int kGapXl = 16;
    static constexpr int kSpinnerMargin = 24;

    // Buttons.
    static constexpr qreal kButtonRadius = 8;
    static constexpr int kButtonPadH = 14;
    static constexpr int kButtonPadV = 7;
    // A 14 pixel kIconGlyph centred in this leaves 7 pixels on each side; the 16 pixel
    // kRefreshGlyph leaves 6.
    static constexpr int kIconButton = 28;
    static constexpr int kIconGlyph = 14;
    static constexpr qreal kIconStroke = 1.75;
    static constexpr int kRefreshGlyph = 16;
    static constexpr int kCopyGlyph = 13;
    static constexpr qreal kDisabledIconOpacity = 0.45;
    static constexpr qreal kDangerFill = 0.08;
    static constexpr qreal kDangerBorder = 0.35;

    // Status badge.
    static constexpr int kBadgePadH = 7;
    static constexpr int kBadgePadV = 2;
    static constexpr qreal kBadgeDangerFill = 0.12;
    static constexpr qreal kBadgeOnlineFill = 0.18;

    // Group box.
    static constexpr qreal kBoxRadius = 10;
    static constexpr int kBoxTitleH = 26;
    static constexpr int kBoxPadH = 12;

    // Tick.
    static constexpr int kTick = 16;
    // Matches kColTick below by value only. A wider box needs that column widened by hand.
    static constexpr int kTickBox = 22;
    static constexpr qreal kTickRadius = 4;

    // Users table.
    static constexpr int kCardsBelowWidth = 620;
    static constexpr qreal kTableHeightShare = 0.42;
    static constexpr int kColSide = 8;
    static constexpr int kColTick = 22;
    static constexpr int kColGap = 8;
    static constexpr int kNameFlex = 5;
    static constexpr int kJidFlex = 6;
    static constexpr int kColStatus = 88;
    static constexpr int kColActions = 136;
    static constexpr int kHeadPadV = 6;
    static constexpr int kRowPadV = 8;
    // Derived: 28 + 2 * 8 = 44, so a change to the button or the padding moves the row height too.
    // Both constants have to be declared above this line.
    static constexpr int kRowHeight = kIconButton + 2 * kRowPadV;
    static constexpr qreal kHeadFill = 0.70;
    static constexpr qreal kRowBorder = 0.55;
    static constexpr qreal kCardRule = 0.50;
    static constexpr int kCardPadH = 8;
    static constexpr int kCardPadV = 10;
    static constexpr int kSkipRowInset = 12;

    // Dialogs.
    static constexpr int kDialogBody = 360;
    static constexpr int kHintsMaxWidth = 520;

    // Toast.
    static constexpr int kToastMargin = 12;
    static constexpr int kToastPadH = 12;
    static constexpr int kToastPadV = 8;
    static constexpr qreal kToastRadius = 8;
    static constexpr qreal kToastBorderBlend = 0.30;
    static constexpr int kToastGlyph = 14;
    static constexpr int kToastShowMs = 2600;
    // As long as the slide and 20 ms longer than the fade; below 220 it would be shorter than the
    // slide.
    static constexpr int kToastRemoveMs = 220;
    static constexpr int kToastFadeMs = 200;
    static constexpr int kToastSlideMs = 220;
    static constexpr qreal kToastSlideShare = 0.15;
    static constexpr int kSnackMs = 3000;

    // Online rows.
    static constexpr int kAvatarRadius = 16;

    // Server tab.
    static constexpr int kModulesMaxHeight = 180;
    static constexpr int kModuleColumnGap = 16;
    static constexpr int kModulePadH = 10;
    static constexpr int kModulePadV = 8;
};

} // namespace varnel::ui
