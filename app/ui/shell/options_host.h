#pragma once
// The options window as the shell hosts it: not a dialog but the shell's settings view. The
// host keeps the committed record, a draft while the window is open, the selected tab and, in
// the single-pane layout, whether the pane covers the tab list.
//
// The record's live fields (the language, the notification style, the demo switch, who can call
// and the call preferences) are the profile's settings (AppSettings): the committed record holds
// the values in force there, and Save writes the draft's into the settings, whose consumers
// follow. Cancel drops the draft, so nothing it held ever took effect. A live setting changed
// by another road while the window is open reaches the committed record and an open draft that
// left that field alone; a field the draft changed keeps the person's choice until Save or
// Cancel. The theme is the rail's: the shell shows the theme in use in the window's (inert)
// select. The other fields are the window's own. Leaving the window for another view keeps the
// draft, so coming back shows the edits.
//
// GUI thread only. The settings outlive the host.

#include "varnel/store/app_settings.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/shell/kav_settings_values.h"

#include <QObject>
#include <QPointer>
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
    // The committed record starts as `start` with the live fields as `settings` holds them.
    ShellOptionsHost(KavSettingsValues start, AppSettings &settings, QObject *parent = nullptr);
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
    // Commits the draft (or the unchanged record), closes, and writes the live fields into the
    // settings.
    void save();
    // Drops the draft and closes.
    void cancel();
    // One pane: back from a tab to the tab list; the draft stays.
    void back();

signals:
    void changed();

private:
    void close();
    // The live fields as the settings hold them now.
    KavSettingsValues withLive(KavSettingsValues values) const;
    void followSettings();

    KavSettingsTab tab_ = KavSettingsTab::connection;
    QPointer<AppSettings> settings_;
    KavSettingsValues committed_;
    std::optional<KavSettingsValues> draft_;
    bool detailOpen_ = false;
};

} // namespace varnel::ui
