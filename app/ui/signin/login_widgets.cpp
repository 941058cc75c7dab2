/*
 * Builds the small widgets of the sign-in card and paints them from the palette that kav()
 * returns. Sizes are layout constants multiplied by a scale that the holder passes in; setScale or
 * setSizes then recomputes fonts, margins and fixed sizes. Custom painting reads its colours at
 * paint time, so a repaint is enough after a theme change, whereas text labels keep a colour in
 * their QPalette and must be toned again. The field places its eye by hand over the input, the
 * submit button restarts its own animation while busy, and the footer restyles its two links
 * together.
 */
#include "varnel/ui/signin/login_widgets.h"

#include "varnel/ui/controls/kav_controls_metrics.h"
#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/signin/login_metrics.h"
#include "varnel/ui/signin/login_texts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QtMath>

namespace varnel::ui {

namespace {

using M = KavLoginMetrics;

// Works on a copy of the label's own palette, so roles other than these two keep their values. The
// colour is fixed once set, so a new theme needs another call.
void applyLabelTone(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

} // namespace

QColor loginAccentInk(const KavColors &colors, bool dark)
{
    return dark ? colors.accent : colors.accentDeep;
}

// ---- tone label ----

KavToneLabel::KavToneLabel(Tone tone, QWidget *parent) : QLabel(parent), tone_(tone)
{
    // Nothing here is markup, whatever the text holds.
    setTextFormat(Qt::PlainText);
    // The signal covers only later changes, so the first tone is set here.
    applyTone();
    // Passing this as the context ends the connection with the label. The lambda looks the tone up
    // again, so it picks the colour of the new palette.
    connect(&KavThemeController::instance(), &KavThemeController::colorsChanged, this, [this] { applyTone(); });
}

void KavToneLabel::setTone(Tone tone)
{
    tone_ = tone;
    applyTone();
}

void KavToneLabel::applyTone()
{
    // tone_ names a member of KavColors, not a colour. With &KavColors::textMuted the same label
    // gets the textMuted of whichever palette is in effect.
    applyLabelTone(this, kav().*tone_);
}

// ---- notice box ----

KavLoginNoticeBox::KavLoginNoticeBox(Tone border, QWidget *parent)
    : QWidget(parent), border_(border), layout_(new QVBoxLayout(this)), label_(new KavToneLabel(&KavColors::text))
{
    label_->setWordWrap(true);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The label was created without a parent; adding it to this widget's layout makes the box its
    // parent and owner.
    layout_->addWidget(label_);
    // Gives the box its padding and font even if the holder has not set a scale yet.
    setScale(1);
    kavRepaintOnThemeChange(this);
}

void KavLoginNoticeBox::setText(const QString &text)
{
    label_->setText(text);
}

QString KavLoginNoticeBox::text() const
{
    return label_->text();
}

void KavLoginNoticeBox::setScale(qreal scale)
{
    scale_ = scale;
    // Layout margins are whole pixels, hence the rounding. The corner radius is scaled at paint
    // time from scale_, and the border width is not scaled.
    const int h = qRound(M::kNoticePadH * scale);
    const int v = qRound(M::kNoticePadV * scale);
    layout_->setContentsMargins(h, v, h, v);
    label_->setFont(KavType::sansStyle({.size = M::kNoticeTextSize * scale}).font);
    update();
}

void KavLoginNoticeBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A stroke is centred on its path, so the rectangle shrinks by half the pen width or its outer
    // half would be cut off at the widget's edge. A border 2 wide is drawn 1 in from each side.
    const qreal half = M::kNoticeBorder / 2;
    painter.setPen(QPen(KavColors::withOpacity(kav().*border_, M::kNoticeBorderOpacity), M::kNoticeBorder));
    painter.setBrush(Qt::NoBrush);
    const qreal radius = M::kNoticeRadius * scale_;
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), radius, radius);
}

// ---- eye ----

KavLoginEyeButton::KavLoginEyeButton(QWidget *parent) : KavPaintedButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    // Tab goes from the password to the next field, as in every sign-in form.
    setFocusPolicy(Qt::NoFocus);
    setScale(1);
    setPasswordHidden(true);
}

