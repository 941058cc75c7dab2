/*
 * Builds the popups for choosing a standard or extended status and lays them over the window. A
 * show function finds the overlay and passes openLayer a placing rule; openLayer has the caller's
 * builder make the content, wraps it in a scrolling chrome on a full-window layer and pushes the
 * route. The layer asks the rule for a new box when its size or content changes. In the extended
 * editor the popup object holds the chosen pictogram and birthday flag, which its child widgets
 * read while painting and change through its setters. Result callbacks run from copies, since they
 * may destroy the popup.
 */
#include "varnel/ui/roster/kav_status_pickers.h"
#include "varnel/ui/controls/kav_painted_button.h"

#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/controls/kav_inputs.h"
#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/controls/status_l10n.h"
#include "varnel/ui/controls/status_pictures.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_painting.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/roster/roster_metrics.h"
#include "varnel/ui/roster/roster_texts.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace varnel::ui {

namespace {

using M = KavStatusPickerMetrics;
namespace T = roster_text;

constexpr int kCellCount = 35; // the 34 extended statuses and "No icon"
// A height beyond what a popup needs, passed to a placing rule when only the width of its answer
// matters.
constexpr int kUnbounded = 1 << 20;

void setTextColor(QWidget *w, const QColor &color)
{
    QPalette palette = w->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    w->setPalette(palette);
}

} // namespace

// ---- placement and grid rules ----

qreal kavXStatusPopupWidth(const QSizeF &size, qreal h)
{
    // The available width is the window's width less h and 24, and never negative. A 1000 by 700
    // window with h 0 has 976 available; its shorter side is 700, so 58 percent gives 566, capped
    // at 560. A 400 by 300 window meets none of the limits and takes all 376.
    const qreal a = qMax<qreal>(0, size.width() - h - 24);
    const qreal shorter = qMin(size.width(), size.height());
    qreal b = a;
    if (shorter >= 840)
        b = qMin<qreal>(0.42 * a, 520);
    else if (shorter >= 600)
        b = qMin<qreal>(0.58 * a, 560);
    else if (size.width() >= 600)
        b = qMin<qreal>(0.64 * a, 560);
    if (a == 0)
        return 0;
    // The lower bound is itself capped at the available width, because std::clamp needs its bounds
    // in order. With 176 available both bounds are 176, where a plain 280 would exceed the upper
    // one.
    return std::clamp(b, qMin<qreal>(a, 280), a);
}

int kavXStatusGridColumns(qreal width)
{
    if (width <= 0)
        return 5;
    // A row of n cells has only n - 1 gaps, so one gap is added before dividing by the 50 px
    // pitch. A width plus gap of 325 gives 6 columns; the result stays between 5 and 9 however
    // narrow or wide the popup is.
    return std::clamp(int(std::floor((width + M::kGridGap) / 50)), 5, 9);
}

KavXStatusGridMetrics kavXStatusGridMetrics(qreal width, qreal maxHeight)
{
    KavXStatusGridMetrics m;
    m.columns = kavXStatusGridColumns(width);
    m.gap = M::kGridGap;
    // The gaps come off first, so the columns and gaps together fill the width exactly. The cell
    // size is therefore fractional, and callers round it when they need whole pixels.
    m.cellSize = (width - (m.columns - 1) * m.gap) / m.columns;
    // Rounds up so that a part-filled last row counts: 5 columns give 7 rows, 9 columns give 43 /
    // 9 = 4.
    m.rows = (kCellCount + m.columns - 1) / m.columns;
    m.contentHeight = m.rows * m.cellSize + (m.rows - 1) * m.gap;
    // Only the viewport depends on maxHeight. Callers that want the full grid pass the largest
    // qreal and read contentHeight or cellSize.
    m.viewportHeight = qMin(maxHeight, m.contentHeight);
    m.iconSize = std::clamp<qreal>(0.58 * m.cellSize, 26, 40);
    return m;
}

qreal kavXStatusGridMaxHeight(qreal windowHeight)
{
    // A window 1000 high allows 460, the 46 percent share. At 500 the share is 230 but the height
    // less 280 is 220, so 220 wins. At 350 both fall below the floor and the result is 120.
    return qMax<qreal>(120, qMin(0.46 * windowHeight, windowHeight - 280));
}

int kavAnchoredStatusPopupMaxHeight(int anchorTop)
{
    // The room above the anchor, less one edge margin below the popup and one above it. When the
    // anchor sits close to the window's top, the minimum height wins over the margins.
    return qMax(M::kAnchoredMinHeight, anchorTop - 2 * M::kEdge);
}

QRect kavAnchoredStatusPopupRect(const QRect &anchor, const QSize &window, int preferredHeight)
{
    if (anchor.isEmpty())
        return {};
    const int w = M::kAnchoredWidth;
    // A window too narrow for both side margins pins the popup to the left one. This test also
    // keeps the bounds of the clamp in order; otherwise the popup lines up with the anchor's left
    // side as far as the margins allow.
    const int left = window.width() - w - M::kEdge < M::kEdge
                         ? M::kEdge
                         : std::clamp(anchor.left(), M::kEdge, window.width() - w - M::kEdge);
    const int height = qMin(preferredHeight, kavAnchoredStatusPopupMaxHeight(anchor.top()));
    // The bottom edge is fixed just above the anchor, so a taller popup grows upwards and does not
    // cover the control that opened it.
    const int bottom = anchor.top() - M::kEdge;
    return {left, bottom - height, w, height};
}

