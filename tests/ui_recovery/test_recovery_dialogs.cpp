// The recovery-phrase dialogs: the backup dialog cannot be dismissed except by "I saved it", and
// copies its phrase; the restore dialog submits the trimmed phrase once, closes with true on
// success, shows the error line on false, on a thrown failure and when no answer comes within
// its time limit, and never stays busy.

#include "recovery_stage.h"
#include "support/manual_clock.h"
#include "support/ui_rigs.h"
#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_style.h"
#include "varnel/ui/recovery/kav_busy_spinner.h"
#include "varnel/ui/recovery/recovery_phrase_dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

using namespace varnel::ui;
using varnel::test::ManualClock;
using varnel::test::ManualSubmission;
using varnel::test::OverlayStage;

namespace {

// Six groups of four characters joined by hyphens. The checks compare the clipboard and the
// submitted phrase with it exactly, so a dialog that reformatted the phrase would fail.
const QString kPhrase = QStringLiteral("K7QM-2XWP-9RDF-H4TZ-B8NC-6JLV");

// Ways of trying to get rid of the backup dialog without its button; each is one row of
// backupRefusesDismissal.
enum class Dismissal { EscapeKey, BackKey, OverlayEscape, PressOutside, CloseCall };
// How a restore attempt ends. Throws and NeverAnswers must look the same to the person as Rejects,
// which is why restoreOutcomes runs all four through one body.
enum class Outcome { Opens, Rejects, Throws, NeverAnswers };

} // namespace

// Lets the enums travel through QTest::addColumn and QFETCH, which need a metatype. The macro
// specialises a global template, so it stands outside the anonymous namespace.
Q_DECLARE_METATYPE(Dismissal)
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(UiLanguage)

class TestRecoveryDialogs : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order declared, on one object. A slot ending in _data fills
    // the table for the slot it is named after, which then runs once per row. Members such as
    // clock_ therefore carry over from one test to the next.
    void initTestCase();
    void cleanupTestCase();

    void backupRefusesDismissal_data();
    void backupRefusesDismissal();
    void backupCopyTurnsIntoCopied();
    void backupCopyIsASecretThatGoesAfterAMinute_data();
    void backupCopyIsASecretThatGoesAfterAMinute();
    void backupClosesOnlyBySavedItWithNoValue();
    void texts_data();
    void texts();

    void restoreOutcomes_data();
    void restoreOutcomes();
    void restoreIgnoresBlankPhrase_data();
    void restoreIgnoresBlankPhrase();
    void restoreSubmitsOnceWhileBusy();
    void restoreRetryHidesErrorUntilAnswered();
    void restoreLateSuccessAfterTimeLimitCloses();
    void restoreLateFailureOfGivenUpAttemptIsIgnored();
    void restoreCancelAndEscape();
    void restoreClosedWhileSubmittingIgnoresAnswer();
    void restoreSpinnerTurnsOnlyWhileBusy();

private:
    // Opens a restore dialog on the stage with a 60 second limit measured on clock_. The route
    // comes back through the out parameter, which must not be null. The dialog's callback points
    // at the submission, so the submission has to be alive whenever the dialog submits.
    RecoveryPhraseRestoreDialog *openRestore(OverlayStage &stage, ManualSubmission &submission, KavRoute **route);

    // Must stay declared before animation_, which is initialised from it.
    varnel::test::MotionGuard motion_{varnel::test::MotionGuard::Frames::real};

    // A reference into motion_, not a clock of its own; restoreSpinnerTurnsOnlyWhileBusy counts
    // its frame holders.
    KavManualAnimationClock &animation_ = motion_.clock();
    // Time moves only when a test advances it, so waits of a minute cost nothing. All tests share
    // it, and a delay left behind by one could fire in a later one; that is why several tests end
    // by checking that no delays are pending.
    ManualClock clock_;
};

void TestRecoveryDialogs::initTestCase()
{
    // Font and style are set once, before any test builds a widget, so that every dialog is laid
    // out with them.
    varnel::test::loadTestFont();
    KavStyle::install();
}

void TestRecoveryDialogs::cleanupTestCase() {}

// ---- Backup ----

void TestRecoveryDialogs::backupRefusesDismissal_data()
{
    QTest::addColumn<Dismissal>("dismissal");
    QTest::newRow("Escape") << Dismissal::EscapeKey;
    QTest::newRow("back key") << Dismissal::BackKey;
    QTest::newRow("the overlay's Escape") << Dismissal::OverlayEscape;
    QTest::newRow("press on the scrim") << Dismissal::PressOutside;
    QTest::newRow("close()") << Dismissal::CloseCall;
}