void KavLoginEyeButton::setPasswordHidden(bool hidden)
{
    // Only the eye's own state changes here. The echo mode of the line edit is not touched, so the
    // caller must change both together. The accessible name says what a click is for, not what the
    // state is.
    hidden_ = hidden;
    setAccessibleName(hidden ? QStringLiteral("Show password") : QStringLiteral("Hide password"));
    update();
}

void KavLoginEyeButton::setScale(qreal scale)
{
    scale_ = scale;
    // sizeHint reads scale_, so the scale has to be stored before this call.
    setFixedSize(sizeHint());
    update();
}

QSize KavLoginEyeButton::sizeHint() const
{
    // Rounds up so the icon is not cut: a scaled side of 17.6 gives an 18 pixel square.
    const int side = qCeil(M::kEyeSize * scale_);
    return {side, side};
}

void KavLoginEyeButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    KavIcons::instance().paint(painter, QRectF(rect()), hidden_ ? QStringLiteral("eye") : QStringLiteral("eye-off"),
                               kav().textSecondary, M::kEyeStroke);
}

// ---- field ----

KavLoginField::KavLoginField(const QString &hint, bool withEye, QWidget *parent)
    : QWidget(parent), layout_(new QVBoxLayout(this)), label_(new KavToneLabel(&KavColors::textMuted)),
      input_(new KavLoginTextInput)
{
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->addWidget(label_);
    layout_->addWidget(input_);
    input_->setHint(hint);
    // User names and passwords are not words: no completion, no correction, no capitals.
    edit()->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    if (withEye) {
        // The eye is a child of the input and in no layout, so nothing moves it when the layout
        // resizes the input. The event filter is there to catch that resize.
        eye_ = new KavLoginEyeButton(input_);
        input_->installEventFilter(this);
    }
    setFocusProxy(input_);
    // Comes after the eye is created, because setSizes reserves text room for the eye only if it
    // exists.
    setSizes(M::kInputText, 1);
}

void KavLoginField::setLabel(const QString &label)
{
    // Only the visible text is upper case; assistive tools get the original spelling, for the
    // label and for the edit. label() therefore returns the upper-case form.
    label_->setText(label.toUpper());
    label_->setAccessibleName(label);
    edit()->setAccessibleName(label);
}

// inputText is the unscaled font size; it is multiplied by scale here, so passing a size already
// scaled would scale it twice.
void KavLoginField::setSizes(qreal inputText, qreal scale)
{
    scale_ = scale;
    label_->setFont(
        KavType::sansStyle(
            {.size = M::kLabelSize * scale, .weight = KavWeight::semibold, .letterSpacing = M::kLabelSpacing * scale})
            .font);
    layout_->setSpacing(qRound(M::kLabelGap * scale));
    const KavTextStyle text = KavType::sansStyle({.size = inputText * scale});
    input_->setTextStyle(text);
    // The input's padding does not scale, so a small card keeps room for a whole line of text.
    const qreal line = QFontMetricsF(text.font).height();
    // The larger of the scaled height and the height one line needs wins. If the field height is
    // 48 at scale 0.5, that gives 24; with a padding of 12 and a line of 10.2 the text needs 34.2,
    // so the input becomes 35 high.
    input_->setFixedHeight(qCeil(qMax(M::kFieldHeight * scale, KavInputMetrics::kLoginPadding * 2 + line)));
    if (eye_) {
        eye_->setScale(scale);
        // Keeps long text from running under the eye. The eye is scaled before this and placed
        // after, since placeEye reads its current size.
        edit()->setTextMargins(0, 0, qCeil((M::kEyeSize + M::kEyeGap) * scale), 0);
        placeEye();
    }
}

bool KavLoginField::eventFilter(QObject *watched, QEvent *event)
{
    // The input already has its new size when the resize event arrives. The event is passed on
    // below, so the input still handles it.
    if (watched == input_ && event->type() == QEvent::Resize)
        placeEye();
    return QWidget::eventFilter(watched, event);
}

