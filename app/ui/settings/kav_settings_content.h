#pragma once
// The body of the options pane for the selected tab.
//
// Each tab is a long-lived view, made the first time its tab shows and then handed every new
// set of pane inputs (the record shown, the language, the host's callbacks); a control change
// goes back to the host as one new record made from the record shown. The first twelve tabs are
// this folder's; the administration tabs come from factories the program registers, and are
// gated here too: without the administration service (or without a factory) an administration
// tab shows the unavailable notice, and the Host tab always shows its placeholder notice. An
// administration tab's view is made again when the administration service changes.
//
// GUI thread only.

#include "varnel/service/e2e/e2e_backup_state.h"
#include "varnel/ui/shell/options_host.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>

class QLabel;
class QStackedLayout;

namespace varnel::ui {

// One tab's body.
class KavSettingsTabView {
public:
    virtual ~KavSettingsTabView() = default;
    virtual QWidget *widget() = 0;
    // Every change of the pane's inputs; the view updates its controls in place.
    virtual void setInputs(const KavSettingsPaneInputs &inputs) = 0;
};

// Makes a tab's view with its widget a child of `parent`. The content host deletes the view when
// it is done with it; the view is its widget or deletes it.
using KavSettingsTabFactory = std::function<KavSettingsTabView *(QWidget *parent)>;

// The encryption tab's three tasks, each run over the tab's widget (for its window's overlay)
// in the language shown, and the standing of the history backups it reports.
struct KavEncryptionActions {
    using Action = std::function<void(QWidget *tab, UiLanguage language)>;
    Action manageRecovery;
    Action linkDevice;
    Action restoreHistory;
    // The account's backups (the service's backupState()); none: nothing to report.
    QPointer<E2eBackupStateNotifier> backupState;
};

// What the program gives the options window beyond the shell's inputs.
struct KavSettingsParts {
    // Views of tabs made outside this folder (the administration tabs), by tab.
    std::map<KavSettingsTab, KavSettingsTabFactory> tabs;
    KavEncryptionActions encryption;
    // The running version for the Updates tab; empty: "…".
    std::function<QString()> version;
    // Wraps the pane's scrolling body and returns what the pane shows in its place (the
    // administration console's toast host); none: the body as it is.
    std::function<QWidget *(QWidget *body)> wrapBody;
};

class KavSettingsTabContent final : public QWidget {
    Q_OBJECT
public:
    explicit KavSettingsTabContent(KavSettingsParts parts, QWidget *parent = nullptr);
    ~KavSettingsTabContent() override;

    void setInputs(const KavSettingsPaneInputs &inputs);

    // The widget shown now (a tab's view or a notice).
    QWidget *current() const;
    // The view made for `tab`, or none.
    KavSettingsTabView *view(KavSettingsTab tab) const;
    // The notice shown in place of a tab, or none while a view shows.
    QLabel *notice() const;

private:
    KavSettingsTabView *make(KavSettingsTab tab);
    void showNotice(const QString &text);

    KavSettingsParts parts_;
    QStackedLayout *stack_;
    QWidget *noticePage_;
    QLabel *notice_;
    struct Made {
        KavSettingsTabView *view = nullptr;
        const void *adminService = nullptr;
    };
    std::map<KavSettingsTab, Made> views_;
};

} // namespace varnel::ui
