#pragma once
// The options window's tab list, shown in the roster column in the Options view: one framed
// section per navigation group (the Administration group only for an administrator), each with
// its capitalised title and its tab buttons. A tap asks the host to select the tab; the host
// decides (it refuses administration tabs to others). GUI thread only.

#include "varnel/ui/controls/kav_painted_button.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/shell/kav_settings_values.h"

#include <QWidget>

#include <functional>
#include <map>

class QVBoxLayout;
class QScrollArea;

namespace varnel::ui {

class KavSettingsTabButton;

class KavSettingsNav final : public QWidget {
    Q_OBJECT
public:
    explicit KavSettingsNav(QWidget *parent = nullptr);

    void setState(KavSettingsTab selected, bool isAdmin, UiLanguage language);
    void setOnSelect(std::function<void(KavSettingsTab)> onSelect) { onSelect_ = std::move(onSelect); }

    KavSettingsTab selectedTab() const { return selected_; }
    // The button of `tab`, or none when its group is not shown.
    KavSettingsTabButton *button(KavSettingsTab tab) const;
    int groupCount() const { return groups_; }
    int buttonCount() const { return int(buttons_.size()); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();

    QScrollArea *scroll_;
    QWidget *list_ = nullptr;
    KavSettingsTab selected_ = KavSettingsTab::connection;
    bool admin_ = false;
    bool built_ = false;
    UiLanguage language_ = UiLanguage::English;
    int groups_ = 0;
    std::map<KavSettingsTab, KavSettingsTabButton *> buttons_;
    std::function<void(KavSettingsTab)> onSelect_;
};

// One tab in the list: icon and label, tinted when selected or under the pointer. Its background
// eases into each change over 200 ms.
class KavSettingsTabButton final : public KavPaintedButton {
    Q_OBJECT
public:
    KavSettingsTabButton(KavSettingsTab tab, QWidget *parent = nullptr);
    void setLabel(const QString &label);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QString label() const { return label_; }
    KavSettingsTab tab() const { return tab_; }
    void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }
    QSize sizeHint() const override;
    // 0 unselected, 1 selected, eased between.
    qreal selectedFraction() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    KavSettingsTab tab_;
    QString label_;
    bool selected_ = false;
    qreal selectedFrom_ = 0;
    KavAnimation selectFade_;
    std::function<void()> onTap_;
};

} // namespace varnel::ui
