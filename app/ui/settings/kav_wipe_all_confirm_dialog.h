#pragma once
// The account tab's wipe confirmation, an in-window dialog on a window's overlay. "Wipe
// everything" is enabled only while the typed text is the confirmation word of the language
// shown ("DELETE", "УДАЛИТЬ", "ВИДАЛИТИ"). Both sides are compared after compatibility
// normalisation, trimming and upper-casing, so the same word typed in another composition
// (decomposed letters, full-width forms) counts and nothing else does; the word of another
// language never counts. Enter in the field does nothing of its own. Each opening starts empty;
// the result is true only after "Wipe everything".

#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_dialog_frame.h"

#include <QCoroTask>

class QLineEdit;

namespace varnel::ui {

class KavOverlay;
class KavRoute;
class KavSettingsButton;

// Whether `typed` is the confirmation word of `language`.
bool kavWipeWordMatches(const QString &typed, UiLanguage language);

class KavWipeAllConfirmDialog final : public KavDialogFrame {
    Q_OBJECT
public:
    explicit KavWipeAllConfirmDialog(UiLanguage language, QWidget *parent = nullptr);
    QLineEdit *field() const { return field_; }
    KavSettingsButton *cancelButton() const { return cancel_; }
    KavSettingsButton *confirmButton() const { return confirm_; }

signals:
    void answered(bool confirmed);

private:
    UiLanguage language_;
    QLineEdit *field_;
    KavSettingsButton *cancel_;
    KavSettingsButton *confirm_;
};

// Opens the dialog as a dismissible dialog route with the field focused; the overlay owns it.
KavRoute *openWipeAllConfirmDialog(KavOverlay *overlay, UiLanguage language);
// True only when "Wipe everything" closed the dialog; false without an overlay.
QCoro::Task<bool> showWipeAllConfirmDialog(KavOverlay *overlay, UiLanguage language);

} // namespace varnel::ui
