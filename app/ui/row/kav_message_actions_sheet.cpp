/*
 * Builds, paints and shows the bottom sheet of a message's actions. The show function turns
 * handlers and flags into an ordered action list, makes one tile per action, wraps the sheet in a
 * route and waits until that route has closed. The route links the parts: a click finishes it
 * through route_ before the handler runs, so setRoute has to come before the push. Tiles measure
 * and draw their label with one shared text style, which keeps the hinted width and the painted
 * text in step.
 */
#include "varnel/ui/row/kav_message_actions_sheet.h"

#include "varnel/ui/kit/kav_dialog_frame.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/row/kav_row_metrics.h"
#include "varnel/ui/row/row_texts.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace varnel::ui {

namespace {

using AM = KavMessageActionsSheetMetrics;

KavTextStyle actionLabelStyle()
{
    return KavType::sansStyle({.size = AM::kLabelSize, .weight = AM::kLabelWeight});
}

} // namespace

KavMessageActionTile::KavMessageActionTile(const QString &icon, const QString &label, bool destructive, QWidget *parent)
    : KavPaintedButton(parent), icon_(icon), destructive_(destructive)
{
    setText(label);
    setAccessibleName(label);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    kavRepaintOnThemeChange(this);
}

// The width is the same sum that paintEvent lays out from left to right: pad, icon, gap, label,
// pad. Fractions round up, so a label of 52.3 px reserves 53 and its last letter is not cut.
QSize KavMessageActionTile::sizeHint() const
{
    const KavTextStyle style = actionLabelStyle();
    const int label = int(std::ceil(QFontMetricsF(style.font).horizontalAdvance(text())));
    const int line = int(std::ceil(qMax<qreal>(AM::kTileIcon, style.lineHeightPx())));
    return {2 * AM::kTilePadH + AM::kTileIcon + AM::kTileGap + label, 2 * AM::kTilePadV + line};
}

void KavMessageActionTile::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Keyboard focus shares the hover tint, which shows a tab user where they are; a press wins
    // over both.
    if (isDown() || isOver() || hasFocus()) {
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? c.pressedBg : c.hoverTint);
        p.drawRoundedRect(QRectF(rect()), AM::kTileRadius, AM::kTileRadius);
    }
    const QColor ink = destructive_ ? c.danger : c.text;
    const QRectF glyph(AM::kTilePadH, (height() - AM::kTileIcon) / 2.0, AM::kTileIcon, AM::kTileIcon);
    KavIcons::instance().paint(p, glyph, icon_, ink, AM::kTileIconStroke);
    const qreal left = glyph.right() + AM::kTileGap;
    p.setFont(actionLabelStyle().font);
    p.setPen(ink);
    // The text width is held at zero or more, since a tile squeezed below its hint would give a
    // negative rectangle.
    p.drawText(QRectF(left, 0, qMax<qreal>(0, width() - left - AM::kTilePadH), height()),
               Qt::AlignLeft | Qt::AlignVCenter, text());
}

KavMessageActionsSheet::KavMessageActionsSheet(const QList<Action> &actions, const QMarginsF &safe, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    // The insets are added to the padding, so the sheet's background still reaches the window
    // edges while the tiles stay clear. The cast drops fractions: 34.7 adds 34.
    column->setContentsMargins(AM::kPad + int(safe.left()), AM::kPad, AM::kPad + int(safe.right()),
                               AM::kPad + int(safe.bottom()));
    column->setSpacing(0);
    for (const Action &action : actions) {
        auto *tile = new KavMessageActionTile(action.icon, action.label, action.destructive, this);
        // The handler is copied into the connection because `actions` is the caller's list and
        // need not outlive this constructor.
        const std::function<void()> run = action.run;
        connect(tile, &QAbstractButton::clicked, this, [this, run] {
            // The sheet goes first; the action runs once it is gone.
            if (route_)
                route_->finish();
            if (run)
                run();
        });
        column->addWidget(tile);
        tiles_.append(tile);
    }
    kavRepaintOnThemeChange(this);
}

void KavMessageActionsSheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintKavBottomSheet(p, rect(), AM::kRadius);
}

QList<KavMessageActionsSheet::Action> messageSheetActions(std::function<void()> onCopy, std::function<void()> onDelete,
                                                          std::function<void()> onEdit, std::function<void()> onForward,
                                                          bool canCopy, bool canDelete, bool canEdit,
                                                          UiLanguage language)
{
    using namespace row_text;
    QList<KavMessageActionsSheet::Action> actions;
    // A handler is moved into the list together with its tile; one whose flag is false is dropped
    // with the arguments. An empty handler still gets a tile, and clicking it just closes the
    // sheet.
    actions.append({QStringLiteral("forward"), kForward.in(language), false, std::move(onForward)});
    if (canCopy)
        actions.append({QStringLiteral("copy"), kCopy.in(language), false, std::move(onCopy)});
    if (canEdit)
        actions.append({QStringLiteral("pencil"), kEdit.in(language), false, std::move(onEdit)});
    if (canDelete)
        actions.append({QStringLiteral("trash-2"), kDelete.in(language), true, std::move(onDelete)});
    return actions;
}

QCoro::Task<> showKavMessageActionsSheet(QWidget *context, std::function<void()> onCopy, std::function<void()> onDelete,
                                         std::function<void()> onEdit, std::function<void()> onForward, bool canCopy,
                                         bool canDelete, bool canEdit, UiLanguage language)
{
    KavOverlay *overlay = KavOverlay::of(context);
    const QList<KavMessageActionsSheet::Action> actions =
        messageSheetActions(std::move(onCopy), std::move(onDelete), std::move(onEdit), std::move(onForward), canCopy,
                            canDelete, canEdit, language);
    if (!overlay || actions.isEmpty())
        co_return;
    // Inside the window's safe area; a desktop window has none.
    auto *sheet = new KavMessageActionsSheet(actions, KavLayoutContext::of(context).viewPadding);
    auto *route = new KavRoute(KavRouteKind::Sheet, sheet);
    // A tile clicked without a route would run its action and leave the sheet open, so the route
    // is set before the sheet can be seen.
    sheet->setRoute(route);
    // Nothing after the wait touches `context`, so this coroutine does not need it to survive
    // until the sheet closes.
    QCoro::Task<QVariant> closing = overlay->pushForResult(route);
    co_await closing;
}

} // namespace varnel::ui