// Tries one dismissal per row, then checks that the route is open, still on top and its dialog
// visible. Three checks are needed because a dialog could be hidden while its route stayed open,
// or the reverse.
void TestRecoveryDialogs::backupRefusesDismissal()
{
    QFETCH(Dismissal, dismissal);
    OverlayStage stage;
    auto *dialog = new RecoveryPhraseBackupDialog(kPhrase);
    KavRoute *route = openRecoveryPhraseBackupDialog(stage.overlay, dialog);
    // Input is sent only once the dialog is visible, so a refusal is not just a dialog that had
    // yet to appear.
    QVERIFY(varnel::test::waitUntil([&] { return dialog->isVisible(); }));
    switch (dismissal) {
    case Dismissal::EscapeKey:
        // Sends the key where a real one would land, to the focused widget, and falls back to the
        // dialog when nothing has focus.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, Qt::Key_Escape);
        break;
    case Dismissal::BackKey:
        QTest::keyClick(dialog, Qt::Key_Back);
        break;
    case Dismissal::OverlayEscape:
        // False means that the overlay closed nothing. restoreCancelAndEscape shows the opposite
        // answer for a dialog that Escape may close.
        QVERIFY(!stage.overlay->handleEscape());
        break;
    case Dismissal::PressOutside:
        // The point is close to the overlay's top left corner, so that the press falls beside the
        // dialog and not on it.
        QTest::mouseClick(stage.overlay, Qt::LeftButton, {}, QPoint(4, 4));
        break;
    case Dismissal::CloseCall:
        // QWidget::close() returns false when the widget refuses its close event.
        QVERIFY(!dialog->close());
        break;
    }
    // Checked only after settling, so that a dismissal that takes effect a little later is caught
    // too.
    varnel::test::settle();
    QVERIFY(route->isOpen());
    QCOMPARE(stage.overlay->top(), route);
    QVERIFY(dialog->isVisible());
}

void TestRecoveryDialogs::backupCopyTurnsIntoCopied()
{
    OverlayStage stage;
    auto *dialog = new RecoveryPhraseBackupDialog(kPhrase);
    openRecoveryPhraseBackupDialog(stage.overlay, dialog);
    QVERIFY(varnel::test::waitUntil([&] { return dialog->isVisible(); }));
    // Puts other text on the clipboard first; otherwise a phrase left by an earlier test could
    // pass for a copy made here.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    QCOMPARE(dialog->copyButton()->text(), QStringLiteral("Copy"));
    QVERIFY(!dialog->copied());

    QTest::mouseClick(dialog->copyButton(), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), kPhrase);
    QVERIFY(dialog->copied());
    QCOMPARE(dialog->copyButton()->text(), QStringLiteral("Copied"));

    // Pressing again copies again; the label never goes back.
    QGuiApplication::clipboard()->setText(QStringLiteral("overwritten"));
    QTest::mouseClick(dialog->copyButton(), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), kPhrase);
    QCOMPARE(dialog->copyButton()->text(), QStringLiteral("Copied"));
}

void TestRecoveryDialogs::backupCopyIsASecretThatGoesAfterAMinute_data()
{
    QTest::addColumn<bool>("replaced");
    QTest::newRow("still the code after a minute: cleared") << false;
    QTest::newRow("replaced by the person meanwhile: kept") << true;
}

