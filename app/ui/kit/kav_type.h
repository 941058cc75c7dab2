#pragma once
// The three text styles of the look: the UI sans, a monospace and an emoji style. Every text a
// widget draws is built here, so the families, their fallbacks and the line-height rule stay in
// one place.
//
// The families are the look's own ("Tahoma" and its fallbacks); where none of them is
// installed, fontconfig's substitution ends at DejaVu or Noto, which are listed last so the
// result does not depend on the machine's aliases.

#include <QColor>
#include <QFont>
#include <QStringList>

#include <optional>

namespace varnel::ui {

// The weights of the look, by name.
namespace KavWeight {
inline constexpr int regular = 400;
inline constexpr int medium = 500;
inline constexpr int semibold = 600;
inline constexpr int bold = 700;
} // namespace KavWeight

struct KavTextStyle {
    QFont font;
    qreal size = 13;
    // Line height as a multiple of the size.
    qreal height = 1;
    std::optional<QColor> color;
    // Tabular figures ("tnum"). Qt 6.4 cannot switch font features, so this is carried for
    // painters that lay out digits themselves; the fallback fonts have tabular digits already.
    bool tabular = false;

    qreal lineHeightPx() const { return size * height; }
    KavTextStyle withColor(const QColor &c) const
    {
        KavTextStyle s = *this;
        s.color = c;
        return s;
    }
};

struct KavSansArgs {
    qreal size = 13;
    int weight = KavWeight::regular;
    std::optional<QColor> color;
    std::optional<qreal> height;
    bool italic = false;
    std::optional<qreal> letterSpacing;
    bool tabular = false;
};

struct KavMonoArgs {
    qreal height = 1.2;
    std::optional<qreal> letterSpacing;
    int weight = KavWeight::regular;
};

class KavType {
public:
    static KavTextStyle sansStyle(const KavSansArgs &args = {});
    static KavTextStyle monoStyle(std::optional<QColor> color, qreal size, const KavMonoArgs &args = {});
    static KavTextStyle emojiStyle(qreal size);

    // The line height of sansStyle: a given height always wins; otherwise 16/12 up to 12 px,
    // 1.45 at exactly 13 px and 20/14 above.
    static qreal sansLineHeight(qreal size, std::optional<qreal> height = std::nullopt);

    static QStringList sansFamilies();
    static QStringList monoFamilies();
    static QStringList emojiFamilies();
};

} // namespace varnel::ui
