/*
 * Builds the kit's shared widgets: glossy buttons, the round orb and its glyph, framed sections,
 * the feedback guide, the logo and the scroll bars. Most of them read the palette while painting,
 * so a theme change needs only a repaint; label inks are stored in palettes and must be set again.
 * The glossy and guide buttons share one pill painter, and the clickable controls take hover,
 * press and keys from KavPaintedButton. The feedback guide lays its body out by hand and passes
 * size questions on to the body's layout.
 */
#include "varnel/ui/controls/kav_shared_controls.h"

#include "varnel/ui/controls/kav_controls_metrics.h"
#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_style.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QAbstractScrollArea>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScroller>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

using G = KavGlossyMetrics;

// Blends each channel linearly, alpha included: t = 0 gives a, t = 1 gives b, and a channel going
// from 0.2 to 0.6 is 0.3 at t = 0.25.
QColor mix(const QColor &a, const QColor &b, qreal t)
{
    const auto channel = [t](float x, float y) { return x + (y - x) * float(t); };
    return QColor::fromRgbF(channel(a.redF(), b.redF()), channel(a.greenF(), b.greenF()), channel(a.blueF(), b.blueF()),
                            channel(a.alphaF(), b.alphaF()));
}

// The order matters: the shadows go down first, the gradient body covers their middle, and the
// press tint lies over everything. The two shadows without blur are shifted one pixel up and down,
// so only a thin line of each shows past the body.
void paintGlossyPill(QPainter &painter, const QRectF &box, qreal radius, const QColor &dropShadow, bool pressed)
{
    const KavColors &c = kav();
    paintKavShadow(painter, box, radius, {dropShadow, QPointF(0, 2), 6, 0});
    paintKavShadow(painter, box, radius, {QColor::fromRgba(KavControlInks::kLowerEdge), QPointF(0, -1), 0, 0});
    paintKavShadow(painter, box, radius,
                   {KavColors::withOpacity(Qt::white, G::kHighlightOpacity), QPointF(0, 1), 0, 0});
    painter.setPen(QPen(c.glossyBorder, 1));
    painter.setBrush(c.gradient(box));
    // The half-pixel inset centres the 1-px pen inside the box's outermost pixels, which keeps
    // straight edges sharp and the border within the box.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    if (pressed) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(c.hoverTint);
        painter.drawRoundedRect(box, radius, radius);
    }
}

// Works on a copy of the label's palette, so its other roles keep their colours.
void setInk(QLabel *label, const QColor &ink)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ink);
    label->setPalette(palette);
}

} // namespace

// ---- glossy button ----

KavGlossyButton::KavGlossyButton(const QString &label, QWidget *parent) : KavPaintedButton(parent)
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFont(KavType::sansStyle({.size = G::kButtonTextSize, .weight = KavWeight::bold, .height = 1.0}).font);
}

QSize KavGlossyButton::sizeHint() const
{
    const qreal width = QFontMetricsF(font()).horizontalAdvance(text()) + 2 * G::kButtonPadding;
    // Room for the drop shadow below and the lower edge above.
    return QSize(qCeil(width) + 2, qCeil(G::kButtonHeight) + 6);
}

void KavGlossyButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pill starts 1 px down and keeps its own height, so the rest of the 6 px added in
    // sizeHint() stays below it for the drop shadow. A taller widget gets more empty room, not a
    // taller pill.
    const QRectF box(1, 1, width() - 2, G::kButtonHeight);
    const qreal radius = G::kButtonHeight / 2;
    paintGlossyPill(painter, box, radius, QColor::fromRgba(KavControlInks::kGlossyDrop), isDown());
    painter.setPen(kavIsDark() ? kav().onAccent : kav().heading);
    painter.setFont(font());
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text());
    // Growing the box by half a pixel puts the ring in the 1-px margin just outside the pill, so
    // it doesn't cover the pill's border.
    if (hasFocus()) {
        painter.setPen(QPen(kav().accent, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(-0.5, -0.5, 0.5, 0.5), radius, radius);
    }
}

// ---- orb glyph ----

QPointF kavOrbGlyphNudge(const QString &icon, qreal size)
{
    // Offsets are fractions of the glyph's size, so the correction looks alike at any scale. Icons
    // not named here stay where they are.
    if (icon == QLatin1String("play"))
        return {G::kPlayNudgeX * size, 0};
    if (icon == QLatin1String("send"))
        return {G::kSendNudgeX * size, G::kSendNudgeY * size};
    return {0, 0};
}

KavOrbGlyph::KavOrbGlyph(const QString &icon, qreal size, QWidget *parent) : QWidget(parent), icon_(icon), size_(size)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(qCeil(size), qCeil(size));
    kavRepaintOnThemeChange(this);
}