// Copies at 0 s, looks at 59 s and again at 60 s. Clearing is right only while the clipboard still
// holds the phrase: in the second row the person's own text arrives at 59 s and has to survive.
void TestRecoveryDialogs::backupCopyIsASecretThatGoesAfterAMinute()
{
    QFETCH(bool, replaced);
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QString theirs = QStringLiteral("something of the person's");
    OverlayStage stage;
    // The dialog is given the test's clock so that its one minute delay runs on advance() and not
    // on real time.
    auto *dialog = new RecoveryPhraseBackupDialog(kPhrase, UiLanguage::English, nullptr, clock_);
    openRecoveryPhraseBackupDialog(stage.overlay, dialog);
    QVERIFY(varnel::test::waitUntil([&] { return dialog->isVisible(); }));

    QTest::mouseClick(dialog->copyButton(), Qt::LeftButton);
    // The clipboard owns this object and may drop it when its contents change, so it is read here,
    // before time moves on.
    const QMimeData *data = clipboard->mimeData();
    QVERIFY(data);
    QCOMPARE(data->text(), kPhrase);
    // Clipboard managers that honour the hint keep the code out of their history.
    QCOMPARE(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));

    clock_.advance(std::chrono::seconds(59));
    // One second short of the minute the phrase must still be there to paste.
    QCOMPARE(clipboard->text(), kPhrase);
    if (replaced)
        clipboard->setText(theirs);
    // "I saved it" closes the dialog before the minute is out; the clearing still comes.
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    QVERIFY(varnel::test::settle());
    // Completes the minute: 59 s + 1 s = 60 s since the copy. The dialog was closed a moment ago,
    // so the delay cannot depend on the dialog staying open.
    clock_.advance(std::chrono::seconds(1));
    QVERIFY(varnel::test::settle());
    // An empty string if the phrase was still there, the person's text if not.
    QCOMPARE(clipboard->text(), replaced ? theirs : QString());
    // The delay is used up in both rows, even where it had nothing to clear.
    QCOMPARE(clock_.pendingDelays(), QList<int>());
}

// The one way out. The route closes within the click itself, so the count and the overlay's depth
// are read without waiting.
void TestRecoveryDialogs::backupClosesOnlyBySavedItWithNoValue()
{
    OverlayStage stage;
    auto *dialog = new RecoveryPhraseBackupDialog(kPhrase);
    KavRoute *route = openRecoveryPhraseBackupDialog(stage.overlay, dialog);
    QSignalSpy closed(route, &KavRoute::closed);
    // Enabled from the start, copied or not.
    QVERIFY(dialog->confirmButton()->isEnabled());
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    QCOMPARE(closed.count(), 1);
    // An invalid QVariant: closing carries no result, unlike the restore dialog, which reports
    // true or false.
    QVERIFY(!closed.first().first().value<QVariant>().isValid());
    QCOMPARE(stage.overlay->depth(), 0);
}

void TestRecoveryDialogs::texts_data()
{
    // The values in each row below must follow this column order, since QFETCH finds them by
    // column name but the rows are filled by position.
    QTest::addColumn<UiLanguage>("language");
    QTest::addColumn<QString>("backupTitle");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("restoreTitle");
    QTest::addColumn<QString>("cancel");
    QTest::newRow("English") << UiLanguage::English << "Save your recovery code"
                             << "I saved it"
                             << "Restore from recovery code"
                             << "Cancel";
    QTest::newRow("Russian") << UiLanguage::Russian << "Сохраните код восстановления"
                             << "Я сохранил(а)"
                             << "Восстановить по коду"
                             << "Отмена";
    QTest::newRow("Ukrainian") << UiLanguage::Ukrainian << "Збережіть код відновлення"
                               << "Я зберіг(ла)"
                               << "Відновити за кодом відновлення"
                               << "Скасувати";
}

// Builds both dialogs without an overlay and never shows them, so the texts must be in place after
// construction alone.
void TestRecoveryDialogs::texts()
{
    QFETCH(UiLanguage, language);
    QFETCH(QString, backupTitle);
    QFETCH(QString, saved);
    QFETCH(QString, restoreTitle);
    QFETCH(QString, cancel);
    const RecoveryPhraseBackupDialog backup(kPhrase, language);
    QCOMPARE(backup.title(), backupTitle);
    QCOMPARE(backup.confirmButton()->text(), saved);
    // Declared before the restore dialog and so destroyed after it, because the dialog's callback
    // points back at it.
    ManualSubmission submission;
    const RecoveryPhraseRestoreDialog restore(submission.callback(), language, clock_);
    QCOMPARE(restore.title(), restoreTitle);
    QCOMPARE(restore.cancelButton()->text(), cancel);
    // The button text and the placeholder are the same in every language, so they are compared
    // with constants and have no column.
    QCOMPARE(restore.confirmButton()->text(), QStringLiteral("OK"));
    QCOMPARE(restore.field()->placeholderText(), QStringLiteral("ABCD-EFGH-…"));
}

// ---- Restore ----

RecoveryPhraseRestoreDialog *TestRecoveryDialogs::openRestore(OverlayStage &stage, ManualSubmission &submission,
                                                              KavRoute **route)
{
    auto *dialog =
        new RecoveryPhraseRestoreDialog(submission.callback(), UiLanguage::English, clock_, std::chrono::seconds(60));
    *route = openRecoveryPhraseRestoreDialog(stage.overlay, dialog);
    return dialog;
}

