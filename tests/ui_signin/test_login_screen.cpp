// The sign-in and registration screen as the root drives it: values in through the setters,
// what the user asked for out through the callbacks. Each test types and clicks as a user would
// and checks the callbacks and what the card shows.

#include "support/ui_test_font.h"
#include "support/wait.h"
#include "varnel/service/service_settings.h"
#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/signin/login_screen.h"
#include "varnel/ui/signin/login_widgets.h"
#include "varnel/ui/signin/paste_invite_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <optional>

using namespace varnel::ui;

namespace {

// The service domain used throughout. The expected JIDs, the subtitle, the default endpoint and
// the login host are all checked against it, and several data rows spell the same text out by
// hand, so a change here has to be carried into those rows too.
const QString kDomain = QStringLiteral("varnel.chat");
const QString kToken = QStringLiteral("tok-123");

// What the screen handed to the root, one record per callback.
struct Calls {
    // The fields are filled by position in init(), and all three are QString. Swapping two of them
    // here would still compile and would quietly mix up what the tests compare.
    struct Login {
        QString jid, password, host;
    };
    struct Register {
        QString userName, password, token;
    };
    std::vector<Login> logins;
    std::vector<Register> registrations;
    QStringList pastes;
    QStringList languages;
    int backs = 0;

    // Adds up the records of all five callbacks. A test that expects one call compares its own
    // list first and then total() with 1, which proves that no other callback fired; a test that
    // expects silence needs just total() == 0.
    int total() const { return int(logins.size() + registrations.size()) + pastes.size() + languages.size() + backs; }
};

// The ways a user can submit the form. runSubmit() turns each into real mouse or key events, so a
// data row can name the way it wants to try.
enum class Submit {
    Button,
    EnterInUserName,
    EnterInPassword,
    EnterInConfirm,
    EnterInResource,
    EnterOnButton,
    SpaceOnButton
};

} // namespace

// Lets Submit travel through addColumn<Submit>() and QFETCH, which store values by meta type. The
// macro specialises a Qt template, so it has to stand outside the unnamed namespace even though
// the enum lives inside it.
Q_DECLARE_METATYPE(Submit)

class TestLoginScreen : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds these four slots by name: the first two run once around the whole program,
    // init() and cleanup() around each data row.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    // A slot ending in _data fills the table for the slot of the same name without the ending,
    // which then runs once per row. The table is built before init() runs, so a _data slot must
    // not touch screen_.
    void cardShowsTheMode_data();
    void cardShowsTheMode();
    void endpointIsWhereConnectionsGo_data();
    void endpointIsWhereConnectionsGo();
    void typedTextSurvivesModeChanges();
    void modeChangeDropsTheChecksMessage();
    void signInCompletesTheJid_data();
    void signInCompletesTheJid();
    void registrationChecks_data();
    void registrationChecks();
    void rootErrorShowsInsteadOfOwnMessage();
    void messagesArePlainText_data();
    void messagesArePlainText();
    void infoTextShowsAsANotice();
    void busyStopsEverySubmit_data();
    void busyStopsEverySubmit();
    void pasteInviteDialog_data();
    void pasteInviteDialog();
    void backToSignInCallsTheRoot();
    void dialogGoesWithTheScreen();
    void languageFooterChoosesAndHighlights_data();
    void languageFooterChoosesAndHighlights();
    void activeLinkStandsOutInBothThemes_data();
    void activeLinkStandsOutInBothThemes();
    void eyeShowsBothPasswords();
    void spinnerTurnsOnlyWhileBusy();
    void userNameHasTheFirstFocus();
    void sizesFollowTheWindow_data();
    void sizesFollowTheWindow();
    void cardScalesDownToFit_data();
    void cardScalesDownToFit();

private:
    // The default size is large enough for the unscaled card, even in registration mode;
    // cardScalesDownToFit() has a row that checks just that.
    void showScreen(QSize size = {960, 820});
    void runSubmit(Submit how);

    // Installed by address as the clock for animations, so it must outlive the installation;
    // cleanupTestCase() takes it out again. Time on it moves by advance(), which lets a test step
    // through frames exactly.
    KavManualAnimationClock animationClock_;
    Calls calls_;
    // Declared after calls_ because members are destroyed in reverse order: the screen's callbacks
    // write into calls_ through this, so the records have to live longer than the screen.
    std::unique_ptr<LoginScreen> screen_;
};

void TestLoginScreen::initTestCase()
{
    varnel::test::loadTestFont();
    // Installed before init() builds the first screen, so no screen in this program is ever
    // created without the manual clock in place.
    KavAnimationClock::install(&animationClock_);
}

void TestLoginScreen::cleanupTestCase()
{
    KavAnimationClock::install(nullptr);
}

void TestLoginScreen::init()
{
    // One test object serves all rows, so records left from the row before would be counted in
    // total() if they were not dropped here.
    calls_ = {};
    LoginScreenActions actions;
    actions.onLogin = [this](const QString &jid, const QString &password, const QString &host) {
        // The braces fill Calls::Login in declaration order: jid, password, host.
        calls_.logins.push_back({jid, password, host});
    };
    actions.onRegister = [this](const QString &userName, const QString &password, const QString &token) {
        calls_.registrations.push_back({userName, password, token});
    };
    actions.onPasteInvite = [this](const QString &text) { calls_.pastes << text; };
    actions.setLanguage = [this](const QString &code) { calls_.languages << code; };
    actions.onBackToSignIn = [this] { ++calls_.backs; };
    // The screen is built but not shown. Tests can set the token, error, theme or language first
    // and then call showScreen(), and so see the first layout in that state.
    screen_ = std::make_unique<LoginScreen>(kDomain, actions);
    // Fixes the interface language, so the English texts compared below do not depend on the
    // locale of the machine running the tests.
    screen_->setLanguagePref(QStringLiteral("en"));
}

void TestLoginScreen::cleanup()
{
    // The screen goes first, so putting the locale and theme back below does not act on a screen
    // that is still alive.
    screen_.reset();
    // The default locale belongs to the whole process. languageFooterChoosesAndHighlights()
    // changes it, and without this line its last language would leak into later tests.
    QLocale::setDefault(QLocale::c());
    // Undoes the dark rows of activeLinkStandsOutInBothThemes(), since the theme controller is a
    // single shared instance.
    KavThemeController::instance().setDark(false, false);
    QVERIFY(varnel::test::settle());
}

