/*
 * Paints two sets of smileys as grids of cells in a scrolling card and reports a click as the
 * smiley's name. The cells are not widgets: cellRect computes a cell from its index, and painting,
 * hover and clicks share it, so they agree on where a cell lies. A click goes from
 * mouseReleaseEvent through cellClicked as an index to the picker, which looks up the name and
 * emits picked. Pointer moves set the hovered index, which decides the sheet smiley that animates.
 */
#include "varnel/ui/composer/kav_smiley_picker.h"

#include "varnel/ui/composer/composer_metrics.h"
#include "varnel/ui/composer/composer_texts.h"
#include "varnel/ui/kit/kav_labels.h"
#include "varnel/ui/kit/kav_painting.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/smileys/dax_smileys.h"
#include "varnel/ui/smileys/smiley_atlas.h"
#include "varnel/ui/smileys/smiley_manifest.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace varnel::ui {

using SP = KavSmileyPickerMetrics;

namespace {

QLabel *groupLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = KavType::sansStyle({.size = SP::kTitleSize, .weight = KavWeight::bold}).font;
    font.setLetterSpacing(QFont::AbsoluteSpacing, SP::kTitleSpacing);
    label->setFont(font);
    return label;
}

} // namespace

KavSmileyGrid::KavSmileyGrid(Set set, QWidget *parent) : QWidget(parent), set_(set)
{
    // Without tracking, moves would arrive only while a button is held, and the hover would not
    // follow the pointer.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Only the sheet set gets a clock hold; for the other set hold_ stays null. As a child of the
    // grid, the hold is deleted with it.
    if (set_ == Set::sheet) {
        auto *hold = new SmileyClockHold(this);
        hold_ = hold;
    }
    kavRepaintOnThemeChange(this);
}

int KavSmileyGrid::cellCount() const
{
    return set_ == Set::sheet ? kSheetSmileyCount : kDaxSmileyCount;
}

int KavSmileyGrid::rowCount() const
{
    // Rounds up so that a partly filled last row counts: with 4 columns, 9 cells give (9 + 3) / 4
    // = 3 rows.
    return (cellCount() + SP::kColumns - 1) / SP::kColumns;
}

QString KavSmileyGrid::nameAt(int index) const
{
    if (index < 0 || index >= cellCount())
        return {};
    return QString::fromLatin1(set_ == Set::sheet ? sheetSmileyNames()[index] : daxSmileyNames()[index]);
}

int KavSmileyGrid::heightForWidth(int) const
{
    const int rows = rowCount();
    // The width plays no part because rows keep their height. Gaps lie only between rows: 3 rows
    // have 2 gaps.
    return rows * SP::kRowHeight + std::max(0, rows - 1) * SP::kCellGap;
}

QSize KavSmileyGrid::sizeHint() const
{
    return {SP::kColumns * (SP::kRowHeight + SP::kCellGap), heightForWidth(0)};
}

QRect KavSmileyGrid::cellRect(int index) const
{
    // Both edges are cut to whole pixels from the exact position, so rounding does not add up
    // along a row, and cells may differ by a pixel. At width 100 with 3 columns and a gap of 4,
    // cellWidth is about 30.67: column 0 runs from 0 to 30, column 1 from 34 to 65.
    const qreal cellWidth = (width() - (SP::kColumns - 1) * SP::kCellGap) / qreal(SP::kColumns);
    const int row = index / SP::kColumns;
    const int col = index % SP::kColumns;
    const int x = int(col * (cellWidth + SP::kCellGap));
    const int right = int((col + 1) * (cellWidth + SP::kCellGap) - SP::kCellGap);
    return {x, row * (SP::kRowHeight + SP::kCellGap), std::max(1, right - x), SP::kRowHeight};
}

int KavSmileyGrid::cellAt(const QPoint &pos) const
{
    // A point in the gap between two cells belongs to neither and gives -1, which clears the hover
    // and ignores a click.
    for (int i = 0; i < cellCount(); ++i)
        if (cellRect(i).contains(pos))
            return i;
    return -1;
}

void KavSmileyGrid::setHovered(int index)
{
    if (hovered_ == index)
        return;
    hovered_ = index;
    // Casting a null hold_ gives null, so the second set just repaints. Moving from cell to cell
    // keeps the animation on; -1 turns it off.
    if (auto *hold = qobject_cast<SmileyClockHold *>(hold_))
        hold->setAnimating(hovered_ >= 0);
    update();
}

void KavSmileyGrid::mouseMoveEvent(QMouseEvent *event)
{
    setHovered(cellAt(event->position().toPoint()));
}

void KavSmileyGrid::leaveEvent(QEvent *)
{
    setHovered(-1);
}

