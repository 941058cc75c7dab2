#pragma once
// Painting the media views share: the spinner shown while media opens, and a colour part-way
// between two. The orb they play from is the kit's lime orb (KavLimeOrb::paintOrb). Free functions and one small helper
// over a QPainter; colours from the palette. GUI thread only.

#include <QColor>
#include <QMetaObject>
#include <QPointer>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace varnel::ui {

// From a (t = 0) to b (t = 1), alpha included.
QColor mixColors(const QColor &a, const QColor &b, qreal t);

// A turning arc. While it spins it holds frames on the animation clock and repaints its owner on
// each; under reduced motion it stands still.
class KavMediaSpinner {
public:
    KavMediaSpinner() = default;
    ~KavMediaSpinner();
    KavMediaSpinner(const KavMediaSpinner &) = delete;
    KavMediaSpinner &operator=(const KavMediaSpinner &) = delete;

    void setSpinning(QWidget *owner, bool spinning);
    bool isSpinning() const { return bool(tick_); }
    void paint(QPainter &painter, const QRectF &box, const QColor &color, qreal stroke) const;

private:
    QMetaObject::Connection tick_;
};

} // namespace varnel::ui
