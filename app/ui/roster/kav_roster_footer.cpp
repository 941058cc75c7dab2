/*
 * Draws the foot of the roster: a connection pill, a promotion strip and two cards for the own
 * status. The cards follow ChatState through one selector, which stores presence, JID and a
 * connected flag and then calls refresh(); the pill is fed separately through setConnection(). A
 * tap on a card opens a picker that works on a snapshot of the presence and sends its result out
 * as a SetOwnPresence event. Picking does not touch the cards directly, so they change only once
 * the state source reports the new presence. Child widgets are held by base pointer and cast back
 * to their local classes, which relies on the constructor being the one place that creates them.
 */
#include "varnel/ui/roster/kav_roster_footer.h"

#include "varnel/core/account/own_presence.h"
#include "varnel/store/jid_helpers.h"
#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/controls/status_assets.h"
#include "varnel/ui/controls/status_l10n.h"
#include "varnel/ui/controls/status_pictures.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_painting.h"
#include "varnel/ui/kit/kav_picture_cache.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/roster/kav_status_pickers.h"
#include "varnel/ui/roster/roster_metrics.h"
#include "varnel/ui/roster/roster_texts.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace varnel::ui {

namespace {

using F = KavRosterFooterMetrics;
namespace T = roster_text;

// Turns plain text into a rich tooltip that keeps its line breaks and does not wrap. The text is
// escaped first, so a status containing "<b>" shows those three characters instead of switching to
// bold.
QString richTip(const QString &plain)
{
    return QStringLiteral("<p style='white-space:pre'>") + plain.toHtmlEscaped() + QStringLiteral("</p>");
}

KavShadow chipShadow(bool dark)
{
    return {dark ? KavShadow::ink(F::kChipShadowDark)
                 : KavColors::withOpacity(QColor::fromRgba(F::kChipShadowInk), F::kChipShadowLight),
            QPointF(0, F::kChipShadowOffset), F::kChipShadowBlur, 0};
}

// The pill under the connection state: a spinner while connecting, the retry link after an error.
// Only the link is a button: the spinner takes no click and no focus.
class ConnectChip final : public KavPaintedButton {
public:
    ConnectChip(QWidget *parent) : KavPaintedButton(parent), spin_(F::kSpinnerPeriodMs)
    {
        // The chip starts in spinner mode, where the button must not take keyboard focus;
        // setRetry() changes this together with the cursor and the accessible name.
        setFocusPolicy(Qt::NoFocus);
        connect(&spin_, &KavAnimation::valueChanged, this, [this] { update(); });
        // The animation covers one turn, so the spinner loops by restarting itself at each end.
        // The loop dies out once a retry text is set, the chip is hidden or reduced motion is on.
        connect(&spin_, &KavAnimation::finished, this, [this] {
            if (retry_.isEmpty() && isVisible() && !KavMotion::reduced())
                spin_.start();
        });
        connect(this, &QAbstractButton::clicked, this, [this] {
            // The callback runs from a local copy, so it stays alive even if the handler replaces
            // onRetry while it is still running.
            if (auto retry = onRetry)
                retry();
        });
    }
    // The text is also the mode switch: empty means spinner, anything else means retry link.
    // Cursor, focus, accessible name, size hint, hit test and painting all derive from it, so they
    // cannot disagree.
    void setRetry(const QString &message)
    {
        retry_ = message;
        setCursor(retry_.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
        setFocusPolicy(retry_.isEmpty() ? Qt::NoFocus : Qt::StrongFocus);
        setAccessibleName(retry_.isEmpty() ? QString() : linkText());
        // The two modes have different size hints, so the layout has to measure the chip again.
        updateGeometry();
        update();
        if (retry_.isEmpty() && isVisible() && !spin_.isRunning())
            spin_.start();
    }
    QString retry() const { return retry_; }
    std::function<void()> onRetry;
    // Both modes add the shadow margin on every side, because a widget cannot paint outside its
    // own rectangle. Text sizes are rounded up, so a fractional width never costs the link its
    // last pixels.
    QSize sizeHint() const override
    {
        const int m = shadowRoom();
        if (retry_.isEmpty())
            return {F::kSpinner + 2 * F::kSpinnerPad + 2 * m, F::kSpinner + 2 * F::kSpinnerPad + 2 * m};
        const KavTextStyle s = linkStyle();
        const QFontMetricsF fm(s.font);
        return {int(std::ceil(fm.horizontalAdvance(linkText()))) + 2 * F::kRetryPadH + 2 * m,
                int(std::ceil(s.lineHeightPx())) + 2 * F::kRetryPadV + 2 * m};
    }

protected:
    void showEvent(QShowEvent *) override
    {
        if (retry_.isEmpty() && !spin_.isRunning() && !KavMotion::reduced())
            spin_.start();
    }
    // A hidden chip needs no frames; showEvent() starts the turn again if the chip is still in
    // spinner mode.
    void hideEvent(QHideEvent *) override { spin_.stop(); }
    // QAbstractButton asks this before it treats a mouse press as its own. The shadow margin
    // around the pill does not count, and in spinner mode no point does, so clicked() cannot come
    // from the mouse then.
    bool hitButton(const QPoint &pos) const override
    {
        const int m = shadowRoom();
        return !retry_.isEmpty() && rect().adjusted(m, m, -m, -m).contains(pos);
    }
    QAccessible::Role accessibleRole() const override
    {
        return retry_.isEmpty() ? QAccessible::Animation : QAccessible::Button;
    }
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const int m = shadowRoom();
        const QRectF pill = QRectF(rect()).adjusted(m, m, -m, -m);
        // The spinner turns on every frame while the account connects: the pill and its layered
        // shadow are rasterized once per look, only the ring and the arc are drawn each frame.
        const bool dark = kavIsDark();
        // The key must cover everything the cached drawing reads apart from the size, which is
        // passed on its own: the dark flag picks the shadow, the two colours the border and fill.
        // A further colour used inside the lambda has to join the key, or a theme change could
        // leave the old picture in place.
        const size_t key = qHashMulti(0, dark, c.cardBorder.rgba64(), c.cardBottom.rgba64());
        pill_.draw(p, QPoint(0, 0), size(), key, [&](QPainter &q) {
            q.setRenderHint(QPainter::Antialiasing);
            paintKavShadow(q, pill, pill.height() / 2, chipShadow(dark));
            q.setPen(QPen(c.cardBorder, 1));
            q.setBrush(KavColors::withOpacity(c.cardBottom, F::kChipFillOpacity));
            q.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), pill.height() / 2, pill.height() / 2);
        });
        // Link mode ends here with a return, so the ring and arc below are drawn only for the
        // spinner.
        if (!retry_.isEmpty()) {
            QFont font = linkStyle().font;
            font.setUnderline(true);
            p.setFont(font);
            p.setPen(c.danger);
            p.drawText(pill, Qt::AlignCenter | Qt::TextSingleLine, linkText());
            return;
        }
        // The square is pulled in by half the stroke on each side because a pen straddles its
        // path; the outer edge of the ring then ends exactly at the spinner's size.
        const QRectF ring =
            QRectF(pill.center() - QPointF(F::kSpinner / 2.0, F::kSpinner / 2.0), QSizeF(F::kSpinner, F::kSpinner))
                .adjusted(F::kSpinnerStroke / 2, F::kSpinnerStroke / 2, -F::kSpinnerStroke / 2, -F::kSpinnerStroke / 2);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(c.fgFaint, F::kSpinnerStroke));
        p.drawEllipse(ring);
        QPen arc(c.accent, F::kSpinnerStroke);
        arc.setCapStyle(Qt::RoundCap);
        p.setPen(arc);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // The arc therefore starts at twelve o'clock (90 * 16 = 1440) and moves clockwise as
        // progress grows: at 0.25 the start is -1440 + 1440 = 0, which is three o'clock. The
        // negative span makes it trail 100 degrees clockwise from there.
        const int start = int(-spin_.progress() * 360 * 16) + 90 * 16;
        p.drawArc(ring, start, -100 * 16);
    }

