/*
 * Gives the options window's widgets their numbers as compile-time constants; the structs hold no
 * data and serve as named groups, reached through short aliases in the sources. The same name can
 * carry another value in another group, such as kGap with 10 for the tabs and 14 for the account
 * tab, so the group in front of a name matters. Several values depend on one another by arithmetic
 * that is not written as a formula, so changing one can call for changing its neighbours.
 */
#pragma once
// The sizes, opacities, timings and the few fixed inks of the options window, one group per
// view, so no widget of this folder holds a literal of its own. Logical pixels; milliseconds.

#include <QColor>
#include <QMargins>
#include <QtGlobal>

namespace varnel::ui {

// The form controls.
struct KavSettingsControlMetrics {
    // Also the minimum height of the restore dialog's field, which takes kFieldPadH as its text
    // margin on both sides and so gives 16 px of its width to padding.
    static constexpr int kFieldHeight = 28;
    static constexpr int kFieldPadH = 8;
    static constexpr qreal kFieldRadius = 6;
    static constexpr qreal kFocusRingSpread = 2;
    static constexpr qreal kFocusRingAlpha = 0.35;
    // Border, fill and focus ring ease into each change of state over this.
    static constexpr int kDecorationMs = 120;
    static constexpr int kTextPx = 12;
    static constexpr int kArrowPx = 18;
    static constexpr int kSelectWidth = 280;
    static constexpr int kMenuItemHeight = 28;
    static constexpr int kMenuPadV = 4;
    static constexpr qreal kMenuShadowBlur = 8;
    static constexpr qreal kMenuShadowY = 2;
    static constexpr qreal kMenuShadowAlpha = 0.18;

    static constexpr int kFieldLabelPx = 12;
    static constexpr int kFieldLabelGap = 4;
    static constexpr int kFieldBottom = 10;

    static constexpr int kRowBoxWidth = 200;
    static constexpr int kRowGap = 10;

    static constexpr int kRadioGap = 6;
    static constexpr int kRadioRowBottom = 12;
    static constexpr int kControlBox = 14;
    // A stroke centred on this radius reaches half its width beyond it: 5.5 + 0.8 = 6.3, so the
    // ring is 12.6 px across and fits the 14 px kControlBox.
    static constexpr qreal kRadioOuter = 5.5; // the 18-px dot scaled by 7/9, radius of its ring
    static constexpr qreal kRadioInner = 3.1;
    static constexpr qreal kRadioStroke = 1.6;

    static constexpr qreal kTickRadius = 4;
    static constexpr int kTickMark = 10;
    static constexpr qreal kTickStroke = 3;
    static constexpr int kLabelGap = 8;
    static constexpr int kCheckPadV = 8;

    static constexpr qreal kGroupRadius = 8;
    static constexpr int kGroupTop = 8;
    static constexpr int kGroupPadH = 12, kGroupPadV = 10;
    static constexpr int kGroupBottom = 12;
    static constexpr int kGroupTitleX = 18;
    static constexpr int kGroupTitlePx = 11;
    // Equals 2 % of the 11 px title size, but as a plain number it does not follow a change of
    // kGroupTitlePx.
    static constexpr qreal kGroupTitleSpacing = 0.22;
    static constexpr int kGroupTitleBlockW = 6;
    static constexpr qreal kGroupFillAlpha = 0.70;
    static constexpr qreal kGroupDangerFillAlpha = 0.05;
    static constexpr qreal kGroupDangerBorderAlpha = 0.28;
    static constexpr qreal kGroupDisabledOpacity = 0.65;

    static constexpr int kHintPx = 11;
    static constexpr int kHintMaxWidth = 420;
    static constexpr int kHintTop = 4;
    static constexpr int kLinkPx = 12;
    static constexpr int kLinkTop = 8;

