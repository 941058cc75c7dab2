#pragma once
// The Account tab: which account is signed in, this device's XMPP resource (read-only, from the
// record shown), and the two destructive actions, each behind its confirmation. A confirmed
// action calls the host's callback once and is not awaited: the root tears the account down and
// the window returns to sign-in. The tab never changes the record, and the pane shows no footer
// on it.

#include "varnel/ui/settings/kav_settings_content.h"

#include <QAbstractButton>
#include <QWidget>

class QLabel;

namespace varnel::ui {

class KavSettingsGroupBox;
class KavSettingsField;
class KavSettingsTextInput;
class KavSettingsButton;

// The account card's texts for a local part and a domain.
struct KavAccountIdentity {
    QString displayName; // the local part, or a placeholder name when it is empty
    QString address;     // name@domain, or the name alone without a domain
    QString initial;     // the name's first character, upper-cased
};
KavAccountIdentity kavAccountIdentity(const QString &user, const QString &domain);

class KavAccountContent final : public QWidget, public KavSettingsTabView {
    Q_OBJECT
public:
    explicit KavAccountContent(QWidget *parent = nullptr);
    QWidget *widget() override { return this; }
    void setInputs(const KavSettingsPaneInputs &inputs) override;

    QLabel *nameLabel() const { return name_; }
    QLabel *addressLabel() const { return address_; }
    KavSettingsTextInput *resourceInput() const { return resource_; }
    QAbstractButton *signOutButton() const;
    QAbstractButton *wipeButton() const;

private:
    class Card;
    class Danger;
    void confirmSignOut();
    void confirmWipe();

    KavSettingsPaneInputs inputs_;
    Card *card_;
    QLabel *name_;
    QLabel *address_;
    KavSettingsGroupBox *session_;
    KavSettingsField *resourceField_;
    KavSettingsTextInput *resource_;
    QLabel *sessionHint_;
    Danger *signOut_;
    Danger *wipe_;
};

} // namespace varnel::ui