private:
    // Room for the shadow: half the blur plus the downward offset, rounded up. A blur of 6 and an
    // offset of 1 would give 4. The same margin is used on all four sides, so the pill stays
    // centred in the widget although the shadow falls downwards.
    static int shadowRoom() { return int(std::ceil(F::kChipShadowBlur / 2 + F::kChipShadowOffset)); }
    static KavTextStyle linkStyle() { return KavType::sansStyle({.size = F::kRetrySize}); }
    QString linkText() const { return retry_; }

    QString retry_;
    KavAnimation spin_;
    KavPictureCache pill_;
};

// The dashed promotion strip of the demo chrome; it reacts to nothing.
class PromoStrip final : public QWidget {
public:
    explicit PromoStrip(QWidget *parent) : QWidget(parent)
    {
        kavRepaintOnThemeChange(this);
        // Mouse events pass through to the widget beneath, as if the strip were not there.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QSize sizeHint() const override { return {KavRosterPanelMetrics::kWidth, F::kPromoMinHeight}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the one-pixel outline on whole pixels; on the bare rectangle,
        // half of the line would fall outside the widget and be cut off.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QLinearGradient fill(box.topLeft(), box.bottomLeft());
        fill.setColorAt(0, c.promoTop);
        fill.setColorAt(1, c.promoBottom);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, F::kPromoRadius, F::kPromoRadius);
        QPen dash(c.borderStrong, 1);
        dash.setDashPattern({F::kDash, F::kDashGap});
        p.setPen(dash);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, F::kPromoRadius, F::kPromoRadius);

        const KavTextStyle ad =
            KavType::sansStyle({.size = F::kAdSize, .weight = KavWeight::bold, .letterSpacing = F::kAdSpacing});
        const QFontMetricsF adm(ad.font);
        const QString adText = QString::fromLatin1(T::kAd);
        // The badge is sized from the text and centred by it: the top is the text's centred top
        // minus the padding. With a height of 40, text 12 high and a padding of 2, the top is 14 -
        // 2 = 12 and the badge is 16 high, which leaves 12 below as well.
        const QRectF badge(F::kPromoPadH, (height() - adm.height()) / 2 - F::kAdPadV,
                           adm.horizontalAdvance(adText) + 2 * F::kAdPadH, adm.height() + 2 * F::kAdPadV);
        p.setPen(Qt::NoPen);
        p.setBrush(c.bgSheet);
        p.drawRoundedRect(badge, F::kAdRadius, F::kAdRadius);
        p.setFont(ad.font);
        p.setPen(c.textMuted);
        p.drawText(badge, Qt::AlignCenter, adText);

        const KavTextStyle pro =
            KavType::sansStyle({.size = F::kPromoText, .weight = KavWeight::semibold, .height = F::kPromoLine});
        const KavTextStyle pitch = KavType::sansStyle({.size = F::kPromoText, .height = F::kPromoLine});
        const QString proText = QString::fromUtf8(T::kPro);
        const QRectF text(badge.right() + F::kAdGap, F::kPromoPadV, width() - badge.right() - F::kAdGap - F::kPromoPadH,
                          height() - 2 * F::kPromoPadV);
        // The bold lead-in is measured so that the pitch can start right behind it in another
        // weight. Only the pitch is elided when the strip gets narrow; the lead-in keeps its full
        // width.
        const qreal proW = QFontMetricsF(pro.font).horizontalAdvance(proText);
        p.setFont(pro.font);
        p.setPen(c.secondary);
        p.drawText(QRectF(text.left(), text.top(), proW, text.height()), Qt::AlignLeft | Qt::AlignVCenter, proText);
        p.setFont(pitch.font);
        p.setPen(c.textSecondary);
        const QRectF rest(text.left() + proW, text.top(), text.width() - proW, text.height());
        p.drawText(rest, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetricsF(pitch.font).elidedText(QString::fromUtf8(T::kProPitch), Qt::ElideRight, rest.width()));
    }
};

