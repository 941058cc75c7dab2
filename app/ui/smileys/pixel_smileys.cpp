/*
 * Turns character grids into sprites and paints them as filled squares. Each grid is joined with a
 * palette from character to colour, and the results are gathered once into a shared constant list
 * that can be searched by name. Both widgets keep their own copy of a sprite and hand it to the
 * same paint function, so the drawing rules live in one place. Nothing here changes a sprite after
 * construction, so a repaint gives the same picture.
 */
#include "varnel/ui/smileys/pixel_smileys.h"

#include <QPainter>

#include <cmath>
#include <initializer_list>

namespace varnel::ui::pixel {

namespace {

using Grid = std::initializer_list<const char *>;

// clang-format off
constexpr Grid kGridA = {"..aaaa....", ".ayyyyya..", "ayywyywya.", "ayyyyyyya.", "aywyaywya.",
                         "ayyyyyyya.", ".ayywyya..", ".ayyyyyya.", "..ayyya...", "...aaa...."};
// Differs from kGridA in the fifth row alone, where the white and outline cells inside the face
// become face colour.
constexpr Grid kGridB = {"..aaaa....", ".ayyyyya..", "ayywyywya.", "ayyyyyyya.", "ayyyyyyya.",
                         "ayyyyyyya.", ".ayywyya..", ".ayyyyyya.", "..ayyya...", "...aaa...."};
constexpr Grid kGridC = {"..aaaa....", ".ayyyyya..", "ayywwyyya.", "ayyyyyyya.", "ayywwyyya.",
                         "ayyyyyyya.", ".ayywwya..", ".ayyyyyya.", "..aywya...", "...aaa...."};
constexpr Grid kGridD = {"..aaaa....", ".ayyyyya..", "ayyyyyyya.", "ayyyyyyya.", "ayywwyyya.",
                         "ayyyyyyya.", ".ayywwya..", ".ayyyyyya.", "..aywya...", "...aaa...."};
constexpr Grid kGridE = {"..aaaa....", ".ayyyyya..", "ayywyywya.", "ayyyyyyya.", "ayyyyyyya.",
                         "ayyyyyyya.", ".ayywwya..", ".ayyyyyya.", "..ayyya...", "...aaa...."};
constexpr Grid kGridF = {"..aaaa....", ".ayyyyya..", "ayyyyyyya.", "ayyyyyyya.", "ayyyyyyya.",
                         "ayyyyyyya.", ".ayywwya..", ".ayyyyyya.", "..ayyya...", "...aaa...."};
constexpr Grid kGridG = {"..aaaa....", ".ayyyyya..", "ayywwyyya.", "ayyyyyyya.", "ayywwyyya.",
                         "ayyyyyyya.", ".ayywwya..", ".ayyyyyya.", "..ayyya...", "...aaa...."};
constexpr Grid kGridH = {"..aaaa....", ".ayyyyya..", "ayyyyyyya.", "ayywwyyya.", "ayyyyyyya.",
                         "ayyyyyyya.", ".ayywwya..", ".ayyyyyya.", "..ayyya...", "...aaa...."};
constexpr Grid kGridI = {"..aaaa....", ".ayyyyya..", "ayyyyyyya.", "ayyyyyyya.", "ayyyyyyya.",
                         "ayywwyyya.", ".ayywwya..", ".ayyyyyya.", "..ayyya...", "...aaa...."};
// clang-format on

// The sprite's own colours are data of the set, not of the interface's palette.
constexpr auto kOutline = "#2b2b2b";
constexpr auto kFace = "#f5c518";
constexpr auto kEyes = "#ffffff";
constexpr auto kRedEyes = "#ff5252";
// Replaces the outline in both "cool" frames, while their white cells take kOutline.
constexpr auto kGreenOutline = "#a3e635";

PixelSprite sm(Grid rows, std::initializer_list<std::pair<char, const char *>> overrides = {})
{
    PixelSprite sprite;
    for (const char *row : rows)
        sprite.rows << QString::fromLatin1(row);
    sprite.palette.insert(QLatin1Char('a'), QString::fromLatin1(kOutline));
    sprite.palette.insert(QLatin1Char('y'), QString::fromLatin1(kFace));
    sprite.palette.insert(QLatin1Char('w'), QString::fromLatin1(kEyes));
    // Overrides go in last because insert replaces an existing key: {'w', kRedEyes} turns w from
    // #ffffff into #ff5252 and leaves a and y as they were.
    for (const auto &[key, colour] : overrides)
        sprite.palette.insert(QLatin1Char(key), QString::fromLatin1(colour));
    return sprite;
}

std::vector<Smiley> buildSmileys()
{
    const PixelSprite a = sm(kGridA);
    const PixelSprite b = sm(kGridB);
    return {
        {QStringLiteral("smile"), {a, b, a, b}},
        {QStringLiteral("laugh"), {sm(kGridC), sm(kGridD)}},
        {QStringLiteral("wink"), {sm(kGridE), sm(kGridF)}},
        {QStringLiteral("heart"), {sm(kGridG, {{'w', kRedEyes}}), a}},
        {QStringLiteral("cool"),
         {sm(kGridH, {{'w', kOutline}, {'a', kGreenOutline}}), sm(kGridI, {{'w', kOutline}, {'a', kGreenOutline}})}},
        {QStringLiteral("smile-static"), {b}},
    };
}

} // namespace

const std::vector<Smiley> &smileys()
{
    // Const once built, so the list never reallocates and pointers from smileyByName stay valid
    // until static objects are destroyed at exit.
    static const std::vector<Smiley> set = buildSmileys();
    return set;
}

// The comparison is case-sensitive: "Smile" gives null.
const Smiley *smileyByName(QStringView name)
{
    for (const Smiley &smiley : smileys()) {
        if (smiley.name == name)
            return &smiley;
    }
    return nullptr;
}

void paintPixelSprite(QPainter &painter, const QRectF &box, const PixelSprite &sprite)
{
    if (sprite.gridSize <= 0)
        return;
    // The width alone sets the cell, for both directions. A box 48 wide gives 4.8: column 3 starts
    // at 14.4 and, with the extra 0.5, ends at 19.7, just over the start of column 4 at 19.2.
    const qreal cell = box.width() / sprite.gridSize;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The loops follow the rows as stored, not gridSize, so a longer row would be painted past the
    // box.
    for (int i = 0; i < sprite.rows.size(); ++i) {
        const QString &row = sprite.rows.at(i);
        for (int j = 0; j < row.size(); ++j) {
            const QChar ch = row.at(j);
            if (ch == QLatin1Char('.') || ch == QLatin1Char(' '))
                continue;
            const QString colour = sprite.palette.value(ch);
            bool ok = false;
            // Drops the "#" and reads the rest as hex. A character without a palette entry gives
            // an empty string, which fails to parse, so its cell stays transparent.
            const uint rgb = colour.mid(1).toUInt(&ok, 16);
            if (!ok)
                continue;
            painter.fillRect(QRectF(box.left() + j * cell, box.top() + i * cell, cell + 0.5, cell + 0.5),
                             QColor::fromRgb(rgb | 0xff000000u));
        }
    }
    painter.restore();
}

} // namespace varnel::ui::pixel