// A colour set here outlives theme changes; until one is set, each paint takes the theme's
// onAccent.
void KavOrbGlyph::setColor(const QColor &color)
{
    color_ = color;
    update();
}

QSize KavOrbGlyph::sizeHint() const
{
    return QSize(qCeil(size_), qCeil(size_));
}

void KavOrbGlyph::paint(QPainter &painter, const QString &icon, const QRectF &box, const QColor &color)
{
    paintKavIcon(painter, icon, box.translated(kavOrbGlyphNudge(icon, box.width())), color, G::kGlyphStroke);
}

void KavOrbGlyph::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter, icon_, QRectF(0, 0, size_, size_), color_.value_or(kav().onAccent));
}

// ---- lime orb ----

KavLimeOrb::KavLimeOrb(QWidget *glyph, qreal size, QWidget *parent)
    : KavPaintedButton(parent), glyph_(glyph), size_(size), tapSize_(size)
{
    // The orb takes the glyph over as its child, and so deletes it in the end. A null glyph is
    // allowed and leaves a bare orb.
    if (glyph_) {
        glyph_->setParent(this);
        // The glyph is part of the orb's picture: presses and hover belong to the orb.
        glyph_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The tap may delete this orb (closing what holds it): run it from a copy.
        if (const std::function<void()> onTap = onTap_)
            onTap();
    });
}

void KavLimeOrb::setTapSize(qreal tapSize)
{
    tapSize_ = tapSize;
    setFixedSize(sizeHint());
}

// The callback decides whether the orb is a control at all. With an empty one it takes no focus,
// hitButton() refuses every point and accessibleRole() reports a graphic.
void KavLimeOrb::setOnTap(std::function<void()> onTap)
{
    onTap_ = std::move(onTap);
    setFocusPolicy(onTap_ ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(onTap_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// The larger need wins. If the blur were 12 and the offset 4, a 40-px orb would need 40 + 2 * (6 +
// 4) = 60 px, so a tap size of 48 would not enlarge the widget.
QSize KavLimeOrb::sizeHint() const
{
    // The square must hold the orb's shadow too.
    const qreal side = std::max(tapSize_, size_ + 2 * (G::kOrbShadowBlur / 2 + G::kOrbShadowOffset));
    return QSize(qCeil(side), qCeil(side));
}

void KavLimeOrb::resizeEvent(QResizeEvent *)
{
    // The glyph is in no layout, so it is centred by hand here. It is not centred again if its own
    // size changes later.
    if (glyph_)
        glyph_->move((width() - glyph_->width()) / 2, (height() - glyph_->height()) / 2);
}

void KavLimeOrb::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange && glyph_) {
        // The glyph is a widget of its own, so it fades with the orb through an effect.
        if (isEnabled()) {
            // The widget owns its effect, so passing null also deletes the fade installed below.
            glyph_->setGraphicsEffect(nullptr);
        } else {
            auto *fade = new QGraphicsOpacityEffect(glyph_);
            fade->setOpacity(G::kDisabledOpacity);
            glyph_->setGraphicsEffect(fade);
        }
        update();
    }
    KavPaintedButton::changeEvent(event);
}

void KavLimeOrb::paintOrb(QPainter &painter, const QRectF &orb)
{
    paintKavShadow(painter, orb, orb.width() / 2,
                   {KavColors::withOpacity(kav().accent, G::kOrbShadowOpacity), QPointF(0, G::kOrbShadowOffset),
                    G::kOrbShadowBlur, 0});
    // Save and restore keep the caller's pen and brush as they were.
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(kav().gradient(orb));
    painter.drawEllipse(orb);
    painter.restore();
}

void KavLimeOrb::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Covers the orb and its shadow only; the glyph paints itself and gets the same opacity from
    // its effect in changeEvent().
    painter.setOpacity(isEnabled() ? 1.0 : G::kDisabledOpacity);
    const QRectF orb(QPointF(width() - size_, height() - size_) / 2, QSizeF(size_, size_));
    paintOrb(painter, orb);
    if (isDown()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kav().hoverTint);
        painter.drawEllipse(orb);
    }
}

// Only a disc answers the pointer, so the square's corners and the room kept for the shadow don't
// click. With a size of 40 and a tap size of 48, points up to 24 px from the centre count.
bool KavLimeOrb::hitButton(const QPoint &pos) const
{
    if (!onTap_)
        return false;
    const qreal diameter = std::max(size_, tapSize_);
    QPainterPath disc;
    disc.addEllipse(QPointF(width(), height()) / 2, diameter / 2, diameter / 2);
    return disc.contains(QPointF(pos));
}

