/*
 * Keeps one view per tab in a stacked layout and shows either the selected tab's view or a shared
 * notice page. setInputs drives it: it first turns away the tabs that can only show a notice, then
 * makes the view if there is none, hands it the inputs and brings it to the front. Only the
 * selected tab gets the inputs, so a hidden view keeps its old ones until it is selected again.
 */
#include "varnel/ui/settings/kav_settings_content.h"

#include "varnel/ui/settings/kav_account_content.h"
#include "varnel/ui/settings/kav_settings_tabs.h"
#include "varnel/ui/settings/kav_settings_widgets.h"
#include "varnel/ui/settings/settings_texts.h"

#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace varnel::ui {

namespace T = settings_text;

KavSettingsTabContent::KavSettingsTabContent(KavSettingsParts parts, QWidget *parent)
    : QWidget(parent), parts_(std::move(parts))
{
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    noticePage_ = new QWidget(this);
    auto *column = new QVBoxLayout(noticePage_);
    column->setContentsMargins(0, 0, 0, 0);
    notice_ = makeKavSettingsHint(QString(), noticePage_);
    column->addWidget(notice_);
    column->addStretch(1);
    // The first widget added to a stack becomes its current one, so the empty notice page shows
    // until the first setInputs.
    stack_->addWidget(noticePage_);
}

KavSettingsTabContent::~KavSettingsTabContent()
{
    // A view need not be its own widget, so Qt's deletion of children would not reach each one.
    // This runs before the QWidget destructor, and a widget deleted here has left the child list
    // by then.
    for (auto &[tab, made] : views_)
        delete made.view;
}

KavSettingsTabView *KavSettingsTabContent::make(KavSettingsTab tab)
{
    if (isAdminTab(tab)) {
        const auto factory = parts_.tabs.find(tab);
        // A registered but empty factory counts as none, since calling it would throw.
        return factory != parts_.tabs.end() && factory->second ? factory->second(this) : nullptr;
    }
    if (tab == KavSettingsTab::account)
        return new KavAccountContent(this);
    return makeKavSettingsTab(tab, parts_, this);
}

void KavSettingsTabContent::showNotice(const QString &text)
{
    notice_->setText(text);
    stack_->setCurrentWidget(noticePage_);
}

void KavSettingsTabContent::setInputs(const KavSettingsPaneInputs &inputs)
{
    const KavSettingsTab tab = inputs.tab;
    if (tab == KavSettingsTab::adminHost) {
        showNotice(T::kHostNotice.in(inputs.language));
        return;
    }
    const bool admin = isAdminTab(tab);
    if (admin && !inputs.adminService) {
        showNotice(T::kAdminUnavailable.in(inputs.language));
        return;
    }
    Made &made = views_[tab];
    // An administration view belongs to the service it was made with.
    if (made.view && admin && made.adminService != inputs.adminService) {
        stack_->removeWidget(made.view->widget());
        delete made.view;
        made.view = nullptr;
    }
    if (!made.view) {
        made.view = make(tab);
        made.adminService = inputs.adminService;
        if (!made.view) {
            // Drops the empty slot, so the next visit tries again. `made` refers into that slot
            // and must not be used after this.
            views_.erase(tab);
            showNotice(T::kAdminUnavailable.in(inputs.language));
            return;
        }
        stack_->addWidget(made.view->widget());
    }
    // Filled before it is shown, since a view coming back may still hold old inputs.
    made.view->setInputs(inputs);
    stack_->setCurrentWidget(made.view->widget());
}

QWidget *KavSettingsTabContent::current() const
{
    return stack_->currentWidget();
}

KavSettingsTabView *KavSettingsTabContent::view(KavSettingsTab tab) const
{
    const auto found = views_.find(tab);
    return found != views_.end() ? found->second.view : nullptr;
}

QLabel *KavSettingsTabContent::notice() const
{
    return stack_->currentWidget() == noticePage_ ? notice_ : nullptr;
}

} // namespace varnel::ui
