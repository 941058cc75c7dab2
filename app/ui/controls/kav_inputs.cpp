/*
 * Builds text fields that paint their own box around a bare QLineEdit, plus the inner shadow the
 * search field wears when idle. The outer widget draws fill, border and focus marks; the edit
 * inside is made transparent, and an event filter on it tells the outer widget about focus
 * changes. KavDecoratedField asks its preset for sizes and colours whenever it needs them, while
 * KavSearchField works from the values given to setMetrics(). Both copy theme colours into the
 * edit's palette, so applyColors() has to run again on each theme change.
 */
#include "varnel/ui/controls/kav_inputs.h"

#include "varnel/ui/controls/kav_controls_metrics.h"
#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/kit/kav_focus_ring.h"
#include "varnel/ui/kit/kav_theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QtMath>

namespace varnel::ui {

namespace {

// Passwords are hidden behind "•" whatever the platform style would pick.
class BulletEchoStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return 0x2022;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Frame, background and margins go, since the holder paints the box and sets the padding through
// the edit's geometry.
void makeBare(QLineEdit *edit)
{
    edit->setFrame(false);
    edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    edit->setAutoFillBackground(false);
    edit->setTextMargins(0, 0, 0, 0);
}

void paintFieldColors(QLineEdit *edit, const QColor &text, const QColor &hint, const QColor &accent)
{
    QPalette palette = edit->palette();
    // Transparent, so that the box painted by the parent shows through the edit.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::PlaceholderText, hint);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, kav().onAccent);
    edit->setPalette(palette);
}

// Straight blend of each channel, alpha included: 0 gives a, 1 gives b, and a channel going from
// 0.2 to 0.6 is 0.4 at t = 0.5. t has to stay within 0 to 1, or the channels can leave the range
// fromRgbF() accepts.
QColor mixed(const QColor &a, const QColor &b, qreal t)
{
    const auto channel = [t](float x, float y) { return x + (y - x) * float(t); };
    return QColor::fromRgbF(channel(a.redF(), b.redF()), channel(a.greenF(), b.greenF()), channel(a.blueF(), b.blueF()),
                            channel(a.alphaF(), b.alphaF()));
}

} // namespace

KavInputDecoration KavInputDecorations::login(const KavColors &c, const QString &hint,
                                              std::optional<KavTextStyle> hintStyle)
{
    using M = KavInputMetrics;
    // The values are matched by position to the members of KavInputDecoration, so their order must
    // not change here alone. The border grows from 1 to 1.5 on focus.
    return {M::kLoginPadding,
            c.bgElevated,
            M::kRadius,
            c.inputBorder,
            M::kBorder,
            c.accent,
            M::kLoginFocusBorder,
            hintStyle.value_or(KavType::sansStyle({.size = M::kLoginTextSize, .color = c.textMuted})),
            hint};
}

KavInputDecoration KavInputDecorations::statusDescription(const KavColors &c, const QString &hint)
{
    using M = KavInputMetrics;
    // Both borders have the same width, so focus shows by colour alone.
    return {M::kStatusPadding,
            c.inputBg,
            M::kRadius,
            c.inputBorder,
            M::kBorder,
            c.accent,
            M::kBorder,
            KavType::sansStyle({.size = M::kStatusHintSize, .color = c.textMuted}),
            hint};
}

// ---- decorated field ----

KavDecoratedField::KavDecoratedField(Preset preset, QWidget *parent)
    : QWidget(parent), preset_(preset), field_(new QLineEdit(this))
{
    makeBare(field_);
    kavSetOwnFocusLook(this);
    field_->installEventFilter(this);
    setFocusProxy(field_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    applyColors();
    connect(&KavThemeController::instance(), &KavThemeController::colorsChanged, this, [this] { applyColors(); });
}

void KavDecoratedField::setHint(const QString &hint)
{
    hint_ = hint;
    // A field without a label of its own is read by its hint.
    if (field_->accessibleName().isEmpty() || field_->accessibleName() == field_->placeholderText())
        field_->setAccessibleName(hint);
    // Replaced only after the check above, which compares the name with the old hint: a name set
    // by the caller is kept, one taken from the previous hint is renewed.
    field_->setPlaceholderText(hint);
}

// Only the font is used; the text colour comes from applyColors(), whatever the style holds.
void KavDecoratedField::setTextStyle(const KavTextStyle &style)
{
    field_->setFont(style.font);
    updateGeometry();
}

// Room for 16 average characters plus the preset's padding on both sides, 24 in all for the
// sign-in preset.
QSize KavDecoratedField::sizeHint() const
{
    const qreal pad = preset_(kav(), hint_).padding;
    const QFontMetricsF metrics(field_->font());
    return QSize(qCeil(metrics.averageCharWidth() * 16 + 2 * pad), qCeil(metrics.height() + 2 * pad));
}

void KavDecoratedField::applyColors()
{
    const KavInputDecoration decoration = preset_(kav(), hint_);
    paintFieldColors(field_, kav().text, decoration.hintStyle.color.value_or(kav().textMuted), kav().accent);
    update();
}

// The edit fills the box less its padding: 300 by 46 with a padding of 12 gives 276 by 22 at (12,
// 12).
void KavDecoratedField::resizeEvent(QResizeEvent *)
{
    const qreal pad = preset_(kav(), hint_).padding;
    field_->setGeometry(QRectF(rect()).adjusted(pad, pad, -pad, -pad).toAlignedRect());
}

bool KavDecoratedField::eventFilter(QObject *watched, QEvent *event)
{
    // paintEvent() picks the border from the edit's focus, so either change needs a repaint. The
    // event itself goes on.
    if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void KavDecoratedField::paintEvent(QPaintEvent *)
{
    const KavInputDecoration d = preset_(kav(), hint_);
    const bool focused = field_->hasFocus();
    const qreal width = focused ? d.focusBorderWidth : d.borderWidth;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(focused ? d.focusBorder : d.border, width));
    painter.setBrush(d.fill);
    // A pen is centred on its path; moving the path in by half its width, 0.75 for 1.5, keeps the
    // whole stroke inside the widget.
    const qreal half = width / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), d.radius, d.radius);
}

