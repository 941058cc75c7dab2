#pragma once
// The queue that shows a new recovery phrase, with the recovery dialogs' library it brings, lives
// in a library of their own, libvarnel_ui_recovery_views, opened when the first phrase arrives. A
// phrase is made once per account (or when its key backup is sealed again): linked into the
// program, the library was mapped at every start for nothing.
//
// Opened as view_library.h says; a library that cannot be opened gives none and is tried again
// the next time. GUI thread only.

#include "varnel/ui/controls/ui_language.h"

#include <QString>

class QObject;

namespace varnel::ui {

class KavOverlay;

// What the library offers, as plain functions.
struct RecoveryViews {
    // A RecoveryPhraseQueue (recovery_phrase_queue.h) that shows its phrases on `overlay`.
    QObject *(*makePhraseQueue)(UiLanguage language, KavOverlay *overlay, QObject *parent);
    void (*enqueuePhrase)(QObject *queue, const QString &phrase);
    void (*setPhraseLanguage)(QObject *queue, UiLanguage language);
};

// The library's views; none when it cannot be opened.
const RecoveryViews *recoveryViews();

} // namespace varnel::ui

// The library's one entry point.
extern "C" const varnel::ui::RecoveryViews *varnel_ui_recovery_views();