QAccessible::Role KavLimeOrb::accessibleRole() const
{
    return onTap_ ? QAccessible::Button : QAccessible::Graphic;
}

// ---- section ----

KavSection::KavSection(QMargins padding, QMargins margin, QWidget *parent)
    : QWidget(parent), margin_(margin), content_(new QVBoxLayout(this))
{
    // The layout insets content by both amounts while the frame is inset by the margin alone: a
    // margin of 8 and a padding of 12 put the frame 8 px in and the content 20 px in.
    content_->setContentsMargins(padding + margin);
    content_->setSpacing(0);
    kavRepaintOnThemeChange(this);
}

QRect KavSection::frameRect() const
{
    return rect().marginsRemoved(margin_);
}

void KavSection::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(frameRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = G::kSectionRadius;
    // Without blur and shifted down by one pixel, this shows only as a light line under the bottom
    // edge once the body is painted over it.
    paintKavShadow(painter, box, radius,
                   {KavColors::withOpacity(Qt::white, kavIsDark() ? G::kSectionEdgeDark : G::kSectionEdgeLight),
                    QPointF(0, 1), 0, 0});
    // Both ends of the gradient start from one blend of the sidebar colours and then lean towards
    // the card's top and bottom colours, so the section follows both sets when the theme changes.
    const QColor base = mix(c.sidebarTop, c.sidebarBottom, G::kSectionBaseMix);
    QLinearGradient fill(box.topLeft(), box.bottomLeft());
    fill.setColorAt(0, mix(base, c.cardTop, G::kSectionTopMix));
    fill.setColorAt(1, mix(base, c.cardBottom, G::kSectionBottomMix));
    painter.setPen(QPen(c.cardBorder, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius, radius);
}

// ---- feedback guide ----

namespace {

using F = KavGuideMetrics;

class GuideDot final : public QWidget {
public:
    explicit GuideDot(QWidget *parent) : QWidget(parent)
    {
        // The height includes the gap above the dot. The row aligns this widget to the top, so the
        // gap lowers the dot beside the first line of a step, even when the text wraps.
        setFixedSize(qRound(F::kDot), qRound(F::kDot + F::kDotTop));
        kavRepaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kav().accent);
        painter.drawEllipse(QRectF(0, F::kDotTop, F::kDot, F::kDot));
    }
};

class GuideButton final : public KavPaintedButton {
public:
    explicit GuideButton(QWidget *parent) : KavPaintedButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFont(KavType::sansStyle({.size = F::kTextSize, .weight = KavWeight::bold}).font);
    }
    QSize sizeHint() const override
    {
        // Short labels are held to the minimum width; longer ones grow by their text plus the
        // padding on both sides.
        const qreal width =
            std::max(F::kButtonMinWidth, QFontMetricsF(font()).horizontalAdvance(text()) + 2 * F::kButtonPadH);
        return QSize(qCeil(width) + 2, qCeil(F::kButtonHeight) + 6);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(1, 1, width() - 2, F::kButtonHeight);
        paintGlossyPill(painter, box, F::kRadius, QColor::fromRgba(KavControlInks::kGuideDrop), isDown());
        painter.setPen(kav().onAccent);
        painter.setFont(font());
        painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text());
    }
};

class GuideCard final : public QWidget {
public:
    explicit GuideCard(QWidget *parent) : QWidget(parent) { kavRepaintOnThemeChange(this); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QLinearGradient fill(box.topLeft(), box.bottomLeft());
        fill.setColorAt(0, c.cardTop);
        fill.setColorAt(1, c.cardBottom);
        painter.setPen(QPen(c.cardBorder, 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(box, F::kRadius, F::kRadius);
    }
};

class NoteRule final : public QLabel {
public:
    explicit NoteRule(QWidget *parent) : QLabel(parent) { kavRepaintOnThemeChange(this); }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            // The inner scope ends this painter before QLabel opens its own, because two painters
            // can't be active on one widget.
            QPainter painter(this);
            painter.fillRect(QRectF(0, 0, width(), 1), kav().border);
        }
        QLabel::paintEvent(event);
    }
};

} // namespace