QRect kavCenteredStatusPopupRect(const QSize &window, int preferredHeight)
{
    const QRect area(M::kCenteredInset, M::kCenteredInset, window.width() - 2 * M::kCenteredInset,
                     window.height() - 2 * M::kCenteredInset);
    // The same width rule as elsewhere, with nothing taken off for h. The height takes what the
    // content prefers, limited by the window less its insets, though that limit does not drop
    // below the centred minimum.
    const int width = int(std::round(kavXStatusPopupWidth(QSizeF(window), 0)));
    const int height = qMin(preferredHeight, qMax(M::kCenteredMinHeight, window.height() - 2 * M::kCenteredInset));
    QRect box(0, 0, width, height);
    box.moveCenter(area.center());
    return box;
}

// ---- chrome ----

namespace {

KavShadow chromeShadow(bool dark)
{
    if (dark)
        return {KavShadow::ink(M::kDarkShadowOpacity), QPointF(0, M::kDarkShadowOffset), M::kDarkShadowBlur, 0};
    // The light theme's soft teal shadow: the deep heading tint at a seventh of full strength.
    return {KavColors::withOpacity(kav().heading, 0x24 / 255.0), QPointF(0, M::kLightShadowOffset), M::kLightShadowBlur,
            0};
}

} // namespace

int KavStatusPopupChrome::shadowMargin()
{
    // The dark theme's shadow reaches down by its blur plus its offset; rounding up keeps a
    // fractional reach from being cut.
    return int(std::ceil(M::kDarkShadowBlur + M::kDarkShadowOffset));
}

// Wraps the content in a padded widget inside the scroll area. The layout and setWidget take both
// over as children, so the content is destroyed together with the chrome.
KavStatusPopupChrome::KavStatusPopupChrome(QWidget *content, QWidget *parent)
    : QWidget(parent), content_(content), scroll_(new QScrollArea(this))
{
    auto *layout = new QVBoxLayout(this);
    // Leaves the outermost pixel of the card uncovered by the scroll area. The inner margins are
    // one pixel smaller to make up for it, so the total is kPad on each side, the figure
    // preferredHeight counts with.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(scroll_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport would otherwise fill itself and hide the card that paintEvent draws behind it.
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setStyleSheet(QString());
    applyKavScrollBehavior(scroll_);
    // Shrink-wrapped: the bar shows only when the popup is taller than its room.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *padded = new QWidget;
    padded->setAutoFillBackground(false);
    auto *inner = new QVBoxLayout(padded);
    inner->setContentsMargins(M::kPad - 1, M::kPad - 1, M::kPad - 1, M::kPad - 1);
    inner->addWidget(content_);
    scroll_->setWidget(padded);
    // setWidget turns the fill on; the chrome paints the only background.
    padded->setAutoFillBackground(false);
    kavRepaintOnThemeChange(this);
}

int KavStatusPopupChrome::preferredHeight(int width) const
{
    // The width passed in is the outer one. The content is measured at what remains after the
    // padding on both sides, since wrapped content grows taller as it gets narrower, and the
    // padding is then added back to the height.
    const int inner = width - 2 * M::kPad;
    const int h = content_->hasHeightForWidth() ? content_->heightForWidth(inner) : content_->sizeHint().height();
    return h + 2 * M::kPad;
}

void KavStatusPopupChrome::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintKavCard(p, QRectF(rect()), M::kRadius);
}

// The full-window layer a status popup sits on: its barrier, the popup's shadow and the rule
// that places it. It keeps itself over the whole overlay, whatever box the overlay gives it.
class StatusPopupLayer final : public QWidget {
public:
    using Place = std::function<QRect(const QSize &window, int preferredHeight)>;
    StatusPopupLayer(KavStatusPopupChrome *chrome, Place place, bool dim)
        : chrome_(chrome), place_(std::move(place)), dim_(dim)
    {
        // Adopting the chrome makes its geometry relative to the layer, which is what the placing
        // rule, the painting and the press test below all use.
        chrome_->setParent(this);
        setAccessibleName(QString::fromLatin1(T::kDismiss));
        kavRepaintOnThemeChange(this);
    }
    void setRoute(KavRoute *route) { route_ = route; }
    QSize sizeHint() const override { return parentWidget() ? parentWidget()->size() : QSize(1, 1); }
    void relayout()
    {
        // A layer that does not match its parent only corrects its own box here. The resulting
        // move or resize event calls relayout again, and that pass finds the boxes equal and
        // places the popup, so the recursion ends after one step.
        if (parentWidget() && geometry() != parentWidget()->rect()) {
            setGeometry(parentWidget()->rect());
            return;
        }
        // The width does not depend on the height asked for; the height does on the width.
        const int width = place_(size(), kUnbounded).width();
        const QRect box = place_(size(), chrome_->preferredHeight(width));
        chrome_->setGeometry(box);
        update();
    }

protected:
    bool event(QEvent *event) override
    {
        // A layout request arrives when the content's size hint changes, so a popup whose content
        // grows or shrinks is placed again without a window resize.
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show ||
            event->type() == QEvent::LayoutRequest)
            relayout();
        return QWidget::event(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (dim_)
            p.fillRect(rect(), KavShadow::ink(M::kBarrierOpacity));
        const bool dark = kavIsDark();
        const QRectF frame = QRectF(chrome_->geometry());
        // The layer paints the shadow because the chrome cannot draw outside its own rectangle.
        // That is also why relayout calls update on the layer after moving the chrome.
        paintKavShadow(p, frame, M::kRadius, chromeShadow(dark));
        if (!dark)
            paintKavShadow(p, frame, M::kRadius,
                           {KavColors::withOpacity(kav().border, M::kLightRingOpacity), QPointF(0, 0), 0, 1});
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // Accepting the press stops it from passing on to the widgets under the layer. A press
        // inside the chrome that no child took ends up here too and is swallowed without closing
        // the popup.
        event->accept();
        if (!chrome_->geometry().contains(event->position().toPoint()) && route_)
            route_->finish();
    }

private:
    KavStatusPopupChrome *chrome_;
    Place place_;
    bool dim_;
    // A guarded pointer: once the route is deleted it reads as null, and a late press outside the
    // popup does nothing.
    QPointer<KavRoute> route_;
};