void TestLoginScreen::showScreen(QSize size)
{
    screen_->resize(size);
    screen_->show();
    // A failing QVERIFY returns from the function it stands in. Here that is the helper: the test
    // is marked as failed, but the caller carries on with its next line.
    QVERIFY(QTest::qWaitForWindowExposed(screen_.get()));
    QVERIFY(varnel::test::settle());
}

void TestLoginScreen::runSubmit(Submit how)
{
    // The keys go straight to the named field whether or not it has the focus, so a test need not
    // move the focus first. Just the two button cases set it, because there the focus is part of
    // what is tried.
    switch (how) {
    case Submit::Button:
        QTest::mouseClick(screen_->submitButton(), Qt::LeftButton);
        break;
    case Submit::EnterInUserName:
        QTest::keyClick(screen_->userNameEdit(), Qt::Key_Return);
        break;
    case Submit::EnterInPassword:
        QTest::keyClick(screen_->passwordEdit(), Qt::Key_Return);
        break;
    case Submit::EnterInConfirm:
        QTest::keyClick(screen_->confirmEdit(), Qt::Key_Return);
        break;
    case Submit::EnterInResource:
        QTest::keyClick(screen_->resourceEdit(), Qt::Key_Return);
        break;
    case Submit::EnterOnButton:
    case Submit::SpaceOnButton:
        // Reached by Tab, as a person without a pointer does.
        screen_->submitButton()->setFocus(Qt::TabFocusReason);
        // Both button cases share this line, and how picks the key: Return for EnterOnButton,
        // Space for SpaceOnButton.
        QTest::keyClick(screen_->submitButton(), how == Submit::EnterOnButton ? Qt::Key_Return : Qt::Key_Space);
        break;
    }
}

void TestLoginScreen::cardShowsTheMode_data()
{
    // Each row gives the full set of texts for one mode, so a text that stays behind from the
    // other mode fails the row.
    QTest::addColumn<bool>("registering");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("submit");
    QTest::addColumn<QString>("busy");
    QTest::addColumn<QString>("link");
    QTest::newRow("sign-in") << false << "Sign in to your node"
                             << "Sign in"
                             << "Connecting…"
                             << "Have an invite link?";
    QTest::newRow("registration") << true << "Create account"
                                  << "Create account"
                                  << "Creating account…"
                                  << "Back to sign in";
}

void TestLoginScreen::cardShowsTheMode()
{
    QFETCH(bool, registering);
    QFETCH(QString, title);
    QFETCH(QString, submit);
    QFETCH(QString, busy);
    QFETCH(QString, link);
    // Having an invite token is what makes the screen a registration form; there is no separate
    // switch for the mode.
    if (registering)
        screen_->setInviteToken(kToken);
    showScreen();
    QCOMPARE(screen_->isRegistering(), registering);
    QCOMPARE(screen_->titleLabel()->text(), title);
    QCOMPARE(screen_->subtitleLabel()->text(), "Connect to " + kDomain);
    // No endpoint was set in this test, so the label has to fall back to the address made from the
    // domain. endpointIsWhereConnectionsGo() covers addresses set from outside.
    QCOMPARE(screen_->endpointLabel()->text(), "wss://" + kDomain + "/xmpp-websocket");
    QCOMPARE(screen_->submitButton()->shownLabel(), submit);
    QCOMPARE(screen_->modeLink()->text(), link);
    // Registration asks for the password twice; sign-in shows the (unused) resource instead.
    QCOMPARE(screen_->confirmField()->isVisible(), registering);
    QCOMPARE(screen_->resourceField()->isVisible(), !registering);
    QCOMPARE(screen_->userNameField()->label(), "USERNAME");
    QCOMPARE(screen_->passwordField()->label(), "PASSWORD");
    // The resource field is filled in beforehand, and its text is there in registration mode too,
    // where the field itself is hidden.
    QCOMPARE(screen_->resourceEdit()->text(), "varnel-desktop");
    QVERIFY(screen_->shownMessage().isEmpty());
    // Busy comes last because it replaces the label of the submit button that was compared above.
    screen_->setBusy(true);
    QCOMPARE(screen_->submitButton()->shownLabel(), busy);
}

// Types into the fields, moves from sign-in to registration and back again, and expects every text
// to be kept. This holds only while both modes share the same edits and a mode change clears none
// of them.
void TestLoginScreen::typedTextSurvivesModeChanges()
{
    showScreen();
    screen_->userNameEdit()->setFocus();
    QTest::keyClicks(screen_->userNameEdit(), "mira");
    QTest::keyClicks(screen_->passwordEdit(), "secret-one");
    screen_->setInviteToken(kToken);
    QVERIFY(screen_->isRegistering());
    QTest::keyClicks(screen_->confirmEdit(), "secret-two");
    // This round trip hides the confirmation field and shows it again. The confirmation has to
    // come back as typed, although sign-in has no use for it.
    screen_->setInviteToken(std::nullopt);
    screen_->setInviteToken(kToken);
    QCOMPARE(screen_->userNameEdit()->text(), "mira");
    QCOMPARE(screen_->passwordEdit()->text(), "secret-one");
    QCOMPARE(screen_->confirmEdit()->text(), "secret-two");
}

void TestLoginScreen::modeChangeDropsTheChecksMessage()
{
    screen_->setInviteToken(kToken);
    showScreen();
    // The blanks break the name rule. The name is checked before the passwords, so the empty
    // password fields do not affect which message appears.
    screen_->userNameEdit()->setText("no spaces please");
    runSubmit(Submit::Button);
    QCOMPARE(screen_->shownMessage(), "Username: letters, digits, _ . -");
    // The message spoke of the registration form; back on sign-in, and on a new invite, it is gone.
    screen_->setInviteToken(std::nullopt);
    QVERIFY(screen_->shownMessage().isEmpty());
    // Checked a second time because a message that was merely hidden on sign-in would turn up
    // again here.
    screen_->setInviteToken(kToken);
    QVERIFY(screen_->shownMessage().isEmpty());
    // A new token in the same mode keeps it: the form is the same.
    runSubmit(Submit::Button);
    screen_->setInviteToken(QStringLiteral("other-token"));
    // The name was never corrected, so the second submit raised the same message again. Going from
    // one token to another is not a mode change and must not clear it.
    QCOMPARE(screen_->shownMessage(), "Username: letters, digits, _ . -");
}

