/*
 * Builds a pane that holds just the encryption tab and starts the device-link flow from it. The
 * language is resolved again at each click and each change, so neither works with the one the pane
 * was built in.
 */
#include "varnel/ui/app/encryption_options_pane.h"

#include "sorvo/async/detached.h"
#include "varnel/core/language_controller.h"
#include "varnel/service/xmpp_service.h"
#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/linking/device_link_flows.h"
#include "varnel/ui/linking/kav_encryption_tab.h"

#include <QVBoxLayout>

namespace varnel::ui {

EncryptionOptionsPane::EncryptionOptionsPane(QPointer<XmppService> service, LanguageController &language,
                                             QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    LanguageController *languages = &language;
    tab_ = new KavEncryptionTab(uiLanguageFor(language.resolve()), this);
    layout->addWidget(tab_);
    tab_->setOnLinkDevice([this, service, languages] {
        sorvo::runDetached(runKavLinkDevice(KavOverlay::of(this), service, uiLanguageFor(languages->resolve())),
                           QStringLiteral("[e2e] link a device"));
    });
    // With the pane as context, Qt drops this connection when the pane is destroyed, so the lambda
    // cannot reach a dead tab_.
    connect(languages, &LanguageController::changed, this,
            [this, languages] { tab_->setLanguage(uiLanguageFor(languages->resolve())); });
}

} // namespace varnel::ui