namespace {

KavRoute *openLayer(KavOverlay *overlay, const KavStatusPopupBuilder &builder, StatusPopupLayer::Place place, bool dim)
{
    // The content needs a close callback before the route exists. The shared holder lets the
    // callback see the route assigned further down, and the QPointer in it turns the callback into
    // a no-op once the route is gone. A close called while the builder is still running does
    // nothing.
    auto routeHolder = std::make_shared<QPointer<KavRoute>>();
    QWidget *content = builder([routeHolder] {
        if (*routeHolder)
            (*routeHolder)->finish();
    });
    auto *chrome = new KavStatusPopupChrome(content);
    auto *layer = new StatusPopupLayer(chrome, std::move(place), dim);
    auto *route = new KavRoute(KavRouteKind::Popup, layer);
    *routeHolder = route;
    layer->setRoute(route);
    overlay->push(route);
    // Comes after the push because relayout measures against the parent widget, and the layer was
    // created without one.
    layer->relayout();
    return route;
}

} // namespace

KavRoute *showKavAnchoredStatusPopup(QWidget *anchor, const KavStatusPopupBuilder &builder)
{
    KavOverlay *overlay = anchor ? KavOverlay::of(anchor) : nullptr;
    // Checked before openLayer, so the builder does not run and no widget is created when there is
    // nowhere to show the popup. Callers must be ready for a null route.
    if (!overlay || anchor->size().isEmpty())
        return nullptr;
    QPointer<QWidget> anchorRef(anchor);
    QPointer<KavOverlay> overlayRef(overlay);
    // The anchor's box in overlay coordinates, taken while the anchor surely exists. The placing
    // rule falls back to it if the anchor is destroyed while the popup is open.
    const QRect startAnchor(overlay->mapFromGlobal(anchor->mapToGlobal(QPoint(0, 0))), anchor->size());
    return openLayer(
        overlay, builder,
        [anchorRef, overlayRef, startAnchor](const QSize &window, int preferred) {
            QRect a = startAnchor;
            // The anchor is measured anew on each relayout, so after a window resize the popup
            // follows it to its new place.
            if (anchorRef && overlayRef)
                a = QRect(overlayRef->mapFromGlobal(anchorRef->mapToGlobal(QPoint(0, 0))), anchorRef->size());
            return kavAnchoredStatusPopupRect(a, window, preferred);
        },
        false);
}

KavRoute *showKavCenteredStatusPopup(QWidget *context, const KavStatusPopupBuilder &builder)
{
    KavOverlay *overlay = context ? KavOverlay::of(context) : nullptr;
    if (!overlay)
        return nullptr;
    // This rule needs no anchor, so the function can be passed as it is. Unlike the anchored
    // popup, this one dims the window behind it.
    return openLayer(overlay, builder, kavCenteredStatusPopupRect, true);
}

// ---- head ----

namespace {

// A small icon button drawn from the line icons: no fill of its own.
class GlyphButton final : public KavPaintedButton {
public:
    GlyphButton(QString icon, int size, qreal stroke, QWidget *parent)
        : KavPaintedButton(parent), icon_(std::move(icon)), size_(size), stroke_(stroke)
    {
        setCursor(Qt::PointingHandCursor);
        // Keeps a click on the button from taking keyboard focus away from a text field.
        setFocusPolicy(Qt::NoFocus);
    }
    QSize sizeHint() const override { return {size_ + 2 * M::kClosePadH, size_ + 2 * M::kClosePadV}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box((width() - size_) / 2.0, (height() - size_) / 2.0, size_, size_);
        // The stroke is scaled by 24 over the icon's size, so a 12 px icon passes twice its
        // nominal stroke and a 24 px icon passes it unchanged.
        paintKavIcon(p, icon_, box, kav().textSecondary, stroke_ * 24.0 / size_);
    }

private:
    QString icon_;
    int size_;
    qreal stroke_;
};

KavTextStyle headStyle()
{
    return KavType::sansStyle({.size = M::kHeadSize, .weight = KavWeight::bold, .letterSpacing = M::kHeadSpacing});
}

} // namespace