// One card of the own status row: the floating card look, a pill or a circle. A button, so the
// keyboard reaches it and assistive technology reads what its tooltip says.
class StatusRowCard : public KavPaintedButton {
public:
    StatusRowCard(bool orb, QWidget *parent) : KavPaintedButton(parent), orb_(orb)
    {
        setCursor(Qt::PointingHandCursor);
        // Both cards share one fixed height, and the orb takes it as its width too. That square is
        // what makes radius(), half the height, come out as a true circle.
        setFixedHeight(int(KavLayout::phoneStatusPillHeightOf()));
        if (orb)
            setFixedWidth(int(KavLayout::phoneStatusPillHeightOf()));
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (onTap) {
                // As with the retry link, a copy is called, so the handler may replace onTap
                // without destroying the function it is running in.
                auto tap = onTap;
                tap();
            }
        });
    }
    std::function<void()> onTap;
    // Only the tooltip gets the escaped markup; the accessible name and tip() keep the plain text,
    // so a screen reader does not read out tags.
    void setTip(const QString &plain)
    {
        tip_ = plain;
        setToolTip(richTip(plain));
        setAccessibleName(plain);
    }
    QString tip() const { return tip_; }

protected:
    qreal radius() const { return orb_ ? height() / 2.0 : KavLayout::phoneFloatingRadiusOf(); }
    void paintCard(QPainter &p)
    {
        const KavColors &c = kav();
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QLinearGradient fill(box.topLeft(), box.bottomLeft());
        fill.setColorAt(0, c.cardTop);
        fill.setColorAt(1, c.cardBottom);
        p.setPen(QPen(c.cardBorder, 1));
        p.setBrush(fill);
        p.drawRoundedRect(box, radius(), radius());
    }
    bool orb_;
    QString tip_;
};

