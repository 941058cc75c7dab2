/*
 * Builds the dialog that shows a recovery phrase and the one that takes it back, and puts each on
 * an overlay route. The backup dialog ignores closes until its confirm button is pressed, whose
 * signal finishes the route. In the restore dialog submit() locks the controls, starts the time
 * limit and launches the coroutine runSubmission(); an answer or the limit ends the attempt.
 * Attempt numbers tell a late failure from the current one, while a success ends the dialog
 * however late it comes.
 */
#include "varnel/ui/recovery/recovery_phrase_dialogs.h"

#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_labels.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/recovery/kav_busy_spinner.h"
#include "varnel/ui/recovery/recovery_metrics.h"
#include "varnel/ui/recovery/recovery_texts.h"
#include "varnel/ui/recovery/secret_clipboard.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

using M = KavRecoveryDialogMetrics;
namespace text = recovery_text;

// A wrapped plain-text label whose height follows its width alone.
QLabel *themedLabel(const QString &content, const KavTextStyle &style, QColor KavColors::*token, QWidget *parent)
{
    return kavThemedLabel(content, style, token, parent, {.wrap = true, .heightFromWidth = true});
}

// The phrase in its input-coloured box, selectable and centred.
class PhraseBox final : public QWidget {
public:
    PhraseBox(const QString &phrase, QWidget *parent) : QWidget(parent)
    {
        const KavTextStyle style = KavType::monoStyle(
            std::nullopt, M::kPhraseSize,
            {.height = M::kPhraseLineHeight, .letterSpacing = M::kPhraseLetterSpacing, .weight = M::kPhraseWeight});
        label_ = themedLabel(phrase, style, &KavColors::text, this);
        label_->setAlignment(Qt::AlignCenter);
        // Overrides the wrap that themedLabel() turns on, so the phrase stays on one line.
        label_->setWordWrap(false);
        label_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        label_->setMinimumHeight(qCeil(style.lineHeightPx()));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(M::kPhrasePadH, M::kPhrasePadV, M::kPhrasePadH, M::kPhrasePadV);
        layout->addWidget(label_);
        kavRepaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c.inputBorder, M::kPhraseBorder));
        p.setBrush(c.inputBg);
        // The pen is centred on its path, so half the border width is taken off each side: a 1 px
        // border on a path 0.5 px in lies wholly inside the widget.
        const qreal inset = M::kPhraseBorder / 2;
        p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), M::kPhraseRadius, M::kPhraseRadius);
    }

private:
    QLabel *label_;
};

// The dialog is as tall as its width needs: wrapped labels would otherwise make the layout
// reserve the height of their narrowest wrap as a minimum, and the title would float above a gap.
void fitToWidth(QWidget *dialog)
{
    dialog->layout()->setSizeConstraint(QLayout::SetNoConstraint);
}

// At least the preferred width, and exactly the height that width needs.
QSize fittedHint(const QWidget *dialog, const QSize &frameHint)
{
    const int width = qMax(frameHint.width(), M::kPreferredWidth);
    return {width, dialog->heightForWidth(width)};
}

void addGap(QVBoxLayout *layout, int gap)
{
    layout->addSpacing(gap);
}

} // namespace

// ---- Backup ----

