#pragma once
// Sizes, opacities and timings of the conversation's pictures: the cached-image view, the album
// grid, the upload veil and the lightbox. Logical pixels unless named otherwise.

#include "varnel/ui/kit/kav_type.h"

#include <QColor>

namespace varnel::ui {

struct KavCachedImageMetrics {
    static constexpr qreal kDefaultLayoutWidth = 320;
    static constexpr int kMinDecodeWidth = 32;
    static constexpr int kMaxDecodeWidth = 1280;
    // The device pixel ratio assumed when the window has none yet.
    static constexpr qreal kUnknownRatio = 2;
    static constexpr int kDecodeThreads = 2;
};

// The frames of media in the message list (the desktop frame).
struct KavMediaFrameMetrics {
    static constexpr qreal kMaxWidth = 400;
    static constexpr qreal kSingleHeight = 240;
    static constexpr qreal kDuoHeight = 200;
    static constexpr qreal kGridHeight = 240;
    // The handset rule for a single picture: the stored aspect, its height clamped to this range.
    static constexpr qreal kLegacyMinHeight = 180;
    static constexpr qreal kLegacyMaxHeight = 288;
    static constexpr qreal kDefaultAspect = 4.0 / 3.0;
    static constexpr qreal kWideList = 600;
};

struct KavMediaAlbumMetrics {
    static constexpr qreal kGap = 2;
    static constexpr qreal kRadius = 12;
    static constexpr qreal kInnerRadius = 11;
    static constexpr qreal kBorder = 1;
    static constexpr qreal kTriMinHeight = 160;
    static constexpr qreal kLabelVeilAlpha = 0.55;
    static constexpr qreal kLabelSize = 22;
    static constexpr int kLabelWeight = KavWeight::bold;
    static constexpr int kMaxCells = 4;
};

struct KavUploadVeilMetrics {
    static constexpr qreal kVeilAlpha = 0.22;
    static constexpr qreal kCircleAlpha = 0.5;
    static constexpr qreal kCircle = 40;
    static constexpr qreal kInset = 8;
    static constexpr qreal kStroke = 2.2;
    // One turn of the spinning indicator, and the arc it shows.
    static constexpr int kTurnMs = 1000;
    static constexpr int kSpinSpanDegrees = 100;
};

struct KavLightboxMetrics {
    static constexpr qreal kBarrierAlpha = 0.92;
    static constexpr int kFadeInMs = 200;
    static constexpr qreal kImageWidthShare = 0.82;
    static constexpr qreal kImageHeightShare = 0.72;
    static constexpr qreal kMinScale = 1;
    static constexpr qreal kMaxScale = 6;
    static constexpr qreal kZoomStep = 1.35;
    static constexpr qreal kWheelDivisor = 200;
    static constexpr qreal kSwipeVelocity = 400;
    static constexpr qreal kNavButton = 44;
    static constexpr qreal kNavIcon = 28;
    static constexpr qreal kNavInset = 12;
    static constexpr qreal kHeaderButton = 40;
    static constexpr qreal kHeaderIcon = 18;
    static constexpr qreal kBarButton = 32;
    static constexpr qreal kBarIcon = 18;
    static constexpr qreal kBarGap = 10;
    static constexpr qreal kHeaderGap = 4;
    static constexpr qreal kHeaderPadL = 12, kHeaderPadT = 10, kHeaderPadR = 10, kHeaderPadB = 14;
    static constexpr qreal kHeaderTopAlpha = 0.72;
    static constexpr qreal kBottomAlpha = 0.78;
    static constexpr qreal kBottomPadH = 16, kBottomPadT = 18, kBottomPadB = 14;
    static constexpr qreal kAvatar = 34;
    static constexpr qreal kAvatarGap = 10;
    static constexpr qreal kNameSize = 15;
    static constexpr qreal kTimeSize = 11;
    static constexpr qreal kTimeAlpha = 0.7;
    static constexpr qreal kCounterSize = 11;
    static constexpr qreal kCounterAlpha = 0.55;
    static constexpr qreal kCaptionSize = 13;
    static constexpr qreal kCaptionMaxHeight = 140;
    static constexpr qreal kButtonFillAlpha = 0.12;
    static constexpr qreal kToastAlpha = 0.82;
    static constexpr qreal kToastRadius = 12;
    // The toast's gap above the bottom bar, its inner spacing and its download icon.
    static constexpr qreal kToastBottom = 16;
    static constexpr qreal kToastPadH = 16, kToastPadV = 12;
    static constexpr qreal kToastIcon = 18, kToastIconGap = 10;
    static constexpr qreal kCaptionGap = 12;
    static constexpr int kToastMs = 2000;
};

// The light marks over pictures (labels, rings, the viewer's chrome) are the same in both themes;
// the veils under them are the shadow ink (KavShadow::ink).
inline const QColor kMediaMark = QColor(Qt::white);

} // namespace varnel::ui
