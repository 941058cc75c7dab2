/*
 * Picks the sign-in screen's sizes from the window and works out how far the card must shrink to
 * fit. Height and width are judged separately, so a window can be compact, narrow, both or
 * neither.
 */
#include "varnel/ui/signin/login_metrics.h"

#include <algorithm>

namespace varnel::ui {

LoginScreenSizes loginScreenSizes(const QSizeF &window)
{
    using M = KavLoginMetrics;
    const bool compact = window.height() < M::kCompactHeight;
    const bool narrow = window.width() < M::kNarrowWidth;
    LoginScreenSizes s;
    s.compact = compact;
    s.gapSmall = compact ? M::kCompactGapSmall : M::kGapSmall;
    s.gapMedium = compact ? M::kCompactGapMedium : M::kGapMedium;
    s.gapLarge = compact ? M::kCompactGapLarge : M::kGapLarge;
    s.padH = narrow ? M::kNarrowPadH : M::kPadH;
    // Compact wins over narrow when both hold.
    s.padV = compact ? M::kCompactPadV : (narrow ? M::kNarrowPadV : M::kPadV);
    // A window narrower than the side room gives 0, not a negative width.
    s.cardWidth = std::clamp(window.width() - M::kCardSideRoom, 0.0, M::kCardMaxWidth);
    s.inputText = narrow ? M::kNarrowInputText : M::kInputText;
    return s;
}

qreal loginCardScale(qreal naturalHeight, qreal availableHeight)
{
    // This also rules out a division by zero, and the card is never enlarged.
    if (naturalHeight <= 0 || naturalHeight <= availableHeight)
        return 1;
    // A height of 800 in 600 gives 0.75, unless kMinScale is larger; at that floor the card can
    // still exceed the available height.
    return std::max(KavLoginMetrics::kMinScale, availableHeight / naturalHeight);
}

} // namespace varnel::ui
