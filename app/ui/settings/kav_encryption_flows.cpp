/*
 * Runs the encryption tab's tasks as coroutines that wait for a dialog or for the service and then
 * carry on. kavEncryptionActionsFor wraps them as plain callbacks that start them detached. The
 * make functions only build dialogs; a KavRoute pushed on the overlay shows one and brings its
 * result back to the waiting coroutine. Tab and service travel as QPointer, which turns null when
 * the object is destroyed, so code that uses either one after a co_await has to test it again
 * first.
 */
#include "varnel/ui/settings/kav_encryption_flows.h"

#include "sorvo/async/detached.h"
#include "sorvo/log/log.h"
#include "varnel/e2e/e2e_keystore.h"
#include "varnel/service/e2e/e2e_manager.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/ui/kit/kav_dialog_frame.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/linking/device_link_flows.h"
#include "varnel/ui/linking/kav_link_label.h"
#include "varnel/ui/settings/kav_settings_metrics.h"
#include "varnel/ui/settings/kav_settings_widgets.h"
#include "varnel/ui/settings/settings_texts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace varnel::ui {

namespace T = settings_text;
using TM = KavSettingsTabMetrics;
using A = KavAccountMetrics;

namespace {

KavDialogFrame *makeDialog(const QString &title)
{
    auto *dialog = new KavDialogFrame(title);
    dialog->setPreferredWidth(A::kDialogWidth);
    return dialog;
}

} // namespace

KavDialogFrame *makeKavRecoveryCodeDialog(const QString &phrase, UiLanguage language)
{
    auto *dialog = makeDialog(T::kManageRecovery.in(language));
    if (phrase.isEmpty()) {
        dialog->setMessage(T::kNoPhrase.in(language));
    } else {
        QLabel *code = makeKavLinkLabel(phrase, TM::kPhrasePx, KavWeight::regular, &KavColors::text, dialog);
        // Replaces the font the label was made with, at the same size. The Monospace hint steers
        // Qt to another fixed-pitch face when the wanted family is missing.
        QFont font = KavType::monoStyle(std::nullopt, TM::kPhrasePx).font;
        font.setStyleHint(QFont::Monospace);
        code->setFont(font);
        code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        code->setObjectName(QStringLiteral("recoveryCode"));
        dialog->body()->addWidget(code);
    }
    auto *ok = new KavSettingsButton(T::kOk.in(language), KavSettingsButton::Kind::filled, dialog);
    dialog->actions()->addWidget(ok);
    dialog->setDefaultButton(ok);
    // The dialog is built before any route holds it, so the button has no route to capture. It
    // looks for one at the click: the route on the overlay whose content is this dialog. Outside
    // an overlay the click does nothing.
    QObject::connect(ok, &QAbstractButton::clicked, dialog, [dialog] {
        if (KavOverlay *overlay = KavOverlay::of(dialog)) {
            for (KavRoute *route : overlay->routes()) {
                if (route->content() == dialog)
                    route->finish(true);
            }
        }
    });
    return dialog;
}

// Builds the parts and gives neither button an effect. openKavRestoreHistoryDialog connects them,
// so a caller that uses this function directly has to do that itself.
KavRestoreHistoryDialog makeKavRestoreHistoryDialog(UiLanguage language)
{
    KavRestoreHistoryDialog made;
    made.dialog = makeDialog(T::kRestoreHistory.in(language));
    made.field = new QLineEdit(made.dialog);
    made.field->setPlaceholderText(QString::fromUtf8(T::kRestoreHint));
    // Asks the input method to offer no word suggestions and to store nothing typed here, as the
    // code opens the account's history.
    made.field->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    made.field->setMinimumHeight(KavSettingsControlMetrics::kFieldHeight);
    // The framed field's own inset leaves the text against its border.
    made.field->setTextMargins(KavSettingsControlMetrics::kFieldPadH, 0, KavSettingsControlMetrics::kFieldPadH, 0);
    made.dialog->body()->addWidget(made.field);
    made.cancel = new KavSettingsButton(T::kCancel.in(language), KavSettingsButton::Kind::plain, made.dialog);
    made.ok = new KavSettingsButton(T::kOk.in(language), KavSettingsButton::Kind::filled, made.dialog);
    made.dialog->actions()->addWidget(made.cancel);
    made.dialog->actions()->addWidget(made.ok);
    made.dialog->setDefaultButton(made.ok);
    return made;
}

