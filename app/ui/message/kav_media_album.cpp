/*
 * Shows a message's pictures as a bordered grid of cells, with an optional caption below and an
 * upload veil above. setArgs() is the way in: it stores the arguments, brings the reused cells,
 * the caption and the veil into line with them, and then calls place() to position everything.
 * Sizing, placing and painting all start from gridHeight() and the same border and padding
 * constants, so the height reported to the layout fits what is drawn. A cell remembers a left
 * press and turns it into either a drag or, on release, a call that reaches the album's open
 * callback.
 */
#include "varnel/ui/message/kav_media_album.h"

#include "varnel/core/media/e2e_media_resolver.h"
#include "varnel/ui/kit/kav_colors.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/message/kav_media_drag.h"
#include "varnel/ui/message/kav_media_metrics.h"
#include "varnel/ui/message/kav_media_upload_overlay.h"
#include "varnel/ui/smileys/inline_smileys.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace varnel::ui {

namespace {

using F = KavMediaFrameMetrics;
using A = KavMediaAlbumMetrics;

// heightForWidth() adds these paddings up and place() positions the caption with them, so a
// padding used in only one of the two would cut the caption off or leave a gap.
constexpr qreal kCaptionPadH = 10, kCaptionPadT = 6, kCaptionPadB = 8;
constexpr qreal kCaptionSmiley = 48;
constexpr qreal kCaptionSize = 13;
constexpr qreal kCaptionLineHeight = 1.45;

KavTextStyle captionStyle()
{
    return KavType::sansStyle({.size = kCaptionSize, .color = kav().text, .height = kCaptionLineHeight});
}

// Own pictures have one border colour in both themes. Received ones have a colour of their own
// only in a dark theme and take the general border colour in a light one.
QColor borderColor(bool own)
{
    const KavColors &c = kav();
    if (own)
        return c.mediaOutBorder;
    return KavThemeController::instance().theme().dark ? c.mediaInBorder : c.border;
}

} // namespace

// The switch has no default, so a compiler can warn when a new layout is not handled; the empty
// string is reached only by a value outside the enumerators.
QString toString(KavMediaLayout layout)
{
    switch (layout) {
    case KavMediaLayout::single:
        return QStringLiteral("KavMediaLayout.single");
    case KavMediaLayout::duo:
        return QStringLiteral("KavMediaLayout.duo");
    case KavMediaLayout::tri:
        return QStringLiteral("KavMediaLayout.tri");
    case KavMediaLayout::quad:
        return QStringLiteral("KavMediaLayout.quad");
    }
    return {};
}

// Zero also gives single, so an empty album still has a layout kind and a grid height;
// heightForWidth() and paintEvent() therefore test for an empty list themselves. Seven pictures
// give quad, with the other three counted by extra().
KavMediaLayout kavMediaLayoutFor(int count)
{
    if (count <= 1)
        return KavMediaLayout::single;
    if (count == 2)
        return KavMediaLayout::duo;
    if (count == 3)
        return KavMediaLayout::tri;
    return KavMediaLayout::quad;
}

qreal chatMediaMaxWidth()
{
    return F::kMaxWidth;
}

qreal chatMediaAlbumDuoHeight()
{
    return F::kDuoHeight;
}

qreal chatMediaAlbumGridHeight()
{
    return F::kGridHeight;
}

// The stored size and maxWidth matter only in the handset branch; the desktop frame ignores them.
qreal singleChatMediaFrameHeight(std::optional<qint64> storedWidth, std::optional<qint64> storedHeight, qreal maxWidth)
{
    // The desktop frame: always the same height; the handset rule stays for narrow lists.
    if (!KavLayout::phoneChatInsetPanels())
        return F::kSingleHeight;
    return legacyPhoneSingleAlbumHeight(storedWidth, storedHeight, maxWidth);
}