// ---- sign-in field ----

KavLoginTextInput::KavLoginTextInput(QWidget *parent)
    : KavDecoratedField([](const KavColors &c, const QString &hint) { return KavInputDecorations::login(c, hint); },
                        parent)
{
    setTextStyle(KavType::sansStyle({.size = KavInputMetrics::kLoginTextSize}));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(qRound(KavInputMetrics::kLoginHeight));
    auto *style = new BulletEchoStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // setStyle() doesn't take ownership, so the style is parented to the edit to die with it; the
    // proxy in turn owns the Fusion style.
    style->setParent(field());
    field()->setStyle(style);
    // textEdited comes from the user's edits only, so setValue() doesn't echo back as changed.
    connect(field(), &QLineEdit::textEdited, this, &KavLoginTextInput::changed);
}

void KavLoginTextInput::setValue(const QString &value)
{
    // An unchanged value returns early to keep the caret and selection.
    if (value == field()->text())
        return;
    // setText() drops any selection and leaves the caret after the last character.
    field()->setText(value);
}

void KavLoginTextInput::setObscure(bool obscure)
{
    field()->setEchoMode(obscure ? QLineEdit::Password : QLineEdit::Normal);
}

QSize KavLoginTextInput::sizeHint() const
{
    return {KavDecoratedField::sizeHint().width(), qRound(KavInputMetrics::kLoginHeight)};
}

void KavLoginTextInput::showEvent(QShowEvent *event)
{
    KavDecoratedField::showEvent(event);
    // Focus is taken at the first show only. shown_ is set even without autofocus, so turning it
    // on later has no effect on a field already shown.
    if (autofocus_ && !shown_)
        field()->setFocus(Qt::OtherFocusReason);
    shown_ = true;
}

// ---- search field ----

QMarginsF kavSearchFieldTextInsets(qreal height, qreal fontSize, qreal trailingInset)
{
    using M = KavSearchFieldMetrics;
    // Half the free height on each side, then shifted down by 1: height 34 with font 13 gives
    // 10.5, so 11.5 above and 9.5 below. The lower clamp of 1 keeps the bottom inset from going
    // negative.
    const qreal v = std::clamp((height - fontSize) / 2, M::kMinVertical, M::kMaxVertical);
    return {M::kTextLeft, v + 1, trailingInset, v - 1};
}