KavRoute *openKavRestoreHistoryDialog(KavOverlay *overlay, UiLanguage language)
{
    const KavRestoreHistoryDialog made = makeKavRestoreHistoryDialog(language);
    auto *route = new KavRoute(KavRouteKind::Dialog, made.dialog);
    // The route is the context object of both connections, so they end with it. Cancel passes no
    // value; OK passes the text without its outer blanks, so "  ab cd " arrives as "ab cd" with
    // the inner space kept.
    QObject::connect(made.cancel, &QAbstractButton::clicked, route, [route] { route->finish(); });
    QObject::connect(made.ok, &QAbstractButton::clicked, route,
                     [route, field = made.field] { route->finish(field->text().trimmed()); });
    overlay->push(route);
    // Asked for last, after the push, so the field can be typed into as soon as the dialog is up.
    made.field->setFocus();
    return route;
}

QCoro::Task<> runKavManageRecovery(QPointer<QWidget> tab, QPointer<XmppService> service, UiLanguage language)
{
    if (!tab || !service)
        co_return;
    const QString bare = service->ownBareJid();
    QCoro::Task<std::optional<QString>> reading = service->e2e().keystore().recoveryPhrase(bare);
    // The service is used only before this wait, so the tab alone is tested again after it.
    const std::optional<QString> phrase = co_await reading;
    if (!tab)
        co_return;
    // Looked up after the wait, so it belongs to the window the tab is in by now.
    KavOverlay *overlay = KavOverlay::of(tab);
    if (!overlay)
        co_return;
    // A device without a stored phrase gives no value here; it becomes an empty string, which
    // makes the dialog show its notice.
    auto *route = new KavRoute(KavRouteKind::Dialog, makeKavRecoveryCodeDialog(phrase.value_or(QString()), language));
    overlay->push(route);
    KavRoute::ResultAwaiter closing = route->result();
    co_await closing;
}

QCoro::Task<> runKavRestoreHistory(QPointer<QWidget> tab, QPointer<XmppService> service, UiLanguage language)
{
    KavOverlay *overlay = tab ? KavOverlay::of(tab) : nullptr;
    if (!overlay)
        co_return;
    KavRoute *route = openKavRestoreHistoryDialog(overlay, language);
    KavRoute::ResultAwaiter closing = route->result();
    const QVariant result = co_await closing;
    // An invalid QVariant turns into an empty string, so closing without a value and pressing OK
    // on a blank field both end below without reaching the service.
    const QString phrase = result.toString();
    if (!tab || !service || phrase.isEmpty())
        co_return;
    try {
        // The call and the wait are both inside the try, so an exception from either one ends in
        // the log and does not leave the coroutine.
        QCoro::Task<int> restoring = service->restoreFromRecoveryPhrase(phrase);
        const int rows = co_await restoring;
        sorvo::Log::info(QLatin1String("[options] history restored: ") + QString::number(rows) +
                         QLatin1String(" rows"));
    } catch (const std::exception &error) {
        // The history stays as it was; the code is never logged.
        sorvo::Log::warning(QLatin1String("[options] history restore failed: ") + QString::fromUtf8(error.what()));
    }
}

// The lambdas hold the QPointer by value and stay callable after the service is destroyed; the
// recovery and restore flows then find it null and stop before using it.
KavEncryptionActions kavEncryptionActionsFor(QPointer<XmppService> service)
{
    KavEncryptionActions actions;
    // The plain tab pointer becomes a QPointer in the coroutine's parameter, before the first
    // wait, so it has to be alive only at the call.
    actions.manageRecovery = [service](QWidget *tab, UiLanguage language) {
        sorvo::runDetached(runKavManageRecovery(tab, service, language), QStringLiteral("[options] recovery code"));
    };
    actions.linkDevice = [service](QWidget *tab, UiLanguage language) {
        sorvo::runDetached(runKavLinkDevice(KavOverlay::of(tab), service, language),
                           QStringLiteral("[e2e] link a device"));
    };
    actions.restoreHistory = [service](QWidget *tab, UiLanguage language) {
        sorvo::runDetached(runKavRestoreHistory(tab, service, language), QStringLiteral("[options] restore history"));
    };
    // Without a service the pointer keeps its null default; taking the address of its backup state
    // would dereference null.
    if (service)
        actions.backupState = &service->backupState();
    return actions;
}

} // namespace varnel::ui