void TestLoginScreen::signInCompletesTheJid_data()
{
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("password");
    QTest::addColumn<Submit>("how");
    // An empty value also tells the test which branch to take: it then expects no callback of any
    // kind.
    QTest::addColumn<QString>("jid"); // empty: nothing is signed in
    QTest::addColumn<QString>("sentPassword");
    QTest::newRow("name gets the domain") << "mira"
                                          << "pw" << Submit::Button << "mira@varnel.chat"
                                          << "pw";
    // The name already holds an at sign, so the domain is not added; the JID goes out with its own
    // domain.
    QTest::newRow("full JID unchanged") << "oleg@other.org"
                                        << "pw" << Submit::Button << "oleg@other.org"
                                        << "pw";
    // Trimming comes before the domain is added: two blanks, anna, a blank and a tab become anna
    // followed by the service domain, with nothing in between.
    QTest::newRow("blanks around the name trimmed") << "  anna \t"
                                                    << "pw" << Submit::Button << "anna@varnel.chat"
                                                    << "pw";
    QTest::newRow("blanks around a full JID trimmed") << " anna@x.org "
                                                      << "pw" << Submit::Button << "anna@x.org"
                                                      << "pw";
    // Blanks can be a real part of a password, so unlike the name it must reach the callback
    // exactly as typed.
    QTest::newRow("password keeps its blanks") << "mira"
                                               << " pw " << Submit::Button << "mira@varnel.chat"
                                               << " pw ";
    QTest::newRow("enter in the user name") << "mira"
                                            << "pw" << Submit::EnterInUserName << "mira@varnel.chat"
                                            << "pw";
    QTest::newRow("enter in the password") << "mira"
                                           << "pw" << Submit::EnterInPassword << "mira@varnel.chat"
                                           << "pw";
    QTest::newRow("enter in the resource") << "mira"
                                           << "pw" << Submit::EnterInResource << "mira@varnel.chat"
                                           << "pw";
    QTest::newRow("enter on the focused button") << "mira"
                                                 << "pw" << Submit::EnterOnButton << "mira@varnel.chat"
                                                 << "pw";
    QTest::newRow("space on the focused button") << "mira"
                                                 << "pw" << Submit::SpaceOnButton << "mira@varnel.chat"
                                                 << "pw";
    QTest::newRow("empty name does nothing") << ""
                                             << "pw" << Submit::Button << ""
                                             << "";
    // After trimming, three blanks are an empty name. The row submits with Enter in the password
    // field, so this way in is shown to apply the same check as the button.
    QTest::newRow("blank name does nothing") << "   "
                                             << "pw" << Submit::EnterInPassword << ""
                                             << "";
    QTest::newRow("empty password does nothing") << "mira"
                                                 << "" << Submit::Button << ""
                                                 << "";
}

// Fills the sign-in form, submits it in the way the row names, and compares the one login record,
// or expects none when the row's jid is empty.
void TestLoginScreen::signInCompletesTheJid()
{
    QFETCH(QString, userName);
    QFETCH(QString, password);
    QFETCH(Submit, how);
    QFETCH(QString, jid);
    QFETCH(QString, sentPassword);
    showScreen();
    // A value unlike the default, so that the resource would be noticed if it found its way into
    // the JID or the host.
    screen_->resourceEdit()->setText("laptop");
    screen_->userNameEdit()->setText(userName);
    screen_->passwordEdit()->setText(password);
    runSubmit(how);
    if (jid.isEmpty()) {
        QCOMPARE(calls_.total(), 0);
    } else {
        // Compared before logins[0] is read: with no login QCOMPARE leaves the test here, and the
        // index below is never reached.
        QCOMPARE(calls_.logins.size(), size_t(1));
        QCOMPARE(calls_.logins[0].jid, jid);
        QCOMPARE(calls_.logins[0].password, sentPassword);
        // The host is the service domain, whatever the JID's domain or the resource field say.
        QCOMPARE(calls_.logins[0].host, kDomain);
        QCOMPARE(calls_.total(), 1);
    }
    // Sign-in never shows a message of its own.
    QVERIFY(screen_->shownMessage().isEmpty());
}

