#pragma once
// The paste-invite dialog of the sign-in card: one field for an invite link, "Back to sign in"
// and "Create account". Enter or "Create account" closes it with the field's text; "Back to
// sign in", Escape or a click outside close it with no result. The route deletes the dialog,
// and its field, once closed.

#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_dialog_frame.h"

class QLineEdit;
class QPushButton;

namespace varnel::ui {

class KavLoginTextInput;
class KavOverlay;
class KavRoute;

class PasteInviteDialog final : public KavDialogFrame {
    Q_OBJECT
public:
    PasteInviteDialog(const QString &serviceDomain, UiLanguage language, QWidget *parent = nullptr);

    // Opens the dialog on `overlay` as a dismissible dialog route; the route's result is the
    // field's text (a QString), or empty when dismissed.
    static KavRoute *open(KavOverlay &overlay, const QString &serviceDomain, UiLanguage language);

    // "https://", the domain and "/join/…": the form of an invite link.
    static QString hintFor(const QString &serviceDomain);

    QLineEdit *edit() const;
    QPushButton *backButton() const { return back_; }
    QPushButton *createButton() const { return create_; }

private:
    KavLoginTextInput *input_;
    QPushButton *back_;
    QPushButton *create_;
};

} // namespace varnel::ui