KavStatusPopupHead::KavStatusPopupHead(const QString &title, std::function<void()> onClose, QWidget *parent)
    : QWidget(parent), title_(title.toUpper()),
      close_(new GlyphButton(QStringLiteral("x"), M::kClose, M::kCloseStroke, this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(M::kHeadPadL, M::kHeadPadT, 0, M::kHeadPadB);
    // The title is painted, not laid out, so a stretch takes its place and pushes the close button
    // to the right edge.
    row->addStretch(1);
    row->addWidget(close_);
    connect(close_, &QAbstractButton::clicked, this, [onClose] {
        if (onClose)
            onClose();
    });
    kavRepaintOnThemeChange(this);
}

QSize KavStatusPopupHead::sizeHint() const
{
    const int line = int(std::ceil(headStyle().lineHeightPx()));
    // The taller of the text line and the close button sets the height, so neither is clipped when
    // the font or the icon size changes.
    return {M::kAnchoredWidth, qMax(line, close_->sizeHint().height()) + M::kHeadPadT + M::kHeadPadB};
}

void KavStatusPopupHead::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const KavTextStyle style = headStyle();
    p.setFont(style.font);
    p.setPen(kav().textSecondary);
    // The text box ends where the close button begins, so a long title is shortened with an
    // ellipsis instead of running under the button.
    const QRectF box(M::kHeadPadL, M::kHeadPadT, close_->x() - M::kHeadPadL, height() - M::kHeadPadT - M::kHeadPadB);
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetricsF(style.font).elidedText(title_, Qt::ElideRight, box.width()));
}

// ---- standard picker ----

namespace {

class StdStatusRow final : public KavPaintedButton {
public:
    StdStatusRow(const StandardStatus &status, QString caption, bool selected, std::function<void()> onClick,
                 QWidget *parent)
        : KavPaintedButton(parent), status_(status), caption_(std::move(caption)), selected_(selected),
          onClick_(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        setAccessibleName(caption_);
        connect(this, &QAbstractButton::clicked, this, [this] {
            // The pick may close the popup that owns this row: run it from a copy.
            if (const std::function<void()> click = onClick_)
                click();
        });
    }
    QSize sizeHint() const override
    {
        const qreal line = KavType::sansStyle({.size = M::kRowText}).lineHeightPx();
        // The row is as tall as its icon or its text line, whichever is more, plus the padding
        // above and below. paintEvent centres both in that height.
        return {M::kAnchoredWidth, int(std::ceil(qMax<qreal>(M::kRowIcon, line))) + 2 * M::kRowPadV};
    }
    bool hovered() const { return isOver(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (selected_ || isOver()) {
            p.setPen(Qt::NoPen);
            // Selection wins over hover, so the current status keeps its colour while the pointer
            // is on it.
            p.setBrush(selected_ ? c.selectedBg : c.hoverTint);
            p.drawRoundedRect(QRectF(rect()), M::kRowRadius, M::kRowRadius);
        }
        const QRectF icon(M::kRowPadH, (height() - M::kRowIcon) / 2.0, M::kRowIcon, M::kRowIcon);
        // Asks for the picture at the screen's pixel ratio so that it stays sharp on scaled
        // displays. When there is none, a ring of nearly the same size takes its place and the
        // caption does not shift.
        const QPixmap pic = statusPicture(standardIconById(status_.id), M::kRowIcon, devicePixelRatioF());
        if (!pic.isNull()) {
            p.drawPixmap(icon.topLeft(), pic);
        } else {
            p.setPen(QPen(c.textSecondary, M::kGlyphStroke));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(icon.adjusted(1, 1, -1, -1));
        }
        const KavTextStyle style = KavType::sansStyle({.size = M::kRowText});
        p.setFont(style.font);
        p.setPen(selected_ ? c.accent : c.text);
        const QRectF text(icon.right() + M::kRowGap, 0, width() - icon.right() - M::kRowGap - M::kRowPadH, height());
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetricsF(style.font).elidedText(caption_, Qt::ElideRight, text.width()));
    }

private:
    StandardStatus status_;
    QString caption_;
    bool selected_;
    std::function<void()> onClick_;
};

} // namespace

// A null current status leaves selected_ empty. The popup reports a pick through onPick and does
// not move the highlight itself, because each row gets its selected flag once, at construction.
KavStdStatusPopup::KavStdStatusPopup(const StandardStatus *current, std::function<void(const StandardStatus &)> onPick,
                                     std::function<void()> onClose, UiLanguage language, QWidget *parent)
    : QWidget(parent), selected_(current ? current->id : QString())
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new KavStatusPopupHead(T::kStatus.in(language), std::move(onClose), this));
    for (const StandardStatus &status : standardStatuses()) {
        auto *row = new StdStatusRow(
            status, stdStatusLabel(language, status.id), status.id == selected_,
            [onPick, status] {
                if (onPick)
                    onPick(status);
            },
            this);
        // rowFor finds rows by this name, so it must remain the status id.
        row->setObjectName(status.id);
        rows_.append(row);
        column->addWidget(row);
    }
}

// Returns null for an id that has no row.
QWidget *KavStdStatusPopup::rowFor(const QString &id) const
{
    for (QWidget *row : rows_)
        if (row->objectName() == id)
            return row;
    return nullptr;
}

// ---- extended-status editor ----