// The pill with the own name over the status line. It keeps the last values it was given and
// paints from those alone, so a change shows only after set().
class OwnStatusCard final : public StatusRowCard {
public:
    explicit OwnStatusCard(QWidget *parent) : StatusRowCard(false, parent) {}
    void set(const QString &name, const QString &status, const QString &icon)
    {
        // refresh() sets the card on every selected change, including ones that concern only the
        // other card, so equal values end here without a repaint.
        if (name == name_ && status == status_ && icon == icon_)
            return;
        name_ = name;
        status_ = status;
        icon_ = icon;
        update();
    }
    QString name_, status_, icon_;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintCard(p);
        const QRectF icon(F::kCardPadH, (height() - F::kStatusIcon) / 2.0, F::kStatusIcon, F::kStatusIcon);
        const QPixmap pic = statusPicture(icon_, F::kStatusIcon, devicePixelRatioF());
        // Without a picture, a plain rounded tile with a ring takes the same rectangle, so the
        // text beside it does not shift.
        if (!pic.isNull()) {
            QPainterPath round;
            round.addRoundedRect(icon, F::kStatusIconRadius, F::kStatusIconRadius);
            // The clip that rounds the picture's corners must be undone by the restore, or it
            // would also cut off the text painted after it.
            p.save();
            p.setClipPath(round);
            p.drawPixmap(icon.topLeft(), pic);
            p.restore();
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(c.bgSheet);
            p.drawRoundedRect(icon, F::kStatusIconRadius, F::kStatusIconRadius);
            p.setPen(QPen(c.textMuted, F::kFallbackStroke));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(icon.adjusted(4, 4, -4, -4));
        }
        const qreal left = icon.right() + F::kStatusIconGap;
        paintTwoLines(p, QRectF(left, 0, width() - left - F::kCardPadH, height()),
                      {.title = name_,
                       .titleStyle = KavType::sansStyle(
                           {.size = F::kNameSize, .weight = KavWeight::semibold, .height = F::kLine}),
                       .titleColor = c.text,
                       .subtitle = status_,
                       .subtitleStyle = KavType::sansStyle({.size = F::kStatusSize, .height = F::kLine}),
                       .subtitleColor = c.textMuted,
                       .reserveSubtitle = true});
    }
};

// The round card for the extended status. It holds asset paths in drawing order and centres them
// as one group, whatever their number.
class XStatusCard final : public StatusRowCard {
public:
    explicit XStatusCard(QWidget *parent) : StatusRowCard(true, parent) {}
    void set(QStringList icons)
    {
        if (icons == icons_)
            return;
        icons_ = std::move(icons);
        update();
    }
    QStringList icons_;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintCard(p);
        // The pictogram at 24 px, the birthday picture after it at 16 px.
        qreal total = 0;
        // The first pass adds up the group's width, the second draws from the centred start. Both
        // use the same test for the small birthday picture and must stay in step, or the group
        // sits off centre. A birthday picture on its own is drawn at full size and without a gap.
        for (const QString &path : icons_)
            total +=
                (path == kBirthdayAsset && icons_.size() > 1) ? F::kBirthdayGap + F::kBirthdayIcon : F::kStatusIcon;
        qreal x = (width() - total) / 2;
        for (const QString &path : icons_) {
            const bool small = path == kBirthdayAsset && icons_.size() > 1;
            if (small)
                x += F::kBirthdayGap;
            const int size = small ? F::kBirthdayIcon : F::kStatusIcon;
            const QPixmap pic = statusPicture(path, size, devicePixelRatioF());
            const QPointF at(x, (height() - size) / 2.0);
            // An asset that yields no picture is replaced by the unset pictogram at the same size,
            // which keeps the measured width true.
            if (!pic.isNull())
                p.drawPixmap(at, pic);
            else
                p.drawPixmap(at, statusPicture(kXStatusUnsetAsset, size, devicePixelRatioF()));
            x += size;
        }
    }
};

} // namespace

