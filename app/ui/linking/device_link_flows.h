#pragma once
// The device-link flows as a person runs them, over one window's overlay for one account's
// service. Each step after a wait goes on only while the overlay and the service are still there.
//
// - runKavScanInsteadOfLink: the link-device screen's "Scan a QR code". This device has no account
//   keys yet: it scans the code of a device that has them, shows the progress dialog and asks that
//   device for the keys.
// - runKavLinkDevice: "Link a device…" in the signed-in window. The sheet asks which side this
//   device takes, then runKavShowDeviceLinkQr or runKavScanDeviceLink.
// - runKavShowDeviceLinkQr: shows this device's offer in the link panel until it is closed; the
//   panel follows the link's progress once the other device answers.
// - runKavScanDeviceLink: scans the other device's code and shows the progress dialog; with the
//   account keys this device completes the link for the other one, without them it asks for them.
//
// A scanned code that is not a link offer ends the flow before the progress dialog. A request
// that could not go out shows the dialog as failed, so that it can be closed. GUI thread only.

#include "varnel/ui/controls/ui_language.h"

#include <QCoroTask>
#include <QPointer>

namespace varnel {
class XmppService;
}

namespace varnel::ui {

class KavOverlay;

QCoro::Task<> runKavScanInsteadOfLink(QPointer<KavOverlay> overlay, QPointer<XmppService> service, UiLanguage language);
QCoro::Task<> runKavLinkDevice(QPointer<KavOverlay> overlay, QPointer<XmppService> service, UiLanguage language);
QCoro::Task<> runKavShowDeviceLinkQr(QPointer<KavOverlay> overlay, QPointer<XmppService> service, UiLanguage language);
QCoro::Task<> runKavScanDeviceLink(QPointer<KavOverlay> overlay, QPointer<XmppService> service, UiLanguage language);

} // namespace varnel::ui