    static constexpr qreal kInertOpacity = 0.55;
};

// The options pane and its navigation.
struct KavSettingsPaneMetrics {
    // QMargins takes left, top, right, bottom, so the top is 10 here and the other three sides are
    // 12.
    static constexpr QMargins kOuter{12, 10, 12, 12};
    static constexpr qreal kFrameRadius = 8;
    // One less than the frame's radius, which keeps the two curves parallel for a shape inset by 1
    // px.
    static constexpr qreal kInnerRadius = 7;
    // QRgb is 0xAARRGGBB: 0x59 is 89 of 255, a black at about 35 %. Turn these into colours with
    // QColor::fromRgba, because the QColor constructor that takes a QRgb ignores the alpha and
    // would give a solid colour.
    static constexpr QRgb kDropShadowDark = 0x59000000;
    static constexpr QRgb kDropShadowLight = 0x12003228;
    static constexpr qreal kDropShadowBlur = 2;
    static constexpr qreal kLineAlphaDark = 0.04;
    static constexpr qreal kLineAlphaLight = 0.50;

    static constexpr int kTitlePadH = 10, kTitlePadV = 7;
    static constexpr int kBackSize = 24;
    static constexpr qreal kBackRadius = 6;
    static constexpr int kBackGap = 2;
    static constexpr int kIconPx = 14;
    // Comes to 3 grid units, which the scale of 14/24 brings back to 1.75 px. The leading 1.75
    // makes the whole sum floating-point; 24 / 14 by itself would be the integer 1.
    static constexpr qreal kIconStroke = 1.75 * 24 / 14; // 1.75 px in the 24-unit grid at 14 px
    static constexpr qreal kBackAlpha = 0.92;
    static constexpr qreal kGearAlpha = 0.95;
    static constexpr int kIconGap = 6;
    static constexpr int kTitlePx = 13;
    static constexpr QRgb kTitleShadow = 0x40000000;

    static constexpr QMargins kBody{18, 14, 18, 12};
    static constexpr QMargins kBodyCompact{12, 12, 12, 10};
    static constexpr int kPaneTitlePx = 15;
    static constexpr int kPaneTitleGap = 12;
    static constexpr int kWatermarkPx = 64, kWatermarkCompactPx = 44;
    // Heavier than the kit's bold, the heaviest of its named weights.
    static constexpr int kWatermarkWeight = 800;
    static constexpr int kWatermarkRight = 18, kWatermarkBottom = 12;
    static constexpr int kWatermarkCompactInset = 10;
    // Equals -2 % of the 64 px size; the same share of the compact 44 px would be -0.88.
    static constexpr qreal kWatermarkSpacing = -1.28;
    static constexpr qreal kWatermarkAlpha = 0.07;