// Builds the widgets first and subscribes afterwards, because refresh() and setConnection() use
// the cards and the chip without a null check.
KavRosterFooter::KavRosterFooter(KavRosterContext context, QWidget *parent)
    : QWidget(parent), context_(std::move(context))
{
    const QMarginsF side = KavLayout::sidebarHorizontal(KavLayoutContext::of(this));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(int(side.left()), 0, int(side.right()), F::kBottom);
    column->setSpacing(0);

    chipRow_ = new QWidget(this);
    auto *chipLine = new QHBoxLayout(chipRow_);
    chipLine->setContentsMargins(F::kChipLeft, 0, 0, F::kChipBelow);
    auto *chip = new ConnectChip(chipRow_);
    chip_ = chip;
    // The footer's handler is looked up at click time, so setOnRetry() may be called at any point
    // after construction, and without a handler the click does nothing.
    chip->onRetry = [this] {
        if (auto retry = onRetry_)
            retry();
    };
    chipLine->addWidget(chip_);
    chipLine->addStretch(1);
    column->addWidget(chipRow_);

    promo_ = new PromoStrip(this);
    column->addWidget(promo_);
    column->addSpacing(F::kPromoBelow);

    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(F::kStatusGap);
    auto *card = new OwnStatusCard(this);
    card->onTap = [this] { openStandardPicker(); };
    statusCard_ = card;
    auto *orb = new XStatusCard(this);
    orb->onTap = [this] { openXStatusPicker(); };
    xCard_ = orb;
    statusRow->addWidget(statusCard_, 1);
    statusRow->addWidget(xCard_);
    column->addLayout(statusRow);

    if (context_.source) {
        context_.source->select(
            this,
            [](const ChatState &s) {
                // The connection status is reduced to a yes or no, so a move between two statuses
                // that are both not connected gives the same selected value.
                return std::make_tuple(s.ownPresence, s.ownJid, s.connectionStatus == ConnectionStatus::connected);
            },
            [this](const std::tuple<std::shared_ptr<const StoredPresence>, std::optional<QString>, bool> &v) {
                presence_ = std::get<0>(v);
                ownJid_ = std::get<1>(v);
                connected_ = std::get<2>(v);
                refresh();
            });
    } else {
        // Without a source nothing will ever report a state, so the cards are filled once here
        // with their fallback texts.
        refresh();
    }
    // Starts with the pill row hidden, until the owner reports connecting or an error.
    setConnection(false, std::nullopt);
    updatePromo();
}

void KavRosterFooter::setConnection(bool connecting, std::optional<QString> error)
{
    connecting_ = connecting;
    error_ = std::move(error);
    auto *chip = static_cast<ConnectChip *>(chip_);
    // An error wins over connecting: the user can act on it.
    const UiLanguage lang = context_.language;
    // The link shows a fixed, translated sentence and not the error's own text. What counts is
    // that an error is present, so an empty error string still gives the retry link.
    chip->setRetry(error_ ? roster_text::kCouldNotReach.in(lang) + roster_text::kRetry.in(lang) : QString());
    // The row is shown after the mode is set, because the chip's showEvent() looks at the retry
    // text to decide whether to spin; the other way round, an error could start the spinner first.
    chipRow_->setVisible(connecting_ || error_.has_value());
}

void KavRosterFooter::setOnRetry(std::function<void()> onRetry)
{
    onRetry_ = std::move(onRetry);
}

// An explicit true or false overrides the width rule; an empty value hands the decision back to
// it.
void KavRosterFooter::setShowPromo(std::optional<bool> showPromo)
{
    showPromo_ = showPromo;
    updatePromo();
}

void KavRosterFooter::setLanguage(UiLanguage language)
{
    if (context_.language == language)
        return;
    // The pill text and the card texts were translated when they were set, so both paths run again
    // with the stored values. A picker that is already open keeps the language it was opened with.
    context_.language = language;
    setConnection(connecting_, error_);
    refresh();
}

