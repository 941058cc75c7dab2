/*
 * Draws a sheet of three cards, one for each smiley set, with a bubble of inline smileys below it.
 * SmileyGrid describes the cards once in cards(); heightFor and paintEvent both walk that list
 * with the same arithmetic, so the height fixed by Scene matches what is painted. The animated
 * sheets are decoded in the grid's constructor, as painting only uses what is already loaded.
 */
#include "varnel/ui/gallery/scenes/smileys/smiley_scenes.h"

#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/smileys/dax_smileys.h"
#include "varnel/ui/smileys/inline_smileys.h"
#include "varnel/ui/smileys/pixel_smileys.h"
#include "varnel/ui/smileys/smiley_manifest.h"

#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace varnel::ui {

namespace {

// The scene's own layout: a sheet of cards, one per set.
constexpr int kMargin = 20;
// Counted on both sides of a card's content, so each card loses 28 pixels in width and in height
// to it.
constexpr int kCardPadding = 14;
constexpr int kCardGap = 16;
constexpr qreal kCardRadius = 12;
constexpr int kTitleHeight = 26;
// Side of the animated picture itself. Its grid cell is larger, 72 wide and 86 high, to leave room
// for the caption and some air.
constexpr int kSheetCell = 64;
constexpr int kSheetCaption = 16;
constexpr int kDaxCell = 52;
constexpr int kDaxSize = 48;
constexpr int kPixelCell = 64;
constexpr int kPixelSize = 48;
// The moment the animated smileys are caught at: a few frames into their loops.
constexpr qint64 kSceneElapsedMs = 300;

// What a card needs for its layout: how many cells, and their size. `cell` is the least width of a
// column, as painting spreads the columns over the whole card; `cellHeight` is exact and includes
// the caption where there is one.
struct Card {
    QString title;
    int count = 0;
    int cell = 0;
    int cellHeight = 0;
};

// Whole cells that fit in a row, but at least 1, as callers divide by the result and a narrow
// widget can make `inner` smaller than a cell or even negative.
int columnsFor(int inner, int cell)
{
    return std::max(1, inner / cell);
}

// Rounds the number of rows up. At width 1280 `inner` is 1280 - 40 - 28 = 1212, which holds 16
// columns of 72; 49 smileys then need (49 + 15) / 16 = 4 rows, and the card is 26 + 4 * 86 + 28 =
// 398 high. A card without cells keeps its title and padding, 54.
int cardHeight(const Card &card, int width)
{
    const int inner = width - 2 * kMargin - 2 * kCardPadding;
    const int rows = (card.count + columnsFor(inner, card.cell) - 1) / columnsFor(inner, card.cell);
    return kTitleHeight + rows * card.cellHeight + 2 * kCardPadding;
}

class SmileyGrid final : public QWidget {
public:
    SmileyGrid()
    {
        // Colours are read from the theme inside paintEvent, so a repaint is enough to follow a
        // change.
        kavRepaintOnThemeChange(this);
        // The picture must be whole when it is grabbed: decode the sheets now.
        for (int i = 0; i < kSheetSmileyCount; ++i)
            SmileyAtlas::instance().loadNow(i);
    }

    // The order is a contract with paintCell, which tells the sets apart by their index here: 0 is
    // the animated set, 1 the second set, and what follows is drawn as pixel sprites.
    std::vector<Card> cards() const
    {
        return {
            {QStringLiteral("Animated smileys  ·  :name: or :0: … :48:"), kSheetSmileyCount, kSheetCell + 8,
             kSheetCell + kSheetCaption + 6},
            {QStringLiteral("Second set  ·  :dax-…:"), kDaxSmileyCount, kDaxCell, kDaxCell},
            {QStringLiteral("Pixel set"), int(pixel::smileys().size()), kPixelCell + 24, kPixelCell + kSheetCaption},
        };
    }

    // Must take the same steps as `y` in paintEvent. The gap after the last card stays in the sum
    // and separates the sheet from the bubble below.
    int heightFor(int width) const
    {
        int h = kMargin;
        for (const Card &card : cards())
            h += cardHeight(card, width) + kCardGap;
        return h;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), c.bgBase);
        const QFont titleFont = KavType::sansStyle({.size = 13, .weight = KavWeight::bold}).font;
        QFont captionFont = KavType::sansStyle({.size = 10}).font;
        captionFont.setPixelSize(10);
        int y = kMargin;
        int section = 0;
        for (const Card &card : cards()) {
            const int h = cardHeight(card, width());
            // Takes the same margins off the width as cardHeight does, or the rows would not fit
            // the height of the card.
            const QRectF box(kMargin, y, width() - 2 * kMargin, h);
            QLinearGradient fill(box.topLeft(), box.bottomLeft());
            fill.setColorAt(0, c.cardTop);
            fill.setColorAt(1, c.cardBottom);
            p.setPen(QPen(c.cardBorder, 1));
            p.setBrush(fill);
            // The half-pixel inset puts the centre of the 1-pixel pen in the middle of a pixel, so
            // the border is not smeared over two.
            p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
            QFont tf = titleFont;
            tf.setPixelSize(13);
            p.setFont(tf);
            p.setPen(c.heading);
            p.drawText(QRectF(box.left() + kCardPadding, y + kCardPadding - 4, box.width(), kTitleHeight),
                       Qt::AlignLeft | Qt::AlignTop, card.title);
            const int inner = int(box.width()) - 2 * kCardPadding;
            const int cols = columnsFor(inner, card.cell);
            // Shares the leftover width among the columns: 1212 over 16 columns gives 75.75
            // instead of 72. Kept as a fraction, so rounding does not add up along the row.
            const qreal spread = qreal(inner) / cols;
            for (int i = 0; i < card.count; ++i) {
                // Integer remainder and quotient give column and row: with 16 columns, smiley 20
                // lands in column 4 of row 1, both counted from 0.
                const QRectF cell(box.left() + kCardPadding + (i % cols) * spread,
                                  y + kCardPadding + kTitleHeight + (i / cols) * card.cellHeight, spread,
                                  card.cellHeight);
                paintCell(p, section, i, cell, captionFont);
            }
            y += h + kCardGap;
            // Moves on together with the card, as paintCell chooses the set by it.
            ++section;
        }
    }