namespace {

// The editor's grid of pictograms and the "No icon" cell, laid out by kavXStatusGridMetrics.
class XStatusGrid final : public QWidget {
public:
    XStatusGrid(KavXStatusPopup *editor, UiLanguage language, QWidget *parent)
        : QWidget(parent), editor_(editor), language_(language)
    {
        setMouseTracking(true);
        setCursor(Qt::PointingHandCursor);
        // The height follows the width: a fixed policy would pin it to the narrow sizeHint.
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        kavRepaintOnThemeChange(this);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // The height limit is left open here: the grid reports its full height, and the box around
        // it decides how much of that is visible.
        return int(std::ceil(kavXStatusGridMetrics(width, std::numeric_limits<qreal>::max()).contentHeight));
    }
    QSize sizeHint() const override
    {
        const int w = width() > 0 ? width() : M::kAnchoredWidth;
        return {M::kAnchoredWidth, heightForWidth(w)};
    }
    // Lets the popup shrink below the grid's preferred width; the metrics fit the cells to
    // whatever width results.
    QSize minimumSizeHint() const override { return {0, 0}; }
    // The single source of cell positions: painting, hit testing, the tooltip area and the popup's
    // own cellRect go through it, so what is drawn and what reacts stay together. The index must
    // lie between 0 and kCellCount - 1.
    QRect cellRect(int index) const
    {
        const KavXStatusGridMetrics m = kavXStatusGridMetrics(width(), std::numeric_limits<qreal>::max());
        const int row = index / m.columns;
        const int col = index % m.columns;
        // Runs are centred: the last, shorter run sits in the middle.
        const int inRow = row == m.rows - 1 ? kCellCount - row * m.columns : m.columns;
        const qreal runWidth = inRow * m.cellSize + (inRow - 1) * m.gap;
        const qreal left = (width() - runWidth) / 2;
        return QRectF(left + col * (m.cellSize + m.gap), row * (m.cellSize + m.gap), m.cellSize, m.cellSize)
            .toAlignedRect();
    }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::ToolTip) {
            auto *help = static_cast<QHelpEvent *>(event);
            const int index = cellAt(help->pos());
            if (index >= 0) {
                // Passing the cell's rectangle makes the tooltip disappear when the pointer leaves
                // that cell, so the text of one pictogram does not linger over the next.
                QToolTip::showText(help->globalPos(), tip(index).toHtmlEscaped(), this, cellRect(index));
                return true;
            }
            QToolTip::hideText();
            return true;
        }
        return QWidget::event(event);
    }
    void mouseMoveEvent(QMouseEvent *event) override { setHover(cellAt(event->position().toPoint())); }
    void leaveEvent(QEvent *) override { setHover(-1); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The cell under the pointer at release decides. A release in a gap or outside the grid
        // changes nothing.
        const int index = cellAt(event->position().toPoint());
        if (event->button() != Qt::LeftButton || index < 0)
            return;
        const auto assets = xStatusAssets();
        // The index after the last asset is the "No icon" cell and becomes null. For the others
        // the editor keeps the pointer itself, so the asset must live in storage that outlasts the
        // popup, not in this local variable.
        editor_->setActive(index < int(assets.size()) ? &assets[index] : nullptr);
    }
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const KavXStatusGridMetrics m = kavXStatusGridMetrics(width(), std::numeric_limits<qreal>::max());
        const auto assets = xStatusAssets();
        const XStatusAsset *active = editor_->active();
        for (int i = 0; i < kCellCount; ++i) {
            const QRectF cell = cellRect(i);
            const bool isNone = i >= int(assets.size());
            // Compares ids, not addresses, so a status given to the popup at the start is marked
            // even if it is a different object. "No icon" counts as selected when the editor has
            // no active status.
            const bool selected = isNone ? !active : (active && active->id == assets[i].id);
            p.setPen(selected || hover_ == i ? QPen(c.accent, 1) : Qt::NoPen);
            p.setBrush(selected ? c.selectedBg : c.hoverTint);
            // The half-pixel inset centres the 1 px outline on whole pixels, which keeps it crisp
            // and inside the cell.
            p.drawRoundedRect(cell.adjusted(0.5, 0.5, -0.5, -0.5), M::kCellRadius, M::kCellRadius);
            const QRectF inner = cell.adjusted(M::kCellPad, M::kCellPad, -M::kCellPad, -M::kCellPad);
            if (isNone) {
                const KavTextStyle emoji = KavType::emojiStyle(M::kNoIconScale * m.iconSize);
                p.setFont(emoji.font);
                p.setPen(c.textSecondary);
                p.drawText(inner, Qt::AlignCenter, QString::fromUtf8("🚫"));
                continue;
            }
            // In small cells the minimum icon size can exceed the padded area, so the icon is cut
            // down to the width that is left.
            const qreal s = qMin<qreal>(m.iconSize, inner.width());
            const QRectF icon(inner.center() - QPointF(s / 2, s / 2), QSizeF(s, s));
            // A picture that cannot be painted is replaced by a generic line icon, so the cell
            // stays visible and can still be chosen.
            if (!paintStatusPicture(p, assets[i].assetPath(), icon)) {
                p.setPen(QPen(c.textSecondary, M::kGlyphStroke));
                p.setBrush(Qt::NoBrush);
                paintKavIcon(p, QStringLiteral("image"), icon, c.textSecondary, M::kGlyphStroke * 24 / s);
            }
        }
    }

private:
    // Returns -1 for the gaps between cells and for the empty space beside a short last row, which
    // callers treat as no cell.
    int cellAt(const QPoint &pos) const
    {
        for (int i = 0; i < kCellCount; ++i)
            if (cellRect(i).contains(pos))
                return i;
        return -1;
    }
    QString tip(int index) const
    {
        const auto assets = xStatusAssets();
        return index < int(assets.size()) ? xStatusLabel(language_, assets[index].id) : T::kNoIcon.in(language_);
    }
    void setHover(int index)
    {
        // Mouse moves arrive far more often than the cell changes; without this check each of them
        // would repaint the whole grid.
        if (index == hover_)
            return;
        hover_ = index;
        update();
    }

    KavXStatusPopup *editor_;
    UiLanguage language_;
    int hover_ = -1;
};