qreal legacyPhoneSingleAlbumHeight(std::optional<qint64> storedWidth, std::optional<qint64> storedHeight,
                                   qreal maxWidth)
{
    // A missing size becomes 0 and fails the test below just as a zero or negative one does, so
    // the division never sees a zero height. A 1000 x 500 picture has aspect 2 and, at a maxWidth
    // of 300, asks for a height of 150 before the bounds are applied.
    const qint64 sw = storedWidth.value_or(0);
    const qint64 sh = storedHeight.value_or(0);
    const qreal aspect = sw >= 1 && sh >= 1 ? qreal(sw) / qreal(sh) : F::kDefaultAspect;
    return qBound(F::kLegacyMinHeight, maxWidth / aspect, F::kLegacyMaxHeight);
}

// ---- cell -------------------------------------------------------------------------------------------

KavMediaCell::KavMediaCell(QWidget *parent) : KavCachedImage(parent)
{
    setCursor(Qt::PointingHandCursor);
}

void KavMediaCell::setItem(const KavMediaItem &item, int index, const QString &label, qreal layoutWidth,
                           std::optional<qreal> boxAspect)
{
    item_ = item;
    index_ = index;
    label_ = label;
    KavCachedImageArgs args;
    args.url = item.url;
    args.fit = KavImageFit::cover;
    // Key and nonce are handed on only when present; for a plain picture both arguments keep their
    // defaults.
    if (!item.key.isEmpty())
        args.mediaKey = item.key;
    if (!item.nonce.isEmpty())
        args.mediaNonce = item.nonce;
    args.lazy = !E2eMediaResolver::isLocalMediaPath(item.url);
    args.layoutWidth = layoutWidth;
    args.boxAspect = boxAspect;
    args.localAllowed = item.localAllowed;
    setArgs(args);
    // The label is painted by this class, so a "+N" that changes while the picture stays the same
    // needs a repaint of its own.
    update();
}

void KavMediaCell::paintEvent(QPaintEvent *event)
{
    // The picture goes first, since the veil and the label are painted over it.
    KavCachedImage::paintEvent(event);
    if (label_.isEmpty())
        return;
    QPainter p(this);
    p.fillRect(rect(), KavShadow::ink(A::kLabelVeilAlpha));
    QFont font = KavType::sansStyle({.size = A::kLabelSize, .weight = A::kLabelWeight}).font;
    p.setFont(font);
    p.setPen(kMediaMark);
    p.drawText(rect(), Qt::AlignCenter, label_);
}

void KavMediaCell::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        KavCachedImage::mousePressEvent(event);
        return;
    }
    // A press alone decides nothing: the move handler may turn it into a drag, the release handler
    // into a click. The position is kept to measure how far the pointer has travelled.
    pressed_ = true;
    pressAt_ = event->position().toPoint();
    event->accept();
}