void TestLoginScreen::registrationChecks_data()
{
    const QString badName = "Username: letters, digits, _ . -";
    const QString shortPassword = "Password must be at least 8 characters.";
    const QString mismatch = "Passwords do not match.";
    // Each of these emoji takes a surrogate pair, two units in a QString, so four of them have
    // size() 8.
    const QString emoji4 = QString::fromUtf8("😀😀😀😀"); // 8 UTF-16 units
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<Submit>("how");
    QTest::addColumn<QString>("message"); // empty: registered
    QTest::addColumn<QString>("registeredAs");
    // The name uses lower-case letters, a digit and all three allowed signs at once, and the
    // password has exactly the 8 characters that are required.
    QTest::newRow("valid") << "oleg.k_2-x"
                           << "12345678"
                           << "12345678" << Submit::Button << ""
                           << "oleg.k_2-x";
    QTest::newRow("name trimmed first") << "  oleg  "
                                        << "12345678"
                                        << "12345678" << Submit::Button << ""
                                        << "oleg";
    // This row and the next hold the upper limit of the name from both sides: 64 characters
    // register, 65 get the name message.
    QTest::newRow("64 characters") << QString(64, 'a') << "12345678"
                                   << "12345678" << Submit::Button << "" << QString(64, 'a');
    QTest::newRow("65 characters") << QString(65, 'a') << "12345678"
                                   << "12345678" << Submit::Button << badName << "";
    QTest::newRow("blank inside the name") << "oleg k"
                                           << "12345678"
                                           << "12345678" << Submit::Button << badName << "";
    // Sign-in silently ignores an empty name, but registration answers it with the same message as
    // a malformed one.
    QTest::newRow("empty name") << ""
                                << "12345678"
                                << "12345678" << Submit::Button << badName << "";
    // The é is a letter, yet the name is refused: the rule takes ASCII letters, so a check based
    // on QChar::isLetter() would wrongly let this row through.
    QTest::newRow("letter outside ASCII") << "élodie"
                                          << "12345678"
                                          << "12345678" << Submit::Button << badName << "";
    // Sign-in accepts a full JID, while registration takes the bare name and refuses the at sign.
    QTest::newRow("at sign") << "oleg@varnel.chat"
                             << "12345678"
                             << "12345678" << Submit::Button << badName << "";
    // This row breaks all three rules at once: a blank in the name, a password of one character
    // and a different confirmation. Only the name message may show, which fixes the order of the
    // checks as name, length, match.
    QTest::newRow("name checked before password") << "a b"
                                                  << "1"
                                                  << "2" << Submit::Button << badName << "";
    QTest::newRow("7 characters") << "oleg"
                                  << "1234567"
                                  << "1234567" << Submit::Button << shortPassword << "";
    // Four visible characters pass a minimum of 8 because the length is counted in UTF-16 units.
    // Counting code points would give 4 and refuse the password.
    QTest::newRow("8 UTF-16 units of emoji") << "oleg" << emoji4 << emoji4 << Submit::Button << ""
                                             << "oleg";
    // The first 6 units are three whole emoji, since each takes two, and the letter makes 7.
    // Cutting at an odd number would split a surrogate pair.
    QTest::newRow("7 UTF-16 units with emoji")
        << "oleg" << emoji4.left(6) + "a" << emoji4.left(6) + "a" << Submit::Button << shortPassword << "";
    // Seven characters and a different confirmation break two rules; the length message wins
    // because that check comes first.
    QTest::newRow("length checked before match") << "oleg"
                                                 << "1234567"
                                                 << "x" << Submit::Button << shortPassword << "";
    QTest::newRow("confirmation differs") << "oleg"
                                          << "12345678"
                                          << "12345679" << Submit::Button << mismatch << "";
    // A trailing blank counts as a difference. Trimming either password before the comparison
    // would hide a typing slip from the user.
    QTest::newRow("confirmation is not trimmed") << "oleg"
                                                 << "12345678"
                                                 << "12345678 " << Submit::Button << mismatch << "";
    QTest::newRow("enter in the user name") << "oleg"
                                            << "12345678"
                                            << "12345678" << Submit::EnterInUserName << ""
                                            << "oleg";
    // The wrong confirmation shows that Enter in the password field submits the whole form at
    // once, rather than moving on to the confirmation field.
    QTest::newRow("enter in the password") << "oleg"
                                           << "12345678"
                                           << "1" << Submit::EnterInPassword << mismatch << "";
    QTest::newRow("enter in the confirmation") << "oleg"
                                               << "12345678"
                                               << "12345678" << Submit::EnterInConfirm << ""
                                               << "oleg";
}

// Runs one registration attempt per row. Either a message shows and no callback fires, or the
// message is empty and exactly one registration is handed over, with the trimmed name, the
// untouched password and the token set before.
void TestLoginScreen::registrationChecks()
{
    QFETCH(QString, userName);
    QFETCH(QString, password);
    QFETCH(QString, confirm);
    QFETCH(Submit, how);
    QFETCH(QString, message);
    QFETCH(QString, registeredAs);
    screen_->setInviteToken(kToken);
    showScreen();
    screen_->userNameEdit()->setText(userName);
    screen_->passwordEdit()->setText(password);
    screen_->confirmEdit()->setText(confirm);
    runSubmit(how);
    QCOMPARE(screen_->shownMessage(), message);
    if (message.isEmpty()) {
        QCOMPARE(calls_.registrations.size(), size_t(1));
        QCOMPARE(calls_.registrations[0].userName, registeredAs);
        QCOMPARE(calls_.registrations[0].password, password);
        QCOMPARE(calls_.registrations[0].token, kToken);
    }
    // Covers both outcomes: a refused form must call nothing at all, and an accepted one must make
    // the single call compared above and no other.
    QCOMPARE(calls_.total(), message.isEmpty() ? 1 : 0);
    QVERIFY(calls_.logins.empty());
}

// Follows two messages that share one place: the form's own, set by a failed submit, and the
// root's, set by setError(). The root's covers the form's own without erasing it.
void TestLoginScreen::rootErrorShowsInsteadOfOwnMessage()
{
    screen_->setInviteToken(kToken);
    showScreen();
    screen_->userNameEdit()->setText("oleg");
    screen_->passwordEdit()->setText("short");
    runSubmit(Submit::Button);
    QCOMPARE(screen_->shownMessage(), "Password must be at least 8 characters.");
    screen_->setError(QStringLiteral("That username is taken."));
    QCOMPARE(screen_->shownMessage(), "That username is taken.");
    // The own message is still there under the root's error, and comes back when it goes.
    screen_->setError(std::nullopt);
    QCOMPARE(screen_->shownMessage(), "Password must be at least 8 characters.");
    // An empty error text counts as no error, just like nullopt; otherwise an empty message would
    // cover the form's own.
    screen_->setError(QString());
    QCOMPARE(screen_->shownMessage(), "Password must be at least 8 characters.");
    // A passing submit clears the own message.
    screen_->passwordEdit()->setText("long enough");
    screen_->confirmEdit()->setText("long enough");
    runSubmit(Submit::Button);
    QVERIFY(screen_->shownMessage().isEmpty());
    QVERIFY(screen_->messageLabel()->isHidden() || !screen_->messageLabel()->isVisible());
}

void TestLoginScreen::messagesArePlainText_data()
{
    QTest::addColumn<QString>("error");
    // A QLabel left on its default text format would take this for rich text and show bold type
    // and a link. Server text has to appear with its tags, letter for letter.
    QTest::newRow("markup") << "<b>Server</b> said <a href='x'>no</a>";
    // If the text were read as HTML, the entity would turn into a bare ampersand.
    QTest::newRow("entity") << "a &amp; b";
    // With no blank there is no natural place to break the line, so this row shows whether a long
    // word can push the label out of the card.
    QTest::newRow("long, no spaces") << QString(300, 'x');
}

