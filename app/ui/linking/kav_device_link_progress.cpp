/*
 * One progress value drives everything here: free functions turn it into a text, a counter and a
 * finished flag, and the body shows or hides its parts by them. The dialog and the panel each wrap
 * such a body and can follow a notifier, taking its current value first and each change after
 * that. The dialog also derives from the phase whether it may be closed and signals when that
 * changes, which its opener passes on to the route's Escape handling. The panel uses the phase to
 * swap between the code and the body.
 */
#include "varnel/ui/linking/kav_device_link_progress.h"

#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/linking/kav_frame_ticker.h"
#include "varnel/ui/linking/kav_link_label.h"
#include "varnel/ui/linking/kav_link_text_button.h"
#include "varnel/ui/linking/kav_linking_metrics.h"
#include "varnel/ui/linking/kav_qr_box.h"
#include "varnel/ui/linking/linking_texts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace varnel::ui {

using PM = KavLinkPanelMetrics;
namespace T = linking_text;

namespace {

// A gap is a widget and not layout spacing so that it can be hidden together with the part it
// belongs to.
QWidget *gap(int height, QWidget *parent)
{
    auto *spacer = new QWidget(parent);
    spacer->setFixedHeight(height);
    return spacer;
}

} // namespace

QString kavLinkStatusText(const E2eLinkProgress &progress, UiLanguage language)
{
    // Only the failed phase leaves this switch without a text; the failure reason is then looked
    // at below, and a failure without a listed reason gets the general text.
    switch (progress.phase) {
    case E2eLinkPhase::idle:
    case E2eLinkPhase::preparing:
        return T::kPreparing.in(language);
    case E2eLinkPhase::restoring:
        return T::kRestoring.in(language);
    case E2eLinkPhase::done:
        return T::kDone.in(language);
    case E2eLinkPhase::failed:
        break;
    }
    switch (progress.failure) {
    case E2eLinkFailure::decrypt:
        return T::kFailedDecrypt.in(language);
    case E2eLinkFailure::stale:
        return T::kFailedStale.in(language);
    case E2eLinkFailure::noBackup:
        return T::kFailedNoBackup.in(language);
    case E2eLinkFailure::none:
        break;
    }
    return T::kFailedNone.in(language);
}

std::optional<QString> kavLinkCounterText(const E2eLinkProgress &progress)
{
    // A total below 1 means the size is not known, so no counter is given instead of a "0/0". With
    // 3 done of 12 while preparing, the text is "3/12".
    if (progress.phase != E2eLinkPhase::preparing || progress.total < 1)
        return std::nullopt;
    return QString::number(progress.done) + QLatin1Char('/') + QString::number(progress.total);
}

bool kavLinkFinished(E2eLinkPhase phase)
{
    return phase == E2eLinkPhase::done || phase == E2eLinkPhase::failed;
}

// ---- bar ----------------------------------------------------------------------------------------

KavIndeterminateBar::KavIndeterminateBar(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(PM::kBarHeight);
    setAttribute(Qt::WA_TranslucentBackground);
    // The ticker is a child of the bar and goes with it. The bar stores no position; each paint
    // asks for the current phase.
    new KavFrameTicker(this);
    kavRepaintOnThemeChange(this);
}

QSize KavIndeterminateBar::sizeHint() const
{
    return QSize(PM::kBodyWidth, PM::kBarHeight);
}

void KavIndeterminateBar::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(rect());
    QPainterPath clip;
    // The clip holds the moving segment to the rounded track, so it is cut along the curve at
    // either end and not by a straight edge.
    clip.addRoundedRect(track, PM::kBarRadius, PM::kBarRadius);
    painter.setClipPath(clip);
    painter.fillRect(track, c.bgStrong);
    // A segment sweeps from beyond the left edge to beyond the right one; with reduced motion it
    // rests in the middle.
    const qreal segment = track.width() * PM::kBarSegment;
    const qreal phase = KavMotion::reduced() ? 0.5 : KavFrameTicker::phase(PM::kBarCycleMs);
    // The travel is the track plus one segment. For a track of 200 and a segment of 50, phase 0
    // gives -50 (just out of sight on the left), 0.5 gives 75 (centred) and 1 gives 200 (just out
    // on the right).
    const qreal left = -segment + phase * (track.width() + segment);
    painter.setPen(Qt::NoPen);
    painter.setBrush(c.accent);
    painter.drawRoundedRect(QRectF(left, 0, segment, track.height()), PM::kBarRadius, PM::kBarRadius);
}

// ---- body ---------------------------------------------------------------------------------------

