#pragma once
// The sign-in and invite registration screen: one card on the desktop background, in sign-in
// mode, or in registration mode while the root holds an invite token.
//
// A view: it owns no account state. The root keeps one LoginScreen and updates it through the
// setters (busy, error, invite token, language, info text); what the user asks for leaves
// through LoginScreenActions. The screen itself only completes the JID, runs the registration
// checks and keeps their message, and opens the paste-invite dialog on the window's overlay.
//
// Sizes follow the window (login_metrics.h); a card too tall for the window is scaled down as a
// whole. GUI thread only.

#include "varnel/ui/controls/ui_language.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/signin/login_metrics.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QSpacerItem;
class QVBoxLayout;

namespace varnel::ui {

class KavLoginField;
class KavLoginLangFooter;
class KavLoginNoticeBox;
class KavLoginSubmitButton;
class KavLoginTextLink;
class KavLoginWordmark;
class KavToneLabel;
class VarnelLogo;

struct LoginScreenActions {
    // A sign-in with the completed JID, the password as typed and the service domain as host.
    std::function<void(const QString &jid, const QString &password, const QString &host)> onLogin;
    // "en" or "ru" from the footer.
    std::function<void(const QString &code)> setLanguage;
    // The text pasted into the invite dialog, as entered.
    std::function<void(const QString &text)> onPasteInvite;
    std::function<void(const QString &userName, const QString &password, const QString &inviteToken)> onRegister;
    std::function<void()> onBackToSignIn;
};

// The card every screen before the chat window stands on: its shadows, the gradient fill and
// the border, at the screen's scale.
void paintLoginCard(QPainter &painter, const QRectF &card, qreal scale);

class LoginScreen final : public QWidget {
    Q_OBJECT
public:
    explicit LoginScreen(const QString &serviceDomain, LoginScreenActions actions = {}, QWidget *parent = nullptr);
    ~LoginScreen() override;

    void setActions(LoginScreenActions actions);

    void setServiceDomain(const QString &domain);
    // The address connections really go to (a local server's port and scheme); empty: the
    // domain's default endpoint.
    void setEndpoint(const QString &endpoint);
    QString serviceDomain() const { return domain_; }
    // A sign-in or registration runs: the submit button shows its busy look and nothing submits.
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    // The root's error text; an empty text is none. Shown in place of the card's own message.
    void setError(const std::optional<QString> &error);
    // A notice the root wants on the card (an empty text hides it).
    void setInfo(const QString &info);
    // Present: registration mode with that token.
    void setInviteToken(const std::optional<QString> &token);
    bool isRegistering() const { return token_.has_value(); }
    // "system", "en", "ru" or "uk"; anything else reads as "system".
    void setLanguagePref(const QString &pref);
    QString languagePref() const { return pref_; }
    UiLanguage language() const { return language_; }

    // The text in the message box, empty while none shows.
    QString shownMessage() const;
    QString infoText() const;

    // What the card is made of, for tests and the gallery.
    QLineEdit *userNameEdit() const;
    QLineEdit *passwordEdit() const;
    QLineEdit *confirmEdit() const;
    QLineEdit *resourceEdit() const;
    KavLoginField *userNameField() const { return userName_; }
    KavLoginField *passwordField() const { return password_; }
    KavLoginField *confirmField() const { return confirm_; }
    KavLoginField *resourceField() const { return resource_; }
    QAbstractButton *eyeButton() const;
    KavLoginSubmitButton *submitButton() const { return submit_; }
    KavLoginTextLink *modeLink() const { return modeLink_; }
    KavLoginLangFooter *languageFooter() const { return footer_; }
    QLabel *titleLabel() const;
    QLabel *subtitleLabel() const;
    QLabel *messageLabel() const;
    QLabel *endpointLabel() const;
    QWidget *card() const { return card_; }
    const LoginScreenSizes &sizes() const { return sizes_; }
    qreal cardScale() const { return scale_; }
    // The paste-invite dialog while it is open.
    KavRoute *pasteDialog() const { return pasteRoute_.data(); }

    // Empties the password and its confirmation (their undo history too) and hides them again;
    // with `userNameToo` the user name as well. The root calls it when the account it signed in
    // leaves, and once an account is signed in: the card never holds a password past its use.
    void forgetTyped(bool userNameToo);

    // The card's actions, as the button, Enter and the link run them.
    void submit();
    void submitRegister();
    void pasteInvite();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    void retranslate();
    void refreshMode();
    void refreshMessage();
    void applySizes();
    void placeCard();
    void submitCurrent();
    void setOwnMessage(const std::optional<QString> &message);

    QString domain_;
    QString endpointOverride_;
    LoginScreenActions actions_;
    bool busy_ = false;
    std::optional<QString> error_;
    std::optional<QString> ownMessage_;
    QString info_;
    std::optional<QString> token_;
    QString pref_ = QStringLiteral("system");
    UiLanguage language_ = UiLanguage::English;
    bool passwordsHidden_ = true;

    LoginScreenSizes sizes_;
    qreal scale_ = 1;
    bool placing_ = false;

    QWidget *card_ = nullptr;
    QVBoxLayout *cardLayout_ = nullptr;
    VarnelLogo *logo_ = nullptr;
    KavLoginWordmark *wordmark_ = nullptr;
    QSpacerItem *logoGap_ = nullptr;
    QSpacerItem *afterBrand_ = nullptr;
    KavToneLabel *title_ = nullptr;
    QSpacerItem *afterTitle_ = nullptr;
    KavToneLabel *subtitle_ = nullptr;
    QSpacerItem *beforeInfo_ = nullptr;
    KavLoginNoticeBox *infoBox_ = nullptr;
    QSpacerItem *beforeMessage_ = nullptr;
    KavLoginNoticeBox *message_ = nullptr;
    QSpacerItem *beforeFields_ = nullptr;
    KavLoginField *userName_ = nullptr;
    QSpacerItem *beforePassword_ = nullptr;
    KavLoginField *password_ = nullptr;
    QSpacerItem *beforeThird_ = nullptr;
    KavLoginField *confirm_ = nullptr;
    KavLoginField *resource_ = nullptr;
    QSpacerItem *beforeSubmit_ = nullptr;
    KavLoginSubmitButton *submit_ = nullptr;
    QSpacerItem *beforeLink_ = nullptr;
    KavLoginTextLink *modeLink_ = nullptr;
    QSpacerItem *beforeEndpoint_ = nullptr;
    KavToneLabel *endpoint_ = nullptr;
    QSpacerItem *beforeFooter_ = nullptr;
    KavLoginLangFooter *footer_ = nullptr;
    QPointer<KavRoute> pasteRoute_;
};

} // namespace varnel::ui