void TestLoginScreen::messagesArePlainText()
{
    QFETCH(QString, error);
    showScreen();
    screen_->setError(error);
    // The same text goes in as the info notice too, so the label for it is also filled when the
    // loop below looks at every label.
    screen_->setInfo(error);
    // findChildren() searches the whole tree under the screen, so a label added later is checked
    // as well and has to be set to Qt::PlainText explicitly.
    for (QLabel *label : screen_->findChildren<QLabel *>())
        QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(screen_->shownMessage(), error);
    QCOMPARE(screen_->messageLabel()->text(), error);
    QVERIFY(screen_->messageLabel()->isVisible());
    // However long, the message stays inside the card.
    const QRect inCard(screen_->messageLabel()->mapTo(screen_->card(), QPoint(0, 0)), screen_->messageLabel()->size());
    // inCard is the label's rectangle in the card's coordinates, so contains() compares the two in
    // one system and fails if any edge sticks out.
    QVERIFY(screen_->card()->rect().contains(inCard));
}

void TestLoginScreen::infoTextShowsAsANotice()
{
    showScreen();
    QVERIFY(screen_->infoText().isEmpty());
    // Measured before the notice is set, in card coordinates, so a shift of the card itself within
    // the window cannot pass for the fields moving down.
    const int plainTop = screen_->userNameField()->mapTo(screen_->card(), QPoint(0, 0)).y();
    screen_->setInfo("Your session ended on another device.");
    QCOMPARE(screen_->infoText(), "Your session ended on another device.");
    // The notice pushes the fields down, and an error shows beside it.
    QVERIFY(varnel::test::settle());
    QVERIFY(screen_->userNameField()->mapTo(screen_->card(), QPoint(0, 0)).y() > plainTop);
    screen_->setError(QStringLiteral("Couldn't reach the server"));
    QCOMPARE(screen_->infoText(), "Your session ended on another device.");
    QCOMPARE(screen_->shownMessage(), "Couldn't reach the server");
    // An empty text takes the notice away again; there is no separate call for that.
    screen_->setInfo(QString());
    QVERIFY(screen_->infoText().isEmpty());
}

void TestLoginScreen::busyStopsEverySubmit_data()
{
    QTest::addColumn<bool>("registering");
    QTest::newRow("sign-in") << false;
    QTest::newRow("registration") << true;
}

// Fills in a form that would pass every check, so nothing but the busy state can be what holds the
// submits back. The last lines prove this by submitting the same form once busy is over.
void TestLoginScreen::busyStopsEverySubmit()
{
    QFETCH(bool, registering);
    if (registering)
        screen_->setInviteToken(kToken);
    showScreen();
    screen_->userNameEdit()->setText("oleg");
    screen_->passwordEdit()->setText("12345678");
    // In registration mode an empty confirmation would stop the submit by itself, and the test
    // would then say nothing about busy.
    screen_->confirmEdit()->setText("12345678");
    screen_->setBusy(true);
    QVERIFY(!screen_->submitButton()->isEnabled());
    QVERIFY(!screen_->modeLink()->isEnabled());
    // The same list runs in both modes, so it also sends Enter to the field that the current mode
    // hides. Return from a hidden field must not submit either.
    for (Submit how : {Submit::Button, Submit::EnterInUserName, Submit::EnterInPassword, Submit::EnterInConfirm,
                       Submit::EnterInResource})
        runSubmit(how);
    QTest::mouseClick(screen_->modeLink(), Qt::LeftButton);
    // Called directly because the disabled link does not cover this way in: the method itself has
    // to refuse while the screen is busy.
    screen_->pasteInvite();
    QCOMPARE(calls_.total(), 0);
    QVERIFY(!screen_->pasteDialog());
    // Once the run is over the same button works again.
    screen_->setBusy(false);
    runSubmit(Submit::Button);
    QCOMPARE(calls_.total(), 1);
}

void TestLoginScreen::pasteInviteDialog_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("close");
    QTest::addColumn<QString>("pasted"); // empty: nothing called
    // The blanks at both ends are there on purpose. The dialog hands the text on exactly as typed,
    // so the expected value of the first row keeps them.
    const QString link = "  https://varnel.chat/join/abc  ";
    QTest::newRow("create account") << link << "create" << link;
    QTest::newRow("enter") << "abc"
                           << "enter"
                           << "abc";
    // Blank text with Create account still closes the dialog, but the callback is not called.
    QTest::newRow("blank text") << "   "
                                << "create"
                                << "";
    QTest::newRow("back to sign in") << link << "back"
                                     << "";
    QTest::newRow("click outside") << link << "outside"
                                   << "";
    QTest::newRow("escape") << link << "escape"
                            << "";
}

// Opens the dialog through the link, types, and closes it in the way the row names. In every row
// the route has to go away; only the rows with an expected text may reach onPasteInvite.
void TestLoginScreen::pasteInviteDialog()
{
    QFETCH(QString, typed);
    QFETCH(QString, close);
    QFETCH(QString, pasted);
    showScreen();
    QTest::mouseClick(screen_->modeLink(), Qt::LeftButton);
    // A QPointer turns null when its object is deleted, which lets the test notice the end of the
    // route without ever touching a dead pointer.
    QPointer<KavRoute> route = screen_->pasteDialog();
    QVERIFY(route);
    auto *dialog = qobject_cast<PasteInviteDialog *>(route->content());
    QVERIFY(dialog);
    QCOMPARE(dialog->title(), "Paste invite link");
    QCOMPARE(dialog->edit()->placeholderText(), "https://varnel.chat/join/…");
    QCOMPARE(dialog->backButton()->text(), "Back to sign in");
    QCOMPARE(dialog->createButton()->text(), "Create account");
    // The user can type at once: the edit takes the focus by itself, without a click. The wait is
    // there because the focus may arrive only after some events have been handled.
    QVERIFY(varnel::test::waitUntil([&] { return dialog->edit()->hasFocus(); }));
    // A second open while it shows does not stack another dialog.
    screen_->pasteInvite();
    QCOMPARE(KavOverlay::of(screen_.get())->depth(), 1);

    QTest::keyClicks(dialog->edit(), typed);
    if (close == "create")
        QTest::mouseClick(dialog->createButton(), Qt::LeftButton);
    else if (close == "enter")
        QTest::keyClick(dialog->edit(), Qt::Key_Return);
    else if (close == "back")
        QTest::mouseClick(dialog->backButton(), Qt::LeftButton);
    else if (close == "outside")
        QTest::mouseClick(KavOverlay::of(screen_.get()), Qt::LeftButton, {}, QPoint(2, 2));
    else
        QTest::keyClick(dialog->edit(), Qt::Key_Escape);

    // Waits until the route is really deleted, not merely on its way out, so that a callback made
    // while closing has happened before the calls are counted.
    QVERIFY(varnel::test::waitUntil([&] { return !route; }));
    QVERIFY(!screen_->pasteDialog());
    if (pasted.isEmpty()) {
        QCOMPARE(calls_.total(), 0);
    } else {
        QCOMPARE(calls_.pastes, QStringList{pasted});
        QCOMPARE(calls_.total(), 1);
    }
}