KavSearchField::KavSearchField(QWidget *parent)
    : QWidget(parent), edit_(new QLineEdit(this)), height_(KavSearchFieldMetrics::kCompactHeight),
      fontSize_(KavSearchFieldMetrics::kCompactFont), trailing_(KavSearchFieldMetrics::kDefaultTrailing),
      focusAnimation_(KavSearchFieldMetrics::kAnimationMs, KavCurves::ease())
{
    kavSetOwnFocusLook(this);
    makeBare(edit_);
    edit_->installEventFilter(this);
    setFocusProxy(edit_);
    // The idle inner shadow lies over the box, the text field included; it lets the pointer through.
    idleShadow_ = new QWidget(this);
    idleShadow_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Owned by idleShadow_, whose size it follows through its own event filter.
    new KavInsetShadow(idleShadow_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&focusAnimation_, &KavAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(&KavThemeController::instance(), &KavThemeController::colorsChanged, this, [this] { applyColors(); });
    // Comes after both children exist, because layoutEdit() places the edit and the shadow.
    setMetrics(height_, fontSize_, trailing_);
    applyColors();
}

void KavSearchField::setHint(const QString &hint)
{
    // A field without a label of its own is read by its hint.
    if (edit_->accessibleName().isEmpty() || edit_->accessibleName() == edit_->placeholderText())
        edit_->setAccessibleName(hint);
    edit_->setPlaceholderText(hint);
}

void KavSearchField::setMetrics(qreal height, qreal fontSize, qreal trailingInset)
{
    height_ = height;
    fontSize_ = fontSize;
    trailing_ = trailingInset;
    edit_->setFont(KavType::sansStyle({.size = fontSize, .height = 1.0}).font);
    // The widget is taller than the box so that the focus ring fits: 34 + 2 * 5 = 44 by default.
    setFixedHeight(qCeil(height_ + 2 * ringMargin()));
    layoutEdit();
    updateGeometry();
}

// The ring's centre line lies 4 outside the box and half its stroke of 2 reaches 1 further, hence
// 5.
qreal KavSearchField::ringMargin() const
{
    return KavSearchFieldMetrics::kRingGap + KavSearchFieldMetrics::kRingWidth / 2;
}

QRectF KavSearchField::box() const
{
    const qreal m = ringMargin();
    return QRectF(m, m, width() - 2 * m, height_);
}

QSize KavSearchField::sizeHint() const
{
    return QSize(qRound(KavSearchFieldMetrics::kTextLeft * 8), qCeil(height_ + 2 * ringMargin()));
}

QSize KavSearchField::minimumSizeHint() const
{
    return QSize(qRound(KavSearchFieldMetrics::kTextLeft * 2), qCeil(height_ + 2 * ringMargin()));
}

void KavSearchField::layoutEdit()
{
    const QRectF b = box();
    const QMarginsF insets = kavSearchFieldTextInsets(height_, fontSize_, trailing_);
    // The edit centres its own line, so it gets the box's full height, moved by the difference
    // between the top and bottom insets.
    const qreal shift = (insets.top() - insets.bottom()) / 2;
    // In a widget 200 wide the box starts at 5 and is 190 wide, so the edit starts at 37, is 148
    // wide with the default trailing inset, and sits 1 lower than the box.
    edit_->setGeometry(
        QRectF(b.left() + insets.left(), b.top() + shift, b.width() - insets.left() - insets.right(), b.height())
            .toAlignedRect());
    idleShadow_->setGeometry(b.toAlignedRect());
    idleShadow_->raise();
}

void KavSearchField::applyColors()
{
    paintFieldColors(edit_, kav().text, kav().textMuted, kav().accent);
    update();
}

void KavSearchField::resizeEvent(QResizeEvent *)
{
    layoutEdit();
}

// Presses on the glyph and the box around the edit land here and are passed on as focus.
void KavSearchField::mousePressEvent(QMouseEvent *)
{
    edit_->setFocus(Qt::MouseFocusReason);
}

bool KavSearchField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        focused_ = event->type() == QEvent::FocusIn;
        idleShadow_->setVisible(!focused_);
        // Glow, ring and inner shadow swap at once; the border colour eases over.
        focusAnimation_.start();
        update();
    }
    return QWidget::eventFilter(watched, event);
}