RecoveryPhraseBackupDialog::RecoveryPhraseBackupDialog(QString phrase, UiLanguage language, QWidget *parent,
                                                       sorvo::Clock &clock)
    : KavDialogFrame(text::kBackupTitle.in(language), parent), phrase_(std::move(phrase)), language_(language),
      clock_(clock), copy_(new QPushButton(this)), confirm_(new QPushButton(text::kBackupAction.in(language), this))
{
    QVBoxLayout *column = body();
    column->setSpacing(0);
    column->addWidget(themedLabel(text::kBackupExplanation.in(language),
                                  KavType::sansStyle({.size = M::kExplanationSize}), &KavColors::text, this));
    addGap(column, M::kBeforePhrase);
    column->addWidget(new PhraseBox(phrase_, this));
    addGap(column, M::kBeforeCopy);
    auto *copyRow = new QHBoxLayout;
    copyRow->addStretch();
    copy_->setIconSize(QSize(M::kCopyIcon, M::kCopyIcon));
    copyRow->addWidget(copy_);
    column->addLayout(copyRow);
    addGap(column, M::kBeforeWarning);
    column->addWidget(themedLabel(text::kBackupWarning.in(language), KavType::sansStyle({.size = M::kNoteSize}),
                                  &KavColors::textSecondary, this));

    confirm_->setDefault(true);
    actions()->addWidget(confirm_);
    setDefaultButton(confirm_);

    connect(copy_, &QPushButton::clicked, this, &RecoveryPhraseBackupDialog::copyPhrase);
    connect(confirm_, &QPushButton::clicked, this, [this] {
        // Set before the signal: finishing the route may close the dialog at once, and
        // closeEvent() refuses until this is true.
        confirmedOnce_ = true;
        emit confirmed();
    });
    // The icon is a pixmap in a fixed colour, so it must be made again when the theme's colours
    // change.
    connect(&KavThemeController::instance(), &KavThemeController::colorsChanged, this,
            &RecoveryPhraseBackupDialog::refreshCopyButton);
    refreshCopyButton();
    fitToWidth(this);
}

QSize RecoveryPhraseBackupDialog::sizeHint() const
{
    return fittedHint(this, KavDialogFrame::sizeHint());
}

void RecoveryPhraseBackupDialog::copyPhrase()
{
    // A clipboard that refused the phrase leaves the button saying "Copy".
    if (!copySecretToClipboard(phrase_, clock_))
        return;
    copied_ = true;
    refreshCopyButton();
}

void RecoveryPhraseBackupDialog::refreshCopyButton()
{
    const KavColors &c = kav();
    copy_->setText(copied_ ? text::kCopied.in(language_) : text::kCopy.in(language_));
    copy_->setIcon(KavIcons::instance().pixmap(copied_ ? QStringLiteral("check") : QStringLiteral("copy"), M::kCopyIcon,
                                               copied_ ? c.accent : c.textSecondary, KavIcons::kDefaultStroke, copy_));
}

void RecoveryPhraseBackupDialog::closeEvent(QCloseEvent *event)
{
    // Only "I saved it" ends the dialog; a close from anywhere else would lose the phrase unseen.
    if (!confirmedOnce_) {
        event->ignore();
        return;
    }
    KavDialogFrame::closeEvent(event);
}

void RecoveryPhraseBackupDialog::keyPressEvent(QKeyEvent *event)
{
    // Accepted and dropped here: Qt offers an ignored key to the parent widget, where Escape or
    // Back could close what holds the dialog.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        event->accept();
        return;
    }
    KavDialogFrame::keyPressEvent(event);
}

void RecoveryPhraseBackupDialog::mousePressEvent(QMouseEvent *event)
{
    // The mouse's back button is the back action too; every press on the dialog stays here.
    event->accept();
}

// ---- Restore ----