KavDeviceLinkProgressBody::KavDeviceLinkProgressBody(UiLanguage language, QWidget *parent)
    : QWidget(parent), language_(language)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    status_ = makeKavLinkLabel({}, PM::kStatusPx, 600, &KavColors::text, this);
    barGap_ = gap(PM::kBarGap, this);
    bar_ = new KavIndeterminateBar(this);
    counterGap_ = gap(PM::kCounterGap, this);
    counter_ = makeKavLinkLabel({}, PM::kCounterPx, 400, &KavColors::textSecondary, this);
    noteGap_ = gap(PM::kNoteGap, this);
    note_ = makeKavLinkLabel(T::kRunningNote.in(language), PM::kNotePx, 400, &KavColors::textMuted, this);
    // The order of this list is the order on screen; the casts give the mixed pointer types one
    // common type for the loop.
    for (QWidget *part : {static_cast<QWidget *>(status_), barGap_, static_cast<QWidget *>(bar_), counterGap_,
                          static_cast<QWidget *>(counter_), noteGap_, static_cast<QWidget *>(note_)})
        column->addWidget(part);
    // The stretch takes up spare height, so the visible parts stay together at the top when others
    // are hidden.
    column->addStretch(1);
    progress_.phase = E2eLinkPhase::failed; // differs from any first value, so the first one applies
    setProgress({});
}

void KavDeviceLinkProgressBody::setProgress(const E2eLinkProgress &progress)
{
    // A repeated value is skipped. The text test lets the very first call through whatever the
    // value is, because the label is still empty then.
    if (progress == progress_ && !status_->text().isEmpty())
        return;
    progress_ = progress;
    status_->setText(kavLinkStatusText(progress, language_));
    // Idle counts as running too, so the bar and the note are visible from the start.
    const bool running = !kavLinkFinished(progress.phase);
    // Each gap follows its neighbour; a gap left visible alone would leave a blank strip under the
    // status.
    barGap_->setVisible(running);
    bar_->setVisible(running);
    note_->setVisible(running);
    noteGap_->setVisible(running);
    const std::optional<QString> counter = kavLinkCounterText(progress);
    counter_->setText(counter.value_or(QString()));
    // The counter has its own condition because it is narrower than running: it is absent while
    // restoring, for example, though the bar still moves.
    counter_->setVisible(counter.has_value());
    counterGap_->setVisible(counter.has_value());
}

// ---- dialog -------------------------------------------------------------------------------------

KavDeviceLinkProgressDialog::KavDeviceLinkProgressDialog(UiLanguage language, QWidget *parent)
    : KavDialogFrame(T::kDialogTitle.in(language), parent)
{
    body_ = new KavDeviceLinkProgressBody(language, this);
    body_->setMinimumWidth(PM::kBodyWidth);
    // The qualified call is needed: this class has its own body(), which returns the progress body
    // and hides the frame's layout of the same name.
    KavDialogFrame::body()->addWidget(body_);
    ok_ = new KavGlossyButton(T::kOk.in(language), this);
    actions()->addStretch(1);
    actions()->addWidget(ok_);
    setDefaultButton(ok_);
    connect(ok_, &QAbstractButton::clicked, this, [this] {
        // A copy: closing the dialog may destroy this object and its handler with it.
        const std::function<void()> onClose = onClose_;
        // The phase is tested again at the click, so the handler cannot run while linking is still
        // going on, whatever triggered the button.
        if (closable() && onClose)
            onClose();
    });
    ok_->setVisible(closable());
}

QAbstractButton *KavDeviceLinkProgressDialog::okButton() const
{
    return ok_;
}

bool KavDeviceLinkProgressDialog::closable() const
{
    return kavLinkFinished(body_->progress().phase);
}

void KavDeviceLinkProgressDialog::setProgress(const E2eLinkProgress &progress)
{
    // This must be read before the body takes the new value, since closable() looks at the body's
    // progress. Going from restoring to done gives false, then true, and the signal goes out once;
    // done followed by failed sends none.
    const bool wasClosable = closable();
    body_->setProgress(progress);
    ok_->setVisible(closable());
    if (closable() != wasClosable)
        emit closableChanged(closable());
    // Parts may have appeared or vanished, so the size hint the parent layout holds is out of
    // date.
    updateGeometry();
}

void KavDeviceLinkProgressDialog::watch(const E2eLinkProgressNotifier *notifier)
{
    // Dropping the old connection first means the dialog never follows two notifiers. Before the
    // first watch the connection is empty and this has no effect; passing null just stops
    // following and leaves the last value on show.
    disconnect(watching_);
    if (!notifier)
        return;
    // With this object as the context, the connection ends when the dialog is destroyed. The
    // captured notifier is used only from its own signal, so it still exists then.
    watching_ = connect(notifier, &E2eLinkProgressNotifier::changed, this,
                        [this, notifier] { setProgress(notifier->value()); });
    // The signal tells only of later changes, so the present value is applied by hand.
    setProgress(notifier->value());
}

