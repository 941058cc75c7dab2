#pragma once
// The props of the second set's pictures: one small drawing per thing a name can ask for
// ("beer", "phone", "castle", ...), in the 64 x 64 unit box of smiley_art.h.

#include "smiley_art.h"

#include <QStringList>

#include <optional>

namespace smiley_art {

// What the rest of a name says about its prop.
struct Look {
    std::optional<QColor> tint; // a colour word recolours the prop
    int variant = 0;            // 0, 1 ("-2"), 2 ("-3")
    QStringList words;          // the rest after the main word
    bool has(const char *w) const { return words.contains(QLatin1String(w)); }
};

// Draws the prop named by `word` around c with edge s; false when there is none for it (the
// hats and headphones, which the face wears, answer false too).
bool drawProp(QPainter &p, const QString &word, QPointF c, qreal s, const Look &look);

} // namespace smiley_art
