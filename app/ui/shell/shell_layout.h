#pragma once
// The width tests of the signed-in window: one pane below 768 logical pixels, roster and main
// pane with the rail as a drawer below 1024, and rail, roster and main pane from 1024 on.

#include "varnel/ui/kit/kav_layout.h"

namespace varnel::ui {

enum class ShellArrangement { singlePane, tablet, wide };

inline bool isNarrowDesktopLayout(qreal width)
{
    return width < KavLayout::kTwoPaneWidth;
}

inline ShellArrangement shellArrangementFor(qreal width)
{
    if (isNarrowDesktopLayout(width))
        return ShellArrangement::singlePane;
    return width < KavLayout::kWideWidth ? ShellArrangement::tablet : ShellArrangement::wide;
}

// This build has no handset form factor.
inline bool isHandsetWideLayout()
{
    return false;
}
inline bool isCompactHandsetLayout()
{
    return false;
}

} // namespace varnel::ui
