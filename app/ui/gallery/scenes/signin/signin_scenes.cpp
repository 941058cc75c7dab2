/*
 * Builds the sign-in, registration, invite and store-failure screens in fixed states, chosen by
 * name. buildSigninScene makes either a StoreErrorScreen or a LoginScreen and brings it into its
 * state through the screen's own setters and actions. registerSigninScenes pairs the names with
 * their descriptions by position and registers a builder for each.
 */
#include "varnel/ui/gallery/scenes/signin/signin_scenes.h"

#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/signin/login_screen.h"
#include "varnel/ui/signin/store_error_screen.h"

#include <QLineEdit>

namespace varnel::ui {

namespace {

// A desktop window's height, so the card sits as it does on screen.
constexpr int kSceneHeight = 800;
constexpr char kDomain[] = "varnel.chat";

const QString kSignin = QStringLiteral("signin");
const QString kRegister = QStringLiteral("register");
const QString kInvite = QStringLiteral("signin-invite");
const QString kStoreDamaged = QStringLiteral("store-damaged");
const QString kStoreReadOnly = QStringLiteral("store-read-only-uk");

// Common start of the three card scenes. The language is set explicitly, so the picture's texts do
// not depend on the screen's own default.
LoginScreen *makeScreen(int width)
{
    auto *screen = new LoginScreen(QString::fromLatin1(kDomain));
    screen->setLanguagePref(QStringLiteral("en"));
    screen->setFixedSize(width, kSceneHeight);
    return screen;
}

} // namespace

QStringList signinSceneNames()
{
    // The order matters: registerSigninScenes takes the description with the same index. A name
    // added here needs a description at the same place there, or the loop reads beyond that array.
    return {kSignin, kRegister, kInvite, kStoreDamaged, kStoreReadOnly};
}

QWidget *buildSigninScene(const QString &name, int width)
{
    // The two store scenes are handled first and return on their own, since they need another
    // widget type than the cards below.
    if (name == kStoreDamaged || name == kStoreReadOnly) {
        auto *error = new StoreErrorScreen({});
        if (name == kStoreDamaged) {
            error->setFailure(StoreOpenProblem::Damaged,
                              QStringLiteral("/home/mira/.local/share/varnel/varnel_v2_mira_varnel.chat.db"),
                              QStringLiteral("the file is cut short: 92160 of 184320 bytes"));
        } else {
            error->setLanguage(UiLanguage::Ukrainian);
            error->setFailure(
                StoreOpenProblem::ReadOnly,
                QStringLiteral("/home/oleg/.local/share/varnel/instances/work/varnel_v2_oleg.k_varnel.chat.db"),
                QStringLiteral("attempt to write a readonly database"));
        }
        error->setFixedSize(width, kSceneHeight);
        return error;
    }
    // Stays null when the name matches none of the branches, and that null is what the caller
    // gets.
    LoginScreen *screen = nullptr;
    if (name == kSignin) {
        screen = makeScreen(width);
        screen->userNameEdit()->setText(QStringLiteral("mira"));
        screen->passwordEdit()->setText(QStringLiteral("harbour-walk"));
    } else if (name == kRegister) {
        screen = makeScreen(width);
        screen->setInviteToken(QStringLiteral("k3Y8pQ"));
        screen->userNameEdit()->setText(QStringLiteral("oleg.k"));
        screen->passwordEdit()->setText(QStringLiteral("longer-secret"));
        // Differs from the password only in its last two letters, which are swapped, so the submit
        // below ends in the mismatch message.
        screen->confirmEdit()->setText(QStringLiteral("longer-secrte"));
        // Comes last, because the check works on what the fields hold at this moment.
        screen->submitRegister();
    } else if (name == kInvite) {
        screen = makeScreen(width);
        // Set on the card before the dialog opens over it, so the picture has both.
        screen->setError(QStringLiteral("That invite link is not valid."));
        screen->pasteInvite();
    }
    return screen;
}

void registerSigninScenes(KavGalleryRegistry &registry)
{
    // One text for each name, in the order of signinSceneNames.
    const QString descriptions[] = {
        QStringLiteral("The sign-in card with a name and a password typed in"),
        QStringLiteral("The registration card after a failed check: the passwords differ"),
        QStringLiteral("The paste-invite dialog over the card, which shows the root's error"),
        QStringLiteral("An account whose message store is cut short: what is wrong, where, and the ways out"),
        QStringLiteral("The same in Ukrainian for a store whose folder may not be written, with a long path"),
    };
    const QStringList names = signinSceneNames();
    for (int i = 0; i < names.size(); ++i) {
        // A copy of its own for each round: the lambda captures it by value and runs long after
        // the loop. The width is taken from the context only then.
        const QString name = names[i];
        registry.add({name, descriptions[i], [name](const KavGalleryContext &context) -> QWidget * {
                          return buildSigninScene(name, context.width);
                      }});
    }
}

} // namespace varnel::ui