void TestRecoveryDialogs::restoreOutcomes_data()
{
    // The second column separates the two endings: only an opened phrase closes the route, the
    // other three leave the dialog up for another try.
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<bool>("closes");
    QTest::newRow("opened: closes with true") << Outcome::Opens << true;
    QTest::newRow("rejected: error line") << Outcome::Rejects << false;
    QTest::newRow("thrown: error line") << Outcome::Throws << false;
    QTest::newRow("no answer in time: error line") << Outcome::NeverAnswers << false;
}

// Types a phrase, checks the busy state, ends the attempt in the row's way and checks the result.
// The three failing rows share every check after the switch, so they cannot drift apart.
void TestRecoveryDialogs::restoreOutcomes()
{
    QFETCH(Outcome, outcome);
    QFETCH(bool, closes);
    OverlayStage stage;
    ManualSubmission submission;
    KavRoute *route = nullptr;
    RecoveryPhraseRestoreDialog *dialog = openRestore(stage, submission, &route);
    QSignalSpy closed(route, &KavRoute::closed);
    // The field takes focus on opening, so the person can type at once; the test waits for this
    // before it types.
    QVERIFY(varnel::test::waitUntil([&] { return dialog->field()->hasFocus(); }));

    // Only the outer blanks go: the submission must get "k7qm-2xwp 9RDF-h4tz-B8NC-6JLV", with its
    // lower case letters and the inner space untouched. Putting the phrase into a standard form is
    // not this dialog's work.
    const QString typed = QStringLiteral("  k7qm-2xwp 9RDF-h4tz-B8NC-6JLV   ");
    QTest::keyClicks(dialog->field(), typed);
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    // Trimmed, and otherwise exactly as typed.
    QCOMPARE(submission.phrases(), QStringList{typed.trimmed()});
    // The busy state is complete as soon as the key press returns, with no event loop turn
    // between. Field and both buttons are disabled, and the spinner shows while the confirm button
    // has no text.
    QVERIFY(dialog->isBusy());
    QVERIFY(!dialog->field()->isEnabled());
    QVERIFY(!dialog->cancelButton()->isEnabled());
    QVERIFY(!dialog->confirmButton()->isEnabled());
    QVERIFY(dialog->spinner()->isVisible());
    QVERIFY(dialog->confirmButton()->text().isEmpty());

    switch (outcome) {
    case Outcome::Opens:
        // Answers are numbered in the order of submission, so 0 belongs to the first phrase.
        submission.answer(0).complete(true);
        break;
    case Outcome::Rejects:
        submission.answer(0).complete(false);
        break;
    case Outcome::Throws:
        submission.answer(0).fail(std::make_exception_ptr(std::runtime_error("server did not answer")));
        break;
    case Outcome::NeverAnswers:
        // Pins the limit to the millisecond: at 59999 ms the dialog is still busy, and 1 ms more
        // makes 60000 ms, the 60 seconds that openRestore passed.
        clock_.advance(std::chrono::milliseconds(59999));
        varnel::test::settle();
        QVERIFY(dialog->isBusy());
        clock_.advance(1);
        break;
    }

    // A closed dialog has nothing more to check, so this row leaves before the checks on the open
    // one.
    if (closes) {
        QVERIFY(varnel::test::waitUntil([&] { return closed.count() == 1; }));
        QCOMPARE(closed.first().first().value<QVariant>(), QVariant(true));
        return;
    }
    // The answer travels back through a coroutine, so the end of the busy state is waited for and
    // not read at once.
    QVERIFY(varnel::test::waitUntil([&] { return !dialog->isBusy(); }));
    QVERIFY(dialog->hasFailed());
    QVERIFY(dialog->errorLine()->isVisible());
    QCOMPARE(dialog->errorLine()->text(), QStringLiteral("That code didn't work. Check it and try again."));
    // The dialog grew to hold the line rather than clipping it.
    QCOMPARE(dialog->height(), dialog->heightForWidth(dialog->width()));
    // The field keeps the text with its outer blanks: trimming applies to what is sent, not to
    // what the person sees.
    QCOMPARE(dialog->field()->text(), typed);
    QVERIFY(dialog->field()->isEnabled());
    QVERIFY(dialog->cancelButton()->isEnabled());
    QVERIFY(dialog->confirmButton()->isEnabled());
    QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("OK"));
    QVERIFY(!dialog->spinner()->isVisible());
    QVERIFY(route->isOpen());
    QCOMPARE(closed.count(), 0);
    // An answer withdraws the time limit's delay, and running out of time uses it up. Left
    // pending, it could later fail an attempt it did not belong to.
    QVERIFY(clock_.pendingDelays().isEmpty());
}