// The grid's box: as tall as the grid, up to the limit its window's height sets. A taller grid
// scrolls under an always-visible bar drawn over its right edge, so the cells keep the width
// the metrics gave them.
class XStatusGridBox final : public QWidget {
public:
    XStatusGridBox(KavXStatusPopup *editor, UiLanguage language)
        : QWidget(editor), grid_(new XStatusGrid(editor, language, this)), bar_(new KavRawScrollbar(Qt::Vertical))
    {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        bar_->setParent(this);
        bar_->hide();
        // The box filters the grid's events to see wheel turns before the grid does.
        grid_->installEventFilter(this);
        // The bar's value is the number of pixels scrolled, so the grid moves up by exactly that
        // much and the box clips the rest.
        connect(bar_, &QScrollBar::valueChanged, this, [this](int value) { grid_->move(0, -value); });
    }
    XStatusGrid *grid() const { return grid_; }
    QScrollBar *bar() const { return bar_; }
    // Sets the window whose height limits the grid; null lifts the limit. The filter is taken off
    // the old window first, so only the current one triggers a new layout.
    void boundBy(QWidget *window)
    {
        if (window_)
            window_->removeEventFilter(this);
        window_ = window;
        if (window_)
            window_->installEventFilter(this);
        // The layout has to ask for the height again, but the box may also keep its size and get
        // no resize event, so place runs here as well.
        updateGeometry();
        place();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return int(std::ceil(metrics(width).viewportHeight)); }
    QSize sizeHint() const override
    {
        return {M::kAnchoredWidth, heightForWidth(width() > 0 ? width() : M::kAnchoredWidth)};
    }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A new window height moves the limit even when the popup keeps its width.
        if (watched == window_ && event->type() == QEvent::Resize)
            updateGeometry();
        if (watched == grid_ && event->type() == QEvent::Wheel)
            return scrollBy(static_cast<QWheelEvent *>(event));
        return false;
    }
    void resizeEvent(QResizeEvent *) override { place(); }

private:
    KavXStatusGridMetrics metrics(int width) const
    {
        return kavXStatusGridMetrics(width, window_ ? kavXStatusGridMaxHeight(window_->height())
                                                    : std::numeric_limits<qreal>::max());
    }
    // True when the wheel moved the grid; at either end it goes on to the popup's scroll view.
    bool scrollBy(QWheelEvent *event)
    {
        const int before = bar_->value();
        // A full wheel notch is 120 units and moves one row; 60 units move half a row. Multiplying
        // before dividing keeps small touchpad deltas from rounding to zero too early. The bar
        // itself stops the value at either end.
        if (bar_->isVisible())
            bar_->setValue(before - event->angleDelta().y() * bar_->singleStep() / QWheelEvent::DefaultDeltasPerStep);
        return bar_->value() != before;
    }
    void place()
    {
        const int thickness = bar_->sizeHint().width();
        KavXStatusGridMetrics m = metrics(width());
        // A grid taller than its box leaves the bar a lane of its own instead of running under
        // the last column.
        int gridWidth = width();
        // The first measurement uses the full width. Only when that grid overflows are the bar's
        // thickness and one gap taken off and the metrics worked out again, which can also change
        // the number of columns. Everything below must use the second result.
        if (std::ceil(m.contentHeight) > height()) {
            gridWidth = qMax(0, width() - thickness - int(std::ceil(m.gap)));
            m = metrics(gridWidth);
        }
        const int content = int(std::ceil(m.contentHeight));
        const int range = qMax(0, content - height());
        // Must come before the grid is placed. Shrinking the range may pull the current value
        // down, and the geometry set at the end reads that corrected value, so the grid is not
        // left scrolled past its end.
        bar_->setRange(0, range);
        bar_->setPageStep(height());
        // One step is a cell plus its gap, so a notch or an arrow click moves by one row.
        bar_->setSingleStep(int(std::ceil(m.cellSize + m.gap)));
        bar_->setGeometry(width() - thickness, 0, thickness, height());
        // Decided by the final metrics: if the narrowed grid fits after all, the range is 0 and
        // the bar stays hidden.
        bar_->setVisible(range > 0);
        bar_->raise();
        grid_->setGeometry(0, -bar_->value(), gridWidth, content);
    }

    XStatusGrid *grid_;
    QScrollBar *bar_;
    // A guarded pointer, because the window is not owned here. Once it is destroyed, metrics falls
    // back to having no limit.
    QPointer<QWidget> window_;
};

// The selected pictogram at 44 px, or the birthday picture while none is chosen.
class BigIcon final : public QWidget {
public:
    explicit BigIcon(KavXStatusPopup *editor) : QWidget(editor), editor_(editor)
    {
        setFixedSize(M::kBigIcon, M::kBigIcon);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const XStatusAsset *active = editor_->active();
        // Shows the birthday picture whenever no pictogram is active, whether or not the birthday
        // box is ticked.
        const QString path = active ? active->assetPath() : kBirthdayAsset;
        if (!paintStatusPicture(p, path, QRectF(rect())))
            paintKavIcon(p, QStringLiteral("image"), QRectF(rect()), kav().textSecondary,
                         M::kGlyphStroke * 24 / M::kBigIcon);
    }

private:
    KavXStatusPopup *editor_;
};

