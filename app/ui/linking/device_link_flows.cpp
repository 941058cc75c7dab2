/*
 * Each flow is a coroutine that opens overlay routes and calls the service in turn. The overlay
 * and service come as QPointers because either may be destroyed while a flow waits, so they are
 * tested again after a wait before further use. Scanning flows turn the text into an offer, open
 * the progress dialog, then send the request, and the dialog follows the service's own progress
 * notifier. Only when the request reports false does a flow write a failure into the dialog
 * itself.
 */
#include "varnel/ui/linking/device_link_flows.h"

#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/linking/kav_device_link_choice.h"
#include "varnel/ui/linking/kav_device_link_progress.h"
#include "varnel/ui/linking/kav_device_link_scanner.h"

#include "varnel/service/xmpp_service.h"

#include "varnel/e2e/e2e_linking.h"

#include "sorvo/log/log.h"

#include <memory>
#include <optional>

namespace varnel::ui {

namespace {

// The offer in a scanned text; none for a text that is not one (another QR code, a damaged one).
std::optional<e2e::LinkingOffer> offerIn(const QString &text)
{
    // The parser reports a bad text by throwing; that ends here as a logged warning and an empty
    // optional, so the flows need only test the result.
    try {
        return e2e::LinkingOffer::fromQrPayload(text);
    } catch (const std::exception &e) {
        sorvo::Log::warning(QStringLiteral("[e2e] scanned code is not a device-link offer: ") +
                            QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

// The link panel with the offer, in a dialog that its Cancel, a press outside or Escape closes.
KavRoute *offerRoute(const QString &payload, const E2eLinkProgressNotifier &progress, UiLanguage language)
{
    // The panel needs its close handler before the route that holds the panel exists. The shared
    // slot breaks that circle: the handler captures it empty, and it is filled once the route is
    // made. As a QPointer it turns null with the route, so a late press does nothing.
    auto slot = std::make_shared<QPointer<KavRoute>>();
    auto *panel = new KavDeviceLinkPanel(
        payload,
        [slot] {
            if (*slot)
                (*slot)->finish();
        },
        language);
    // Watching applies the current value at once, so the panel shows the code only if the link is
    // idle at this moment.
    panel->watch(&progress);
    auto *route = new KavRoute(KavRouteKind::Dialog, panel);
    *slot = route;
    return route;
}

// The link this device started could not go on, and the service's progress says nothing of it:
// the dialog shows the failure and may be closed.
void showFailedUnlessEnded(const QPointer<KavRoute> &route, const E2eLinkProgressNotifier &progress)
{
    // The cast gives null for any other content, and a route that has already gone counts the
    // same: there is nothing left to show the failure in.
    auto *dialog = route ? qobject_cast<KavDeviceLinkProgressDialog *>(route->content()) : nullptr;
    // An ending that the notifier already reported stays, since it may carry a more exact reason
    // than the plain failure set below.
    if (!dialog || kavLinkFinished(progress.value().phase))
        return;
    // The dialog stops following the notifier first; otherwise its next change would replace the
    // failure shown here.
    dialog->watch(nullptr);
    E2eLinkProgress failed;
    failed.phase = E2eLinkPhase::failed;
    dialog->setProgress(failed);
}

const QString kScanTag = QStringLiteral("[e2e] device link scan");

// Asks the device that showed the code for the account keys; false when the request did not go out.
QCoro::Task<bool> requestLink(QPointer<XmppService> service, e2e::LinkingOffer offer, e2e::LinkingEphemeral ephemeral)
{
    // Both the call and the wait are inside the try, so an exception from either becomes false.
    // The service is used without a test, so callers must check it after their last wait.
    try {
        QCoro::Task<bool> requesting = service->requestDeviceLink(std::move(offer), std::move(ephemeral));
        co_return co_await std::move(requesting);
    } catch (const std::exception &e) {
        sorvo::Log::warning(kScanTag + QLatin1String(" failed: ") + QString::fromUtf8(e.what()));
        co_return false;
    }
}

} // namespace

QCoro::Task<> runKavScanInsteadOfLink(QPointer<KavOverlay> overlay, QPointer<XmppService> service, UiLanguage language)
{
    if (!overlay || !service)
        co_return;
    // Each run makes a new ephemeral and moves it into the request together with the scanned
    // offer; a flow that ends early simply drops it.
    e2e::LinkingEphemeral ephemeral = e2e::newLinkingEphemeral();
    QCoro::Task<QString> scanning = scanKavDeviceLinkCode(overlay, language);
    const QString text = co_await std::move(scanning);
    // An empty text means there is no code to go on with. The pointers are tested in the same
    // place because the window or the account may have gone while the scanner was open.
    if (text.isEmpty() || !overlay || !service)
        co_return;
    std::optional<e2e::LinkingOffer> offer = offerIn(text);
    if (!offer)
        co_return;
    // The dialog opens before the request starts, so progress made while the request is under way
    // is already visible.
    const QPointer<KavRoute> progress = showKavDeviceLinkProgressDialog(overlay, &service->linkProgress(), language);
    QCoro::Task<bool> requesting = requestLink(service, std::move(*offer), std::move(ephemeral));
    const bool sent = co_await std::move(requesting);
    // The service may have gone during the request, and its progress is read here. The route needs
    // no test, as the helper makes it.
    if (!sent && service)
        showFailedUnlessEnded(progress, service->linkProgress());
}

QCoro::Task<> runKavLinkDevice(QPointer<KavOverlay> overlay, QPointer<XmppService> service, UiLanguage language)
{
    if (!overlay || !service)
        co_return;
    QCoro::Task<QString> choosing = chooseKavDeviceLinkSide(overlay, language);
    const QString side = co_await std::move(choosing);
    if (!overlay || !service)
        co_return;
    // A dismissed sheet gives an empty string, which matches neither side, so the flow ends
    // without a further step.
    if (side == KavDeviceLinkChoiceSheet::kShow) {
        QCoro::Task<> showing = runKavShowDeviceLinkQr(overlay, service, language);
        co_await std::move(showing);
    } else if (side == KavDeviceLinkChoiceSheet::kScan) {
        QCoro::Task<> scanning = runKavScanDeviceLink(overlay, service, language);
        co_await std::move(scanning);
    }
}

QCoro::Task<> runKavShowDeviceLinkQr(QPointer<KavOverlay> overlay, QPointer<XmppService> service, UiLanguage language)
{
    if (!overlay || !service)
        co_return;
    QCoro::Task<std::optional<e2e::LinkingOffer>> starting = service->startDeviceLink();
    const std::optional<e2e::LinkingOffer> offer = co_await std::move(starting);
    // No offer: the encryption layer is not running, or this device has no id yet.
    if (!offer || !overlay || !service)
        co_return;
    KavRoute *route = offerRoute(offer->toQrPayload(), service->linkProgress(), language);
    // The result is not used; waiting for it keeps this flow running until the panel's route
    // closes.
    QCoro::Task<QVariant> closing = overlay->pushForResult(route);
    co_await std::move(closing);
}

QCoro::Task<> runKavScanDeviceLink(QPointer<KavOverlay> overlay, QPointer<XmppService> service, UiLanguage language)
{
    if (!overlay || !service)
        co_return;
    e2e::LinkingEphemeral ephemeral = e2e::newLinkingEphemeral();
    QCoro::Task<QString> scanning = scanKavDeviceLinkCode(overlay, language);
    const QString text = co_await std::move(scanning);
    if (text.isEmpty() || !overlay || !service)
        co_return;
    std::optional<e2e::LinkingOffer> offer = offerIn(text);
    if (!offer)
        co_return;
    // The answer picks the branch below, and waiting for it is one more point where the overlay or
    // the service can vanish, hence the second test.
    QCoro::Task<bool> asking = service->isE2eProvisioned();
    const bool provisioned = co_await std::move(asking);
    if (!overlay || !service)
        co_return;
    const QPointer<KavRoute> progress = showKavDeviceLinkProgressDialog(overlay, &service->linkProgress(), language);
    bool going = false;
    if (provisioned) {
        // Never throws; a failure shows in the progress.
        QCoro::Task<bool> completing = service->completeDeviceLink(std::move(*offer), std::move(ephemeral));
        going = co_await std::move(completing);
    } else {
        QCoro::Task<bool> requesting = requestLink(service, std::move(*offer), std::move(ephemeral));
        going = co_await std::move(requesting);
    }
    // Both branches report through the same flag, so a false from either one ends in the same
    // failed dialog.
    if (!going && service)
        showFailedUnlessEnded(progress, service->linkProgress());
}

} // namespace varnel::ui
