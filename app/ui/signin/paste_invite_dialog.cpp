/*
 * Builds a dialog with a single input and turns its outcome into the result of a route. open()
 * creates the dialog, wraps it in a route, connects Enter and both buttons to finishing that
 * route, and then pushes it on the overlay. The text is handed over as typed, so checking it is
 * left to the receiver of the result.
 */
#include "varnel/ui/signin/paste_invite_dialog.h"

#include "varnel/ui/controls/kav_inputs.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/signin/login_metrics.h"
#include "varnel/ui/signin/login_texts.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace varnel::ui {

PasteInviteDialog::PasteInviteDialog(const QString &serviceDomain, UiLanguage language, QWidget *parent)
    : KavDialogFrame(login_text::kPasteInvite.in(language), parent), input_(new KavLoginTextInput),
      back_(new QPushButton(login_text::kBackToSignIn.in(language))),
      create_(new QPushButton(login_text::kCreate.in(language)))
{
    input_->setHint(hintFor(serviceDomain));
    input_->setMinimumWidth(qRound(KavLoginMetrics::kDialogFieldWidth));
    input_->setAutofocus(true);
    input_->field()->setAccessibleName(login_text::kPasteInvite.in(language));
    body()->addWidget(input_);
    create_->setDefault(true);
    actions()->addWidget(back_);
    actions()->addWidget(create_);
    // The overlay focuses the dialog as it opens; the field takes it.
    setFocusProxy(input_);
}

QString PasteInviteDialog::hintFor(const QString &serviceDomain)
{
    return QStringLiteral("https://") + serviceDomain + QStringLiteral("/join/…");
}

QLineEdit *PasteInviteDialog::edit() const
{
    return input_->field();
}

KavRoute *PasteInviteDialog::open(KavOverlay &overlay, const QString &serviceDomain, UiLanguage language)
{
    auto *dialog = new PasteInviteDialog(serviceDomain, language);
    auto *route = new KavRoute(KavRouteKind::Dialog, dialog);
    // The text is read when the user answers, not when the dialog opens.
    const auto answer = [route, dialog] { route->finish(dialog->edit()->text()); };
    // With the route as context, the connections end when it is destroyed, so the captured pointer
    // is not used after that.
    QObject::connect(dialog->edit(), &QLineEdit::returnPressed, route, answer);
    QObject::connect(dialog->create_, &QPushButton::clicked, route, answer);
    // Finishes without a value, unlike Enter on an empty field, which passes an empty string.
    QObject::connect(dialog->back_, &QPushButton::clicked, route, [route] { route->finish(); });
    return overlay.push(route);
}

} // namespace varnel::ui
