#pragma once
// The sizes and fixed inks of the device-link views, one group per view, so no widget of this
// folder holds a literal size or colour of its own. Logical pixels; durations in milliseconds.

#include <QColor>
#include <QtGlobal>

namespace varnel::ui {

// The QR code as both sides show it: a square on white paper in a rounded white box. The paper
// stays white in the dark theme too, since a scanner needs dark modules on a light ground.
struct KavQrMetrics {
    static constexpr int kCodeSize = 220;
    static constexpr int kBoxPadding = 8;
    static constexpr qreal kBoxRadius = 8;
    static constexpr QRgb kPaper = 0xFFFFFFFF;
    static constexpr QRgb kInk = 0xFF000000;
    // The spinner that holds the code's place until the offer exists.
    static constexpr int kSpinnerSize = 28;
    static constexpr qreal kSpinnerStroke = 3;
    static constexpr int kSpinnerTurnMs = 1000;
    static constexpr int kSpinnerArcDegrees = 90;
};

// The link-device screen: a centred card on the desktop background; the card and the wordmark
// are the sign-in screen's.
struct KavLinkScreenMetrics {
    static constexpr int kOuterMargin = 20; // each side: the card is the window width - 40 at most
    static constexpr int kCardMaxWidth = 384;
    static constexpr int kPadH = 28, kPadV = 32;
    static constexpr int kLogoSize = 34;
    static constexpr int kLogoGap = 8;
    static constexpr int kHeadingGap = 24, kHeadingPx = 17;
    static constexpr int kInstructionsGap = 4, kInstructionsPx = 13;
    static constexpr int kCodeGap = 20;
    static constexpr int kPromptGap = 20, kPromptPx = 12;
    static constexpr int kButtonGap = 4;
    static constexpr int kButtonPx = 14, kButtonIcon = 18, kButtonIconGap = 8;
    static constexpr int kButtonHeight = 36, kButtonPadH = 12;
    static constexpr qreal kButtonRadius = 8;
    static constexpr qreal kButtonIconStroke = 2;
};

// The device-link panel, the progress body and dialog.
struct KavLinkPanelMetrics {
    static constexpr int kPadding = 16;
    static constexpr qreal kRadius = 12;
    static constexpr qreal kBorder = 1;
    static constexpr QRgb kShadow = 0x59000000;            // black at 35 %
    static constexpr qreal kShadowY = 4, kShadowBlur = 16; // elevation 8
    static constexpr int kShadowReach = 20;
    static constexpr int kHeadingPx = 13, kHeadingGap = 12;
    static constexpr int kStatusPx = 13;
    static constexpr int kBarGap = 12, kBarHeight = 4;
    static constexpr qreal kBarRadius = 2;
    static constexpr int kBarCycleMs = 1400;
    static constexpr qreal kBarSegment = 0.4; // of the track
    static constexpr int kCounterGap = 8, kCounterPx = 12;
    static constexpr int kNoteGap = 12, kNotePx = 11;
    static constexpr int kBodyWidth = 300;
};

// The scanner: the camera card, its close button and the hint under it.
struct KavScannerMetrics {
    static constexpr int kCardWidth = 320, kCardHeight = 400;
    static constexpr qreal kCardRadius = 12;
    static constexpr QRgb kShadow = 0x59000000; // black at 35 %
    static constexpr qreal kShadowY = 4, kShadowBlur = 16;
    static constexpr int kShadowReach = 20;
    static constexpr int kCloseInset = 6, kCloseSize = 32, kCloseIcon = 20;
    static constexpr qreal kCloseStroke = 2;
    static constexpr QRgb kCloseBacking = 0x5C000000;
    static constexpr QRgb kOnCamera = 0xFFFFFFFF;
    static constexpr int kHintGap = 12;
    static constexpr QRgb kHintBacking = 0x8A000000; // black at 54 %
    static constexpr qreal kHintRadius = 8;
    static constexpr int kHintPadH = 12, kHintPadV = 8, kHintPx = 13;
    // Without a camera: the picture-source choices in the card.
    static constexpr int kChoiceIcon = 40, kChoiceGap = 12, kChoicePx = 13, kChoiceButtonGap = 8;
    // Frames are reduced to this longest side before reading: a code filling a third of the
    // frame still has several pixels per module, and reading stays quick.
    static constexpr int kDecodeMaxSide = 960;
};

// The sheet that asks which side of a link this device takes: an instruction over two list rows.
struct KavLinkChoiceMetrics {
    static constexpr int kInstructionInset = 16, kInstructionBelow = 8, kInstructionPx = 12;
    static constexpr int kRowHeight = 48, kRowPadH = 16;
    static constexpr int kRowIcon = 20, kRowIconGap = 16, kRowPx = 14;
    static constexpr qreal kRowIconStroke = 2;
    static constexpr qreal kSheetRadius = 16;
    static constexpr int kBottomPad = 8;
};

// The encryption tab of the options window: a hint over a wrapping row of outline buttons.
struct KavEncryptionTabMetrics {
    static constexpr int kPadding = 24;
    static constexpr int kTitlePx = 17, kTitleGap = 12;
    static constexpr int kHintPx = 11, kHintMaxWidth = 420, kHintGap = 12;
    static constexpr int kButtonSpacing = 8;
    static constexpr int kButtonPadH = 14, kButtonPadV = 7, kButtonPx = 13;
    static constexpr qreal kButtonRadius = 8, kButtonBorder = 1;
};

} // namespace varnel::ui