void TestLoginScreen::backToSignInCallsTheRoot()
{
    screen_->setInviteToken(kToken);
    showScreen();
    QTest::mouseClick(screen_->modeLink(), Qt::LeftButton);
    QCOMPARE(calls_.backs, 1);
    // In sign-in mode the same link opens the paste dialog. With a token set, it must call the
    // root and do nothing else.
    QVERIFY(!screen_->pasteDialog());
    // The root answers by dropping the token; the card goes back to sign-in.
    screen_->setInviteToken(std::nullopt);
    QCOMPARE(screen_->titleLabel()->text(), "Sign in to your node");
    QCOMPARE(calls_.total(), 1);
}

// Builds a window of its own rather than using screen_, because here the overlay has to outlive
// the screen. Deleting the screen with its dialog open must close the dialog and must not hand
// over the link typed into it.
void TestLoginScreen::dialogGoesWithTheScreen()
{
    // The root's window keeps its overlay while the screens inside it change.
    QWidget window;
    window.resize(960, 820);
    // Created before the screen and owned by the window, so the screen finds it there when it
    // opens the dialog.
    auto *overlay = new KavOverlay(&window);
    auto *screen =
        new LoginScreen(kDomain, {.onPasteInvite = [this](const QString &text) { calls_.pastes << text; }}, &window);
    screen->resize(window.size());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    screen->pasteInvite();
    QPointer<KavRoute> route = screen->pasteDialog();
    QVERIFY(route);
    // Proves that the dialog lies in the window's overlay and not in one the screen made for
    // itself, which would simply be deleted along with it.
    QCOMPARE(overlay->top(), route.data());
    auto *dialog = qobject_cast<PasteInviteDialog *>(route->content());
    QTest::keyClicks(dialog->edit(), "https://varnel.chat/join/abc");
    // Deleting a child also removes it from its parent's list, so the window does not delete the
    // screen a second time at the end of the test.
    delete screen;
    QVERIFY(varnel::test::waitUntil([&] { return !route; }));
    QCOMPARE(overlay->depth(), 0);
    QCOMPARE(calls_.total(), 0);
}

void TestLoginScreen::languageFooterChoosesAndHighlights_data()
{
    QTest::addColumn<QString>("pref");
    QTest::addColumn<QLocale::Language>("system");
    // Two separate columns rather than one active language, because neither link may be
    // highlighted: Ukrainian has a translation but no link in the footer.
    QTest::addColumn<bool>("englishActive");
    QTest::addColumn<bool>("russianActive");
    QTest::addColumn<QString>("title");
    QTest::newRow("system in English") << "system" << QLocale::English << true << false << "Sign in to your node";
    QTest::newRow("system in Russian") << "system" << QLocale::Russian << false << true << "Вход на ваш узел";
    QTest::newRow("system in Ukrainian") << "system" << QLocale::Ukrainian << false << false
                                         << "Увійдіть до свого вузла";
    // There is no German translation, so the texts fall back to English, and the highlight has to
    // follow the language really shown, not the one asked for.
    QTest::newRow("system in German reads English")
        << "system" << QLocale::German << true << false << "Sign in to your node";
    QTest::newRow("en over a Russian system") << "en" << QLocale::Russian << true << false << "Sign in to your node";
    QTest::newRow("ru") << "ru" << QLocale::English << false << true << "Вход на ваш узел";
    QTest::newRow("uk has no link") << "uk" << QLocale::English << false << false << "Увійдіть до свого вузла";
    // A preference the screen does not know is treated like "system", so fr on a Russian system
    // gives Russian, not the English fallback.
    QTest::newRow("unknown reads as system") << "fr" << QLocale::Russian << false << true << "Вход на ваш узел";
}

void TestLoginScreen::languageFooterChoosesAndHighlights()
{
    QFETCH(QString, pref);
    QFETCH(QLocale::Language, system);
    QFETCH(bool, englishActive);
    QFETCH(bool, russianActive);
    QFETCH(QString, title);
    // The default locale plays the part of the system language. It is set before the preference so
    // that "system" already finds the row's language when it is worked out.
    QLocale::setDefault(QLocale(system));
    screen_->setLanguagePref(pref);
    showScreen();
    KavLoginLangFooter *footer = screen_->languageFooter();
    QCOMPARE(footer->english()->text(), "English");
    QCOMPARE(footer->russian()->text(), "Русский");
    QCOMPARE(footer->english()->isBold(), englishActive);
    QCOMPARE(footer->english()->isAccent(), englishActive);
    QCOMPARE(footer->russian()->isBold(), russianActive);
    QCOMPARE(footer->russian()->isAccent(), russianActive);
    QCOMPARE(screen_->titleLabel()->text(), title);
    // The footer only asks; the root answers with a new preference.
    QTest::mouseClick(footer->russian(), Qt::LeftButton);
    // The clicks come in the order Russian, English, whichever link is active, and the list below
    // expects that order. A click on the link already active is therefore reported as well.
    QTest::mouseClick(footer->english(), Qt::LeftButton);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    // The title staying as it was shows that the screen does not change language on its own.
    QCOMPARE(calls_.languages, (QStringList{"ru", "en"}));
    QCOMPARE(screen_->titleLabel()->text(), title);
    QCOMPARE(calls_.total(), 2);
}