KavRoute *showKavDeviceLinkProgressDialog(KavOverlay *overlay, const E2eLinkProgressNotifier *notifier,
                                          UiLanguage language)
{
    auto *dialog = new KavDeviceLinkProgressDialog(language);
    // The first value is applied before the route exists, so a change of closable() at this point
    // reaches no listener. That is why Escape is set from closable() below, and only later changes
    // come through the signal.
    dialog->watch(notifier);
    auto *route = new KavRoute(KavRouteKind::Dialog, dialog);
    route->setBarrierDismissible(false);
    route->setEscapeDismissible(dialog->closable());
    QObject::connect(dialog, &KavDeviceLinkProgressDialog::closableChanged, route,
                     [route](bool closable) { route->setEscapeDismissible(closable); });
    // The handler lives in the dialog and may outlast the route, so it holds a guarded pointer and
    // not the bare one.
    const QPointer<KavRoute> guard(route);
    dialog->setOnClose([guard] {
        if (guard)
            guard->finish();
    });
    // The overlay is used without a test, so callers must pass one that exists.
    return overlay->push(route);
}

// ---- panel --------------------------------------------------------------------------------------

KavDeviceLinkPanel::KavDeviceLinkPanel(const QString &payload, std::function<void()> onClose, UiLanguage language,
                                       QWidget *parent)
    : QWidget(parent), onClose_(std::move(onClose))
{
    setAttribute(Qt::WA_TranslucentBackground);
    kavRepaintOnThemeChange(this);
    auto *outer = new QVBoxLayout(this);
    // The shadow is painted inside this widget's own rectangle, so the margins leave room for its
    // reach on top of the card's padding.
    outer->setContentsMargins(PM::kShadowReach + PM::kPadding, PM::kShadowReach + PM::kPadding,
                              PM::kShadowReach + PM::kPadding, PM::kShadowReach + PM::kPadding);
    stack_ = new QStackedLayout;
    outer->addLayout(stack_);

    offer_ = new QWidget(this);
    auto *column = new QVBoxLayout(offer_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeKavLinkLabel(T::kPanelHeading.in(language), PM::kHeadingPx, 600, &KavColors::text, offer_));
    column->addSpacing(PM::kHeadingGap);
    qr_ = new KavQrBox(offer_);
    qr_->setPayload(payload);
    column->addWidget(qr_, 0, Qt::AlignHCenter);
    column->addSpacing(PM::kHeadingGap);
    cancel_ = new KavLinkTextButton(T::kCancel.in(language), {}, offer_);
    column->addWidget(cancel_, 0, Qt::AlignHCenter);
    connect(cancel_, &QAbstractButton::clicked, this, [this] {
        // The copy keeps the function alive during the call, since closing may destroy the panel
        // and the member with it.
        const std::function<void()> onClose = onClose_;
        if (onClose)
            onClose();
    });

    body_ = new KavDeviceLinkProgressBody(language, this);
    stack_->addWidget(offer_);
    stack_->addWidget(body_);
    // The code is in front until a progress value says otherwise.
    stack_->setCurrentWidget(offer_);
}

bool KavDeviceLinkPanel::showsOffer() const
{
    return stack_->currentWidget() == offer_;
}

QAbstractButton *KavDeviceLinkPanel::cancelButton() const
{
    return cancel_;
}

void KavDeviceLinkPanel::setProgress(const E2eLinkProgress &progress)
{
    body_->setProgress(progress);
    // The body has the new value before it comes to the front, so it never appears with an old
    // text. Any phase but idle hides the code, including a failure; the cast gives both branches
    // one type.
    stack_->setCurrentWidget(progress.phase == E2eLinkPhase::idle ? offer_ : static_cast<QWidget *>(body_));
}

void KavDeviceLinkPanel::watch(const E2eLinkProgressNotifier *notifier)
{
    // As in the dialog, a new notifier replaces the old one and null only ends the following. The
    // current value applied below also decides which page shows first.
    disconnect(watching_);
    if (!notifier)
        return;
    watching_ = connect(notifier, &E2eLinkProgressNotifier::changed, this,
                        [this, notifier] { setProgress(notifier->value()); });
    setProgress(notifier->value());
}

void KavDeviceLinkPanel::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The card is the widget less the shadow's reach on each side, matching the margins set in the
    // constructor; changing one without the other would shift the content off the card.
    const QRectF card =
        QRectF(rect()).adjusted(PM::kShadowReach, PM::kShadowReach, -PM::kShadowReach, -PM::kShadowReach);
    paintKavShadow(painter, card, PM::kRadius,
                   {QColor::fromRgba(PM::kShadow), QPointF(0, PM::kShadowY), PM::kShadowBlur, 0});
    painter.setPen(QPen(c.border, PM::kBorder));
    painter.setBrush(c.bgPanel);
    // A stroke is centred on its path, so the path moves inwards by half the border to keep the
    // whole line within the card.
    const qreal inset = PM::kBorder / 2;
    painter.drawRoundedRect(card.adjusted(inset, inset, -inset, -inset), PM::kRadius, PM::kRadius);
}

} // namespace varnel::ui