KavFeedbackGuide::KavFeedbackGuide(QWidget *parent)
    : QWidget(parent), body_(new QWidget(this)), card_(new GuideCard(body_)), heading_(new QLabel(card_)),
      steps_(new QWidget(card_)), stepRows_(new QVBoxLayout(steps_)), note_(new NoteRule(card_)),
      button_(new GuideButton(body_))
{
    setMaximumWidth(qRound(F::kMaxWidth));
    for (QLabel *label : {heading_, note_}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
    }
    heading_->setFont(
        KavType::sansStyle({.size = F::kTextSize, .weight = KavWeight::bold, .height = F::kHeadingHeight}).font);
    note_->setFont(KavType::sansStyle({.size = F::kNoteSize, .height = F::kNoteHeight}).font);
    // The extra pixel is the height of the line NoteRule draws, so the gap is measured from below
    // the line to the text.
    note_->setContentsMargins(0, qRound(F::kNoteRuleGap) + 1, 0, 0);
    stepRows_->setContentsMargins(0, 0, 0, 0);
    stepRows_->setSpacing(qRound(F::kStepGap));

    auto *cardColumn = new QVBoxLayout(card_);
    cardColumn->setContentsMargins(qRound(F::kPadH), qRound(F::kPadV), qRound(F::kPadH), qRound(F::kPadV));
    cardColumn->setSpacing(0);
    cardColumn->addWidget(heading_);
    cardColumn->addSpacing(qRound(F::kHeadingGap));
    cardColumn->addWidget(steps_);
    cardColumn->addSpacing(qRound(F::kNoteGap));
    cardColumn->addWidget(note_);

    auto *column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(qRound(F::kButtonGap));
    column->addWidget(card_);
    column->addWidget(button_, 0, Qt::AlignHCenter);
    // onSend_ is looked up at click time, so setSend() can replace the callback without connecting
    // again.
    connect(button_, &QAbstractButton::clicked, this, [this] {
        if (onSend_)
            onSend_();
    });
    // Labels paint from stored palettes, so a repaint alone would keep the old inks. The search
    // also finds the labels of hidden rows, which are therefore right when setGuide() shows them
    // again.
    connect(&KavThemeController::instance(), &KavThemeController::colorsChanged, this, [this] {
        setInk(heading_, kav().heading);
        setInk(note_, kav().textSecondary);
        for (QLabel *step : steps_->findChildren<QLabel *>())
            setInk(step, kav().text);
    });
    // The connection above reports later changes only, so the first inks are set here. The two
    // empty calls that follow then hide the heading, steps, note and button until there is
    // content.
    setInk(heading_, kav().heading);
    setInk(note_, kav().textSecondary);
    setGuide({}, {});
    setSend({}, {});
}

void KavFeedbackGuide::setGuide(const QString &steps, const QString &note)
{
    parsed_ = parseFeedbackGuide(steps);
    heading_->setText(parsed_.heading);
    heading_->setVisible(!parsed_.heading.isEmpty());
    // The rows are kept and reused; only the count that shows changes.
    while (stepRows_->count() < parsed_.steps.size()) {
        auto *row = new QWidget(steps_);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(qRound(F::kDotGap));
        line->addWidget(new GuideDot(row), 0, Qt::AlignTop);
        auto *text = new QLabel(row);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setFont(KavType::sansStyle({.size = F::kTextSize, .height = F::kStepHeight}).font);
        // A row made between theme changes needs its ink now, as the colour handler has already
        // run.
        setInk(text, kav().text);
        line->addWidget(text, 1);
        stepRows_->addWidget(row);
    }
    // With five rows from earlier and three steps now, rows 0 to 2 get new text and show, while
    // rows 3 and 4 are only hidden and keep their old text for now.
    for (int i = 0; i < stepRows_->count(); ++i) {
        QWidget *row = stepRows_->itemAt(i)->widget();
        const bool used = i < parsed_.steps.size();
        row->setVisible(used);
        // The row's dot is a plain QWidget, so the only QLabel found is the step's text. Adding
        // another label to a row would make this lookup ambiguous.
        if (used)
            row->findChild<QLabel *>()->setText(parsed_.steps[i]);
    }
    steps_->setVisible(!parsed_.steps.isEmpty());
    const QString trimmedNote = note.trimmed();
    note_->setText(trimmedNote);
    note_->setVisible(!trimmedNote.isEmpty());
    updateGeometry();
}

void KavFeedbackGuide::setSend(const QString &label, std::function<void()> onSend)
{
    onSend_ = std::move(onSend);
    button_->setText(label);
    // Needs both a callback and a label, so clearing either one hides the button. onSend_ must be
    // stored before this test.
    button_->setVisible(onSend_ && !label.isEmpty());
    updateGeometry();
}

int KavFeedbackGuide::heightForWidth(int width) const
{
    // A width beyond the maximum is cut first, since the text will not be laid out wider: asked
    // for 900 with a limit of 600, it measures the wrapped height at 600.
    return body_->layout()->totalHeightForWidth(qMin(width, maximumWidth()));
}

