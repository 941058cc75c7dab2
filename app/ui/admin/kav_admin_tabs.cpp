/*
 * Registers the four administration tabs with the options window. Each entry in the tab map is a
 * factory that captures a make function and, for the users tab alone, an update function; calling
 * it yields a view that stays empty until its first inputs arrive. From then on the pane's inputs
 * reach the content through the view, which updates it in place or replaces it when the language
 * differs.
 */
#include "varnel/ui/admin/kav_admin_tabs.h"

#include "varnel/ui/admin/kav_admin_online_content.h"
#include "varnel/ui/admin/kav_admin_requests_content.h"
#include "varnel/ui/admin/kav_admin_server_content.h"
#include "varnel/ui/admin/kav_admin_users_content.h"
#include "varnel/ui/admin/kav_admin_widgets.h"

#include <QPointer>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

using Make = std::function<QWidget *(const KavSettingsPaneInputs &)>;
using Update = std::function<void(QWidget *, const KavSettingsPaneInputs &)>;

class AdminTabView final : public QWidget, public KavSettingsTabView {
public:
    AdminTabView(Make make, Update update, QWidget *parent)
        : QWidget(parent), make_(std::move(make)), update_(std::move(update)), column_(new QVBoxLayout(this))
    {
        column_->setContentsMargins(0, 0, 0, 0);
    }

    QWidget *widget() override { return this; }

    void setInputs(const KavSettingsPaneInputs &inputs) override
    {
        // The stored language counts only once content exists, so a first call in English still
        // builds. Without an update function the content keeps the inputs it was made from until
        // the language changes.
        if (content_ && language_ == inputs.language) {
            if (update_)
                update_(content_, inputs);
            return;
        }
        // The old content goes before the new one is made, so the column never holds both. On the
        // first call this deletes null, which does nothing.
        delete content_;
        language_ = inputs.language;
        content_ = make_(inputs);
        column_->addWidget(content_);
    }

private:
    Make make_;
    Update update_;
    QVBoxLayout *column_;
    // Turns null if the content is destroyed elsewhere, and the next inputs then build a new one.
    QPointer<QWidget> content_;
    UiLanguage language_ = UiLanguage::English;
};

KavAdminUsersInputs usersInputs(const KavSettingsPaneInputs &in)
{
    // Used for making and for updating, so a field left out here reaches neither.
    KavAdminUsersInputs out;
    out.service = in.adminService;
    out.ownDomain = in.accountDomain;
    out.ownLocalPart = in.accountLocalPart;
    out.onlineJids = in.onlineJids;
    out.createInviteEpoch = in.inviteDialogRequest;
    out.handledInviteEpoch = in.handledInviteDialogRequest;
    out.onInviteEpochHandled = in.onInviteDialogRequestHandled;
    out.language = in.language;
    return out;
}

KavSettingsTabFactory factory(Make make, Update update = {})
{
    return [make, update](QWidget *parent) -> KavSettingsTabView * { return new AdminTabView(make, update, parent); };
}

} // namespace

void addKavAdminTabs(KavSettingsParts &parts)
{
    // Toasts float over the pane's lower edge and outlive a switch of tabs.
    parts.wrapBody = [](QWidget *body) -> QWidget * { return new KavAdminToastHost(body); };
    parts.tabs[KavSettingsTab::adminUsers] =
        factory([](const KavSettingsPaneInputs &in) -> QWidget * { return new KavAdminUsersContent(usersInputs(in)); },
                [](QWidget *content, const KavSettingsPaneInputs &in) {
                    static_cast<KavAdminUsersContent *>(content)->setInputs(usersInputs(in));
                });
    parts.tabs[KavSettingsTab::adminRequests] = factory([](const KavSettingsPaneInputs &in) -> QWidget * {
        return new KavAdminRequestsContent(in.adminService, in.onInviteRequestCount, in.language);
    });
    parts.tabs[KavSettingsTab::adminOnline] = factory([](const KavSettingsPaneInputs &in) -> QWidget * {
        return new KavAdminOnlineContent(in.adminService, in.language);
    });
    parts.tabs[KavSettingsTab::adminServer] = factory([](const KavSettingsPaneInputs &in) -> QWidget * {
        return new KavAdminServerContent(in.adminService, in.language);
    });
}

} // namespace varnel::ui