void KavLoginField::placeEye()
{
    if (!eye_)
        return;
    const QSize size = eye_->size();
    const int right = qRound(KavInputMetrics::kLoginPadding);
    // Aligns the eye to the right padding and centres it vertically. In an input of 300 by 48 with
    // padding 14, an eye of 20 lands at x 266, y 14.
    eye_->move(input_->width() - right - size.width(), (input_->height() - size.height()) / 2);
}

// ---- submit button ----

KavLoginSubmitButton::KavLoginSubmitButton(QWidget *parent) : KavPaintedButton(parent), turn_(M::kSpinnerTurnMs)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&turn_, &KavAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    // One run of the animation is one turn; restarting it on finish makes the rotation endless for
    // as long as the conditions in spin() hold.
    connect(&turn_, &KavAnimation::finished, this, [this] { spin(); });
    setScale(1);
}

void KavLoginSubmitButton::setLabels(const QString &idle, const QString &busy)
{
    // The idle label lives in the button's own text and the busy one beside it; shownLabel() picks
    // between them, so labels may be changed while busy.
    setText(idle);
    busyLabel_ = busy;
    setAccessibleName(shownLabel());
    update();
}

void KavLoginSubmitButton::setBusy(bool busy)
{
    // Without this return, a repeated setBusy(true) would start the turn again.
    if (busy_ == busy)
        return;
    // Set before the calls below, because shownLabel() and spin() both read it.
    busy_ = busy;
    setEnabled(!busy);
    setCursor(busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
    setAccessibleName(shownLabel());
    if (busy)
        spin();
    else
        turn_.stop();
    update();
}

void KavLoginSubmitButton::spin()
{
    // Under reduced motion the spinner stands still: an animation that lands at once would
    // otherwise restart itself forever.
    if (busy_ && isVisible() && !KavMotion::reduced())
        turn_.start();
}

void KavLoginSubmitButton::hideEvent(QHideEvent *event)
{
    // A hidden button needs no repaints. busy_ stays as it is, so showEvent can resume the
    // spinner.
    turn_.stop();
    KavPaintedButton::hideEvent(event);
}

void KavLoginSubmitButton::showEvent(QShowEvent *event)
{
    KavPaintedButton::showEvent(event);
    // spin() checks busy_ itself, so showing an idle button starts nothing; the test here keeps a
    // running turn from being restarted.
    if (!turn_.isRunning())
        spin();
}

QMarginsF KavLoginSubmitButton::shadowRoom(qreal scale)
{
    // The lower rim above the box, the glossy rim and the soft drop below it.
    return {0, -M::kEdgeOffset, 0, qreal(qCeil((M::kDropOffset + M::kDropBlur / 2) * scale))};
}

void KavLoginSubmitButton::setScale(qreal scale)
{
    scale_ = scale;
    const QMarginsF room = shadowRoom(scale);
    // The widget is taller than the visible button by the shadow room; paintEvent takes the same
    // room off again to find the box.
    setFixedHeight(qRound(M::kButtonHeight * scale + room.top() + room.bottom()));
    updateGeometry();
    update();
}

QSize KavLoginSubmitButton::sizeHint() const
{
    const QFontMetricsF metrics(
        KavType::sansStyle({.size = M::kButtonTextSize * scale_, .weight = KavWeight::bold}).font);
    // Measures both labels and always counts the spinner, so the hint stays the same when the
    // button turns busy.
    const qreal label = std::max(metrics.horizontalAdvance(text()), metrics.horizontalAdvance(busyLabel_));
    return QSize(qCeil(label + (M::kSpinner + M::kSpinnerGap) * scale_ + 2 * M::kButtonHeight * scale_),
                 qRound(M::kButtonHeight * scale_ + shadowRoom(scale_).top() + shadowRoom(scale_).bottom()));
}

void KavLoginSubmitButton::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (busy_)
        painter.setOpacity(M::kBusyOpacity);
    const qreal radius = M::kButtonRadius * scale_;
    const QMarginsF room = shadowRoom(scale_);
    const QRectF box = QRectF(rect()).adjusted(0, room.top(), 0, -room.bottom());
    // Shadows go first, so that the gradient box drawn after them covers their inner part.
    paintKavShadow(painter, box, radius, KavColors::glossyHighlight());
    paintKavShadow(painter, box, radius, {QColor::fromRgba(KavControlInks::kLowerEdge), {0, M::kEdgeOffset}, 0, 0});
    paintKavShadow(
        painter, box, radius,
        {QColor::fromRgba(KavControlInks::kGlossyDrop), {0, M::kDropOffset * scale_}, M::kDropBlur * scale_, 0});
    painter.setPen(Qt::NoPen);
    painter.setBrush(c.gradient(box));
    painter.drawRoundedRect(box, radius, radius);
    if (hasFocus() && !busy_) {
        painter.setPen(QPen(KavColors::withOpacity(c.onAccent, M::kSpinnerOpacity), M::kSpinnerStroke / 2));
        painter.setBrush(Qt::NoBrush);
        // The radius shrinks by the same 2 pixels as the rectangle, which keeps the focus ring's
        // corners parallel to the button's.
        painter.drawRoundedRect(box.adjusted(2, 2, -2, -2), radius - 2, radius - 2);
    }

    const QFont font = KavType::sansStyle({.size = M::kButtonTextSize * scale_, .weight = KavWeight::bold}).font;
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const QString label = shownLabel();
    const qreal textWidth = metrics.horizontalAdvance(label);
    const qreal spinner = busy_ ? (M::kSpinner + M::kSpinnerGap) * scale_ : 0;
    // Spinner and label are centred as one group. With the box centre at 150, a label of 80 and a
    // spinner with gap of 24, x is 98 and the text starts at 122.
    qreal x = box.center().x() - (textWidth + spinner) / 2;
    if (busy_) {
        const qreal side = M::kSpinner * scale_;
        const qreal stroke = M::kSpinnerStroke * scale_;
        // Inset by half the stroke, so the line's outer edge stays within the spinner's side.
        const QRectF ring(x + stroke / 2, box.center().y() - side / 2 + stroke / 2, side - stroke, side - stroke);
        QPen pen(KavColors::withOpacity(c.onAccent, M::kSpinnerOpacity), stroke);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus sign
        // turns the spinner clockwise: a progress of 0.25 gives -1440, a quarter turn.
        const int start = qRound(-turn_.progress() * 360 * 16);
        painter.drawArc(ring, start, qRound(-M::kSpinnerSweep * 360 * 16));
        x += spinner;
    }
    painter.setPen(c.onAccent);
    painter.drawText(QRectF(x, box.top(), textWidth + 1, box.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
}

// ---- text link ----

KavLoginTextLink::KavLoginTextLink(const QString &text, QWidget *parent)
    : KavPaintedButton(parent), tone_(&KavColors::textSecondary)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    // Focus comes by Tab and not by mouse, so a click does not leave the focus underline behind.
    setFocusPolicy(Qt::TabFocus);
    setLook(M::kLinkSize, false, &KavColors::textSecondary);
    kavRepaintOnThemeChange(this);
}

void KavLoginTextLink::setLook(qreal size, bool bold, Tone tone)
{
    // The accent flag is left alone: while it is set, ink() ignores the tone given here.
    font_ = KavType::sansStyle({.size = size, .weight = bold ? KavWeight::bold : KavWeight::regular}).font;
    bold_ = bold;
    tone_ = tone;
    // sizeHint measures font_, so the layout must ask again. setAccent changes only the colour and
    // needs just a repaint.
    updateGeometry();
    update();
}

void KavLoginTextLink::setAccent(bool accent)
{
    accent_ = accent;
    update();
}

QColor KavLoginTextLink::ink() const
{
    return accent_ ? loginAccentInk(kav(), kavIsDark()) : kav().*tone_;
}

QSize KavLoginTextLink::sizeHint() const
{
    const QFontMetricsF metrics(font_);
    return QSize(qCeil(metrics.horizontalAdvance(text())) + 2, qCeil(metrics.height()) + 2);
}

void KavLoginTextLink::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (!isEnabled())
        painter.setOpacity(M::kBusyOpacity);
    QFont font = font_;
    font.setUnderline((isOver() && isEnabled()) || hasFocus());
    painter.setFont(font);
    painter.setPen(ink());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// ---- language footer ----

KavLoginLangFooter::KavLoginLangFooter(QWidget *parent)
    : QWidget(parent), english_(new KavLoginTextLink(QString::fromUtf8(login_text::kEnglish))),
      dot_(new KavToneLabel(&KavColors::textMuted)),
      russian_(new KavLoginTextLink(QString::fromUtf8(login_text::kRussian)))
{
    dot_->setText(QString::fromUtf8(login_text::kFooterDot));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    row->addWidget(english_);
    row->addWidget(dot_);
    row->addWidget(russian_);
    row->addStretch(1);
    // Only reports the choice. The bold link does not move until the holder calls setActive.
    connect(english_, &QAbstractButton::clicked, this, [this] { emit chosen(QStringLiteral("en")); });
    connect(russian_, &QAbstractButton::clicked, this, [this] { emit chosen(QStringLiteral("ru")); });
    restyle();
}

void KavLoginLangFooter::setActive(UiLanguage language)
{
    active_ = language;
    restyle();
}

void KavLoginLangFooter::setScale(qreal scale)
{
    scale_ = scale;
    restyle();
}

void KavLoginLangFooter::restyle()
{
    // Language and scale both feed the links' fonts, so either setter redoes the whole footer from
    // active_ and scale_.
    const qreal size = M::kFooterSize * scale_;
    const auto style = [size](KavLoginTextLink *link, bool active) {
        link->setLook(size, active, &KavColors::textSecondary);
        link->setAccent(active);
    };
    style(english_, active_ == UiLanguage::English);
    style(russian_, active_ == UiLanguage::Russian);
    dot_->setFont(KavType::sansStyle({.size = size}).font);
}

// ---- wordmark ----

KavLoginWordmark::KavLoginWordmark(QWidget *parent) : QWidget(parent)
{
    setAccessibleName(QString::fromUtf8(login_text::kWordmark));
    // No size is fixed here: until setScale is called, a layout works from sizeHint at scale 1.
    kavRepaintOnThemeChange(this);
}

// Hides QWidget::font() inside this class, so sizeHint and paintEvent measure and draw with the
// same computed font.
QFont KavLoginWordmark::font() const
{
    return KavType::sansStyle({.size = M::kWordmarkSize * scale_, .weight = KavWeight::bold, .height = 1.0}).font;
}

void KavLoginWordmark::setScale(qreal scale)
{
    scale_ = scale;
    setFixedSize(sizeHint());
    update();
}

QSize KavLoginWordmark::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const QString all = QString::fromUtf8(login_text::kWordmark) + QString::fromUtf8(login_text::kWordmarkSuffix);
    return QSize(qCeil(metrics.horizontalAdvance(all)) + 1,
                 qCeil(std::max(metrics.height(), M::kWordmarkSize * scale_)));
}

void KavLoginWordmark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont f = font();
    painter.setFont(f);
    const QFontMetricsF metrics(f);
    const QString word = QString::fromUtf8(login_text::kWordmark);
    // Centres the ascent and descent in the widget. With height 40, ascent 30 and descent 8 the
    // baseline is 31, so the text spans 1 to 39.
    const qreal baseline = (height() + metrics.ascent() - metrics.descent()) / 2;
    painter.setPen(kav().text);
    painter.drawText(QPointF(0, baseline), word);
    painter.setPen(loginAccentInk(kav(), kavIsDark()));
    // The suffix starts where the advance of the word ends, which makes two colours read as one
    // line.
    painter.drawText(QPointF(metrics.horizontalAdvance(word), baseline),
                     QString::fromUtf8(login_text::kWordmarkSuffix));
}

} // namespace varnel::ui
