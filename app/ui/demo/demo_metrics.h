/*
 * Holds compile-time constants only, so they are read by name, as in
 * KavWorkspaceRowMetrics::kTitleSize, and no object is needed. One struct serves the list, one its
 * rows and one the detail view. The row struct inherits the conversation row's constants, so a
 * change there reaches the workspace rows as well, while the other two structs stand alone.
 * Lengths are logical pixels; opacities and alphas are fractions from 0 to 1.
 */
#pragma once
// The demo workspace views' sizes, in logical pixels, so no widget of this folder holds a pixel
// literal of its own.

#include "varnel/ui/roster/roster_metrics.h"

#include <QtGlobal>

namespace varnel::ui {

struct KavWorkspaceListMetrics {
    static constexpr int kPadH = 8, kPadTop = 12, kPadBottom = 4;
    static constexpr int kContactsPadTop = 0;
    static constexpr int kRowGap = 2;
    static constexpr int kFirstGroupGap = 12, kGroupGap = 4;
    static constexpr int kGroupRowsBottom = 4;
    static constexpr qreal kEmptyTextSize = 13;
};

// A workspace row stands on the conversation row's box and avatar, so the two lists line up.
struct KavWorkspaceRowMetrics : KavConvRowMetrics {
    static constexpr qreal kAvatarGlyphStroke = 1.75;
    // Taken from the conversation row instead of written as a number, so the initials follow when
    // that size changes.
    static constexpr qreal kInitialsSize = KavConvRowMetrics::kInitialSize;
    static constexpr qreal kTitleSize = 15;
    static constexpr int kMetaGap = 4;
    static constexpr qreal kMetaSize = 11;
    static constexpr qreal kPreviewSize = 13;
    static constexpr int kPreviewMaxWidth = 210;
    static constexpr int kBadgeTop = 32, kBadgeRight = 12;
    static constexpr int kBadgeHeight = 16, kBadgeMinWidth = 16, kBadgePadH = 4;
    static constexpr qreal kBadgeSize = 10;
    static constexpr qreal kSelectedBar = 3, kSelectedBorder = 1;
    // An eight-bit alpha turned into a fraction: 0x1F is 31, and 31 / 255.0 is about 0.12. The
    // divisor must stay a floating-point number, because 31 / 255 in integers is 0.
    static constexpr qreal kSelectedBorderAlpha = 0x1F / 255.0;
    static constexpr qreal kDoneOpacity = 0.7;
};

struct KavWorkspaceDetailMetrics {
    static constexpr qreal kHeaderRadius = 6;
    static constexpr int kHeaderMinHeight = 52;
    static constexpr int kHeaderPadH = 20, kHeaderPadV = 8;
    static constexpr int kCloseGap = 4, kAvatarGap = 12;
    // A centred icon has (32 - 18) / 2 = 7 pixels free on each side of its box.
    static constexpr int kIconBox = 32, kIcon = 18;
    static constexpr qreal kIconStroke = 1.75;
    static constexpr qreal kIconRadius = 6;
    static constexpr qreal kTitleSize = 15;
    static constexpr qreal kSubtitleSize = 12;
    static constexpr qreal kHintSize = 13;
    static constexpr int kBodyMaxWidth = 720;
    static constexpr int kBodyPadLeft = 24, kBodyPadTop = 20, kBodyPadRight = 24, kBodyPadBottom = 32;
    static constexpr qreal kItemTitleSize = 18, kItemTitleHeight = 1.3;
    static constexpr int kItemTitleGap = 6;
    static constexpr qreal kMetaSize = 12, kMetaHeight = 1.45;
    static constexpr int kMetaGap = 4;
    static constexpr int kBodyGap = 10;
    static constexpr qreal kBodySize = 13, kBodyHeight = 1.55;
    // The agent's tag above the title.
    static constexpr qreal kTagSize = 10, kTagSpacing = 0.4;
    static constexpr int kTagPadH = 7, kTagPadV = 2, kTagBelow = 8;
    static constexpr qreal kTagFillOpacity = 0.14;
    // 0x1A is 26, which gives about 0.10.
    static constexpr qreal kForwardFillAlpha = 0x1A / 255.0;
    // A contact.
    static constexpr int kContactPadLeft = 20, kContactPadTop = 16, kContactPadRight = 20, kContactPadBottom = 32;
    static constexpr int kContactAvatar = 56;
    static constexpr qreal kContactInitialsSize = 18;
    static constexpr int kContactGap = 14;
    static constexpr int kContactButtonGap = 12;
};

} // namespace varnel::ui
