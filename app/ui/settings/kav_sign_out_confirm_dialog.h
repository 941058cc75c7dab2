#pragma once
// The account tab's sign-out confirmation, an in-window dialog on a window's overlay: a yes/no
// question where only "Sign out" answers true; a press outside or Escape is a no.

#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_dialog_frame.h"

#include <QCoroTask>

namespace varnel::ui {

class KavOverlay;
class KavRoute;
class KavSettingsButton;

class KavSignOutConfirmDialog final : public KavDialogFrame {
    Q_OBJECT
public:
    explicit KavSignOutConfirmDialog(UiLanguage language, QWidget *parent = nullptr);
    KavSettingsButton *cancelButton() const { return cancel_; }
    KavSettingsButton *confirmButton() const { return confirm_; }

signals:
    void answered(bool confirmed);

private:
    KavSettingsButton *cancel_;
    KavSettingsButton *confirm_;
};

// Opens the dialog as a dismissible dialog route; the overlay owns it.
KavRoute *openSignOutConfirmDialog(KavOverlay *overlay, UiLanguage language);
// True only when "Sign out" closed the dialog; false without an overlay.
QCoro::Task<bool> showSignOutConfirmDialog(KavOverlay *overlay, UiLanguage language);

} // namespace varnel::ui