    static constexpr int kFooterPadH = 12, kFooterPadV = 10;
    // At the minimum width the padding on both sides leaves 88 - 32 = 56 px for the label.
    static constexpr int kButtonMinW = 88, kButtonMinH = 32, kButtonPadH = 16;
    static constexpr qreal kButtonRadius = 8;
    static constexpr int kButtonPx = 13;
    static constexpr int kButtonGap = 8;
    static constexpr qreal kCancelHighlightAlpha = 0.60;
    // The alphas are 36 and 20 of 255, about 14 % and 8 %; the lower shadow is a dark green and
    // not black.
    static constexpr QRgb kOkShadowTop = 0x24000000;
    static constexpr QRgb kOkShadowBottom = 0x14285A32;
    static constexpr qreal kOkShadowBlur = 6;
    static constexpr qreal kDisabledOpacity = 0.45;
};

// The navigation has its own group because it shares names with the others at different values:
// kGroupBottom is 4 here and 12 among the form controls.
struct KavSettingsNavMetrics {
    static constexpr int kOuterH = 8, kOuterBottom = 4;
    static constexpr int kSectionTop = 4, kSectionBottom = 8;
    static constexpr int kGroupBottom = 4;
    static constexpr int kHeadPx = 11;
    static constexpr qreal kHeadSpacing = 0.33;
    static constexpr int kHeadPadH = 10, kHeadPadV = 7;
    static constexpr int kButtonMinH = 40;
    // The vertical padding takes 12 px of the 40 px minimum height, which leaves 28 px for the
    // icon and the label.
    static constexpr int kButtonPadH = 10, kButtonPadV = 6;
    static constexpr int kButtonOuterH = 6;
    static constexpr qreal kButtonRadius = 6;
    static constexpr int kIconPx = 14;
    // Tied to this group's own kIconPx and not to the pane's. An icon of 16 px would need 1.75 *
    // 24 / 16 = 2.625 to keep the same line on screen.
    static constexpr qreal kIconStroke = 1.75 * 24 / 14;
    static constexpr int kIconGap = 8;
    static constexpr int kLabelPx = 13;
    // An alpha of 31 in 255, about 12 %, so the colour behind the border largely shows through.
    static constexpr QRgb kSelectedBorder = 0x1F589008;
    static constexpr int kFadeMs = 200;
};

// The tabs' own pieces.
struct KavSettingsTabMetrics {
    static constexpr int kGap = 10;
    static constexpr int kButtonGap = 8;
    static constexpr int kEncryptionGap = 12;
    // The account tab's resource field takes the middle width.
    static constexpr int kInputNarrow = 200, kInputWide = 280, kInputWidest = 360;
    // Sizes the recovery code twice, in the label as made and in the monospace font that replaces
    // its first one, so both have to read this constant.
    static constexpr int kPhrasePx = 16;
    static constexpr int kSheetPad = 16, kSheetPadBottom = 8;
    static constexpr int kSheetItemHeight = 48;
    static constexpr int kSheetIconPx = 20;
    static constexpr int kSheetTextPx = 14;
    static constexpr int kSheetHintPx = 12;
    static constexpr int kLinkPanelMaxWidth = 360;
    static constexpr int kDialogFieldWidth = 320;
};

// The account tab and its two confirmations.
struct KavAccountMetrics {
    static constexpr int kCardPad = 14;
    static constexpr qreal kCardRadius = 10;
    // The tile also sets the card's minimum height and, with kCardPad and kTileGap, the left edge
    // of the name and address, so a larger tile moves all of them.
    static constexpr int kTile = 48;
    static constexpr qreal kTileRadius = 12;
    static constexpr int kInitialPx = 20;
    static constexpr int kTileGap = 12;
    static constexpr int kNamePx = 15;
    static constexpr int kAddressPx = 12;
    static constexpr int kGap = 14;
    static constexpr int kDangerPad = 12;
    static constexpr qreal kDangerRadius = 8;
    // The danger colour is laid over the theme's elevated background at 6 % and over its border
    // colour at 30 %, so the box keeps to the light or dark theme in use.
    static constexpr qreal kDangerFillAlpha = 0.06;
    static constexpr qreal kDangerBorderAlpha = 0.30;
    // A cap on the text column and not on the box: on a wide pane the extra width opens up between
    // the text and the button, which stays at the right edge.
    static constexpr int kDangerTextMax = 380;
    static constexpr int kDangerTitlePx = 13;
    static constexpr int kDangerBodyPx = 11;
    static constexpr int kDangerGap = 12;
    // The width counts three times in the test that moves a danger box's button below its text, so
    // 10 px more here raises that turning point by 30 px, from 300 to 330.
    static constexpr int kButtonMinW = 88, kButtonMinH = 32, kButtonPadH = 14;
    static constexpr qreal kButtonRadius = 8;
    static constexpr int kButtonPx = 13;
    static constexpr qreal kButtonFillAlpha = 0.08, kButtonHoverAlpha = 0.14;
    static constexpr qreal kButtonBorderAlpha = 0.35;
    // The recovery-code and restore dialogs take this as their preferred width too, so a change
    // here reaches beyond the account tab.
    static constexpr int kDialogWidth = 400;
    static constexpr int kDialogGap = 12;
};

} // namespace varnel::ui