void TestRecoveryDialogs::restoreIgnoresBlankPhrase_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks") << QStringLiteral("    ");
}

// Tries both ways of submitting, Return and the button. A blank phrase is not an error: nothing is
// sent, the dialog does not turn busy and no error line appears.
void TestRecoveryDialogs::restoreIgnoresBlankPhrase()
{
    QFETCH(QString, typed);
    OverlayStage stage;
    ManualSubmission submission;
    KavRoute *route = nullptr;
    RecoveryPhraseRestoreDialog *dialog = openRestore(stage, submission, &route);
    dialog->field()->setText(typed);
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    QVERIFY(submission.phrases().isEmpty());
    QVERIFY(!dialog->isBusy());
    QVERIFY(!dialog->hasFailed());
    QVERIFY(!dialog->errorLine()->isVisible());
}

// Three submissions in a row must send one phrase.
void TestRecoveryDialogs::restoreSubmitsOnceWhileBusy()
{
    OverlayStage stage;
    ManualSubmission submission;
    KavRoute *route = nullptr;
    RecoveryPhraseRestoreDialog *dialog = openRestore(stage, submission, &route);
    dialog->field()->setText(kPhrase);
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    // Calls submit() directly, past the disabled field and buttons, so the guard has to be in
    // submit() itself.
    dialog->submit();
    QCOMPARE(submission.phrases().size(), 1);
    // Escape is refused while the submission runs.
    QVERIFY(!stage.overlay->handleEscape());
    QVERIFY(route->isOpen());
}

// Fails once, then submits the unchanged text again. The old error has to go when the second
// attempt starts, not when it is answered, or the person would read it as the new result.
void TestRecoveryDialogs::restoreRetryHidesErrorUntilAnswered()
{
    OverlayStage stage;
    ManualSubmission submission;
    KavRoute *route = nullptr;
    RecoveryPhraseRestoreDialog *dialog = openRestore(stage, submission, &route);
    QSignalSpy closed(route, &KavRoute::closed);
    dialog->field()->setText(kPhrase);
    dialog->submit();
    submission.answer(0).complete(false);
    QVERIFY(varnel::test::waitUntil([&] { return dialog->hasFailed(); }));

    dialog->submit();
    QCOMPARE(submission.phrases().size(), 2);
    QVERIFY(dialog->isBusy());
    QVERIFY(!dialog->hasFailed());
    QVERIFY(!dialog->errorLine()->isVisible());
    // Index 1 is the second submission; a failed first attempt does not stop this one from closing
    // with true.
    submission.answer(1).complete(true);
    QVERIFY(varnel::test::waitUntil([&] { return closed.count() == 1; }));
    QCOMPARE(closed.first().first().value<QVariant>(), QVariant(true));
}

// Giving up ends the wait, not the submission, which goes on and may still succeed. With no newer
// attempt under way, a late true closes the route as a timely one would.
void TestRecoveryDialogs::restoreLateSuccessAfterTimeLimitCloses()
{
    OverlayStage stage;
    ManualSubmission submission;
    KavRoute *route = nullptr;
    RecoveryPhraseRestoreDialog *dialog = openRestore(stage, submission, &route);
    QSignalSpy closed(route, &KavRoute::closed);
    dialog->field()->setText(kPhrase);
    dialog->submit();
    clock_.advance(std::chrono::seconds(60));
    // Read straight after advance(), without waiting: the limit takes effect inside that call.
    QVERIFY(dialog->hasFailed());
    QVERIFY(!dialog->isBusy());
    // The keys opened after all: the dialog is done.
    submission.answer(0).complete(true);
    QVERIFY(varnel::test::waitUntil([&] { return closed.count() == 1; }));
    QCOMPARE(closed.first().first().value<QVariant>(), QVariant(true));
}