// Mirrors the precedence of setConnection(): with both connecting and an error set, the answer is
// Retry.
KavRosterFooter::ChipMode KavRosterFooter::chipMode() const
{
    if (!connecting_ && !error_)
        return ChipMode::Hidden;
    return error_ ? ChipMode::Retry : ChipMode::Spinner;
}

bool KavRosterFooter::promoVisible() const
{
    // Asks for the strip's own hidden flag and not isVisible(), which would also be false while
    // the window itself is not shown yet.
    return !promo_->isHidden();
}

void KavRosterFooter::updatePromo()
{
    bool show = false;
    if (showPromo_)
        show = *showPromo_;
    else
        show = window() && window()->width() >= F::kPromoWindowWidth;
    // Showing or hiding the strip changes the layout and can lead to another resize, which calls
    // this again. Stopping when nothing changes ends that circle.
    if (promo_->isHidden() == !show)
        return;
    promo_->setVisible(show);
}

void KavRosterFooter::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updatePromo();
}

bool KavRosterFooter::event(QEvent *event)
{
    // The window's width decides the strip: follow the window, not only this widget.
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) {
        // Qt moves a filter that is installed twice on the same object instead of doubling it, so
        // repeated show events are harmless. When the footer is itself the window, its own
        // resizeEvent() does the job.
        if (QWidget *w = window(); w && w != this)
            w->installEventFilter(this);
        updatePromo();
    }
    return QWidget::event(event);
}

bool KavRosterFooter::eventFilter(QObject *watched, QEvent *event)
{
    // The comparison with the current window ignores resizes of one the footer belonged to before
    // a change of parent. The event is only observed; the base call lets it go on to the window.
    if (watched == window() && event->type() == QEvent::Resize)
        updatePromo();
    return QWidget::eventFilter(watched, event);
}

// Returns a copy, or a default presence while none has been reported, so callers need no null
// check and the pickers can hold it while presence_ moves on.
StoredPresence KavRosterFooter::snapshot() const
{
    return presence_ ? *presence_ : StoredPresence{};
}

// The part of the JID before the @, so "name@host" gives "name". A missing JID and one without
// that part both end in the fallback name.
QString KavRosterFooter::ownName() const
{
    const QString local = ownJid_ ? localpart(*ownJid_) : QString();
    return local.isEmpty() ? QString::fromLatin1(roster_text::kNameFallback) : local;
}

// Reads what the card displays, not the stored presence: while not connected this is the
// not-connected text, even if a status is chosen. statusIcon() likewise gives the offline icon
// then.
QString KavRosterFooter::statusText() const
{
    return static_cast<OwnStatusCard *>(statusCard_)->status_;
}

QString KavRosterFooter::statusIcon() const
{
    return static_cast<OwnStatusCard *>(statusCard_)->icon_;
}

QStringList KavRosterFooter::xStatusIcons() const
{
    return static_cast<XStatusCard *>(xCard_)->icons_;
}

QString KavRosterFooter::statusCardTip() const
{
    return static_cast<OwnStatusCard *>(statusCard_)->tip();
}

QString KavRosterFooter::xStatusCardTip() const
{
    return static_cast<XStatusCard *>(xCard_)->tip();
}

