/*
 * Builds the link-device screen and binds its actions to the root state. The actions keep the
 * addresses of the root and the language controller and ask for the service and the language when
 * they run, so an account or language changed since the screen was built is picked up. The QR text
 * comes separately, through updateLinkDeviceScreen.
 */
#include "varnel/ui/app/link_device_page.h"

#include "sorvo/async/detached.h"
#include "varnel/core/l10n/language_controller.h"
#include "varnel/core/start/root_state.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/linking/device_link_flows.h"
#include "varnel/ui/linking/link_device_screen.h"
#include "varnel/ui/recovery/recovery_phrase_dialogs.h"

namespace varnel::ui {

namespace {

UiLanguage uiLanguageOf(const LanguageController &language)
{
    return uiLanguageFor(language.resolve());
}

QCoro::Task<bool> submitPhrase(QPointer<XmppService> service, QString phrase)
{
    // A phrase entered after the service has gone counts as not accepted.
    if (!service)
        co_return false;
    QCoro::Task<bool> submitting = service->submitRecoveryPhrase(phrase);
    co_return co_await submitting;
}

} // namespace

QWidget *makeLinkDeviceScreen(RootState &root, LanguageController &language, QWidget *parent)
{
    RootState *state = &root;
    LanguageController *languages = &language;
    LinkDeviceScreenActions actions;
    actions.onSignOut = [state] { state->onSignOut(); };
    actions.onScanInstead = [state, languages](QWidget *screen) {
        sorvo::runDetached(runKavScanInsteadOfLink(KavOverlay::of(screen), state->service(), uiLanguageOf(*languages)),
                           QStringLiteral("[e2e] scan instead of link"));
    };
    actions.onRestoreFromPhrase = [state, languages](QWidget *screen) {
        QPointer<XmppService> service = state->service();
        KavOverlay *overlay = KavOverlay::of(screen);
        // Tested before the dialog is made, since it is created without a parent and would have no
        // overlay to go to.
        if (!service || !overlay)
            return;
        auto *dialog = new RecoveryPhraseRestoreDialog(
            [service](QString phrase) { return submitPhrase(service, std::move(phrase)); }, uiLanguageOf(*languages));
        // Connected before the dialog opens, so an early finish is not missed. The root as context
        // ends the connection if the root goes first; a result of false leaves the linking state
        // alone.
        QObject::connect(dialog, &RecoveryPhraseRestoreDialog::finished, state, [state](bool restored) {
            if (restored)
                state->onRestoredFromPhrase();
        });
        openRecoveryPhraseRestoreDialog(overlay, dialog);
    };
    return new LinkDeviceScreen(actions, uiLanguageOf(language), parent);
}

void updateLinkDeviceScreen(QWidget *screen, const RootState &root)
{
    // The cast gives null for a null pointer or another kind of widget, and the call then does
    // nothing.
    if (auto *linkScreen = qobject_cast<LinkDeviceScreen *>(screen))
        linkScreen->setQrPayload(root.linkOffer());
}

} // namespace varnel::ui