RecoveryPhraseRestoreDialog::RecoveryPhraseRestoreDialog(RecoveryPhraseSubmit submit, UiLanguage language,
                                                         sorvo::Clock &clock, std::chrono::milliseconds timeLimit,
                                                         QWidget *parent)
    : KavDialogFrame(text::kRestoreTitle.in(language), parent), submit_(std::move(submit)), language_(language),
      timeLimit_(timeLimit), limit_(clock.createTimer()), field_(new QLineEdit(this)),
      cancel_(new QPushButton(text::kCancel.in(language), this)),
      confirm_(new QPushButton(text::kConfirm.in(language), this)),
      spinner_(new KavBusySpinner(
          M::kSpinnerSize, M::kSpinnerStroke, [] { return kav().onAccent; }, confirm_)),
      error_(themedLabel(text::kRejected.in(language), KavType::sansStyle({.size = M::kNoteSize}), &KavColors::danger,
                         this)),
      errorRow_(new QWidget(this))
{
    QVBoxLayout *column = body();
    column->setSpacing(0);
    column->addWidget(themedLabel(text::kRestoreExplanation.in(language),
                                  KavType::sansStyle({.size = M::kExplanationSize}), &KavColors::text, this));
    addGap(column, M::kBeforePhrase);
    field_->setPlaceholderText(text::kFieldHint.in(language));
    field_->setInputMethodHints(Qt::ImhPreferUppercase | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    field_->setFont(KavType::monoStyle(std::nullopt, M::kFieldSize).font);
    field_->setMinimumHeight(M::kFieldHeight);
    field_->setTextMargins(M::kFieldPadH, 0, M::kFieldPadH, 0);
    column->addWidget(field_);
    // The error label sits in a row of its own together with the gap above it, so hiding the row
    // removes both and leaves no empty space.
    auto *errorLayout = new QVBoxLayout(errorRow_);
    errorLayout->setContentsMargins(0, M::kBeforeError, 0, 0);
    errorLayout->addWidget(error_);
    errorRow_->hide();
    column->addWidget(errorRow_);

    confirm_->setDefault(true);
    // The spinner stands in for the label while busy; the button keeps the label's width.
    confirm_->setMinimumWidth(confirm_->sizeHint().width());
    auto *confirmLayout = new QHBoxLayout(confirm_);
    confirmLayout->setContentsMargins(0, 0, 0, 0);
    confirmLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    spinner_->hide();
    actions()->addWidget(cancel_);
    actions()->addWidget(confirm_);
    setFocusProxy(field_);
    fitToWidth(this);

    connect(field_, &QLineEdit::returnPressed, this, &RecoveryPhraseRestoreDialog::submit);
    connect(confirm_, &QPushButton::clicked, this, &RecoveryPhraseRestoreDialog::submit);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (!busy_)
            emit finished(false);
    });
}

QSize RecoveryPhraseRestoreDialog::sizeHint() const
{
    return fittedHint(this, KavDialogFrame::sizeHint());
}

RecoveryPhraseRestoreDialog::~RecoveryPhraseRestoreDialog()
{
    // Makes the guard in a running runSubmission() false, so the coroutine stops before it touches
    // members that are gone.
    lifetime_.end();
}

// Starts one attempt from the trimmed text; with blank text or an attempt already running it does
// nothing. The new number makes failures of older attempts stale.
void RecoveryPhraseRestoreDialog::submit()
{
    const QString phrase = field_->text().trimmed();
    if (busy_ || phrase.isEmpty())
        return;
    setFailed(false);
    setBusy(true);
    const quint64 attempt = ++attempt_;
    // Started before the submission, because that may finish without suspending and cancels the
    // limit itself. When time runs out the number is raised as well: attempt 1 leaves attempt_ at
    // 2, so a refusal of 1 that arrives later is dropped and a retry runs as 3.
    limit_->start(timeLimit_, [this, attempt] {
        if (attempt != attempt_ || !busy_)
            return;
        ++attempt_;
        fail();
    });
    // Runs on by itself; it checks the dialog is still there before it touches it.
    runSubmission(phrase, attempt);
}

// The phrase is taken by value because the coroutine outlives the call in submit(), and its frame
// needs a copy of its own.
QCoro::Task<> RecoveryPhraseRestoreDialog::runSubmission(QString phrase, quint64 attempt)
{
    const sorvo::OwnerGuard guard(lifetime_);
    // The callback's own copy lives in this frame, so its captures outlive a dialog that closes
    // while the submission is still on its way.
    const RecoveryPhraseSubmit submit = submit_;
    bool restored = false;
    // A throw from the call itself or from the awaited task counts as a refusal, so the dialog is
    // unlocked and shows its error.
    try {
        QCoro::Task<bool> submitting = submit(phrase);
        restored = co_await submitting;
    } catch (...) {
        restored = false;
    }
    // The dialog may have been destroyed during the await; no member may be read before this
    // check.
    if (!guard)
        co_return;
    if (restored) {
        // Even an answer that came after the time limit opened the keys: the dialog is done.
        limit_->cancel();
        // Makes an attempt that is still running stale, so its failure cannot show an error after
        // the success. The coroutine returns right after the signal, whose receivers may close the
        // dialog.
        ++attempt_;
        emit finished(true);
        co_return;
    }
    // A refusal of an attempt that the time limit already ended must not unlock a newer one.
    if (attempt != attempt_)
        co_return;
    limit_->cancel();
    fail();
}