// Two attempts overlap: the first is given up at 60 s and the second starts at that same moment.
// Each answer and each limit must be matched to its own attempt, or the first one's late false
// would show an error while the second is still running.
void TestRecoveryDialogs::restoreLateFailureOfGivenUpAttemptIsIgnored()
{
    OverlayStage stage;
    ManualSubmission submission;
    KavRoute *route = nullptr;
    RecoveryPhraseRestoreDialog *dialog = openRestore(stage, submission, &route);
    dialog->field()->setText(kPhrase);
    dialog->submit();
    clock_.advance(std::chrono::seconds(60));
    dialog->submit();
    QCOMPARE(submission.phrases().size(), 2);
    // The first attempt's late rejection does not end the second one's wait.
    submission.answer(0).complete(false);
    varnel::test::settle();
    QVERIFY(dialog->isBusy());
    QVERIFY(!dialog->hasFailed());
    // The second attempt has its own full time limit.
    clock_.advance(std::chrono::milliseconds(59999));
    QVERIFY(dialog->isBusy());
    // Counted from the first submit this is 120 s: 60 s for the first attempt, then 59.999 s and
    // 0.001 s for the second.
    clock_.advance(1);
    QVERIFY(dialog->hasFailed());
}

// Two separate stages, because each way out ends its dialog. Unlike the backup dialog, this one
// may be left without finishing.
void TestRecoveryDialogs::restoreCancelAndEscape()
{
    {
        OverlayStage stage;
        ManualSubmission submission;
        KavRoute *route = nullptr;
        RecoveryPhraseRestoreDialog *dialog = openRestore(stage, submission, &route);
        QSignalSpy closed(route, &KavRoute::closed);
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        QCOMPARE(closed.count(), 1);
        // Cancel reports an explicit false, not an invalid value.
        QCOMPARE(closed.first().first().value<QVariant>(), QVariant(false));
    }
    {
        OverlayStage stage;
        ManualSubmission submission;
        KavRoute *route = nullptr;
        openRestore(stage, submission, &route);
        QSignalSpy closed(route, &KavRoute::closed);
        // A press beside the dialog does not close it, so a stray click cannot lose a half typed
        // phrase; Escape, tried next, does.
        QTest::mouseClick(stage.overlay, Qt::LeftButton, {}, QPoint(4, 4));
        QCOMPARE(closed.count(), 0);
        QVERIFY(stage.overlay->handleEscape());
        QCOMPARE(closed.count(), 1);
        // toBool() is false for an invalid QVariant as well, so Escape is held only to "not true".
        QVERIFY(!closed.first().first().value<QVariant>().toBool());
    }
}

// The dialog dies while its coroutine waits. Neither the late answer nor the time limit may then
// touch it. After the reset, dialog and route are dangling pointers, so the test uses only the
// submission and the clock.
void TestRecoveryDialogs::restoreClosedWhileSubmittingIgnoresAnswer()
{
    OverlayStage stage;
    ManualSubmission submission;
    KavRoute *route = nullptr;
    RecoveryPhraseRestoreDialog *dialog = openRestore(stage, submission, &route);
    dialog->field()->setText(kPhrase);
    dialog->submit();
    // The window goes, and the dialog with it, while the submission is on its way.
    stage.window.reset();
    varnel::test::settle();
    submission.answer(0).complete(true);
    QVERIFY(varnel::test::settle());
    // Twice the 60 second limit, so a delay that outlived the dialog would come due here.
    clock_.advance(std::chrono::seconds(120));
    QVERIFY(clock_.pendingDelays().isEmpty());
}

void TestRecoveryDialogs::restoreSpinnerTurnsOnlyWhileBusy()
{
    // Reduced motion is forced off, so that the spinner turns whatever the system's own setting
    // is.
    KavMotion::setReduced(false);
    OverlayStage stage;
    ManualSubmission submission;
    KavRoute *route = nullptr;
    RecoveryPhraseRestoreDialog *dialog = openRestore(stage, submission, &route);
    // Counted after opening and before submitting, so the difference of one belongs to the spinner
    // alone.
    const int holdersBefore = animation_.frameHolders();
    dialog->field()->setText(kPhrase);
    dialog->submit();
    QVERIFY(dialog->spinner()->isTurning());
    QCOMPARE(animation_.frameHolders(), holdersBefore + 1);
    submission.answer(0).complete(false);
    QVERIFY(varnel::test::waitUntil([&] { return !dialog->isBusy(); }));
    // An idle dialog keeps no frames running.
    QVERIFY(!dialog->spinner()->isTurning());
    QCOMPARE(animation_.frameHolders(), holdersBefore);
    // Takes back the value forced at the start, since the setting is static and outlives this
    // test.
    KavMotion::setReduced(std::nullopt);
}

// Supplies main() with a QApplication. The .moc file is included below because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_MAIN(TestRecoveryDialogs)
#include "test_recovery_dialogs.moc"