void KavMediaCell::mouseMoveEvent(QMouseEvent *event)
{
    // The distance is the sum of both axes. With a start distance of 10, a move of 6 across and 4
    // down reaches 10 and begins the drag.
    if (!pressed_ || (event->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared before the drag starts, so that further moves do not start it again and the release
    // that follows does not open the picture.
    pressed_ = false;
    startMediaDragOut(this, {item_.url, item_.key, item_.nonce, item_.name, item_.localAllowed});
}

void KavMediaCell::mouseReleaseEvent(QMouseEvent *event)
{
    // Leaving the cell before letting go cancels the click, as does a drag, which has already
    // cleared pressed_.
    const bool click = pressed_ && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click && onOpen)
        onOpen(index_);
}

// ---- album ------------------------------------------------------------------------------------------

KavMediaAlbum::KavMediaAlbum(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    kavRepaintOnThemeChange(this);
    grid_ = new QWidget(this);
    // The veil is a sibling of the grid, not its child, so the mask that place() sets on the grid
    // does not clip it.
    overlay_ = new KavMediaUploadOverlay(this);
    overlay_->hide();
}

QList<KavMediaCell *> KavMediaAlbum::cells() const
{
    QList<KavMediaCell *> out;
    for (const QPointer<KavMediaCell> &cell : cells_) {
        // isVisibleTo() asks whether the cell itself was hidden, not whether it is on screen, so
        // the list is right before the album is first shown and omits spare cells.
        if (cell && cell->isVisibleTo(grid_))
            out << cell;
    }
    return out;
}

void KavMediaAlbum::setArgs(const KavMediaAlbumArgs &args)
{
    // Equal arguments change nothing once cells exist. The progress object is compared by address,
    // so a change inside it does not count as new arguments.
    if (args == args_ && !cells_.isEmpty())
        return;
    // Stored before anything else, because extra(), layoutKind() and cellRect() below all read
    // args_.
    args_ = args;
    const int shown = qMin(int(args_.items.size()), A::kMaxCells);
    // Cells are added but never removed: going from four pictures to two hides the last two, and
    // they are used again when the count grows.
    while (cells_.size() < shown) {
        auto *cell = new KavMediaCell(grid_);
        // onOpen_ is read at the time of the click, so a callback set after the cells were made
        // still works. The cells are owned through grid_, which keeps the captured album valid for
        // them.
        cell->onOpen = [this](int index) {
            if (onOpen_)
                onOpen_(index);
        };
        cells_ << cell;
    }
    for (int i = 0; i < cells_.size(); ++i) {
        KavMediaCell *cell = cells_.at(i);
        if (i >= shown) {
            cell->hide();
            continue;
        }
        // With seven pictures extra() is 3 and the last cell shows "+3"; with exactly four it is 0
        // and there is no label. extra() subtracts a literal 4, so it and kMaxCells have to change
        // together.
        const QString label = i == A::kMaxCells - 1 && extra() > 0 ? QStringLiteral("+%1").arg(extra()) : QString();
        // The cell's box in the widest album: a tall picture keeps only the band that box shows.
        const QRectF box = cellRect(i, int(chatMediaMaxWidth()));
        // A box without area gives no aspect, which also avoids dividing by zero.
        const std::optional<qreal> aspect =
            box.width() > 0 && box.height() > 0 ? std::optional<qreal>(box.width() / box.height()) : std::nullopt;
        cell->setItem(args_.items.at(i), i, label, chatMediaMaxWidth(), aspect);
        cell->show();
    }
    // A caption of nothing but white space counts as none. The caption widget is made on first
    // need and afterwards only hidden, so caption_ may be set while no caption shows.
    const QString text = args_.caption.value_or(QString()).trimmed();
    if (!text.isEmpty()) {
        if (!caption_)
            caption_ = new InlineSmileys(text, kCaptionSmiley, captionStyle(), this);
        else if (caption_->text() != text)
            caption_->setText(text);
        caption_->show();
    } else if (caption_) {
        caption_->hide();
    }
    overlay_->follow(args_.progress, args_.uploadKey, args_.uploading);
    // A new picture count or caption can change the height, so the layout has to ask again.
    // place() is called directly because no resize event comes when the size stays the same.
    updateGeometry();
    place();
    update();
}

int KavMediaAlbum::widthFor(int available) const
{
    return int(std::floor(qMin<qreal>(available, chatMediaMaxWidth())));
}

qreal KavMediaAlbum::gridHeight() const
{
    switch (layoutKind()) {
    case KavMediaLayout::single:
        // The widest frame is passed, not the current width, so the grid keeps its height when the
        // album is narrowed.
        return singleChatMediaFrameHeight(args_.attachmentWidth, args_.attachmentHeight, chatMediaMaxWidth());
    case KavMediaLayout::duo:
        return chatMediaAlbumDuoHeight();
    case KavMediaLayout::tri:
    case KavMediaLayout::quad:
        return chatMediaAlbumGridHeight();
    }
    return 0;
}

int KavMediaAlbum::heightForWidth(int width) const
{
    if (args_.items.isEmpty())
        return 0;
    qreal h = A::kBorder * 2 + gridHeight();
    if (caption_ && caption_->isVisibleTo(this)) {
        // The same inner width as in place(); a different one would wrap the text differently and
        // give a wrong height. It is kept at 1 or more for very narrow albums.
        const int inner = qMax(1, int(width - 2 * A::kBorder - 2 * kCaptionPadH));
        h += A::kBorder + kCaptionPadT + caption_->heightForWidth(inner) + kCaptionPadB;
    }
    // Rounded up so that a fraction of a pixel does not cut off the bottom edge.
    return int(std::ceil(h));
}

QSize KavMediaAlbum::sizeHint() const
{
    const int w = args_.items.isEmpty() ? 0 : int(chatMediaMaxWidth());
    return {w, heightForWidth(w)};
}

QRectF KavMediaAlbum::cellRect(int index, int width) const
{
    // `width` is the whole album's, while the result is measured from the grid's top left corner,
    // inside the border. With an inner width of 302 and a gap of 2, each column is 150 wide and
    // the second starts at 152.
    const qreal W = width - 2 * A::kBorder;
    const qreal H = gridHeight();
    const qreal g = A::kGap;
    const qreal half = (W - g) / 2;
    const qreal halfH = (H - g) / 2;
    switch (layoutKind()) {
    case KavMediaLayout::single:
        return QRectF(0, 0, W, H);
    case KavMediaLayout::duo:
        return QRectF(index == 0 ? 0 : half + g, 0, half, H);
    case KavMediaLayout::tri:
        // The first of three fills the left column, and the other two are stacked on the right.
        if (index == 0)
            return QRectF(0, 0, half, qMax(H, A::kTriMinHeight));
        return QRectF(half + g, index == 1 ? 0 : halfH + g, half, halfH);
    case KavMediaLayout::quad:
        // Row by row: index 3 is odd and not below 2, so it stands on the right in the lower row.
        return QRectF(index % 2 == 0 ? 0 : half + g, index < 2 ? 0 : halfH + g, half, halfH);
    }
    return {};
}

void KavMediaAlbum::place()
{
    if (width() <= 0)
        return;
    const qreal b = A::kBorder;
    const QRectF grid(b, b, width() - 2 * b, gridHeight());
    grid_->setGeometry(grid.toAlignedRect());
    QPainterPath clip;
    // With a caption the clip shape is made one radius taller than the grid, which puts its lower
    // rounded corners below the grid's edge and leaves the visible bottom square.
    const bool captioned = caption_ && caption_->isVisibleTo(this);
    // The grid's corners follow the frame: all four without a caption, the top two above one.
    clip.addRoundedRect(QRectF(0, 0, grid.width(), grid.height() + (captioned ? A::kInnerRadius : 0)), A::kInnerRadius,
                        A::kInnerRadius);
    // The mask clips the cells too, as they are children of the grid.
    grid_->setMask(QRegion(clip.toFillPolygon().toPolygon()));
    for (const QPointer<KavMediaCell> &cell : cells_) {
        if (cell && cell->isVisibleTo(grid_))
            cell->setGeometry(cellRect(cell->index(), width()).toAlignedRect());
    }
    overlay_->setGeometry(grid.toAlignedRect());
    overlay_->raise();
    if (captioned) {
        const int inner = qMax(1, int(width() - 2 * b - 2 * kCaptionPadH));
        caption_->setGeometry(int(b + kCaptionPadH), int(std::ceil(grid.bottom() + b + kCaptionPadT)), inner,
                              caption_->heightForWidth(inner));
    }
}

void KavMediaAlbum::resizeEvent(QResizeEvent *)
{
    place();
}

void KavMediaAlbum::paintEvent(QPaintEvent *)
{
    if (args_.items.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KavColors &c = kav();
    const QColor border = borderColor(args_.isOwn);
    // A pen is centred on its path, so the frame is drawn half a border inside. With a border of 1
    // and a width of 100 it runs from 0.5 to 99.5, and the stroke stays within the widget.
    const QRectF frame = QRectF(rect()).adjusted(A::kBorder / 2, A::kBorder / 2, -A::kBorder / 2, -A::kBorder / 2);
    p.setPen(QPen(border, A::kBorder));
    p.setBrush(c.bgElevated);
    p.drawRoundedRect(frame, A::kRadius, A::kRadius);
    if (caption_ && caption_->isVisibleTo(this)) {
        // The middle of the border-wide band between grid and caption. With a border of 1 and a
        // grid height of 200, the grid ends at 201 and the line lies at 201.5.
        const qreal y = A::kBorder + gridHeight() + A::kBorder / 2;
        p.drawLine(QPointF(A::kBorder, y), QPointF(width() - A::kBorder, y));
    }
}

} // namespace varnel::ui
