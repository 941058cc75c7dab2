#pragma once
// Spacing of the look in one place: paddings, radii, tap sizes and content widths of the chat
// pane, composer, message rows, roster sidebar and navigation rail, and the component metrics
// of the theme. Widgets ask here and never hold a literal size.
//
// This is the desktop client: every metric takes its desktop value. The few that depend on the
// window read it through KavLayoutContext (its width and the system insets, normally zero on a
// desktop window).

#include <QEvent>
#include <QMarginsF>
#include <QWidget>

namespace varnel::ui {

struct KavLayoutContext {
    qreal width = 0;
    // The window's permanent system insets, and the part of them not covered by an input panel.
    QMarginsF viewPadding;
    QMarginsF mediaPadding;

    static KavLayoutContext of(const QWidget *widget);
};

class KavLayout {
public:
    // The handset chrome scale: exactly 1 on the desktop.
    static qreal phoneChromeScale() { return 1; }
    static bool phoneChatInsetPanels() { return false; }
    static bool msgViewportPhoneFlat() { return false; }

    static QMarginsF chatHeaderWrap() { return {12, 8, 12, 0}; }
    static QMarginsF chatHeaderInsets(const KavLayoutContext &ctx);
    static QMarginsF chatViewportWrap() { return {12, 8, 12, 8}; }
    static QMarginsF chatViewportPanelWrap() { return {}; }
    static QMarginsF phoneChatPanelHorizontal() { return {}; }
    static qreal phoneChatPanelRadiusOf() { return 10; }

    static QMarginsF msgListPadding(const KavLayoutContext &ctx);
    static QMarginsF msgRowInsets(bool startsGroup, bool continuesGroup);
    static qreal msgRowGroupStartMargin() { return 10; }
    static qreal msgHoverReserve() { return 48; }

    static qreal composerHorizontalPad(bool flag, qreal width);
    static QMarginsF composerFootPadding(const KavLayoutContext &ctx);
    static qreal composerBelowTyping(const KavLayoutContext &ctx);
    static qreal composerCornerRadius() { return 8; }

    static qreal touchTapSize() { return 32; }
    static qreal phoneSendSizeOf() { return 32; }
    static qreal phoneSendTapSizeOf() { return 48; }
    static qreal phoneFloatingRadiusOf() { return 22; }
    static qreal phoneStatusPillHeightOf() { return 56; }

    // Bubble width on a content area of `contentWidth`: (width - 48) kept to 80..9999, times
    // 0.92 when narrow.
    static qreal phoneMsgBubbleMaxWidth(qreal contentWidth, bool narrow);
    static qreal phoneMediaMaxWidth(qreal contentWidth);
    static qreal phoneChatContentWidth(const KavLayoutContext &ctx) { return ctx.width; }
    static qreal handsetRosterPanelWidth() { return 0; }

    static QMarginsF sidebarHorizontal(const KavLayoutContext &ctx);
    static qreal rosterPanelTopInset() { return 0; }
    static qreal railTopInset() { return 20; }
    static qreal railBottomInset() { return 12; }

    // Shell width steps: one pane below the first, the rail as a drawer below the second.
    static constexpr qreal kTwoPaneWidth = 768;
    static constexpr qreal kWideWidth = 1024;
};

// Component metrics of the theme, shared by the stock-widget look and the custom controls.
struct KavThemeMetrics {
    static constexpr qreal kDividerThickness = 1;
    static constexpr qreal kInputRadius = 8;
    static constexpr qreal kInputPadding = 12;
    static constexpr qreal kInputBorderWidth = 1;
    static constexpr qreal kInputFocusBorderWidth = 1.5;
    static constexpr qreal kDialogRadius = 14;
    static constexpr qreal kDialogBorderWidth = 1;
    static constexpr qreal kFilledButtonRadius = 9;
    static constexpr int kButtonHeight = 32;
    static constexpr int kButtonPaddingH = 16;
    static constexpr int kDialogPadding = 20;
    static constexpr int kDialogSpacing = 12;
    static constexpr int kDialogMinWidth = 320;
    static constexpr int kDialogMaxWidth = 480;
    // How far a dialog's soft shadow reaches past its edge.
    static constexpr int kDialogShadowReach = 14;
    static constexpr qreal kScrollbarThickness = 6;
    static constexpr qreal kRailScrollbarThickness = 4;
    static constexpr qreal kScrollbarRadius = 3;
    // The shortest a scroll bar thumb gets, so it stays easy to grab on a long list.
    static constexpr int kScrollbarMinThumb = 24;
    // The theme colour change, and the opacities of the shadow and scrim roles.
    static constexpr int kThemeAnimationMs = 200;
    static constexpr qreal kShadowOpacityDark = 0.45;
    static constexpr qreal kShadowOpacityLight = 0.20;
    static constexpr qreal kScrimOpacity = 0.50;
    static constexpr qreal kErrorContainerOpacity = 0.20;
};

// The keyboard focus ring drawn around the focused control.
struct KavFocusRingMetrics {
    static constexpr qreal kWidth = 2;
    // How far the ring stands outside the control's edge.
    static constexpr int kOffset = 2;
    static constexpr qreal kRadius = 6;
};

// Where the overlay places what opens over the window.
struct KavOverlayMetrics {
    // Kept free between a dialog, sheet or toast and the window's edge.
    static constexpr int kEdgeMargin = 24;
    // Between a popup and its anchor.
    static constexpr int kPopupGap = 6;
    static constexpr int kToastSpacing = 8;
    static constexpr int kSheetMaxWidth = 560;
};

// The in-app notification cards in the window's corner and their "Hide all" chip.
struct KavNotificationMetrics {
    static constexpr int kWidth = 340; // the card itself, without its shadow
    static constexpr int kShadow = 10; // room for the shadow around the card
    static constexpr qreal kShadowOffset = 3;
    static constexpr qreal kShadowBlur = 14;
    static constexpr qreal kRadius = 14;
    static constexpr qreal kBorderWidth = 1;
    static constexpr int kPadding = 12;
    static constexpr int kAvatar = 40;
    static constexpr int kGap = 12;       // avatar to text, text to close button
    static constexpr int kTextGap = 3;    // name to message
    static constexpr int kClose = 24;     // close button diameter
    static constexpr int kCloseInset = 8; // from the card's top and right edges
    static constexpr int kCloseIcon = 16; // the cross's icon box inside it
    static constexpr qreal kCloseStroke = 1.5;
    static constexpr int kTitlePx = 13;
    static constexpr int kBodyPx = 12;
    static constexpr int kBodyLines = 2;
    static constexpr int kLetterPx = 18;
    static constexpr int kChipPx = 12;
    static constexpr int kChipHeight = 26;
    static constexpr int kChipPadding = 12;
    static constexpr int kCorner = 16; // the column's distance from the window's edges
    static constexpr int kSpacing = 8; // between cards, and above them to the chip
    // The pill after the name that counts a chat's messages on one card.
    static constexpr int kCountPx = 11;
    static constexpr int kCountHeight = 18;
    static constexpr int kCountPadding = 6;
    static constexpr int kCountGap = 6; // name to pill
};

// Whether `event` can change where a watched widget stands or whether it shows: what a watcher
// of other widgets' places listens for.
inline bool kavMovesOrShows(const QEvent &event)
{
    switch (event.type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::ParentChange:
        return true;
    default:
        return false;
    }
}

} // namespace varnel::ui
