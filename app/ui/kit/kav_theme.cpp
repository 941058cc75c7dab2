/*
 * Derives the stock palette, text styles and a few translucent colours from a theme, and moves the
 * application between light and dark. setDark records the target and the colours to start from;
 * the animation then calls onFrame, which mixes the two into current_ and emits colorsChanged, and
 * its end hands the result to the stock widgets. Painting code reads current_ through kav(), so
 * the mix must be stored before the signal goes out.
 */
#include "varnel/ui/kit/kav_theme.h"

#include "varnel/ui/kit/kav_layout.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace varnel::ui {

KavTheme KavTheme::lerp(const KavTheme *other, qreal t) const
{
    if (!other)
        return *this;
    // The colours mix gradually but the flag jumps: at t = 0.49 it is still this theme's, at 0.5
    // the other's.
    return {KavColors::lerp(colors, other->colors, t), t < 0.5 ? dark : other->dark};
}

QColor KavTheme::shadow() const
{
    return KavShadow::ink(dark ? KavThemeMetrics::kShadowOpacityDark : KavThemeMetrics::kShadowOpacityLight);
}

QColor KavTheme::scrim() const
{
    return KavShadow::ink(KavThemeMetrics::kScrimOpacity);
}

QColor KavTheme::errorContainer() const
{
    return KavColors::withOpacity(colors.danger, KavThemeMetrics::kErrorContainerOpacity);
}

QPalette KavTheme::palette() const
{
    const KavColors &c = colors;
    QPalette p;
    // setColor without a group writes the active, inactive and disabled groups at once, so the
    // group-specific colours must come after these calls or they would be overwritten.
    const auto all = [&p](QPalette::ColorRole role, const QColor &color) { p.setColor(role, color); };
    all(QPalette::Window, c.appBg);
    all(QPalette::WindowText, c.text);
    all(QPalette::Base, c.bgElevated);
    all(QPalette::AlternateBase, c.bgPanel);
    all(QPalette::ToolTipBase, c.bgSheet);
    all(QPalette::ToolTipText, c.text);
    all(QPalette::PlaceholderText, c.textMuted);
    all(QPalette::Text, c.text);
    all(QPalette::Button, c.buttonBottom);
    all(QPalette::ButtonText, c.text);
    all(QPalette::BrightText, c.onAccent);
    all(QPalette::Light, c.bgElevated);
    all(QPalette::Midlight, c.border);
    all(QPalette::Mid, c.borderStrong);
    all(QPalette::Dark, c.borderStrong);
    all(QPalette::Shadow, shadow());
    all(QPalette::Highlight, c.accent);
    all(QPalette::HighlightedText, c.onAccent);
    all(QPalette::Link, c.link);
    all(QPalette::LinkVisited, c.link);
    p.setColor(QPalette::Disabled, QPalette::Text, c.inputDisabledText);
    p.setColor(QPalette::Disabled, QPalette::Base, c.inputDisabledBg);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, c.inputDisabledText);
    p.setColor(QPalette::Disabled, QPalette::WindowText, c.textMuted);
    // In a window without focus, a selection turns to the quieter selectedBg with ordinary text.
    p.setColor(QPalette::Inactive, QPalette::Highlight, c.selectedBg);
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, c.text);
    return p;
}

KavTextTheme KavTheme::textTheme() const
{
    // Without a height, sansLineHeight chooses one: 24 px gets 20/14, about 34.3 px. labelSmall
    // passes 1.0, so its line is 11 px high.
    const auto style = [](qreal size, int weight, const QColor &color, std::optional<qreal> height = std::nullopt) {
        return KavType::sansStyle({.size = size, .weight = weight, .color = color, .height = height});
    };
    const KavColors &c = colors;
    return {
        .headlineMedium = style(24, 600, c.text),
        .titleLarge = style(18, 500, c.text),
        .titleMedium = style(15, 700, c.text),
        .titleSmall = style(13, 400, c.text),
        .bodyLarge = style(13, 400, c.text),
        .bodyMedium = style(13, 400, c.text),
        .bodySmall = style(12, 400, c.textSecondary),
        .labelLarge = style(13, 400, c.text),
        .labelMedium = style(13, 500, c.text),
        .labelSmall = style(11, 400, c.textMuted, 1.0),
    };
}

// The first call, often through kav(), builds the controller and so also sets the application
// palette.
KavThemeController &KavThemeController::instance()
{
    // Lives as long as the process, like the application palette it keeps.
    static KavThemeController *controller = new KavThemeController;
    return *controller;
}

KavThemeController::KavThemeController()
    : from_(KavTheme::light()), current_(KavTheme::light()), animation_(KavThemeMetrics::kThemeAnimationMs)
{
    connect(&animation_, &KavAnimation::valueChanged, this, &KavThemeController::onFrame);
    connect(&animation_, &KavAnimation::finished, this, &KavThemeController::applyStockPalette);
    applyStockPalette();
}

void KavThemeController::setDark(bool dark, bool animate)
{
    if (dark == dark_)
        return;
    // Set before any frame runs, because onFrame picks its target from dark_.
    dark_ = dark;
    // A change that reverses one still running starts from the colours on screen.
    from_ = current_;
    // Sent before the colours move: a listener that reads kav() here still gets the old ones.
    emit darkChanged(dark_);
    if (animate) {
        animation_.start();
        return;
    }
    // Stops a running change first, so that none of its frames follows the jump to the end.
    animation_.stop();
    onFrame(1);
    applyStockPalette();
}

void KavThemeController::onFrame(qreal t)
{
    const KavTheme target = dark_ ? KavTheme::darkTheme() : KavTheme::light();
    // The ends are the exact palettes, not a mix that happens to land near them.
    current_ = t >= 1 ? target : from_.lerp(&target, t);
    emit colorsChanged();
}

void KavThemeController::applyStockPalette()
{
    // Without a QApplication, as in a console program, there is no widget palette to set.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        QApplication::setPalette(current_.palette());
}

// The reference is to the controller's live colours, which change with each frame; copy them to
// keep a fixed set.
const KavColors &kav()
{
    return KavThemeController::instance().colors();
}

// Gives the target, not the mix: it changes as soon as a switch starts, while theme().dark flips
// halfway through an animated one.
bool kavIsDark()
{
    return KavThemeController::instance().isDark();
}

void kavRepaintOnThemeChange(QWidget *widget)
{
    // The widget is the receiver, so Qt drops the connection when it is destroyed. qOverload<>
    // picks the update() without arguments.
    QObject::connect(&KavThemeController::instance(), &KavThemeController::colorsChanged, widget,
                     qOverload<>(&QWidget::update));
}

} // namespace varnel::ui