QSize KavFeedbackGuide::sizeHint() const
{
    return body_->sizeHint().boundedTo(maximumSize());
}

QSize KavFeedbackGuide::minimumSizeHint() const
{
    return body_->minimumSizeHint();
}

// The body is no layout's item, so when new text changes its height (a change of language
// while shown) only this widget hears of it; the layout it stands in must ask again.
bool KavFeedbackGuide::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QWidget::event(event);
}

void KavFeedbackGuide::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout places body_, so this is where it gets its size; without it the content would not
    // follow the guide.
    body_->setGeometry(rect());
}

// isVisibleTo() tells whether a row would show if its parent did, so the count holds even before
// the guide is on screen. If the whole step list is hidden, the result is 0.
int KavFeedbackGuide::visibleStepCount() const
{
    int count = 0;
    for (int i = 0; i < stepRows_->count(); ++i)
        count += stepRows_->itemAt(i)->widget()->isVisibleTo(steps_) ? 1 : 0;
    return steps_->isVisibleTo(card_) ? count : 0;
}

void KavFeedbackGuide::paintEvent(QPaintEvent *) {}

// ---- logo ----

VarnelLogo::VarnelLogo(QWidget *parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
    setAccessibleName(QStringLiteral("Varnel"));
    kavRepaintOnThemeChange(this);
}

QSize VarnelLogo::sizeHint() const
{
    return QSize(qRound(G::kLogoSize), qRound(G::kLogoSize));
}

void VarnelLogo::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintVarnelLogo(painter, QRectF(rect()), kav());
}

// Colours come in as an argument, so a caller can paint with a palette other than the current one.
// The painter's state is restored at the end.
void paintVarnelLogo(QPainter &painter, const QRectF &box, const KavColors &c)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(c.gradient(box));
    // The corner keeps its share of the tile at every size (app icons, the tray).
    const qreal radius = G::kLogoRadius * box.width() / G::kLogoSize;
    painter.drawRoundedRect(box, radius, radius);
    // A "V" whose right stroke swings on past the apex, like a tick.
    const qreal u = box.width() / 16;
    // Points lie on a grid of 16 units across the tile. At 32 px a unit is 2, so the mark runs
    // from (8.4, 9.2) to (15.2, 23.2) and up to (24.4, 7.6) with a 4.4-px pen. Heights use the
    // width's unit too, so the box should be square.
    QPainterPath mark(box.topLeft() + QPointF(4.2 * u, 4.6 * u));
    mark.lineTo(box.topLeft() + QPointF(7.6 * u, 11.6 * u));
    mark.lineTo(box.topLeft() + QPointF(12.2 * u, 3.8 * u));
    QPen pen(c.onAccent, 2.2 * u);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(mark);
    painter.restore();
}

// ---- scrolling ----

KavRawScrollbar::KavRawScrollbar(Qt::Orientation orientation, bool thin, QWidget *parent)
    : QScrollBar(orientation, parent), thin_(thin)
{
    // Tells Qt that the bar may not fill its whole area, so what lies behind it is painted first
    // and shows through.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    kavRepaintOnThemeChange(this);
}

QSize KavRawScrollbar::sizeHint() const
{
    // Only the thickness is replaced; the length hint stays the base class's.
    const int thickness =
        qRound(thin_ ? KavThemeMetrics::kRailScrollbarThickness : KavThemeMetrics::kScrollbarThickness);
    return orientation() == Qt::Vertical ? QSize(thickness, QScrollBar::sizeHint().height())
                                         : QSize(QScrollBar::sizeHint().width(), thickness);
}

void KavRawScrollbar::paintEvent(QPaintEvent *)
{
    // The kit's thumb, laid out as the kit's style lays it out, so the painted thumb is the one
    // a press grabs.
    QStyleOptionSlider option;
    initStyleOption(&option);
    QPainter painter(this);
    paintKavScrollBar(painter, option);
}

void applyKavScrollBehavior(QAbstractScrollArea *area, bool thin)
{
    // The area deletes the bar it had and takes over the new one, so pointers and connections to
    // the old bars must not be kept across this call.
    area->setVerticalScrollBar(new KavRawScrollbar(Qt::Vertical, thin, area));
    area->setHorizontalScrollBar(new KavRawScrollbar(Qt::Horizontal, thin, area));
    // A bar that is always present keeps the viewport's width steady, so text doesn't wrap anew
    // when the content outgrows the height. The horizontal policy stays as the caller set it.
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Mouse drags select or do nothing, as widgets do; a finger drags the content.
    QScroller::grabGesture(area->viewport(), QScroller::TouchGesture);
}

} // namespace varnel::ui
