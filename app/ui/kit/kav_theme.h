#pragma once
// The light and dark themes of the look and the one controller that switches between them.
//
// A theme is a palette and a brightness. Custom-painted widgets read kav() on every paint and
// ask to be repainted when the colours move (kavRepaintOnThemeChange); stock Qt widgets get a
// QPalette derived from the theme, set once at each end of a change. A toggle animates the
// palette for 200 ms on the animation clock, one repaint of the custom-painted widgets per
// frame; nothing is rebuilt per frame.

#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_colors.h"
#include "varnel/ui/kit/kav_type.h"

#include <QObject>
#include <QPalette>

class QWidget;

namespace varnel::ui {

struct KavTextTheme {
    KavTextStyle headlineMedium, titleLarge, titleMedium, titleSmall;
    KavTextStyle bodyLarge, bodyMedium, bodySmall;
    KavTextStyle labelLarge, labelMedium, labelSmall;
};

struct KavTheme {
    KavColors colors;
    bool dark = false;

    static KavTheme light() { return {KavColors::light(), false}; }
    static KavTheme darkTheme() { return {KavColors::dark(), true}; }

    // The palette mixed toward `other` at t; with no other theme, this one unchanged. The
    // brightness flips at the halfway point.
    KavTheme lerp(const KavTheme *other, qreal t) const;

    // Black at 45 % (dark) or 20 % (light).
    QColor shadow() const;
    QColor scrim() const;
    QColor errorContainer() const;
    // The roles of the stock widgets.
    QPalette palette() const;
    KavTextTheme textTheme() const;

    friend bool operator==(const KavTheme &, const KavTheme &) = default;
};

class KavThemeController : public QObject {
    Q_OBJECT
public:
    // The process's one controller; light until told otherwise.
    static KavThemeController &instance();

    bool isDark() const { return dark_; }
    // The theme in effect now: between the two while a change runs.
    const KavTheme &theme() const { return current_; }
    const KavColors &colors() const { return current_.colors; }
    bool isAnimating() const { return animation_.isRunning(); }

    // Switches theme; animated unless `animate` is false or motion is reduced. Setting the
    // theme already in effect (or already heading there) does nothing.
    void setDark(bool dark, bool animate = true);
    void toggle() { setDark(!dark_); }

signals:
    // The colours moved: a frame of a change, or a jump. Custom-painted widgets repaint.
    void colorsChanged();
    // The target theme changed (emitted when a change starts).
    void darkChanged(bool dark);

private:
    KavThemeController();
    void onFrame(qreal t);
    void applyStockPalette();

    bool dark_ = false;
    KavTheme from_;
    KavTheme current_;
    KavAnimation animation_;
};

// The palette in effect; what every paint reads.
const KavColors &kav();
bool kavIsDark();
// Repaints `widget` whenever the colours move, for as long as it lives.
void kavRepaintOnThemeChange(QWidget *widget);

} // namespace varnel::ui
