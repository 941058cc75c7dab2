#pragma once
// Holds newly made recovery phrases until a window can show them, then shows each one once in
// a RecoveryPhraseBackupDialog, one at a time, in the order they came.
//
// The service announces a new phrase whenever the key backup is sealed, which can happen before
// the shell's window exists (during the first sign-in) or while the window is being rebuilt. A
// phrase is the only way back into the account's history, so none may be dropped: enqueue() keeps
// it until setOverlay() hands over an overlay, and a dialog whose window goes away before
// "I saved it" puts its phrase back at the front for the next window.
//
// A phrase equal to one that is waiting, showing or already confirmed is not shown again (the
// service may repeat the same announcement). GUI thread only.

#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_overlay.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

namespace varnel::ui {

class RecoveryPhraseBackupDialog;

class RecoveryPhraseQueue final : public QObject {
    Q_OBJECT
public:
    explicit RecoveryPhraseQueue(QObject *parent = nullptr);
    ~RecoveryPhraseQueue() override;

    // Blank phrases are ignored.
    void enqueue(const QString &phrase);
    // The overlay of the window that shows the dialogs; null while there is none. The next
    // waiting phrase shows at once when one is set.
    void setOverlay(KavOverlay *overlay);
    KavOverlay *overlay() const { return overlay_; }
    void setLanguage(UiLanguage language) { language_ = language; }

    // Phrases not yet on screen, oldest first.
    const QStringList &waiting() const { return waiting_; }
    // The dialog on screen, or null.
    RecoveryPhraseBackupDialog *showing() const;

signals:
    // A phrase went on screen.
    void shown(const QString &phrase);
    // The user confirmed having saved it.
    void confirmed(const QString &phrase);

private:
    void showNext();
    void onClosed(const QString &phrase, bool saved);

    QPointer<KavOverlay> overlay_;
    QPointer<KavRoute> route_;
    QString current_;
    QStringList waiting_;
    QStringList confirmed_;
    UiLanguage language_ = UiLanguage::English;
};

} // namespace varnel::ui