// Recomputes both cards from the stored presence, the connected flag and the language. It is cheap
// to repeat, because the cards skip the repaint when their values are equal.
void KavRosterFooter::refresh()
{
    const UiLanguage lang = context_.language;
    const StoredPresence p = snapshot();
    // A missing id is looked up as the empty string; when the lookup finds nothing, the card
    // invites the user to set a status and shows the online icon.
    const StandardStatus *status = standardStatusById(p.standardId.value_or(QString()));
    const QString text = status ? stdStatusLabel(lang, status->id) : roster_text::kSetStatus.in(lang);
    QString icon = status ? standardIconById(status->id) : standardStatusIcon(QStringLiteral("online"));
    QString tip = roster_text::kStatusPrefix.in(lang) + text;
    // The chosen status is what others see only while connected: without a connection the dot
    // goes grey, the card says so, and the tip says that what is sent now waits.
    if (!connected_) {
        icon = standardStatusIcon(QStringLiteral("offline"));
        tip = roster_text::kGoWhenConnected.in(lang) + QStringLiteral(". ") + tip;
    }
    auto *card = static_cast<OwnStatusCard *>(statusCard_);
    card->set(ownName(), connected_ ? text : roster_text::kNotConnected.in(lang), icon);
    card->setTip(tip);

    auto *orb = static_cast<XStatusCard *>(xCard_);
    // A birthday or a non-empty title counts as an extended status even without a pictogram id.
    const bool has = p.xstatusId || p.birthday || (p.xStatus && !p.xStatus->isEmpty());
    if (!has) {
        orb->set({kXStatusUnsetAsset});
        orb->setTip(roster_text::kXStatusNotSet.in(lang));
        return;
    }
    QStringList icons;
    if (p.xstatusId) {
        const XStatusAsset *asset = xStatusAssetById(*p.xstatusId);
        // An id that is not in the asset table still gets a picture, the unset one, so the card
        // does not stay blank.
        icons << (asset ? asset->assetPath() : kXStatusUnsetAsset);
    }
    // The birthday is appended last because the card draws the list from left to right.
    if (p.birthday)
        icons << kBirthdayAsset;
    orb->set(icons);
    const QString label = p.xstatusId ? xStatusLabel(lang, *p.xstatusId) : QString();
    orb->setTip(xStatusHoverText(label, p.birthday, roster_text::kBirthday.in(lang), p.xStatus.value_or(QString()),
                                 p.xstatusDesc.value_or(QString()), roster_text::kXStatus.in(lang)));
}

// The event carries the whole own presence, so a pick replaces the standard status and passes the
// other four values on from the snapshot; leaving them out would clear the extended status. The
// callbacks hold copies and no pointer to the footer, so they do not depend on its lifetime.
// Without a dispatcher a pick just closes the popup.
KavRoute *KavRosterFooter::openStandardPicker()
{
    const StoredPresence snap = snapshot();
    const StandardStatus *current = standardStatusById(snap.standardId.value_or(QString()));
    const auto dispatch = context_.dispatch;
    const UiLanguage lang = context_.language;
    return showKavAnchoredStatusPopup(statusCard_, [snap, current, dispatch, lang](std::function<void()> close) {
        auto pick = [snap, dispatch, close](const StandardStatus &status) {
            if (dispatch)
                dispatch(SetOwnPresence{status.id, snap.xStatus, snap.birthday, snap.xstatusId, snap.xstatusDesc});
            close();
        };
        return new KavStdStatusPopup(current, pick, close, lang);
    });
}

// The counterpart of the standard picker: the standard status is carried over from the snapshot,
// while title, birthday, pictogram and description come from the editor.
KavRoute *KavRosterFooter::openXStatusPicker()
{
    const StoredPresence snap = snapshot();
    const QString id = snap.xstatusId.value_or(QString());
    const XStatusAsset *current = xStatusAssetById(id);
    QString title = snap.xStatus.value_or(QString());
    // A title that only repeats the pictogram's caption is not offered for editing.
    if (!title.isEmpty() && xStatusCaptionIsStock(title, id))
        title.clear();
    const auto dispatch = context_.dispatch;
    const UiLanguage lang = context_.language;
    // The editor's grid is bounded by the height of the window it opens over.
    const QPointer<QWidget> host = window();
    return showKavCenteredStatusPopup(this, [=](std::function<void()> close) {
        auto save = [snap, dispatch](const XStatusAsset *asset, const QString &t, bool birthday, const QString &desc) {
            if (!dispatch)
                return;
            // Empty fields are sent as absent values, not as empty strings. A title "Lunch" with
            // no asset and no description gives the title, the birthday flag and two empty
            // optionals.
            dispatch(SetOwnPresence{snap.standardId, t.isEmpty() ? std::nullopt : std::optional<QString>(t), birthday,
                                    asset ? std::optional<QString>(asset->id) : std::nullopt,
                                    desc.isEmpty() ? std::nullopt : std::optional<QString>(desc)});
        };
        // Clears the four extended values in one event and leaves the standard status as it was.
        // Neither this nor save closes the popup; the editor is handed the close function
        // separately.
        auto reset = [snap, dispatch] {
            if (dispatch)
                dispatch(SetOwnPresence{snap.standardId, std::nullopt, false, std::nullopt, std::nullopt});
        };
        auto *editor = new KavXStatusPopup(current, snap.birthday, title, snap.xstatusDesc.value_or(QString()), save,
                                           reset, close, lang);
        editor->boundGridBy(host);
        return editor;
    });
}

} // namespace varnel::ui
