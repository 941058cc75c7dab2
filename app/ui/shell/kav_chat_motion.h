#pragma once
// How the middle layout (768 up to 1024 pixels) marks the open conversation: the main pane
// casts a shadow to the left and the roster dims and loses a little colour while a
// conversation or another detail is open.

#include <QGraphicsEffect>
#include <QObject>

#include <array>

class QWidget;

namespace varnel::ui {

class KavAnimation;

// The 4 x 5 colour matrix of saturation s (ITU-R BT.709 luminance weights), rows red, green,
// blue, alpha; the fifth column is the offset.
std::array<std::array<qreal, 5>, 4> saturationMatrix(qreal s);

// Animates a value towards 1 while active and towards 0 otherwise.
class KavActiveValue : public QObject {
    Q_OBJECT
public:
    explicit KavActiveValue(QObject *parent = nullptr);
    void setActive(bool active);
    bool isActive() const { return active_; }
    qreal value() const { return value_; }

signals:
    void valueChanged(qreal value);

private:
    KavAnimation *animation_;
    bool active_ = false;
    qreal value_ = 0, from_ = 0, to_ = 0;
};

// The main pane's shadow to the left, painted in a strip beside the pane (over the roster)
// rather than as a graphics effect on the pane: an effect renders the whole pane into a pixmap
// and blurs it on every repaint of anything inside it (each new row, each scrolled frame).
class KavTabletChatElevation final : public KavActiveValue {
    Q_OBJECT
public:
    explicit KavTabletChatElevation(QWidget *pane);
    // The strip the shadow is painted in; hidden while there is no shadow.
    QWidget *strip() const { return strip_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QWidget *pane_;
    QWidget *strip_;
};

// The roster drawn at opacity 1 - 0.12 v through the saturation matrix of 1 - 0.08 v.
class KavRosterDimEffect final : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit KavRosterDimEffect(QObject *parent = nullptr);
    void setAmount(qreal amount);
    qreal amount() const { return amount_; }

protected:
    void draw(QPainter *painter) override;

private:
    qreal amount_ = 0;
};

class KavTabletRosterDim final : public KavActiveValue {
    Q_OBJECT
public:
    explicit KavTabletRosterDim(QWidget *roster);
    KavRosterDimEffect *effect() const { return effect_; }

private:
    KavRosterDimEffect *effect_;
};

} // namespace varnel::ui