// The birthday check: the box and its label, one control that Space toggles.
class BirthdayRow final : public KavPaintedButton {
public:
    BirthdayRow(KavXStatusPopup *editor, QString text)
        : KavPaintedButton(editor), editor_(editor), text_(std::move(text))
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(text_);
        // The flag lives in the editor, not in the button's own checked state. Painting and the
        // accessible state read it back from there, so the three cannot disagree.
        connect(this, &QAbstractButton::clicked, this, [this] { editor_->setBirthday(!editor_->birthday()); });
    }
    QSize sizeHint() const override
    {
        const qreal line = KavType::sansStyle({.size = M::kCheckText}).lineHeightPx();
        // The gap above the label belongs to the row's height, so hitButton and paintEvent both
        // have to leave it out.
        return {M::kAnchoredWidth, M::kLabelTop + int(std::ceil(qMax<qreal>(M::kCheck, line)))};
    }
    QAccessible::Role accessibleRole() const override { return QAccessible::CheckBox; }
    std::optional<bool> accessibleChecked() const override { return editor_->birthday(); }

protected:
    // The label's row under the gap above it: a press in the gap belongs to nothing.
    bool hitButton(const QPoint &pos) const override
    {
        return QRect(0, M::kLabelTop, width(), height() - M::kLabelTop).contains(pos);
    }
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal top = M::kLabelTop;
        const qreal h = height() - top;
        // The box is centred in the part below the gap, the same area that hitButton accepts.
        const QRectF box(M::kLabelPad, top + (h - M::kCheck) / 2, M::kCheck, M::kCheck);
        const bool on = editor_->birthday();
        p.setPen(QPen(on ? c.accent : c.inputBorder, 1));
        p.setBrush(on ? c.accent : Qt::transparent);
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        if (on)
            paintKavIcon(p, QStringLiteral("check"), box.adjusted(2, 2, -2, -2), c.onAccent, 3);
        const KavTextStyle style = KavType::sansStyle({.size = M::kCheckText});
        p.setFont(style.font);
        p.setPen(c.text);
        const QRectF text(box.right() + M::kCheckGap, top, width() - box.right() - M::kCheckGap, h);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetricsF(style.font).elidedText(text_, Qt::ElideRight, text.width()));
    }

private:
    KavXStatusPopup *editor_;
    QString text_;
};

// OK on the main gradient; Cancel and Reset as outlined buttons, Reset in the danger colour.
class PopupButton final : public KavPaintedButton {
public:
    enum class Kind { Ok, Cancel, Danger };
    PopupButton(Kind kind, const QString &label, QWidget *parent) : KavPaintedButton(parent), kind_(kind)
    {
        setText(label);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override
    {
        const KavTextStyle s = style();
        const int padV = kind_ == Kind::Danger ? M::kDangerPadV : M::kButtonPadV;
        // Measured with the font that paintEvent uses, since both call style(), so the label fits
        // the size reported here.
        return {int(QFontMetricsF(s.font).horizontalAdvance(text())) + 2 * M::kButtonPadV,
                int(std::ceil(s.lineHeightPx())) + 2 * padV};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The top is inset by one pixel more than the other sides. That leaves room for the dark
        // line the OK button draws one pixel above its face.
        const QRectF box = QRectF(rect()).adjusted(0.5, 1.5, -0.5, -0.5);
        if (kind_ == Kind::Ok) {
            // Both shadows go down before the face, which covers all but their edges.
            paintKavShadow(p, box, M::kButtonRadius, KavColors::glossyHighlight());
            paintKavShadow(p, box, M::kButtonRadius, {KavShadow::ink(0x24 / 255.0), QPointF(0, -1), 0, 0});
            p.setPen(Qt::NoPen);
            p.setBrush(c.gradient(box));
        } else {
            p.setPen(QPen(c.border, 1));
            const bool hover = isOver();
            // Outlined buttons have no fill until the pointer is over them. Reset then gets its
            // own danger colour at 0x1F / 255, about 12 percent, and Cancel the usual hover tint.
            p.setBrush(
                !hover ? QBrush(Qt::NoBrush)
                       : QBrush(kind_ == Kind::Danger ? KavColors::withOpacity(c.danger, 0x1F / 255.0) : c.hoverTint));
        }
        p.drawRoundedRect(box, M::kButtonRadius, M::kButtonRadius);
        p.setFont(style().font);
        p.setPen(kind_ == Kind::Ok ? c.onAccent : kind_ == Kind::Danger ? c.danger : c.textSecondary);
        p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text());
    }

private:
    // Hides QWidget::style() inside this class: a plain style() call here yields the text style,
    // not the widget's QStyle.
    KavTextStyle style() const
    {
        if (kind_ == Kind::Ok)
            return KavType::sansStyle({.size = M::kButtonText, .weight = KavWeight::semibold});
        return KavType::sansStyle({.size = kind_ == Kind::Danger ? M::kDangerText : M::kButtonText});
    }
    Kind kind_;
};

QLabel *smallLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text.toUpper(), parent);
    // Keeps a translated caption from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(KavType::sansStyle({.size = M::kLabelSize, .letterSpacing = M::kHeadSpacing}).font);
    label->setContentsMargins(M::kLabelPad, M::kLabelTop, M::kLabelPad, 0);
    setTextColor(label, kav().textMuted);
    return label;
}

} // namespace

