/*
 * Builds a login card once, out of child widgets, then keeps it current by re-running a few
 * refresh steps whenever state changes. Setters store a value, return early when nothing changed,
 * and call retranslate(), refreshMode() or refreshMessage(). The last two end in placeCard(),
 * which sizes the parts, scales the card to the window's height, centres it and asks for a
 * repaint. User actions go the other way, through checks against busy_ and token_ to the callbacks
 * in actions_, and the answer comes back through the setters. The mode is not stored separately:
 * it follows from whether token_ holds a value.
 */
#include "varnel/ui/signin/login_screen.h"

#include "varnel/ui/controls/kav_controls_paint.h"
#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/signin/login_form.h"
#include "varnel/ui/signin/login_texts.h"
#include "varnel/ui/signin/login_widgets.h"
#include "varnel/ui/signin/paste_invite_dialog.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QtMath>

namespace varnel::ui {

namespace {

using M = KavLoginMetrics;
// Upper bound on the shrinking rounds in placeCard(), so the loop ends even when rounding keeps
// the card slightly too tall.
constexpr int kScalePasses = 4;

// The gap starts at zero height and belongs to the layout once added. Its real height comes from
// applySizes(), so a gap that is not set there stays closed.
QSpacerItem *addGap(QVBoxLayout *layout)
{
    auto *gap = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    layout->addItem(gap);
    return gap;
}

// A spacer does not tell its layout that it changed. Callers have to invalidate the layout
// afterwards, as applySizes() does once at its end.
void setGap(QSpacerItem *gap, qreal height)
{
    gap->changeSize(0, qRound(height), QSizePolicy::Minimum, QSizePolicy::Fixed);
}

// Anything but the three fixed codes falls through to the process locale, so an unknown code
// behaves like "system" here too.
UiLanguage languageForPref(const QString &pref)
{
    if (pref == u"en")
        return UiLanguage::English;
    if (pref == u"ru")
        return UiLanguage::Russian;
    if (pref == u"uk")
        return UiLanguage::Ukrainian;
    // "system": the locale the process runs in (QLocale's default, which follows the system).
    return uiLanguageFor(QLocale());
}

bool isKnownPref(const QString &pref)
{
    // Has to list the same codes as languageForPref(): a language added only there would be turned
    // into "system" by setLanguagePref() before it is looked up.
    return pref == u"system" || pref == u"en" || pref == u"ru" || pref == u"uk";
}

} // namespace

// build() comes first because the other steps write into the widgets it creates. The language is
// resolved before any text is set, and the mode and message steps then lay out a card that already
// has its words.
LoginScreen::LoginScreen(const QString &serviceDomain, LoginScreenActions actions, QWidget *parent)
    : QWidget(parent), domain_(serviceDomain), actions_(std::move(actions))
{
    language_ = languageForPref(pref_);
    build();
    retranslate();
    refreshMode();
    refreshMessage();
    kavRepaintOnThemeChange(this);
}

LoginScreen::~LoginScreen()
{
    // The dialog lives on the window's overlay, which outlasts the screen when the root swaps it
    // for the next one: it goes with the screen, and answers nobody.
    if (pasteRoute_) {
        // The order matters: with the connection still in place, a closed signal raised by
        // finish() would run the paste handler on a screen that is being destroyed.
        disconnect(pasteRoute_.data(), nullptr, this, nullptr);
        pasteRoute_->finish();
    }
}

// Creates the parts in their order from top to bottom and wires them; sizes and translated texts
// are left to the refresh steps. Meant to run once, since it makes a new card and new connections
// each time.
void LoginScreen::build()
{
    card_ = new QWidget(this);
    cardLayout_ = new QVBoxLayout(card_);
    cardLayout_->setSpacing(0);
    // placeCard() alone decides the card's geometry. A layout constraint could impose the
    // contents' minimum size on the card and work against the scaling.
    cardLayout_->setSizeConstraint(QLayout::SetNoConstraint);

    auto *brand = new QHBoxLayout;
    brand->setSpacing(0);
    brand->addStretch(1);
    logo_ = new VarnelLogo;
    brand->addWidget(logo_, 0, Qt::AlignVCenter);
    logoGap_ = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    brand->addItem(logoGap_);
    wordmark_ = new KavLoginWordmark;
    brand->addWidget(wordmark_, 0, Qt::AlignVCenter);
    brand->addStretch(1);
    cardLayout_->addLayout(brand);
    afterBrand_ = addGap(cardLayout_);

    title_ = new KavToneLabel(&KavColors::text);
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    cardLayout_->addWidget(title_);
    afterTitle_ = addGap(cardLayout_);
    subtitle_ = new KavToneLabel(&KavColors::textSecondary);
    subtitle_->setAlignment(Qt::AlignCenter);
    subtitle_->setWordWrap(true);
    cardLayout_->addWidget(subtitle_);

    beforeInfo_ = addGap(cardLayout_);
    infoBox_ = new KavLoginNoticeBox(&KavColors::borderStrong);
    cardLayout_->addWidget(infoBox_);
    beforeMessage_ = addGap(cardLayout_);
    message_ = new KavLoginNoticeBox(&KavColors::danger);
    cardLayout_->addWidget(message_);
    beforeFields_ = addGap(cardLayout_);

    userName_ = new KavLoginField(QString::fromUtf8(login_text::kUserNameHint));
    userName_->input()->setAutofocus(true);
    cardLayout_->addWidget(userName_);
    beforePassword_ = addGap(cardLayout_);
    password_ = new KavLoginField(QString::fromUtf8(login_text::kPasswordHint), true);
    cardLayout_->addWidget(password_);
    beforeThird_ = addGap(cardLayout_);
    // The confirmation is built without the extra flag the password field gets; the password's eye
    // button governs both inputs.
    confirm_ = new KavLoginField(QString::fromUtf8(login_text::kPasswordHint));
    cardLayout_->addWidget(confirm_);
    // The confirmation and the resource share one slot after beforeThird_: refreshMode() shows
    // exactly one of them, so a single gap serves both.
    resource_ = new KavLoginField(QString::fromUtf8(login_text::kResourceHint));
    resource_->input()->setValue(QString::fromUtf8(login_text::kResourceHint));
    cardLayout_->addWidget(resource_);
    password_->input()->setObscure(passwordsHidden_);
    confirm_->input()->setObscure(passwordsHidden_);

    beforeSubmit_ = addGap(cardLayout_);
    submit_ = new KavLoginSubmitButton;
    cardLayout_->addWidget(submit_);
    beforeLink_ = addGap(cardLayout_);
    modeLink_ = new KavLoginTextLink(QString());
    cardLayout_->addWidget(modeLink_, 0, Qt::AlignHCenter);
    beforeEndpoint_ = addGap(cardLayout_);
    endpoint_ = new KavToneLabel(&KavColors::textMuted);
    endpoint_->setAlignment(Qt::AlignCenter);
    endpoint_->setWordWrap(true);
    cardLayout_->addWidget(endpoint_);
    beforeFooter_ = addGap(cardLayout_);
    footer_ = new KavLoginLangFooter;
    cardLayout_->addWidget(footer_);

    // One flag drives the eye and both inputs, so the password and its confirmation are always
    // hidden or readable together.
    connect(password_->eye(), &QAbstractButton::clicked, this, [this] {
        passwordsHidden_ = !passwordsHidden_;
        password_->eye()->setPasswordHidden(passwordsHidden_);
        password_->input()->setObscure(passwordsHidden_);
        confirm_->input()->setObscure(passwordsHidden_);
    });
    connect(submit_, &QAbstractButton::clicked, this, [this] { submitCurrent(); });
    // The link has two jobs, chosen at click time from the current mode, so it needs no
    // reconnecting when the mode changes.
    connect(modeLink_, &QAbstractButton::clicked, this, [this] {
        if (busy_)
            return;
        if (isRegistering()) {
            if (actions_.onBackToSignIn)
                actions_.onBackToSignIn();
        } else {
            pasteInvite();
        }
    });
    // The choice is only reported. The card's language changes when the owner answers with
    // setLanguagePref().
    connect(footer_, &KavLoginLangFooter::chosen, this, [this](const QString &code) {
        if (actions_.setLanguage)
            actions_.setLanguage(code);
    });
    // Enter: the user name and the password run the mode's action, the confirmation the
    // registration, the resource the sign-in.
    connect(userNameEdit(), &QLineEdit::returnPressed, this, [this] { submitCurrent(); });
    // This goes through submitCurrent() because the password field is on the card in both modes,
    // while the two handlers below belong to fields seen in one mode only.
    connect(passwordEdit(), &QLineEdit::returnPressed, this, [this] { submitCurrent(); });
    connect(confirmEdit(), &QLineEdit::returnPressed, this, [this] { submitRegister(); });
    connect(resourceEdit(), &QLineEdit::returnPressed, this, [this] { submit(); });

    // Each call places its second widget right after its first, so the pairs form one chain from
    // user name to link. The confirmation and the resource are both in it; Tab skips whichever is
    // hidden.
    setTabOrder(userNameEdit(), passwordEdit());
    setTabOrder(passwordEdit(), confirmEdit());
    setTabOrder(confirmEdit(), resourceEdit());
    setTabOrder(resourceEdit(), submit_);
    setTabOrder(submit_, modeLink_);
}

void LoginScreen::forgetTyped(bool userNameToo)
{
    // setText() and not clear(): clear() is an edit, and the undo history would keep the text.
    for (QLineEdit *edit : {passwordEdit(), confirmEdit()})
        edit->setText(QString());
    if (userNameToo)
        userNameEdit()->setText(QString());
    // The flag and the three widgets are reset together; otherwise the next click on the eye would
    // toggle from a state that is not the one shown.
    passwordsHidden_ = true;
    password_->eye()->setPasswordHidden(true);
    password_->input()->setObscure(true);
    confirm_->input()->setObscure(true);
    // Also drops a registration complaint, which would refer to text that has just been emptied.
    // An error set by the owner stays.
    setOwnMessage(std::nullopt);
}

void LoginScreen::setActions(LoginScreenActions actions)
{
    actions_ = std::move(actions);
}

// The domain appears in the subtitle and in the default endpoint line. Both labels wrap, so a
// longer name can add a line, and the card is measured again.
void LoginScreen::setServiceDomain(const QString &domain)
{
    if (domain_ == domain)
        return;
    domain_ = domain;
    retranslate();
    placeCard();
}

void LoginScreen::setEndpoint(const QString &endpoint)
{
    if (endpointOverride_ == endpoint)
        return;
    endpointOverride_ = endpoint;
    retranslate();
}

// Besides the visible change, busy_ is what submit(), submitRegister() and pasteInvite() test, so
// Enter is held back as well as the button. The fields stay editable.
void LoginScreen::setBusy(bool busy)
{
    if (busy_ == busy)
        return;
    busy_ = busy;
    submit_->setBusy(busy);
    modeLink_->setEnabled(!busy);
}

// No value and an empty string are treated as the same state, so error_ never holds an empty text.
// refreshMessage() relies on this: an empty error there would hide the card's own message.
void LoginScreen::setError(const std::optional<QString> &error)
{
    const QString next = error.value_or(QString());
    if (next == error_.value_or(QString()))
        return;
    if (next.isEmpty())
        error_.reset();
    else
        error_ = next;
    refreshMessage();
}

void LoginScreen::setInfo(const QString &info)
{
    if (info_ == info)
        return;
    info_ = info;
    refreshMessage();
}

// Swapping one token for another keeps the form, the message and the layout as they are; only the
// token passed to onRegister changes. The rest runs when a token appears or goes away.
void LoginScreen::setInviteToken(const std::optional<QString> &token)
{
    if (token == token_)
        return;
    const bool modeChanges = token.has_value() != token_.has_value();
    token_ = token;
    if (!modeChanges)
        return;
    // The registration checks' message speaks of the form that just went away.
    ownMessage_.reset();
    refreshMode();
    refreshMessage();
}

void LoginScreen::setLanguagePref(const QString &pref)
{
    const QString next = isKnownPref(pref) ? pref : QStringLiteral("system");
    // Stored before the language comparison: going from "en" to "system" on an English system
    // changes the preference although no text has to change.
    pref_ = next;
    const UiLanguage language = languageForPref(next);
    if (language == language_)
        return;
    language_ = language;
    retranslate();
    refreshMode();
    refreshMessage();
}

QString LoginScreen::shownMessage() const
{
    // isHidden() reflects the box's own setting, not whether the window is on screen, so the
    // answer is also right before the screen is first shown.
    return message_->isHidden() ? QString() : message_->text();
}

QString LoginScreen::infoText() const
{
    return infoBox_->isHidden() ? QString() : infoBox_->text();
}

QLineEdit *LoginScreen::userNameEdit() const
{
    return userName_->edit();
}

QLineEdit *LoginScreen::passwordEdit() const
{
    return password_->edit();
}

QLineEdit *LoginScreen::confirmEdit() const
{
    return confirm_->edit();
}

QLineEdit *LoginScreen::resourceEdit() const
{
    return resource_->edit();
}

QAbstractButton *LoginScreen::eyeButton() const
{
    return password_->eye();
}

QLabel *LoginScreen::titleLabel() const
{
    return title_;
}

QLabel *LoginScreen::subtitleLabel() const
{
    return subtitle_;
}

QLabel *LoginScreen::messageLabel() const
{
    return message_->label();
}

QLabel *LoginScreen::endpointLabel() const
{
    return endpoint_;
}

// Sets the texts that depend on language, domain or endpoint but not on the mode; those are in
// refreshMode(). It does not lay the card out itself.
void LoginScreen::retranslate()
{
    const UiLanguage l = language_;
    subtitle_->setText(login_text::kConnectTo.in(l) + domain_);
    userName_->setLabel(login_text::kUserName.in(l));
    password_->setLabel(login_text::kPassword.in(l));
    confirm_->setLabel(login_text::kConfirm.in(l));
    resource_->setLabel(login_text::kResource.in(l));
    // An override replaces the whole line, scheme and path included; it is not combined with the
    // domain.
    endpoint_->setText(endpointOverride_.isEmpty()
                           ? QStringLiteral("wss://") + domain_ + QStringLiteral("/xmpp-websocket")
                           : endpointOverride_);
    footer_->setActive(l);
}

// Applies everything that differs between sign-in and registration, so it runs after a change of
// mode and after a change of language.
void LoginScreen::refreshMode()
{
    const UiLanguage l = language_;
    const bool registering = isRegistering();
    title_->setText(registering ? login_text::kTitleRegister.in(l) : login_text::kTitleSignIn.in(l));
    submit_->setLabels(registering ? login_text::kCreate.in(l) : login_text::kSignIn.in(l),
                       registering ? login_text::kCreating.in(l) : login_text::kConnecting.in(l));
    modeLink_->setText(registering ? login_text::kBackToSignIn.in(l) : login_text::kHaveInvite.in(l));
    // The new text usually has another width, and the layout has to ask for the link's size hint
    // again before placeCard() measures.
    modeLink_->updateGeometry();
    confirm_->setVisible(registering);
    resource_->setVisible(!registering);
    placeCard();
}

void LoginScreen::refreshMessage()
{
    // The owner's error wins over the card's own message. The own message is kept meanwhile and
    // shows again if the error is cleared first.
    const QString message = error_ ? *error_ : ownMessage_.value_or(QString());
    message_->setText(message);
    message_->setVisible(!message.isEmpty());
    infoBox_->setText(info_);
    infoBox_->setVisible(!info_.isEmpty());
    placeCard();
}

void LoginScreen::setOwnMessage(const std::optional<QString> &message)
{
    ownMessage_ = message;
    refreshMessage();
}

void LoginScreen::submitCurrent()
{
    if (isRegistering())
        submitRegister();
    else
        submit();
}

void LoginScreen::submit()
{
    if (busy_)
        return;
    // The Resource field is shown but not used: the service picks the resource.
    const std::optional<LoginRequest> request =
        loginRequestFor(userNameEdit()->text(), passwordEdit()->text(), domain_);
    // No request could be made from the input, so nothing is sent and no message appears.
    if (!request)
        return;
    if (actions_.onLogin)
        actions_.onLogin(request->jid, request->password, request->host);
}

void LoginScreen::submitRegister()
{
    // Enter in the confirmation field calls this directly, without the mode check of
    // submitCurrent(), so the token is tested here before it is dereferenced below.
    if (busy_ || !token_)
        return;
    // The trimmed name is both checked and sent: " anna " registers as "anna". The password is
    // taken as typed, so spaces in it count.
    const QString userName = userNameEdit()->text().trimmed();
    const QString password = passwordEdit()->text();
    // One problem is reported at a time, and each failing case returns before the callback,
    // leaving the typed text in place for correction.
    switch (checkRegistration(userName, password, confirmEdit()->text())) {
    case RegistrationProblem::UserName:
        setOwnMessage(login_text::kBadUserName.in(language_));
        return;
    case RegistrationProblem::PasswordLength:
        setOwnMessage(login_text::kShortPassword.in(language_));
        return;
    case RegistrationProblem::Mismatch:
        setOwnMessage(login_text::kMismatch.in(language_));
        return;
    case RegistrationProblem::None:
        break;
    }
    // Clears the complaint of an earlier attempt before the request goes out, so it does not stand
    // beside the busy state.
    setOwnMessage(std::nullopt);
    if (actions_.onRegister)
        actions_.onRegister(userName, password, *token_);
}

void LoginScreen::pasteInvite()
{
    // pasteRoute_ is a guarded pointer that turns null when the dialog object is deleted, so a
    // second click cannot stack another dialog and a later one can open a new dialog.
    if (busy_ || pasteRoute_)
        return;
    KavOverlay *overlay = KavOverlay::of(this);
    // The window normally brings its overlay; a screen shown on its own makes one for its window.
    if (!overlay)
        overlay = new KavOverlay(window());
    pasteRoute_ = PasteInviteDialog::open(*overlay, domain_, language_);
    // A result that holds no text converts to an empty string, so it ends at the same check as
    // blank input. Trimming is only for that check.
    connect(pasteRoute_.data(), &KavRoute::closed, this, [this](const QVariant &result) {
        const QString text = result.toString();
        if (text.trimmed().isEmpty() || !actions_.onPasteInvite)
            return;
        // As entered: the root reads the token out of a whole link or a bare token.
        actions_.onPasteInvite(text);
    });
}

// The width and height at which the compact steps begin, 768 by 780, serve as the preferred size.
QSize LoginScreen::sizeHint() const
{
    return QSize(qRound(M::kNarrowWidth), qRound(M::kCompactHeight));
}

void LoginScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeCard();
}

