/*
 * Builds the light and dark palettes and derives blended colours, gradients and shadows from them.
 * One macro list of tokens is expanded several times, into the assignments of both palettes, the
 * mixing in lerp() and the name and field tables, so these stay in step when a token is added. The
 * member colours are not in that list and are handled by hand beside it.
 */
#include "varnel/ui/kit/kav_colors.h"

#include <QtMath>

namespace varnel::ui {

namespace {

QColor argb(quint32 value)
{
    // fromRgba() keeps the alpha byte, which the QColor constructor taking a QRgb would drop.
    return QColor::fromRgba(value);
}

KavColors makeLight()
{
    KavColors c;
// Expands to one assignment per token, taking the light column and ignoring the dark one.
#define VARNEL_KAV_LIGHT(name, light, dark) c.name = argb(light);
    VARNEL_KAV_COLOR_TOKENS(VARNEL_KAV_LIGHT)
#undef VARNEL_KAV_LIGHT
    c.memberColors = {argb(0xFF0000CC), argb(0xFF007878), argb(0xFFB85C00), argb(0xFF589008)};
    return c;
}

KavColors makeDark()
{
    KavColors c;
#define VARNEL_KAV_DARK(name, light, dark) c.name = argb(dark);
    VARNEL_KAV_COLOR_TOKENS(VARNEL_KAV_DARK)
#undef VARNEL_KAV_DARK
    c.memberColors = {argb(0xFF7EC0FF), argb(0xFF39FF14), argb(0xFFFFAA44), argb(0xFF5AFF3A)};
    return c;
}

// Truncated, not rounded: halfway between 224 and 57 is 140, and the ends stay exact.
int mixChannel(int a, int b, qreal t)
{
    // The clamp covers a t beyond 0 to 1: from 200 to 250 at t = 1.2 gives 260, held at 255.
    return qBound(0, int(a + (b - a) * t), 255);
}

QColor mix(const QColor &a, const QColor &b, qreal t)
{
    return QColor(mixChannel(a.red(), b.red(), t), mixChannel(a.green(), b.green(), t),
                  mixChannel(a.blue(), b.blue(), t), mixChannel(a.alpha(), b.alpha(), t));
}

constexpr const char *kTokenNames[] = {
#define VARNEL_KAV_NAME(name, light, dark) #name,
    VARNEL_KAV_COLOR_TOKENS(VARNEL_KAV_NAME)
#undef VARNEL_KAV_NAME
};
// Ties the table's length to kTokenCount, on which the range checks in tokenName() and token()
// rely.
static_assert(std::size(kTokenNames) == KavColors::kTokenCount);

// Same order as kTokenNames, so token(i) is the field that tokenName(i) names.
constexpr QColor KavColors::*kTokenFields[] = {
#define VARNEL_KAV_MEMBER(name, light, dark) &KavColors::name,
    VARNEL_KAV_COLOR_TOKENS(VARNEL_KAV_MEMBER)
#undef VARNEL_KAV_MEMBER
};

QLinearGradient vertical(const QRectF &rect)
{
    return QLinearGradient(QPointF(rect.center().x(), rect.top()), QPointF(rect.center().x(), rect.bottom()));
}

} // namespace

const KavColors &KavColors::light()
{
    // Built on the first call; later calls return a reference to the same palette.
    static const KavColors palette = makeLight();
    return palette;
}

const KavColors &KavColors::dark()
{
    static const KavColors palette = makeDark();
    return palette;
}

// Blends each token with its counterpart, alpha included, and member colours by position. At t = 0
// the result equals a, at t = 1 it equals b.
KavColors KavColors::lerp(const KavColors &a, const KavColors &b, qreal t)
{
    KavColors out;
#define VARNEL_KAV_MIX(name, light, dark) out.name = mix(a.name, b.name, t);
    VARNEL_KAV_COLOR_TOKENS(VARNEL_KAV_MIX)
#undef VARNEL_KAV_MIX
    for (std::size_t i = 0; i < out.memberColors.size(); ++i)
        out.memberColors[i] = mix(a.memberColors[i], b.memberColors[i], t);
    return out;
}

QColor KavColors::composite(const QColor &over, const QColor &base)
{
    // Ignores the base's alpha and returns an opaque colour. A channel of 200 at alpha 0.2 over
    // 100 gives 40 + 80 = 120.
    const qreal a = over.alphaF();
    const auto channel = [a](int top, int bottom) { return qBound(0, qRound(top * a + bottom * (1 - a)), 255); };
    return QColor(channel(over.red(), base.red()), channel(over.green(), base.green()),
                  channel(over.blue(), base.blue()));
}

QColor KavColors::withOpacity(const QColor &c, qreal opacity)
{
    QColor out = c;
    // Replaces the colour's alpha rather than scaling it; 0.35 becomes 89 of 255.
    out.setAlpha(qBound(0, qRound(opacity * 255), 255));
    return out;
}

const char *KavColors::tokenName(int index)
{
    return index >= 0 && index < kTokenCount ? kTokenNames[index] : "";
}

const QColor &KavColors::token(int index) const
{
    // The assertion vanishes in builds without Q_ASSERT, so callers must keep the index in range;
    // tokenName() answers an empty string instead.
    Q_ASSERT(index >= 0 && index < kTokenCount);
    return this->*kTokenFields[index];
}

QLinearGradient KavColors::gradient(const QRectF &rect) const
{
    QLinearGradient g = vertical(rect);
    g.setColorAt(0, gradTop);
    // Stops are fractions of the rect's height: in a rect 100 high the middle colour sits 38 below
    // the top.
    g.setColorAt(0.38, gradMid);
    g.setColorAt(1, gradBottom);
    return g;
}

QLinearGradient KavColors::gradTitle(const QRectF &rect) const
{
    QLinearGradient g = vertical(rect);
    g.setColorAt(0, titleTop);
    g.setColorAt(0.55, titleMid);
    g.setColorAt(1, titleBottom);
    return g;
}

QLinearGradient KavColors::gradSidebar(const QRectF &rect) const
{
    QLinearGradient g = vertical(rect);
    g.setColorAt(0, sidebarTop);
    g.setColorAt(1, sidebarBottom);
    return g;
}

QLinearGradient KavColors::desktopBg(const QRectF &rect) const
{
    const QPointF c = rect.center();
    const qreal hw = rect.width() / 2;
    const qreal hh = rect.height() / 2;
    // Runs on a slant, from left of centre at the top to right of centre at the bottom. A 1000 by
    // 600 rect at the origin gives a line from (100, 0) to (900, 600).
    QLinearGradient g(QPointF(c.x() - 0.8 * hw, c.y() - hh), QPointF(c.x() + 0.8 * hw, c.y() + hh));
    g.setColorAt(0, desktopTop);
    g.setColorAt(0.45, desktopMid);
    g.setColorAt(1, desktopBottom);
    return g;
}

KavShadow KavColors::windowShadow()
{
    // The alpha byte 0x24 is 36 of 255, about 14 percent.
    return {argb(0x24405A46), QPointF(0, 6), 22, 0};
}

KavShadow KavColors::glossyHighlight()
{
    // With no blur and an offset of 1, this is a crisp edge rather than a soft shadow.
    return {withOpacity(Qt::white, 0.82), QPointF(0, 1), 0, 0};
}

QColor KavColors::nudgeBorder(bool isDark) const
{
    // The caller must pass the flag that matches this palette, since nothing here works it out.
    // The light case is flattened to an opaque colour, so it looks the same over any background.
    return isDark ? mediaInBorder : composite(withOpacity(accent, 0.35), border);
}

QColor KavColors::nudgeBg(bool isDark) const
{
    return isDark ? cardBg : composite(withOpacity(selectedBg, 0.55), surface);
}

QColor KavShadow::ink(qreal opacity)
{
    return KavColors::withOpacity(Qt::black, opacity);
}

KavShadow KavShadow::drop(qreal opacity, QPointF offset, qreal blurRadius, qreal spread)
{
    return {ink(opacity), offset, blurRadius, spread};
}

} // namespace varnel::ui