void KavSearchField::paintEvent(QPaintEvent *)
{
    using M = KavSearchFieldMetrics;
    const KavColors &c = kav();
    const bool dark = kavIsDark();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF b = box();
    // Painted first, so the box lies over it and the glow shows 2 around the edge.
    if (focused_) {
        const QColor glow = KavColors::withOpacity(c.accent, dark ? M::kGlowOpacityDark : M::kGlowOpacityLight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawRoundedRect(b.adjusted(-M::kGlowSpread, -M::kGlowSpread, M::kGlowSpread, M::kGlowSpread),
                                M::kRadius + M::kGlowSpread, M::kRadius + M::kGlowSpread);
    }
    // A stopped animation counts as finished, so the border rests on the colour for the current
    // focus.
    const qreal t = focusAnimation_.isRunning() ? focusAnimation_.value() : 1.0;
    const QColor from = focused_ ? c.cardBorder : c.accent;
    const QColor to = focused_ ? c.accent : c.cardBorder;
    painter.setPen(QPen(mixed(from, to, t), M::kBorder));
    painter.setBrush(c.bgElevated);
    painter.drawRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), M::kRadius, M::kRadius);
    if (focused_) {
        const qreal out = M::kRingGap;
        painter.setPen(QPen(c.accent, M::kRingWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(b.adjusted(-out, -out, out, out), M::kRingRadius, M::kRingRadius);
    }
    const qreal glyph = M::kGlyphSize;
    // The glyph spans 10 to 26 from the box's left edge, clear of the text at 32.
    paintKavIcon(painter, QStringLiteral("search"),
                 QRectF(b.left() + M::kGlyphLeft, b.center().y() - glyph / 2, glyph, glyph), c.textMuted,
                 M::kGlyphStroke);
}

// ---- inner top shadow ----

QColor kavInsetShadowColor(bool dark)
{
    using M = KavSearchFieldMetrics;
    return dark ? KavShadow::ink(M::kInsetOpacityDark)
                : KavColors::withOpacity(QColor::fromRgba(KavControlInks::kInsetLight), M::kInsetOpacityLight);
}

void paintKavInsetTopShadow(QPainter &painter, const QRectF &box, const QColor &color)
{
    using M = KavSearchFieldMetrics;
    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(box, M::kInsetRadius, M::kInsetRadius);
    painter.setClipPath(clip, Qt::IntersectClip);
    // A band from -1 to 2 below the top edge blurred with sigma 1: its strength at each depth.
    QLinearGradient band(box.topLeft(), box.topLeft() + QPointF(0, 4.5));
    // Shares of the colour's alpha at depths 0 to 4: with an alpha of 0.35 the band has 0.175 at
    // depth 2 and fades to nothing at 4.5.
    const qreal strengths[] = {0.82, 0.82, 0.5, 0.16, 0.02};
    for (int depth = 0; depth < 5; ++depth)
        band.setColorAt(depth / 4.5, KavColors::withOpacity(color, color.alphaF() * strengths[depth]));
    band.setColorAt(1, KavColors::withOpacity(color, 0));
    painter.fillRect(QRectF(box.left() - M::kInsetOverhang, box.top(), box.width() + 2 * M::kInsetOverhang, 4.5), band);
    painter.restore();
}

// The parent must not be null: its size is copied here, and its later resizes are followed through
// the event filter.
KavInsetShadow::KavInsetShadow(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    parent->installEventFilter(this);
    setGeometry(parent->rect());
    kavRepaintOnThemeChange(this);
}

bool KavInsetShadow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        raise();
    }
    return QWidget::eventFilter(watched, event);
}

void KavInsetShadow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The theme is read at paint time, which is why a repaint on theme change is enough.
    paintKavInsetTopShadow(painter, QRectF(rect()), kavInsetShadowColor(kavIsDark()));
}

} // namespace varnel::ui