// Writes sizes_ times scale_ into every part, always from the unscaled values, so repeated calls
// do not compound. Visibility must be settled first, because the gaps depend on which boxes are
// hidden.
void LoginScreen::applySizes()
{
    const LoginScreenSizes &z = sizes_;
    const qreal s = scale_;
    const bool notice = !message_->isHidden() || !infoBox_->isHidden();
    cardLayout_->setContentsMargins(qRound(z.padH * s), qRound(z.padV * s), qRound(z.padH * s), qRound(z.padV * s));

    logo_->setFixedSize(qRound(M::kLogo * s), qRound(M::kLogo * s));
    logoGap_->changeSize(qRound(M::kLogoGap * s), 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    wordmark_->setScale(s);
    setGap(afterBrand_, z.gapLarge * s);
    title_->setFont(KavType::sansStyle({.size = M::kTitleSize * s, .weight = KavWeight::semibold}).font);
    setGap(afterTitle_, M::kTitleGap * s);
    subtitle_->setFont(KavType::sansStyle({.size = M::kSubtitleSize * s}).font);
    // A layout skips hidden widgets but not the spacers beside them, so the gap of a hidden box is
    // closed by hand.
    setGap(beforeInfo_, infoBox_->isHidden() ? 0 : z.gapMedium * s);
    infoBox_->setScale(s);
    setGap(beforeMessage_, message_->isHidden() ? 0 : z.gapMedium * s);
    message_->setScale(s);
    // With a notice above, the fields move closer to it. With neither box shown, this is the only
    // open gap between subtitle and fields, so it takes the large size.
    setGap(beforeFields_, (notice ? z.gapMedium : z.gapLarge) * s);
    for (KavLoginField *field : {userName_, password_, confirm_, resource_})
        field->setSizes(z.inputText, s);
    setGap(beforePassword_, z.gapMedium * s);
    setGap(beforeThird_, z.gapMedium * s);
    const QMarginsF room = KavLoginSubmitButton::shadowRoom(s);
    // The button reports room around itself for its shadow, and that room already separates it
    // from the field. With a gap of 24 and a room of 4 the spacer gets 20; the clamp stops it from
    // going negative.
    setGap(beforeSubmit_, std::max<qreal>(0, z.gapLarge * s - room.top()));
    submit_->setScale(s);
    setGap(beforeLink_, std::max<qreal>(0, z.gapSmall * s - room.bottom()));
    modeLink_->setLook(M::kLinkSize * s, false, &KavColors::textSecondary);
    setGap(beforeEndpoint_, z.gapSmall * s);
    endpoint_->setFont(KavType::monoStyle(std::nullopt, M::kEndpointSize * s).font);
    setGap(beforeFooter_, z.gapSmall * s);
    footer_->setScale(s);
    // Makes the layout drop its cached sizes after the spacer changes above; without it the next
    // measure would return the old height.
    cardLayout_->invalidate();
}

void LoginScreen::placeCard()
{
    // Setting sizes and geometry can lead back here through events or setters. The flag turns such
    // a nested call into a no-op, and the null test covers a call before build().
    if (placing_ || !card_)
        return;
    placing_ = true;
    sizes_ = loginScreenSizes(size());
    const auto measure = [this](qreal scale) {
        const int width = qRound(sizes_.cardWidth * scale);
        // The parts' own layouts answer a font change on a later turn of the event loop; the
        // measure needs their new size hints now.
        for (QWidget *part : card_->findChildren<QWidget *>()) {
            if (part->layout())
                part->layout()->activate();
        }
        cardLayout_->activate();
        // The title, subtitle and endpoint wrap, so the height depends on the width. The width
        // passed in must therefore be the scaled one.
        return cardLayout_->hasHeightForWidth() ? cardLayout_->totalHeightForWidth(width)
                                                : cardLayout_->totalSizeHint().height();
    };
    // The card's height at full size decides its scale. Some of it does not shrink in step (whole
    // pixel text sizes, the fields' fixed padding), so a few more passes take up what is left.
    scale_ = 1;
    applySizes();
    const qreal available = height();
    qreal measured = measure(1);
    // Each round multiplies the scale by what is still missing. If 600 is available and the card
    // measures 800, the factor is 0.75; if it then measures 620, the next factor is about 0.97 and
    // the scale about 0.73. It stops when the card fits, at kMinScale, or after kScalePasses
    // rounds.
    for (int pass = 0; pass < kScalePasses && measured > available && scale_ > M::kMinScale; ++pass) {
        scale_ = std::max(M::kMinScale, scale_ * loginCardScale(measured, available));
        applySizes();
        measured = measure(scale_);
    }
    const int width = qRound(sizes_.cardWidth * scale_);
    const int cardHeight = measure(scale_);
    // A card still too tall at the smallest scale is pinned to the top and runs off the bottom. In
    // a height of 700, a card of 500 starts at 100 and one of 760 starts at 0.
    card_->setGeometry((this->width() - width) / 2, std::max(0, (height() - cardHeight) / 2), width, cardHeight);
    placing_ = false;
    // The card's background and shadows are painted by this widget, not by card_, so moving card_
    // alone would not redraw them at the new place.
    update();
}

void LoginScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), kav().desktopBg(QRectF(rect())));
    // Drawn from the card's current geometry; the child widgets then paint on top of it.
    paintLoginCard(painter, QRectF(card_->geometry()), scale_);
}

