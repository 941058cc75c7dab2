#pragma once
// The sizes of the message text, the link-preview card and its placeholder, and the visibility
// margins, so no widget of this folder holds a pixel literal of its own. Logical pixels.

#include "varnel/ui/kit/kav_type.h"

#include <QtGlobal>

namespace varnel::ui {

struct KavMessageBodyMetrics {
    static constexpr qreal kTextSize = 13;
    static constexpr qreal kLineHeight = 1.45;
    // Inline smileys: one lone smiley is drawn large, smileys inside text smaller.
    static constexpr qreal kSmileyAlone = 72;
    static constexpr qreal kSmileyInText = 48;
    static constexpr qreal kSmileyGap = 2;
    static constexpr qreal kLinkUnderlineOpacity = 0.28;
    static constexpr qreal kSelectionOpacity = 0.35;
    // How close to the window a body has to come before its preview is fetched.
    static constexpr qreal kPreviewMargin = 160;
};

// The gallery's stand-in for the message row around a body: bubble padding, radius and width.
struct KavMessageSceneMetrics {
    static constexpr int kPadding = 16;
    static constexpr int kSpacing = 10;
    static constexpr int kBubblePadH = 12;
    static constexpr int kBubblePadV = 8;
    static constexpr qreal kBubbleRadius = 14;
    static constexpr qreal kBubbleBorder = 1;
    static constexpr qreal kBubbleMaxShare = 0.72;
    static constexpr int kFixtureWidth = 640;
    static constexpr int kFixtureHeight = 336;
};

struct KavWhenVisibleMetrics {
    static constexpr qreal kImageMargin = 96;
    static constexpr qreal kPreviewMargin = 160;
};

struct KavLinkPreviewMetrics {
    static constexpr qreal kTopGap = 6;
    static constexpr qreal kWidth = 320;
    static constexpr qreal kRadius = 8;
    static constexpr qreal kBorder = 1;
    static constexpr qreal kImageHeight = 168;
    static constexpr qreal kImageRadius = 7;
    static constexpr qreal kPadH = 10;
    static constexpr qreal kPadTop = 8;
    static constexpr qreal kPadBottom = 9;
    static constexpr qreal kSiteSize = 10;
    static constexpr int kSiteWeight = KavWeight::bold;
    static constexpr qreal kSiteLetterSpacing = 0.4;
    static constexpr qreal kSiteGap = 2;
    static constexpr qreal kTitleSize = 13;
    static constexpr int kTitleWeight = KavWeight::semibold;
    static constexpr qreal kTitleLineHeight = 1.35;
    static constexpr int kTitleLines = 2;
    static constexpr qreal kDescriptionGap = 3;
    static constexpr qreal kDescriptionSize = 11;
    static constexpr qreal kDescriptionLineHeight = 1.4;
    static constexpr int kDescriptionLines = 2;
    static constexpr int kInkMs = 200;
    // The hover ink over the card.
    static constexpr qreal kHoverOpacity = 1;
    // The placeholder's bars: width (0 = full width) and height, and the gap before each.
    static constexpr qreal kBarRadius = 3;
    struct Bar {
        qreal width;
        qreal height;
        qreal gapBefore;
    };
    static constexpr Bar kBars[] = {{64, 10, 0}, {0, 14, 6}, {180, 14, 4}, {0, 12, 5}};
};

} // namespace varnel::ui