// Unlocks before it focuses, since a disabled field cannot take the focus. The typed text stays,
// so it can be corrected.
void RecoveryPhraseRestoreDialog::fail()
{
    setBusy(false);
    setFailed(true);
    field_->setFocus(Qt::OtherFocusReason);
}

// Returns early when nothing changes, so busyChanged goes out once per change; the restore route
// uses it to switch Escape off and on.
void RecoveryPhraseRestoreDialog::setBusy(bool busy)
{
    if (busy_ == busy)
        return;
    busy_ = busy;
    field_->setEnabled(!busy);
    cancel_->setEnabled(!busy);
    confirm_->setEnabled(!busy);
    confirm_->setText(busy ? QString() : text::kConfirm.in(language_));
    spinner_->setVisible(busy);
    emit busyChanged(busy);
}

void RecoveryPhraseRestoreDialog::setFailed(bool failed)
{
    if (failed_ == failed)
        return;
    failed_ = failed;
    errorRow_->setVisible(failed);
    fitHeight();
}

// Resizes the open dialog around its own centre and keeps it inside the parent. From top 200 and
// height 200 the centre is 299, so a new height of 230 gives top 299 - 115 = 184. A dialog that is
// not visible or has no parent is left alone.
void RecoveryPhraseRestoreDialog::fitHeight()
{
    if (!parentWidget() || !isVisible())
        return;
    // Showing or hiding the error row only marks the layout as out of date; activating it brings
    // the height up to date before it is asked for.
    layout()->activate();
    const QRect current = geometry();
    const int height = heightForWidth(current.width());
    QRect next(current.x(), current.center().y() - height / 2, current.width(), height);
    // qMax keeps the upper bound from going below 0, which std::clamp requires; a dialog taller
    // than its parent starts at the top edge.
    next.moveTop(std::clamp(next.top(), 0, qMax(0, parentWidget()->height() - height)));
    setGeometry(next);
}

// ---- Opening ----

KavRoute *openRecoveryPhraseBackupDialog(KavOverlay *overlay, RecoveryPhraseBackupDialog *dialog)
{
    auto *route = new KavRoute(KavRouteKind::Dialog, dialog);
    // Neither a press outside nor Escape may end the route, in line with the dialog's own refusal
    // to close; the confirmed signal finishes it.
    route->setBarrierDismissible(false);
    route->setEscapeDismissible(false);
    QObject::connect(dialog, &RecoveryPhraseBackupDialog::confirmed, route, [route] { route->finish(); });
    return overlay->push(route);
}

KavRoute *openRecoveryPhraseRestoreDialog(KavOverlay *overlay, RecoveryPhraseRestoreDialog *dialog)
{
    auto *route = new KavRoute(KavRouteKind::Dialog, dialog);
    route->setBarrierDismissible(false);
    // Escape is switched off for as long as the dialog disables its Cancel button, so a running
    // attempt cannot be left by either.
    QObject::connect(dialog, &RecoveryPhraseRestoreDialog::busyChanged, route,
                     [route](bool busy) { route->setEscapeDismissible(!busy); });
    QObject::connect(dialog, &RecoveryPhraseRestoreDialog::finished, route,
                     [route](bool restored) { route->finish(restored); });
    return overlay->push(route);
}

} // namespace varnel::ui