// Shadows go first so that the fill covers their inner part. Radius, offsets and blurs follow the
// scale, while the border and the light rim keep their pixel width.
void paintLoginCard(QPainter &painter, const QRectF &card, qreal scale)
{
    const KavColors &c = kav();
    const qreal radius = M::kCardRadius * scale;
    if (kavIsDark()) {
        paintKavShadow(
            painter, card, radius,
            {KavShadow::ink(M::kDarkShadowOpacity), {0, M::kDarkShadowOffset * scale}, M::kDarkShadowBlur * scale, 0});
    } else {
        paintKavShadow(painter, card, radius,
                       {QColor::fromRgba(KavLoginInks::kLightShadow),
                        {0, M::kLightShadowOffset * scale},
                        M::kLightShadowBlur * scale,
                        0});
        // With no offset and no blur, a spread of 1 leaves an even, thin rim around the card, on
        // top of the softer shadow drawn before it.
        paintKavShadow(painter, card, radius,
                       {KavColors::withOpacity(QColor::fromRgba(KavLoginInks::kLightRim), M::kLightRimOpacity),
                        {},
                        0,
                        M::kLightRimSpread});
    }
    QLinearGradient fill(card.topLeft(), card.bottomLeft());
    fill.setColorAt(0, c.cardTop);
    fill.setColorAt(1, c.cardBottom);
    // A pen is centred on its path, so the outline is moved in by half its width. For a card
    // starting at x 100 the path runs at 100.5 and the border covers 100 to 101, inside the card.
    const qreal half = M::kCardBorder / 2;
    painter.setPen(QPen(c.cardBorder, M::kCardBorder));
    painter.setBrush(fill);
    painter.drawRoundedRect(card.adjusted(half, half, -half, -half), radius, radius);
}

} // namespace varnel::ui
