#pragma once
// The options window as the shell hosts it: not a dialog but the shell's settings view. The
// host keeps the committed record, a draft while the window is open, the selected tab and, in
// the single-pane layout, whether the pane covers the tab list. Every setting that takes effect
// does so on Save and only then: Save commits the draft, writes the calls fields that changed to
// the process-wide call preferences and call access (which the next call reads), and hands the
// record before and after to the shell's commit callback (the language, the notification style,
// the demo switch). Cancel drops the draft, so nothing it held ever took effect. The committed
// record starts with the values in force (the calls fields from the profile, loaded at start,
// the rest as the shell gives them), not the defaults; the demo switch changed outside the
// window is followed. Leaving the window for another view keeps the draft, so coming back
// shows the edits.
//
// It also keeps the demo-chrome preference ("showDemoChrome" in ui_prefs.json): loaded once at
// start, saved on every change; loads and saves never fail outward.
//
// GUI thread only; the preference load resumes only while the host lives.

#include "varnel/store/ui_prefs_store.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/shell/kav_settings_values.h"

#include "sorvo/async/guard.h"

#include <QObject>
#include <QSet>

#include <functional>
#include <optional>

class QWidget;

namespace varnel {
class XmppAdminService;
}

namespace varnel::ui {

// What the shell hands the options pane.
struct KavSettingsPaneInputs {
    KavSettingsTab tab = KavSettingsTab::connection;
    KavSettingsValues values; // the draft, or the committed record without one
    std::function<void(KavSettingsValues)> onChanged;
    std::function<void()> onCancel;
    std::function<void()> onSave;
    std::function<void()> onBack; // single-pane layout only
    bool singlePane = false;
    XmppAdminService *adminService = nullptr; // administrators only
    QString accountDomain;
    QString accountLocalPart;
    QSet<QString> onlineJids;
    std::function<void()> onResetWindowGeometry;
    std::function<void()> onFeedback;
    int inviteDialogRequest = 0;
    // The last invite request a users tab acted on, and where a tab reports the next one.
    int handledInviteDialogRequest = 0;
    std::function<void(int)> onInviteDialogRequestHandled;
    std::function<void(int)> onInviteRequestCount;
    std::function<void()> onSignOut;
    std::function<void()> onWipeAll;
    // The navigation's share: the window's language, the tab select and whether the
    // administration group shows.
    UiLanguage language = UiLanguage::English;
    bool isAdmin = false;
    std::function<void(KavSettingsTab)> onSelectTab;
};

// The options pane as the shell drives it.
class KavSettingsPaneView {
public:
    virtual ~KavSettingsPaneView() = default;
    virtual QWidget *widget() = 0;
    virtual void setInputs(const KavSettingsPaneInputs &inputs) = 0;
    // The tab list the roster column shows in the Options view; none: the roster's placeholder.
    virtual QWidget *navigation() { return nullptr; }
};

class ShellOptionsHost final : public QObject {
    Q_OBJECT
public:
    // Called on every Save with the record before and after it, also when nothing changed.
    using CommitHandler = std::function<void(const KavSettingsValues &before, const KavSettingsValues &after)>;

    // The committed record starts as `start` with the calls fields in force.
    ShellOptionsHost(KavSettingsValues start, CommitHandler onCommit, QObject *parent = nullptr);
    ~ShellOptionsHost() override;

    KavSettingsTab tab() const { return tab_; }
    const KavSettingsValues &committed() const { return committed_; }
    const std::optional<KavSettingsValues> &draft() const { return draft_; }
    // What the pane shows: the draft, or the committed record.
    const KavSettingsValues &shown() const { return draft_ ? *draft_ : committed_; }
    bool detailOpen() const { return detailOpen_; }

    // Opening the window keeps a draft and otherwise drafts the committed record; side by side
    // the pane shows at once, in one pane the tab list first.
    void open(bool singlePane);
    // The invite action: the Users tab, with the pane shown in both layouts.
    void openForInvite();
    void edit(KavSettingsValues next);
    // Ignored for an administration tab unless `isAdmin`; in one pane it opens the pane.
    bool selectTab(KavSettingsTab tab, bool singlePane, bool isAdmin);
    // Commits the draft (or the unchanged record), closes, and puts what changed in force.
    void save();
    // Drops the draft and closes.
    void cancel();
    // One pane: back from a tab to the tab list; the draft stays.
    void back();
    // The demo switch put in force outside the window (the stored value, read after the start):
    // the committed record takes it, and so does an open draft that left the switch alone.
    void followShowDemoChrome(bool show);

signals:
    void changed();

private:
    void close();

    KavSettingsTab tab_ = KavSettingsTab::connection;
    KavSettingsValues committed_;
    std::optional<KavSettingsValues> draft_;
    bool detailOpen_ = false;
    CommitHandler onCommit_;
};

// The demo-chrome preference of the data directory.
class DemoChromePreference final : public QObject {
    Q_OBJECT
public:
    explicit DemoChromePreference(QString dataDir, QObject *parent = nullptr);
    ~DemoChromePreference() override;
    // Reads the stored flag and reports it through loaded(); a missing file gives false.
    void load();
    // Saves the flag; failures are swallowed.
    void save(bool value);

signals:
    void loaded(bool value);

private:
    QCoro::Task<> loadTask();

    UiPrefsStore store_;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel::ui
