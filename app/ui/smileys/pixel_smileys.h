#pragma once
// The pixel set: six small smileys drawn from 10 x 10 character grids, one colour per
// character. Only the first frame of a smiley is ever shown.

#include <QColor>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QWidget>

#include <vector>

class QPainter;

namespace varnel::ui::pixel {

inline constexpr int kGridSize = 10;

struct PixelSprite {
    int gridSize = kGridSize;
    // Ten rows of ten characters, top to bottom; "." and " " are transparent.
    QStringList rows;
    // Character to "#rrggbb".
    QHash<QChar, QString> palette;
    friend bool operator==(const PixelSprite &, const PixelSprite &) = default;
};

struct Smiley {
    QString name;
    std::vector<PixelSprite> frames;
};

// The set in order, built once per process.
const std::vector<Smiley> &smileys();
// The first smiley of exactly this name, or null.
const Smiley *smileyByName(QStringView name);

// Draws one sprite in the square `box`: a cell is a tenth of it, each drawn slightly larger so
// neighbouring cells leave no seams when scaled.
void paintPixelSprite(QPainter &painter, const QRectF &box, const PixelSprite &sprite);

} // namespace varnel::ui::pixel

namespace varnel::ui {

class PixelSpriteView final : public QWidget {
    Q_OBJECT
public:
    PixelSpriteView(pixel::PixelSprite sprite, qreal size, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    pixel::PixelSprite sprite_;
    qreal size_;
};

// A pixel smiley as its first frame. It never moves on to another frame: `animate` is kept for
// the callers' sake and every caller passes false.
class AnimatedSmiley final : public QWidget {
    Q_OBJECT
public:
    AnimatedSmiley(const pixel::Smiley &smiley, qreal size, bool animate = false, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    pixel::PixelSprite sprite_;
    qreal size_;
};

} // namespace varnel::ui