void TestLoginScreen::activeLinkStandsOutInBothThemes_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestLoginScreen::activeLinkStandsOutInBothThemes()
{
    QFETCH(bool, dark);
    KavThemeController::instance().setDark(dark, false);
    showScreen();
    // Sums the differences of the three channels, so it runs from 0 for equal colours to 765
    // between black and white. A grey of 100 against one of 160 gives 180, which would not pass
    // the limit of 200 below.
    const auto distance = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    // The deep accent is the dark theme's ink for text on the bright accent: on the dark card
    // the active language would all but vanish in it.
    const QColor ink = screen_->languageFooter()->english()->ink();
    // English is the active language because init() sets the preference to "en". Were the link not
    // active, its ink would say nothing about the accent.
    QVERIFY(screen_->languageFooter()->english()->isAccent());
    // The card's background has two colours, top and bottom, so the ink must stand clear of both
    // of them.
    QVERIFY2(distance(ink, kav().cardTop) > 200 && distance(ink, kav().cardBottom) > 200,
             qPrintable(ink.name() + " on " + kav().cardTop.name()));
    QCOMPARE(ink, dark ? kav().accent : kav().accentDeep);
}

void TestLoginScreen::eyeShowsBothPasswords()
{
    // Registration mode is needed to have the confirmation field on the card; one eye button
    // governs both fields.
    screen_->setInviteToken(kToken);
    showScreen();
    QCOMPARE(screen_->passwordEdit()->echoMode(), QLineEdit::Password);
    QCOMPARE(screen_->confirmEdit()->echoMode(), QLineEdit::Password);
    // A screen reader hears what the eye does before it is ever pressed.
    QCOMPARE(screen_->eyeButton()->accessibleName(), QStringLiteral("Show password"));
    QTest::mouseClick(screen_->eyeButton(), Qt::LeftButton);
    QCOMPARE(screen_->passwordEdit()->echoMode(), QLineEdit::Normal);
    QCOMPARE(screen_->confirmEdit()->echoMode(), QLineEdit::Normal);
    // The second press has to hide both again. If the two edits were switched independently, they
    // could end up in different states.
    QTest::mouseClick(screen_->eyeButton(), Qt::LeftButton);
    QCOMPARE(screen_->passwordEdit()->echoMode(), QLineEdit::Password);
    QCOMPARE(screen_->confirmEdit()->echoMode(), QLineEdit::Password);
    // The eye sits inside the password field, and typed text stops short of it.
    const QRect eye(screen_->eyeButton()->mapTo(screen_->passwordField(), QPoint(0, 0)), screen_->eyeButton()->size());
    QVERIFY(screen_->passwordField()->rect().contains(eye));
    // The right margin is at least as wide as the button, so a long password scrolls inside the
    // edit before it would run beneath the eye.
    QVERIFY(screen_->passwordEdit()->textMargins().right() >= screen_->eyeButton()->width());
}

void TestLoginScreen::spinnerTurnsOnlyWhileBusy()
{
    // Overrides the reduced motion setting, so the spinner is expected to turn whatever the
    // machine prefers. The last line of the test gives the choice back.
    KavMotion::setReduced(false);
    showScreen();
    // The count before busy is the baseline. Other parts may hold frames as well, so the checks
    // look at the difference of one and not at a fixed number.
    const int holders = animationClock_.frameHolders();
    screen_->setBusy(true);
    // A turn of the spinner, and the next one after it: it goes on while the run does.
    QCOMPARE(animationClock_.frameHolders(), holders + 1);
    // The steps add up to 120 × 16 = 1920 on the manual clock, enough to see that the spinner does
    // not let go of its frames after a single turn.
    for (int frame = 0; frame < 120; ++frame)
        animationClock_.advance(16);
    QCOMPARE(animationClock_.frameHolders(), holders + 1);
    screen_->setBusy(false);
    QCOMPARE(animationClock_.frameHolders(), holders);
    // Hidden, a busy screen does not hold frames either.
    screen_->setBusy(true);
    // A hidden screen must give up its frame although it is still busy, and take it again on
    // show() without another call to setBusy().
    screen_->hide();
    QCOMPARE(animationClock_.frameHolders(), holders);
    screen_->show();
    QCOMPARE(animationClock_.frameHolders(), holders + 1);
    // Under reduced motion it stands still rather than restarting a turn that ends at once.
    screen_->setBusy(false);
    KavMotion::setReduced(true);
    screen_->setBusy(true);
    QCOMPARE(animationClock_.frameHolders(), holders);
    KavMotion::setReduced(std::nullopt);
}

void TestLoginScreen::userNameHasTheFirstFocus()
{
    showScreen();
    QVERIFY(varnel::test::waitUntil([&] { return screen_->userNameEdit()->hasFocus(); }));
}

// The width decides the text size and the side padding, changing between 767 and 768; the height
// decides the medium gap, changing between 779 and 780. The vertical padding depends on both: 20
// in a low window, and in a tall one 24 when narrow and 32 when wide.
void TestLoginScreen::sizesFollowTheWindow_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<qreal>("inputText");
    QTest::addColumn<qreal>("padH");
    QTest::addColumn<qreal>("padV");
    QTest::addColumn<qreal>("gapMedium");
    QTest::addColumn<qreal>("cardWidth");
    QTest::newRow("700 square: compact and narrow") << QSize(700, 700) << 16.0 << 20.0 << 20.0 << 10.0 << 384.0;
    QTest::newRow("wide and tall") << QSize(1280, 900) << 14.0 << 28.0 << 32.0 << 16.0 << 384.0;
    // One pixel below the width limit and exactly on the height limit, so it counts as narrow and
    // tall. The next row is the opposite: 768 is already wide, 779 still low.
    QTest::newRow("narrow and tall") << QSize(767, 780) << 16.0 << 20.0 << 24.0 << 16.0 << 384.0;
    QTest::newRow("wide and low") << QSize(768, 779) << 14.0 << 28.0 << 20.0 << 10.0 << 384.0;
    // The card is 384 wide at most. A window of 360 cannot hold that, and the card gets 320, which
    // leaves 40 for the two sides together.
    QTest::newRow("card narrower than its most") << QSize(360, 900) << 16.0 << 20.0 << 24.0 << 16.0 << 320.0;
}

