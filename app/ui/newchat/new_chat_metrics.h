/*
 * Holds the sizes, weights and gaps that the new-chat dialog lays out with and its result list
 * paints with.
 */
#pragma once
// The new-chat dialog's sizes, in logical pixels.

#include "varnel/ui/kit/kav_type.h"

#include <QtGlobal>

namespace varnel::ui {

struct KavNewChatMetrics {
    static constexpr int kContentWidth = 360;
    static constexpr qreal kTitleSize = 13;
    static constexpr int kTitleWeight = KavWeight::semibold;
    static constexpr qreal kTitleLetterSpacing = 0.325;
    static constexpr int kTitleGap = 14;
    static constexpr qreal kFieldTextSize = 14;
    static constexpr int kFieldGap = 12;
    static constexpr int kProgressPad = 8;
    // Four rows need 4 * 44 + 3 * 8 = 200 pixels and fit; the fifth brings it to 252, so scrolling
    // starts there.
    static constexpr int kListMaxHeight = 240;
    static constexpr int kListPadV = 4;
    static constexpr int kRowGap = 8;
    // Together with kRowGap this sets the distance of 52 from one row to the next; it has to stay
    // larger than kAvatar.
    static constexpr int kRowHeight = 44;
    static constexpr int kRowPadH = 8;
    static constexpr qreal kRowRadius = 8;
    static constexpr int kAvatar = 32;
    static constexpr int kAvatarGap = 12;
    static constexpr qreal kAvatarTextSize = 13;
    static constexpr int kAvatarTextWeight = KavWeight::semibold;
    static constexpr qreal kRowTextSize = 13;
    static constexpr int kRowTextWeight = KavWeight::medium;
    static constexpr qreal kNoteSize = 13;
    static constexpr int kNotePad = 8;
    static constexpr qreal kErrorSize = 12;
};

} // namespace varnel::ui
