#pragma once
// A secret on the clipboard: marked for clipboard managers ("x-kde-passwordManagerHint" set to
// "secret", which KDE's Klipper and the managers that follow it keep out of their history) and
// cleared after kSecretClipboardLife, unless something else took the clipboard meanwhile. The
// clearing outlives the widget that copied: a dialog closed a moment after Copy still leaves no
// code behind.
//
// GUI thread only. A later copy replaces the pending clear.

#include "sorvo/async/clock.h"

#include <QString>

#include <chrono>

namespace varnel::ui {

inline constexpr std::chrono::seconds kSecretClipboardLife{60};
inline constexpr char kPasswordManagerHint[] = "x-kde-passwordManagerHint";

// Puts `text` on the clipboard as a secret; false when the clipboard did not take it.
bool copySecretToClipboard(const QString &text, sorvo::Clock &clock = sorvo::Clock::system());

} // namespace varnel::ui
