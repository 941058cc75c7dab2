#pragma once
// The sizes of the desktop pictures (the application's icon, the tray icon with its badge, the
// taskbar badge), as shares of the square they are drawn in, so one painter serves every size
// the desktop asks for.

#include <QtGlobal>

#include <array>

namespace varnel::ui {

struct KavDesktopMetrics {
    // The sizes each icon is drawn at, for the desktop to pick from.
    static constexpr std::array<int, 6> kIconSizes{16, 22, 24, 32, 48, 64};
    // The tray icon's badge: a disc over the tile's top-right corner.
    static constexpr qreal kTrayBadgeDiameter = 0.62;
    static constexpr qreal kTrayBadgeWideDiameter = 0.74; // two digits
    static constexpr qreal kTrayTileInset = 0.04;
    // The ring that lifts the badge off the tile, and the digits' height, as shares of the disc.
    static constexpr qreal kBadgeRing = 0.09;
    static constexpr qreal kBadgeDigits = 0.58;
    static constexpr qreal kBadgeWideDigits = 0.50;
    // The largest count a badge shows.
    static constexpr int kMaxBadge = 99;
    // The gallery: each picture's size and the gaps around it.
    static constexpr int kGalleryIcon = 64;
    static constexpr int kGallerySmallIcon = 24;
    static constexpr int kGallerySpacing = 20;
    static constexpr int kGalleryPadding = 24;
    static constexpr int kGalleryCaption = 12;
};

} // namespace varnel::ui