void KavSmileyGrid::mouseReleaseEvent(QMouseEvent *event)
{
    const int index = cellAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index >= 0)
        emit cellClicked(index);
}

void KavSmileyGrid::paintEvent(QPaintEvent *event)
{
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const qint64 elapsed = SmileyClock::instance().elapsedMs();
    for (int i = 0; i < cellCount(); ++i) {
        const QRect cell = cellRect(i);
        // Skipped before loadNow, so this paint does not ask for the sheets of cells scrolled out
        // of view.
        if (!cell.intersects(event->rect()))
            continue;
        p.setPen(QPen(c.bgSheet, 1));
        p.setBrush(c.bgBase);
        // The half-pixel inset puts the one-pixel border on whole pixels inside the cell.
        p.drawRoundedRect(QRectF(cell).adjusted(0.5, 0.5, -0.5, -0.5), SP::kCellRadius, SP::kCellRadius);
        const qreal side = std::min<qreal>(
            {qreal(SP::kSmileySize), cell.width() - 2.0 * SP::kCellPad, cell.height() - 2.0 * SP::kCellPad});
        // QRect::center() is a whole pixel: for a cell 31 wide at x 0 it gives 15, and the added
        // 0.5 makes it the true middle, 15.5.
        const QRectF box(cell.center().x() - side / 2 + 0.5, cell.center().y() - side / 2 + 0.5, side, side);
        if (set_ == Set::sheet) {
            // Every smiley but the hovered one is painted at time 0 and so stands still. Without a
            // sheet the cell shows just its background.
            if (const SmileySheet *sheet = SmileyAtlas::instance().loadNow(i))
                paintSmileySheet(p, box, *sheet, i == hovered_ ? elapsed : 0);
        } else {
            paintDaxSmiley(p, box, daxSmileyImage(nameAt(i)));
        }
    }
}

KavSmileyPicker::KavSmileyPicker(QWidget *parent) : QWidget(parent)
{
    const UiLanguage language = uiLanguageFor(QLocale());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(SP::kPadLeft, SP::kPadTop, SP::kPadRight, SP::kPadBottom);
    column->setSpacing(SP::kGap);

    auto *header = new QHBoxLayout;
    auto *title = groupLabel(composer_text::kSmileys.in(language), this);
    header->addWidget(title);
    header->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("✕"), this);
    close->setFlat(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setFont(KavType::sansStyle({.size = SP::kCloseSize}).font);
    close->setFocusPolicy(Qt::NoFocus);
    header->addWidget(close);
    column->addLayout(header);
    connect(close, &QPushButton::clicked, this, &KavSmileyPicker::closeRequested);

    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    sheet_ = new KavSmileyGrid(KavSmileyGrid::Set::sheet, content);
    dax_ = new KavSmileyGrid(KavSmileyGrid::Set::dax, content);
    auto *daxTitle = groupLabel(composer_text::kDax.in(language), content);
    stack->addWidget(sheet_);
    stack->addSpacing(SP::kGroupGap);
    stack->addWidget(daxTitle);
    stack->addSpacing(SP::kGap);
    stack->addWidget(dax_);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so the grids narrow their cells instead of needing
    // to scroll sideways.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setWidget(content);
    scroll_->setMaximumHeight(SP::kScrollMax);
    scroll_->setMinimumHeight(SP::kScrollMax);
    scroll_->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget turns this fill on, so it must be turned off after that call, or it
    // would cover the card drawn in paintEvent.
    content->setAutoFillBackground(false);
    column->addWidget(scroll_);

    auto *hint = new QLabel(composer_text::kSmileyHint.in(language), this);
    hint->setTextFormat(Qt::PlainText);
    hint->setAlignment(Qt::AlignCenter);
    hint->setFont(KavType::sansStyle({.size = SP::kHintSize, .italic = true}).font);
    column->addWidget(hint);

    connect(sheet_, &KavSmileyGrid::cellClicked, this, [this](int i) { emit picked(sheet_->nameAt(i)); });
    connect(dax_, &KavSmileyGrid::cellClicked, this, [this](int i) { emit picked(dax_->nameAt(i)); });

    close->setStyleSheet(QStringLiteral("background: transparent; border: none"));
    for (QWidget *secondary :
         {static_cast<QWidget *>(title), static_cast<QWidget *>(daxTitle), static_cast<QWidget *>(close)})
        kavFollowTextToken(secondary, &KavColors::textSecondary);
    kavFollowTextToken(hint, &KavColors::textMuted);
    kavRepaintOnThemeChange(this);
}

void KavSmileyPicker::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintKavCard(p, QRectF(rect()), SP::kRadius, {.border = &KavColors::cardBorder});
}

} // namespace varnel::ui
