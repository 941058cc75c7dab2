#pragma once
// The options window's own tabs other than the account tab: General, Appearance,
// Notifications, Messages & Media, Privacy, Calls, Encryption, Chat History, Connection,
// Updates and Advanced.
//
// Every control changes the record through one patch: a copy of the record shown with one field
// replaced (or the connection defaults restored). Live controls: the language, the notification
// style, the demo switch and the calls tab (all through the record, put in force by the host on
// OK), the feedback and window-reset links and the encryption tasks. Everything else is shown
// inert.

#include "varnel/ui/settings/kav_settings_content.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace varnel::ui {

// A tab's column of controls, left-aligned, over the inputs it was last given.
class KavSettingsFormTab : public QWidget, public KavSettingsTabView {
    Q_OBJECT
public:
    explicit KavSettingsFormTab(QWidget *parent = nullptr);
    QWidget *widget() override { return this; }
    void setInputs(const KavSettingsPaneInputs &inputs) override;
    const KavSettingsPaneInputs &inputs() const { return inputs_; }
    // The content shown but not acted on, or none on a tab without any.
    QWidget *inertPart() const { return inert_; }

protected:
    virtual void refresh() = 0;
    // Reports the record shown with `change` applied.
    void patch(const KavSettingsPatch &change);
    void patchWith(const std::function<KavSettingsValues(const KavSettingsValues &)> &change);
    UiLanguage language() const { return inputs_.language; }
    QVBoxLayout *column() const { return column_; }
    // Puts `content` into the column as inert.
    void addInert(QWidget *content);

private:
    KavSettingsPaneInputs inputs_;
    QVBoxLayout *column_;
    QWidget *inert_ = nullptr;
    bool ended_ = false;
};

// The view of one of the tabs above; none for any other tab.
KavSettingsTabView *makeKavSettingsTab(KavSettingsTab tab, const KavSettingsParts &parts, QWidget *parent);

} // namespace varnel::ui