void TestLoginScreen::sizesFollowTheWindow()
{
    QFETCH(QSize, window);
    QFETCH(qreal, inputText);
    QFETCH(qreal, padH);
    QFETCH(qreal, padV);
    QFETCH(qreal, gapMedium);
    QFETCH(qreal, cardWidth);
    showScreen(window);
    const LoginScreenSizes &sizes = screen_->sizes();
    QCOMPARE(sizes.inputText, inputText);
    QCOMPARE(sizes.padH, padH);
    QCOMPARE(sizes.padV, padV);
    QCOMPARE(sizes.gapMedium, gapMedium);
    QCOMPARE(sizes.cardWidth, cardWidth);
    // The metrics above are the unscaled ones and hold at any scale. Real pixel sizes equal them
    // only at scale 1, so a window low enough to shrink the card skips this block.
    if (screen_->cardScale() == 1) {
        QCOMPARE(screen_->userNameEdit()->font().pixelSize(), int(inputText));
        QCOMPARE(screen_->card()->width(), int(cardWidth));
        const QMargins margins = screen_->card()->layout()->contentsMargins();
        QCOMPARE(margins, QMargins(int(padH), int(padV), int(padH), int(padV)));
        // Fields and the button are as tall as the look says, the button's shadow room aside.
        QCOMPARE(screen_->userNameField()->input()->height(), 46);
        // The button widget is larger than the button one sees, because it leaves room around it
        // for the shadow. Taking off the room at the top and bottom leaves the visible height, 44.
        const QMarginsF room = KavLoginSubmitButton::shadowRoom(1);
        QCOMPARE(screen_->submitButton()->height() - room.top() - room.bottom(), 44.0);
    }
    // The card is centred in the window.
    const QRect card = screen_->card()->geometry();
    // One pixel of slack is for whole-number rounding. In a window 767 wide, a card of 384 placed
    // at 191 ends at 574, so its centre is 382, while 767 / 2 gives 383.
    QVERIFY(std::abs(card.center().x() - window.width() / 2) <= 1);
}

void TestLoginScreen::cardScalesDownToFit_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<bool>("registering");
    QTest::addColumn<bool>("scaled");
    QTest::newRow("roomy window keeps full size") << QSize(960, 820) << true << false;
    // The two low rows cover both modes: the shorter sign-in card needs a window of 420 to be
    // squeezed, and the taller registration card with its message is already squeezed at 480.
    QTest::newRow("low window, sign-in") << QSize(800, 420) << false << true;
    QTest::newRow("low window, registration with a message") << QSize(800, 480) << true << true;
}

void TestLoginScreen::cardScalesDownToFit()
{
    QFETCH(QSize, window);
    QFETCH(bool, registering);
    QFETCH(bool, scaled);
    if (registering) {
        screen_->setInviteToken(kToken);
        // The message adds to the height of the card, so the fit is tried with the form at its
        // fullest. It is set before the first layout.
        screen_->setError(QStringLiteral("This invite has expired or was already used."));
    }
    showScreen(window);
    // Only the direction is checked. The exact scale depends on the natural height of the card,
    // and so on the font.
    QCOMPARE(screen_->cardScale() < 1, scaled);
    const QRect card = screen_->card()->geometry();
    // Vertical fit is the point here, but contains() fails on any side, and the text printed then
    // gives the card's size and its top edge.
    QVERIFY2(QRect(QPoint(0, 0), window).contains(card),
             qPrintable(QString("card %1x%2 at %3").arg(card.width()).arg(card.height()).arg(card.y())));
    // Scaled as a whole: the width shrinks with the height, never past the metric.
    QCOMPARE(card.width(), qRound(screen_->sizes().cardWidth * screen_->cardScale()));
    // Every part of the card is still inside it.
    for (QWidget *part :
         {static_cast<QWidget *>(screen_->submitButton()), static_cast<QWidget *>(screen_->languageFooter())}) {
        const QRect inCard(part->mapTo(screen_->card(), QPoint(0, 0)), part->size());
        QVERIFY(screen_->card()->rect().contains(inCard));
    }
}

int main(int argc, char **argv)
{
    // Widgets need a QApplication, so it is created before the test object and destroyed after it.
    QApplication app(argc, argv);
    TestLoginScreen test;
    // Passing the arguments on lets the command line pick single tests or rows by name. The return
    // value is not zero when a test fails, which becomes the exit code.
    return QTest::qExec(&test, argc, argv);
}

// The card names the address the program really connects to: a local server's scheme and port
// too, and only the default port of the scheme left out.
void TestLoginScreen::endpointIsWhereConnectionsGo_data()
{
    QTest::addColumn<QString>("configured"); // empty: the domain's default
    QTest::addColumn<QString>("shown");
    // A null QString makes an empty QUrl, which stands for nothing configured, so the text has to
    // come from the domain.
    QTest::newRow("the build's default") << QString() << QStringLiteral("wss://") + kDomain + "/xmpp-websocket";
    QTest::newRow("a local server") << QStringLiteral("ws://127.0.0.1:5280/xmpp-websocket")
                                    << QStringLiteral("ws://127.0.0.1:5280/xmpp-websocket");
    // 5281 is not the default port of wss, so leaving it out would name a different server from
    // the one the program connects to.
    QTest::newRow("wss on its own port") << QStringLiteral("wss://localhost:5281/xmpp-websocket")
                                         << QStringLiteral("wss://localhost:5281/xmpp-websocket");
    // A port written out but equal to the scheme's default is dropped, 443 for wss here and 80 for
    // ws in the next row. The address means the same without it.
    QTest::newRow("wss on 443") << QStringLiteral("wss://chat.example:443/xmpp-websocket")
                                << QStringLiteral("wss://chat.example/xmpp-websocket");
    // The path is a different one here, which shows that it is taken from the configured address
    // and not always replaced by the usual one.
    QTest::newRow("ws on 80") << QStringLiteral("ws://chat.example:80/ws") << QStringLiteral("ws://chat.example/ws");
}

void TestLoginScreen::endpointIsWhereConnectionsGo()
{
    QFETCH(QString, configured);
    QFETCH(QString, shown);
    varnel::ServiceSettings settings = varnel::ServiceSettings::forDomain(kDomain);
    // Replaces whatever forDomain() had put there, so an empty value in the row really tests the
    // fallback inside endpointText().
    settings.webSocketUrl = QUrl(configured);
    // The text is checked on the settings first and on the label afterwards, so a failure tells
    // whether the wording or the screen is to blame.
    QCOMPARE(settings.endpointText(), shown);
    // The test does the root's part here: the screen is given the finished text and shows it as it
    // is, without working out an address of its own.
    screen_->setEndpoint(settings.endpointText());
    showScreen();
    QCOMPARE(screen_->endpointLabel()->text(), shown);
}

#include "test_login_screen.moc"
