#pragma once
// The two dialogs of the account's recovery phrase (six groups of four characters joined by
// hyphens, which seals the key backup on the server).
//
// - RecoveryPhraseBackupDialog shows a newly made phrase once, to be written down or copied. It
//   cannot be dismissed: a press outside, Escape, the back key and close() are all refused; only
//   "I saved it" closes it (its route then completes with no value).
// - RecoveryPhraseRestoreDialog takes a typed phrase and hands it, trimmed but otherwise as typed,
//   to its submit callback (the service's recovery-phrase submission). True closes it with true;
//   false, a failure thrown by the submission, or no answer within the time limit clears the busy
//   state and shows the "didn't work" line, so the dialog is never stuck busy. "Cancel" (and
//   Escape while idle) closes it with false.
//
// Both take plain values and callbacks and own no account state. Open them on a window's overlay
// with openRecoveryPhraseBackupDialog / openRecoveryPhraseRestoreDialog; await the route's
// result(). Every text is shown as plain text. GUI thread only.

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_dialog_frame.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace varnel::ui {

class KavBusySpinner;
class KavOverlay;
class KavRoute;

class RecoveryPhraseBackupDialog final : public KavDialogFrame {
    Q_OBJECT
public:
    // `clock` times the clearing of a copied phrase (secret_clipboard.h).
    explicit RecoveryPhraseBackupDialog(QString phrase, UiLanguage language = UiLanguage::English,
                                        QWidget *parent = nullptr, sorvo::Clock &clock = sorvo::Clock::system());

    const QString &phrase() const { return phrase_; }
    // Set once the phrase has reached the clipboard; it never goes back.
    bool copied() const { return copied_; }

    QSize sizeHint() const override;

    QPushButton *copyButton() const { return copy_; }
    QPushButton *confirmButton() const { return confirm_; }

    // Puts the phrase on the clipboard as a secret (marked for clipboard managers, cleared after a
    // minute unless replaced), then shows "Copied".
    void copyPhrase();

signals:
    // "I saved it" was pressed; whoever opened the dialog closes it.
    void confirmed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void refreshCopyButton();

    QString phrase_;
    UiLanguage language_;
    sorvo::Clock &clock_;
    bool copied_ = false;
    bool confirmedOnce_ = false;
    QPushButton *copy_;
    QPushButton *confirm_;
};

// The submission: completes with true when the phrase opened the backup and the keys are in
// place, false when it was rejected; it may also throw.
using RecoveryPhraseSubmit = std::function<QCoro::Task<bool>(QString phrase)>;

class RecoveryPhraseRestoreDialog final : public KavDialogFrame {
    Q_OBJECT
public:
    // A submission that has not answered by then counts as failed: long enough for a slow server
    // and a key bootstrap, short enough that nobody gives up on the dialog first.
    static constexpr std::chrono::milliseconds kSubmitTimeLimit{60000};

    explicit RecoveryPhraseRestoreDialog(RecoveryPhraseSubmit submit, UiLanguage language = UiLanguage::English,
                                         sorvo::Clock &clock = sorvo::Clock::system(),
                                         std::chrono::milliseconds timeLimit = kSubmitTimeLimit,
                                         QWidget *parent = nullptr);
    ~RecoveryPhraseRestoreDialog() override;

    QSize sizeHint() const override;

    bool isBusy() const { return busy_; }
    bool hasFailed() const { return failed_; }

    QLineEdit *field() const { return field_; }
    QPushButton *cancelButton() const { return cancel_; }
    QPushButton *confirmButton() const { return confirm_; }
    KavBusySpinner *spinner() const { return spinner_; }
    QLabel *errorLine() const { return error_; }

    // The confirm button and Enter in the field: nothing for a blank field or while busy.
    void submit();

signals:
    void busyChanged(bool busy);
    // The dialog is done: true after a restore, false on "Cancel".
    void finished(bool restored);

private:
    QCoro::Task<> runSubmission(QString phrase, quint64 attempt);
    // The error line changes the height: the dialog grows or shrinks about its centre.
    void fitHeight();
    void setBusy(bool busy);
    void setFailed(bool failed);
    void fail();

    sorvo::LifetimeToken lifetime_;
    RecoveryPhraseSubmit submit_;
    UiLanguage language_;
    std::chrono::milliseconds timeLimit_;
    std::unique_ptr<sorvo::Timer> limit_;
    // Raised by every submission and by the time limit, so an answer that comes after its
    // attempt was given up knows it.
    quint64 attempt_ = 0;
    bool busy_ = false;
    bool failed_ = false;
    QLineEdit *field_;
    QPushButton *cancel_;
    QPushButton *confirm_;
    KavBusySpinner *spinner_;
    QLabel *error_;
    QWidget *errorRow_;
};

// Opens the dialog on the overlay as a dialog that a press outside does not close; the overlay
// takes ownership. The route completes with no value when "I saved it" is pressed.
KavRoute *openRecoveryPhraseBackupDialog(KavOverlay *overlay, RecoveryPhraseBackupDialog *dialog);
// Opens the dialog likewise; the route completes with true after a restore and false on
// "Cancel". Escape closes it only while no submission runs, with no value; only true is success.
KavRoute *openRecoveryPhraseRestoreDialog(KavOverlay *overlay, RecoveryPhraseRestoreDialog *dialog);

} // namespace varnel::ui
