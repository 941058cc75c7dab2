#pragma once
// The options view of the signed-in window until the options window arrives: the encryption
// tab, whose "Link a device…" runs the device-link flows for the account's service over the
// window's overlay. It follows the language; the options record and tabs do not concern it.

#include "varnel/ui/shell/options_host.h"

#include <QPointer>
#include <QWidget>

namespace varnel {
class LanguageController;
class XmppService;
} // namespace varnel

namespace varnel::ui {

class KavEncryptionTab;

class EncryptionOptionsPane final : public QWidget, public KavSettingsPaneView {
    Q_OBJECT
public:
    // `language` outlives the pane; the service may go first.
    EncryptionOptionsPane(QPointer<XmppService> service, LanguageController &language, QWidget *parent = nullptr);

    QWidget *widget() override { return this; }
    void setInputs(const KavSettingsPaneInputs &) override {}
    KavEncryptionTab *encryptionTab() const { return tab_; }

private:
    KavEncryptionTab *tab_;
};

} // namespace varnel::ui