// Builds the column from top to bottom and starts from the caller's values. The callbacks are
// moved into members first, so the body must use onClose_, as the parameter is empty by then. The
// initial asset is kept by pointer and must outlive the popup.
KavXStatusPopup::KavXStatusPopup(const XStatusAsset *initial, bool birthday, const QString &title,
                                 const QString &description, Save onSave, std::function<void()> onReset,
                                 std::function<void()> onClose, UiLanguage language, QWidget *parent)
    : QWidget(parent), active_(initial), birthday_(birthday), onSave_(std::move(onSave)), onReset_(std::move(onReset)),
      onClose_(std::move(onClose)), language_(language)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new KavStatusPopupHead(T::kXStatus.in(language), onClose_, this));

    auto *top = new QHBoxLayout;
    top->setSpacing(M::kBigGap);
    bigIcon_ = new BigIcon(this);
    top->addWidget(bigIcon_);
    title_ = new KavDecoratedField(&KavInputDecorations::statusDescription, this);
    title_->setHint(T::kEnterText.in(language));
    title_->setTextStyle(KavType::sansStyle({.size = M::kTitleText}).withColor(kav().text));
    title_->setFixedHeight(M::kFieldHeight);
    title_->field()->setText(title);
    top->addWidget(title_, 1, Qt::AlignVCenter);
    column->addLayout(top);

    column->addWidget(smallLabel(T::kDescription.in(language), this));
    desc_ = new KavDecoratedField(&KavInputDecorations::statusDescription, this);
    desc_->setHint(T::kAddDescription.in(language));
    desc_->setTextStyle(KavType::sansStyle({.size = M::kDescText}).withColor(kav().text));
    desc_->setFixedHeight(M::kFieldHeight);
    desc_->field()->setText(description);
    auto *descWrap = new QVBoxLayout;
    descWrap->setContentsMargins(M::kLabelPad, M::kDescTop, M::kLabelPad, 0);
    descWrap->addWidget(desc_);
    column->addLayout(descWrap);

    column->addSpacing(M::kBlockGap);
    gridBox_ = new XStatusGridBox(this, language);
    // The box and its grid are kept as base pointers because their classes exist only in this
    // source file; the accessors below cast them back to these exact types.
    grid_ = static_cast<XStatusGridBox *>(gridBox_)->grid();
    column->addWidget(gridBox_);

    birthdayRow_ = new BirthdayRow(this, T::kBalloon.in(language));
    column->addWidget(birthdayRow_);

    column->addSpacing(M::kBlockGap);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(M::kButtonGap);
    ok_ = new PopupButton(PopupButton::Kind::Ok, QString::fromLatin1(T::kOk), this);
    cancel_ = new PopupButton(PopupButton::Kind::Cancel, T::kCancel.in(language), this);
    buttons->addWidget(ok_, 1);
    buttons->addWidget(cancel_, 1);
    column->addLayout(buttons);
    column->addSpacing(M::kBlockGap);
    reset_ = new PopupButton(PopupButton::Kind::Danger, T::kResetXStatus.in(language), this);
    column->addWidget(reset_);

    connect(ok_, &QAbstractButton::clicked, this, [this] { commit(); });
    connect(cancel_, &QAbstractButton::clicked, this, [this] {
        // Runs from a copy, since closing may destroy this popup and the stored callback with it.
        if (auto close = onClose_)
            close();
    });
    connect(reset_, &QAbstractButton::clicked, this, [this] {
        // Both callbacks are copied before the first one runs. If reset already destroys the
        // popup, the second can still be called without touching a member.
        auto reset = onReset_;
        auto close = onClose_;
        if (reset)
            reset();
        if (close)
            close();
    });
    // Comes last because it touches the title field, the large icon and the grid, which must all
    // exist. It also puts the title field into the right enabled state from the start.
    setActive(initial);
}

QLineEdit *KavXStatusPopup::titleField() const
{
    return title_->field();
}

QLineEdit *KavXStatusPopup::descriptionField() const
{
    return desc_->field();
}

QRect KavXStatusPopup::cellRect(int index) const
{
    return static_cast<XStatusGrid *>(grid_)->cellRect(index);
}

QScrollBar *KavXStatusPopup::gridScrollBar() const
{
    return static_cast<XStatusGridBox *>(gridBox_)->bar();
}

void KavXStatusPopup::boundGridBy(QWidget *window)
{
    static_cast<XStatusGridBox *>(gridBox_)->boundBy(window);
}

// The one place where the chosen pictogram changes. Null means "No icon". The large icon and the
// grid keep no copy of the choice, so they have to be told to repaint; the birthday flag and the
// description are left alone.
void KavXStatusPopup::setActive(const XStatusAsset *asset)
{
    active_ = asset;
    // Without a pictogram there is no title to give; the text stays for when one is chosen.
    title_->field()->setEnabled(asset != nullptr);
    title_->update();
    bigIcon_->update();
    grid_->update();
}

void KavXStatusPopup::setBirthday(bool on)
{
    birthday_ = on;
    // The row reads the flag when it paints, so a change made from outside the row shows only
    // after this update.
    birthdayRow_->update();
}

void KavXStatusPopup::commit()
{
    // With no pictogram the saved title is empty even though the disabled field may still hold
    // text. With one, " Tea " is saved as "Tea". The description is saved in both cases.
    const QString title = active_ ? title_->field()->text().trimmed() : QString();
    const QString description = desc_->field()->text().trimmed();
    // Everything needed after the save is copied to locals first, because the save handler may
    // close and delete the popup. Saving comes before closing, so the handler runs while the popup
    // is still open.
    auto save = onSave_;
    auto close = onClose_;
    if (save)
        save(active_, title, birthday_, description);
    if (close)
        close();
}

} // namespace varnel::ui
