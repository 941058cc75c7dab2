/*
 * Turns clicks and updater signals into one label held in version_, checking_ and feedback_. A
 * click runs from onCheckTap to invokeCheck, but the answer returns as a signal to finishCheck,
 * which then starts the reset; errors go to stopCheckingSilently. Whenever checking_ or feedback_
 * changes, refresh follows, and label, sizeHint and paintEvent read the fields anew.
 */
#include "varnel/ui/version/version_badge.h"

#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QDebug>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace varnel::ui {

namespace {

using M = KavVersionBadgeMetrics;

const QString kChecking = QStringLiteral("checking…");
const QString kCheckMark = QStringLiteral(" ✓");

} // namespace

VersionBadge::VersionBadge(AppUpdater &updater, std::function<AppPackageInfo()> packageInfo, sorvo::Clock &clock,
                           QWidget *parent)
    : KavPaintedButton(parent), updater_(updater), timer_(clock.createTimer())
{
    if (packageInfo) {
        const AppPackageInfo info = packageInfo();
        // An empty version_ is what the other methods test to switch the chip off. Without this
        // check an empty version with build 57 would give "+57" and show a chip.
        if (!info.version.trimmed().isEmpty())
            version_ = appVersionText(info);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(version_.isEmpty() ? Qt::NoFocus : Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, &VersionBadge::onCheckTap);

    connect(&updater_, &AppUpdater::checkingForUpdate, this, [this] {
        checking_ = true;
        refresh();
    });
    connect(&updater_, &AppUpdater::updateAvailable, this, [this] { finishCheck(CheckFeedback::Hit); });
    connect(&updater_, &AppUpdater::updateNotAvailable, this, [this] { finishCheck(CheckFeedback::Miss); });
    connect(&updater_, &AppUpdater::updateError, this, &VersionBadge::onUpdaterError);
    connect(&updater_, &AppUpdater::beforeQuitForUpdate, this, [this] {
        if (beforeQuit_)
            beforeQuit_();
    });
    setLanguage(language_);
    refresh();
}

VersionBadge::~VersionBadge()
{
    // Ending the lifetime makes the OwnerGuard in a suspended invokeCheck false, so that it does
    // not touch the members after its await.
    lifetime_.end();
    timer_->cancel();
}

void VersionBadge::setLanguage(UiLanguage language)
{
    language_ = language;
    setToolTip(version_.isEmpty() ? QString() : kCheckForUpdatesText.in(language).toHtmlEscaped());
}

QString VersionBadge::label() const
{
    if (version_.isEmpty())
        return {};
    if (checking_)
        return kChecking;
    const QString plain = QLatin1Char('v') + version_;
    // Hit and Miss look the same here: version 1.4.0 reads "v1.4.0", and after either answer
    // "v1.4.0 ✓".
    return feedback_ == CheckFeedback::Idle ? plain : plain + kCheckMark;
}

void VersionBadge::onCheckTap()
{
    if (checking_ || version_.isEmpty())
        return;
    checking_ = true;
    // A click may come while the last check mark still shows. Without going back to Idle,
    // finishCheck would drop the new answer.
    feedback_ = CheckFeedback::Idle;
    timer_->start(kCheckGuard, [this] {
        if (checking_)
            finishCheck(CheckFeedback::Miss);
    });
    refresh();
    invokeCheck();
}

QCoro::Task<> VersionBadge::invokeCheck()
{
    // Taken before the first suspension, while the chip surely exists.
    const sorvo::OwnerGuard guard(lifetime_);
    bool failed = false;
    QString failure;
    try {
        QCoro::Task<> checking = updater_.checkNow();
        co_await std::move(checking);
    } catch (const std::exception &error) {
        failed = true;
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failed = true;
        failure = QString::fromLatin1("unknown error");
    }
    // Success changes nothing here: the answer comes by signal, and the timer covers its absence.
    if (!failed)
        co_return;
    // No stack trace to add: the error text names what failed.
    qWarning().noquote() << "[version_badge] check invoke failed:" << failure;
    if (!guard)
        co_return;
    // The guard, still armed, then finds the check over and does nothing.
    checking_ = false;
    refresh();
}

void VersionBadge::finishCheck(CheckFeedback feedback)
{
    // A Miss that follows a Hit within the hold is dropped, and the running reset keeps its time.
    if (feedback_ != CheckFeedback::Idle)
        return;
    timer_->cancel();
    checking_ = false;
    feedback_ = feedback;
    armFeedbackReset();
    refresh();
}

void VersionBadge::armFeedbackReset()
{
    timer_->start(kFeedbackHold, [this] {
        feedback_ = CheckFeedback::Idle;
        // A check the updater starts during the hold sets checking_, but finishCheck ignores its
        // answer. Without clearing the flag here the chip could stay on "checking…".
        checking_ = false;
        refresh();
    });
}

void VersionBadge::stopCheckingSilently()
{
    timer_->cancel();
    checking_ = false;
    refresh();
}

void VersionBadge::onUpdaterError(const QString &error)
{
    qWarning().noquote() << "[version_badge] appcast updater error (no inline label):" << error;
    // While a check mark shows, timer_ holds the reset; cancelling it would leave the mark in
    // place.
    if (feedback_ == CheckFeedback::Idle)
        stopCheckingSilently();
}

void VersionBadge::refresh()
{
    setAccessibleName(label());
    setCursor(version_.isEmpty() || checking_ ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // The width follows the label and the size policy is fixed, so the layout has to ask sizeHint
    // again.
    updateGeometry();
    update();
}

QFont VersionBadge::labelFont() const
{
    return KavType::monoStyle(std::nullopt, M::kTextSize, {.weight = M::kTextWeight}).font;
}

QSize VersionBadge::sizeHint() const
{
    if (version_.isEmpty())
        return {0, 0};
    const QFontMetricsF metrics(labelFont());
    const qreal textWidth = metrics.horizontalAdvance(label());
    const qreal lineHeight = KavType::monoStyle(std::nullopt, M::kTextSize).lineHeightPx();
    // Rounded up so that the text is not clipped: a text 40.3 wide gives 6 + 12 + 41 = 59.
    return QSize(M::kGapLeft + 2 * M::kPaddingH + qCeil(textWidth), 2 * M::kPaddingV + qCeil(lineHeight));
}

void VersionBadge::paintEvent(QPaintEvent *)
{
    if (version_.isEmpty())
        return;
    const KavColors &c = kav();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (checking_)
        p.setOpacity(M::kCheckingOpacity);
    const QRectF chip = QRectF(rect()).adjusted(M::kGapLeft, 0, 0, 0);
    // Keyboard focus looks like hover, so a chip reached with Tab shows where it is.
    const bool lit = (isOver() || hasFocus()) && !checking_;
    if (lit) {
        // A pen is centred on its path, so moving in by half its width, 0.5, keeps the whole
        // border inside the widget.
        const qreal inset = M::kBorder / 2;
        p.setPen(QPen(c.border, M::kBorder));
        p.setBrush(c.pressedBg);
        p.drawRoundedRect(chip.adjusted(inset, inset, -inset, -inset), M::kRadius, M::kRadius);
    }
    p.setFont(labelFont());
    p.setPen(lit ? c.text : c.textMuted);
    p.drawText(chip, Qt::AlignCenter | Qt::TextSingleLine, label());
}

void VersionBadge::focusInEvent(QFocusEvent *event)
{
    // The highlight depends on hasFocus(), so gaining or losing focus needs a repaint.
    update();
    KavPaintedButton::focusInEvent(event);
}

void VersionBadge::focusOutEvent(QFocusEvent *event)
{
    update();
    KavPaintedButton::focusOutEvent(event);
}

} // namespace varnel::ui