namespace varnel::ui {

namespace {

// Rounds up so a fractional size is not cut off: 22.5 gives 23 x 23.
QSize squareOf(qreal size)
{
    const int edge = int(std::ceil(size));
    return {edge, edge};
}

} // namespace

PixelSpriteView::PixelSpriteView(pixel::PixelSprite sprite, qreal size, QWidget *parent)
    : QWidget(parent), sprite_(std::move(sprite)), size_(size)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Needs size_ already set, since sizeHint() reads it.
    setFixedSize(sizeHint());
}

QSize PixelSpriteView::sizeHint() const
{
    return squareOf(size_);
}

void PixelSpriteView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    pixel::paintPixelSprite(p, QRectF(0, 0, size_, size_), sprite_);
}

// Copies the first frame, so the smiley need not outlive the widget. Without frames it takes an
// empty sprite, which has no rows and paints nothing.
AnimatedSmiley::AnimatedSmiley(const pixel::Smiley &smiley, qreal size, bool, QWidget *parent)
    : QWidget(parent), sprite_(smiley.frames.empty() ? pixel::PixelSprite{} : smiley.frames.front()), size_(size)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
}

QSize AnimatedSmiley::sizeHint() const
{
    return squareOf(size_);
}

void AnimatedSmiley::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    pixel::paintPixelSprite(p, QRectF(0, 0, size_, size_), sprite_);
}

} // namespace varnel::ui
