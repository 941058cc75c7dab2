#pragma once
// The options pane (with its administration tabs) and the demo workspace live in a library of
// their own, libvarnel_ui_app_views, opened the first time either shows. Linked into the program,
// the options, administration and demo libraries were mapped and relocated at every start, while
// most starts open neither.
//
// The library is found as the native libraries are (sorvo/native/library_search.h): next to the
// program or in its ../lib, then the system's directories; it stays open for the process's life.
// GUI thread only; a failure is logged and not remembered, so a later call tries again.

#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/shell/options_host.h"
#include "varnel/ui/shell/shell_workspace.h"

#include <QCoroTask>
#include <QPointer>

class QWidget;

namespace varnel {
class XmppService;
}

namespace varnel::ui {

class KavOverlay;

// What the library offers, as plain functions.
struct AppViews {
    // The options pane with the account's encryption tasks and the administration tabs.
    KavSettingsPaneView *(*makeSettingsPane)(QPointer<XmppService> service, QWidget *parent);
    ShellWorkspace *(*makeWorkspace)(QWidget *parent);
    // The wipe's confirmation on the overlay (the options' own): true only when confirmed.
    QCoro::Task<bool> (*confirmWipeAll)(KavOverlay *overlay, UiLanguage language);
};

// The library's views; none when it cannot be opened.
const AppViews *appViews();

} // namespace varnel::ui

// The library's one entry point.
extern "C" const varnel::ui::AppViews *varnel_ui_app_views();
