#pragma once
// The link-device screen as the program places it: its QR code follows the root's offer, and its
// three ways out reach the root's account. "Scan a QR code" runs the scan flow of a device without
// the account keys; "Restore from recovery code" opens the phrase dialog, whose success ends
// linking; "Sign out" signs out. Dialogs open over the overlay of the screen's window.

#include <QWidget>

namespace varnel {
class LanguageController;
class RootState;
} // namespace varnel

namespace varnel::ui {

// `root` and `language` outlive the screen.
QWidget *makeLinkDeviceScreen(RootState &root, LanguageController &language, QWidget *parent);
// After every change of the root: the offer's QR text, or the spinner until there is one.
void updateLinkDeviceScreen(QWidget *screen, const RootState &root);

} // namespace varnel::ui
