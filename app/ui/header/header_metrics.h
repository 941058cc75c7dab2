#pragma once
// The sizes and timings of the chat header and the in-chat search panel, so no widget of this
// folder holds a literal of its own. Logical pixels; milliseconds; opacities from 0 to 1.

#include <QtGlobal>

namespace varnel::ui {

struct KavChatHeaderMetrics {
    static constexpr int kMinHeight = 52;
    static constexpr int kPadV = 8;
    static constexpr qreal kRadius = 6;
    static constexpr qreal kBorder = 1;
    // Below this window width the header offers its own close button.
    static constexpr int kCloseBelowWidth = 1024;
    static constexpr int kCloseBox = 32;
    static constexpr int kCloseGlyph = 18;
    static constexpr int kCloseGap = 4;
    static constexpr qreal kAvatar = 36;
    static constexpr int kAvatarGap = 12;
    static constexpr qreal kTitlePx = 15;
    static constexpr int kTitleXStatusGap = 6;
    static constexpr qreal kStatusPx = 12;
    static constexpr int kLineGap = 1;
    static constexpr int kButtonGlyph = 18;
    static constexpr int kButtonGap = 2;
    static constexpr int kTitleButtonsGap = 8;
    // The more menu hangs this far below its button, right edges aligned.
    static constexpr int kMenuDrop = 6;
};

struct KavChatSearchMetrics {
    // One search per pause in typing this long.
    static constexpr int kDebounceMs = 140;
    // Characters kept on each side of the match in a snippet.
    static constexpr int kSnippetContext = 42;

    static constexpr qreal kRadius = 8;
    static constexpr qreal kBorder = 1;
    static constexpr qreal kShadowBlur = 8;
    static constexpr qreal kShadowDy = 3;
    static constexpr qreal kShadowAlpha = 0.28;

    static constexpr int kFieldRow = 40;
    static constexpr int kLeadGap = 10;
    static constexpr int kGlyph = 16;
    static constexpr int kGlyphGap = 8;
    static constexpr qreal kFieldPx = 13;
    static constexpr int kCloseBox = 32;
    static constexpr int kCloseGlyph = 16;
    static constexpr int kCloseRightGap = 4;

    static constexpr int kDivider = 1;
    static constexpr int kRegionMax = 280;
    static constexpr int kSpinnerRow = 44;
    static constexpr int kSpinner = 16;
    static constexpr qreal kSpinnerStroke = 2;
    static constexpr int kEmptyPadH = 12;
    static constexpr int kEmptyPadV = 14;

    static constexpr qreal kTilePx = 12;
    static constexpr int kTilePadH = 12;
    static constexpr int kTilePadV = 8;
    static constexpr int kTileTimeGap = 8;
    static constexpr int kTileLineGap = 2;
    static constexpr int kTileBodyLines = 2;
    static constexpr qreal kHighlightAlpha = 0.35;
};

} // namespace varnel::ui
