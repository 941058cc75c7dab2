/*
 * Asks a yes/no question on an overlay and hands the answer to a waiting coroutine. A button press
 * emits answered, which finishes the route with a bool, and the coroutine resumes with that value.
 * A dismissal does not pass through the signal, so it arrives without a bool and counts as a no.
 */
#include "varnel/ui/settings/kav_sign_out_confirm_dialog.h"

#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/settings/kav_settings_metrics.h"
#include "varnel/ui/settings/kav_settings_widgets.h"
#include "varnel/ui/settings/settings_texts.h"

#include <QHBoxLayout>

namespace varnel::ui {

namespace T = settings_text;
using A = KavAccountMetrics;

KavSignOutConfirmDialog::KavSignOutConfirmDialog(UiLanguage language, QWidget *parent)
    : KavDialogFrame(T::kSignOut.in(language), parent)
{
    setPreferredWidth(A::kDialogWidth);
    setMessage(T::kSignOutBody.in(language));
    cancel_ = new KavSettingsButton(T::kCancel.in(language), KavSettingsButton::Kind::plain, this);
    confirm_ = new KavSettingsButton(T::kSignOut.in(language), KavSettingsButton::Kind::filled, this);
    actions()->addWidget(cancel_);
    actions()->addWidget(confirm_);
    setDefaultButton(confirm_);
    connect(cancel_, &QAbstractButton::clicked, this, [this] { emit answered(false); });
    connect(confirm_, &QAbstractButton::clicked, this, [this] { emit answered(true); });
    setFocusProxy(confirm_);
}

KavRoute *openSignOutConfirmDialog(KavOverlay *overlay, UiLanguage language)
{
    auto *dialog = new KavSignOutConfirmDialog(language);
    auto *route = new KavRoute(KavRouteKind::Dialog, dialog);
    // The route is the context object, so the connection ends with it and the lambda cannot run on
    // a destroyed route.
    QObject::connect(dialog, &KavSignOutConfirmDialog::answered, route,
                     [route](bool confirmed) { route->finish(confirmed); });
    overlay->push(route);
    // Focus comes after the push, once the dialog sits in the overlay's window; the focus proxy
    // passes it on to the confirm button.
    dialog->setFocus();
    return route;
}

QCoro::Task<bool> showSignOutConfirmDialog(KavOverlay *overlay, UiLanguage language)
{
    // Checked first because openSignOutConfirmDialog uses the overlay unconditionally.
    if (!overlay)
        co_return false;
    KavRoute *route = openSignOutConfirmDialog(overlay, language);
    KavRoute::ResultAwaiter closing = route->result();
    const QVariant result = co_await closing;
    // A dismissal closes with no value: only a true answer signs out.
    co_return result.typeId() == QMetaType::Bool &&result.toBool();
}

} // namespace varnel::ui