private:
    void paintCell(QPainter &p, int section, int i, const QRectF &cell, const QFont &captionFont)
    {
        const KavColors &c = kav();
        if (section == 0) {
            const QRectF square(cell.center().x() - kSheetCell / 2.0, cell.top(), kSheetCell, kSheetCell);
            // A sheet that is not loaded leaves its square empty, while the name below is still
            // drawn. Each smiley is shown one tick later in its loop than the one before, so they
            // are not all caught at the same moment.
            if (const SmileySheet *sheet = SmileyAtlas::instance().loaded(i))
                paintSmileySheet(p, square, *sheet, kSceneElapsedMs + i * SmileyClock::kTickMs);
            caption(p, QRectF(cell.left(), square.bottom() + 2, cell.width(), kSheetCaption),
                    QString::fromLatin1(sheetSmileyNames()[size_t(i)]), captionFont, c.textMuted);
        } else if (section == 1) {
            // Centred in both directions, since this set has no captions: 48 in a cell of 52
            // leaves 2 pixels above and below.
            const QRectF square(cell.center().x() - kDaxSize / 2.0, cell.center().y() - kDaxSize / 2.0, kDaxSize,
                                kDaxSize);
            paintDaxSmiley(p, square, daxSmileyImage(QString::fromLatin1(daxSmileyNames()[size_t(i)])));
        } else {
            const pixel::Smiley &smiley = pixel::smileys()[size_t(i)];
            // Centred in the upper 64 pixels of the cell, so 8 stay free above it; the caption
            // starts right below those 64.
            const QRectF square(cell.center().x() - kPixelSize / 2.0, cell.top() + (kPixelCell - kPixelSize) / 2.0,
                                kPixelSize, kPixelSize);
            // Only the first frame is drawn, so the sprite must have at least one.
            pixel::paintPixelSprite(p, square, smiley.frames.front());
            caption(p, QRectF(cell.left(), cell.top() + kPixelCell, cell.width(), kSheetCaption), smiley.name,
                    captionFont, c.textMuted);
        }
    }

    // Shortens a name that is too wide with an ellipsis. It is measured in the same font it is
    // drawn in, so the cut fits the cell.
    static void caption(QPainter &p, const QRectF &r, const QString &text, const QFont &font, const QColor &colour)
    {
        p.setFont(font);
        p.setPen(colour);
        p.drawText(r, Qt::AlignHCenter | Qt::AlignTop, QFontMetricsF(font).elidedText(text, Qt::ElideRight, r.width()));
    }
};

// A message-like bubble holding inline smileys, as a caption shows them.
class InlineSample final : public QWidget {
public:
    InlineSample()
    {
        kavRepaintOnThemeChange(this);
        auto *layout = new QVBoxLayout(this);
        // The bubble is painted kMargin in from the sides, so the text needs that margin plus the
        // padding to sit inside it.
        layout->setContentsMargins(kMargin + kCardPadding, kCardPadding, kMargin + kCardPadding, kCardPadding);
        // The numbers run from :0: to :48:, which makes :49: the first one without a picture and
        // shows that an unknown token is left as text.
        text_ = new InlineSmileys(QStringLiteral("Inline :smile: tokens :dax-beer: from all three sets :cool: and "
                                                 "one that stays text :49:"),
                                  kInlineSmileySize, KavType::sansStyle({.size = 13, .color = kav().text}));
        layout->addWidget(text_);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), c.bgBase);
        p.setPen(QPen(c.mediaOutBorder, 1));
        p.setBrush(c.successBg);
        // Inset by kMargin at the sides, like the cards above, so their edges line up.
        p.drawRoundedRect(QRectF(rect()).adjusted(kMargin + 0.5, 0.5, -kMargin - 0.5, -0.5), kCardRadius, kCardRadius);
    }

private:
    InlineSmileys *text_;
};

class Scene final : public QWidget {
public:
    explicit Scene(int width)
    {
        auto *layout = new QVBoxLayout(this);
        // No side margins: the grid is then as wide as the scene, which the height computed below
        // relies on.
        layout->setContentsMargins(0, 0, 0, kMargin);
        layout->setSpacing(0);
        auto *grid = new SmileyGrid;
        // The grid does not adapt its height later, so it is right only while the scene is shown
        // at this `width`.
        grid->setFixedHeight(grid->heightFor(width));
        layout->addWidget(grid);
        layout->addWidget(new InlineSample);
        setAttribute(Qt::WA_StyledBackground);
        setAutoFillBackground(true);
        QPalette pal = palette();
        // Colours the strip of kMargin at the bottom, which neither child covers.
        pal.setColor(QPalette::Window, kav().bgBase);
        setPalette(pal);
    }
};

} // namespace

QWidget *buildSmileyScene(int width)
{
    return new Scene(width);
}

void registerSmileyScenes(KavGalleryRegistry &registry)
{
    // The builder runs with the context's width, which fixes the grid's height for that picture.
    registry.add({QStringLiteral("smileys"),
                  QStringLiteral("Every smiley of the three sets, and inline smileys in a line of text"),
                  [](const KavGalleryContext &ctx) { return buildSmileyScene(ctx.width); }});
}

} // namespace varnel::ui
