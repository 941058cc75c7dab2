#pragma once
// The sizes of the sign-in screen in one group, and the few that follow the window: the gaps,
// the card's padding and width, the input text size, and the scale that keeps the card inside a
// window too low for it. Logical pixels; durations in milliseconds.

#include <QColor>
#include <QSizeF>
#include <QtGlobal>

namespace varnel::ui {

struct KavLoginMetrics {
    // Window steps: below the first height the gaps tighten, below the width the card does.
    static constexpr qreal kCompactHeight = 780;
    static constexpr qreal kNarrowWidth = 768;
    static constexpr qreal kCardMaxWidth = 384;
    static constexpr qreal kCardSideRoom = 40;
    static constexpr qreal kCardRadius = 16;
    static constexpr qreal kCardBorder = 1;
    static constexpr qreal kGapSmall = 8, kGapMedium = 16, kGapLarge = 24;
    static constexpr qreal kCompactGapSmall = 6, kCompactGapMedium = 10, kCompactGapLarge = 16;
    static constexpr qreal kPadH = 28, kNarrowPadH = 20;
    static constexpr qreal kPadV = 32, kNarrowPadV = 24, kCompactPadV = 20;
    static constexpr qreal kInputText = 14, kNarrowInputText = 16;
    // Brand row.
    static constexpr qreal kLogo = 34, kLogoRadius = 9, kLogoGap = 8, kWordmarkSize = 22;
    // Title and subtitle.
    static constexpr qreal kTitleSize = 17, kTitleGap = 4, kSubtitleSize = 13;
    // The message box.
    static constexpr qreal kNoticePadH = 12, kNoticePadV = 10, kNoticeRadius = 12, kNoticeBorder = 1;
    static constexpr qreal kNoticeBorderOpacity = 0.4, kNoticeTextSize = 13;
    // A field: its upper-case label, then the input.
    static constexpr qreal kLabelSize = 11, kLabelSpacing = 0.4, kLabelGap = 6, kFieldHeight = 46;
    static constexpr qreal kEyeSize = 16, kEyeStroke = 2, kEyeGap = 8;
    // The submit button.
    static constexpr qreal kButtonHeight = 44, kButtonRadius = 12, kButtonTextSize = 14;
    static constexpr qreal kSpinner = 16, kSpinnerStroke = 2, kSpinnerOpacity = 0.9, kSpinnerGap = 8;
    static constexpr qreal kSpinnerSweep = 0.7; // of a full turn
    static constexpr int kSpinnerTurnMs = 900;
    static constexpr qreal kBusyOpacity = 0.55;
    static constexpr qreal kDropBlur = 6, kDropOffset = 2, kEdgeOffset = -1;
    // Links, endpoint line and footer.
    static constexpr qreal kLinkSize = 13, kEndpointSize = 11, kFooterSize = 12;
    // Paste dialog.
    static constexpr qreal kDialogFieldWidth = 320;
    // Shadows of the card.
    static constexpr qreal kDarkShadowOpacity = 0.6, kDarkShadowOffset = 8, kDarkShadowBlur = 24;
    static constexpr qreal kLightShadowOffset = 4, kLightShadowBlur = 14;
    static constexpr qreal kLightRimOpacity = 0.55, kLightRimSpread = 1;
    // The card is never scaled below this (a window that small is not a sign-in any more).
    static constexpr qreal kMinScale = 0.5;
};

// Shadow inks the look fixes outside the palette.
struct KavLoginInks {
    static constexpr QRgb kLightShadow = 0x24405A46;
    static constexpr QRgb kLightRim = 0xFFA8D4CC;
};

// What the window's size decides.
struct LoginScreenSizes {
    qreal gapSmall = 0, gapMedium = 0, gapLarge = 0;
    qreal padH = 0, padV = 0;
    qreal cardWidth = 0;
    qreal inputText = 0;
    bool compact = false;
    friend bool operator==(const LoginScreenSizes &, const LoginScreenSizes &) = default;
};

LoginScreenSizes loginScreenSizes(const QSizeF &window);
// The card's scale for its natural height in the available height: 1 when it fits, else the
// factor that makes it fit (never up, never below kMinScale).
qreal loginCardScale(qreal naturalHeight, qreal availableHeight);

} // namespace varnel::ui
