/*
 * Registers the gallery's pictures of the options window and its dialogs, with builders that fill
 * real settings widgets with sample data. Three layouts carry most of them: a wide window with the
 * tab list beside the pane, a single-pane window made from the real chat shell, and a stack of
 * dialogs placed by hand. The wide scenes take their values from sampleInputs, while the
 * single-pane scenes let the shell drive the pane. Registration stores only callables, so widgets
 * come into being when a scene is asked for. Scenes of a fixed width also pass that width to the
 * registry, and the two must agree.
 */
#include "varnel/ui/gallery/scenes/settings/settings_scenes.h"

#include "varnel/ui/kit/kav_animation.h"
#include "varnel/ui/kit/kav_focus_ring.h"
#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/settings/kav_encryption_flows.h"
#include "varnel/ui/settings/kav_settings_model.h"
#include "varnel/ui/settings/kav_settings_nav.h"
#include "varnel/ui/settings/kav_settings_pane.h"
#include "varnel/ui/settings/kav_settings_widgets.h"
#include "varnel/ui/settings/kav_sign_out_confirm_dialog.h"
#include "varnel/ui/settings/kav_wipe_all_confirm_dialog.h"
#include "varnel/ui/shell/adaptive_chat_shell.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

constexpr int kWideWidth = 1280, kWideHeight = 800;
// Includes the one-pixel border that NavColumn paints at its right edge, so the list itself gets
// 279 pixels and the pane beside it 1280 - 280 = 1000.
constexpr int kNavWidth = 280;
constexpr int kNarrowWidth = 600, kNarrowHeight = 760;
constexpr int kPhoneWidth = 480;
constexpr int kHandsetWidth = 520;
constexpr int kDialogSceneWidth = 480, kDialogScenePad = 40;

// The window's ground behind the scene's parts.
class Ground final : public QWidget {
public:
    // The background is painted from the current theme, so a theme change has to trigger a new
    // paint or the old colours would stay on screen.
    Ground() { kavRepaintOnThemeChange(this); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), kav().desktopBg(QRectF(rect())));
    }
};

// The tab list's column as the roster draws it.
class NavColumn final : public QWidget {
public:
    NavColumn() { kavRepaintOnThemeChange(this); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), kav().gradSidebar(QRectF(rect())));
        // Painted after the gradient, which covers the whole rectangle and would otherwise hide
        // this line.
        p.fillRect(QRectF(width() - 1, 0, 1, height()), kav().border);
    }
};

// Indexed by the numeric value of KavSettingsTab, so the order must follow that enum. A surplus
// name fails to compile, but a missing one only leaves a null pointer at the end, which would give
// a scene named just "options-". The names become part of the scene names, so renaming one renames
// its scene.
const char *const kTabNames[kKavSettingsTabCount] = {
    "general",    "appearance",    "notifications", "messages",    "privacy",  "calls",
    "encryption", "history",       "connection",    "updates",     "advanced", "account",
    "adminUsers", "adminRequests", "adminOnline",   "adminServer", "adminHost"};

// `manualConnection`: the Connection tab with its server and proxy typed in (else chosen
// automatically, every field disabled).
KavSettingsPaneInputs sampleInputs(KavSettingsTab tab, bool admin, bool manualConnection = true)
{
    KavSettingsPaneInputs in;
    in.tab = tab;
    // The theme select shows the theme the scene is drawn in, as the program's does.
    in.values = KavSettingsValues().copyWith(
        {.themePref = KavThemeController::instance().isDark() ? QStringLiteral("dark") : QStringLiteral("light")});
    in.accountLocalPart = QStringLiteral("alice");
    in.accountDomain = QStringLiteral("varnel.chat");
    in.isAdmin = admin;
    in.language = UiLanguage::English;
    if (tab == KavSettingsTab::connection && manualConnection) {
        // Copies from in.values and not from a fresh object, so the theme preference set above
        // survives. The designated initializers have to stay in the order in which the fields are
        // declared.
        in.values = in.values.copyWith({.connectionMode = QStringLiteral("manual"),
                                        .proxyType = QStringLiteral("socks5"),
                                        .proxyHost = QStringLiteral("proxy.example"),
                                        .proxyPort = QStringLiteral("1080"),
                                        .proxyAuth = true,
                                        .proxyUser = QStringLiteral("alice"),
                                        .proxyPass = QStringLiteral("secret")});
    }
    return in;
}

// The pane and its tab list are one object's work: the pane creates the navigation, and this scene
// moves it into the column on the left. An admin tab is shown for an admin account and any other
// tab for an ordinary one, since the flag is derived from the tab.
QWidget *wideScene(KavSettingsTab tab, bool manualConnection = true, KavEncryptionActions encryption = {})
{
    auto *ground = new Ground;
    auto *row = new QHBoxLayout(ground);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *column = new NavColumn;
    column->setFixedWidth(kNavWidth);
    auto *navLayout = new QVBoxLayout(column);
    // The right margin of 1 keeps the list off the border that NavColumn paints there; child
    // widgets draw over their parent, so at 0 the list could cover it.
    navLayout->setContentsMargins(0, 0, 1, 0);
    row->addWidget(column);
    auto *pane = new KavSettingsPane(
        {.tabs = {}, .encryption = std::move(encryption), .version = [] { return QStringLiteral("1.4.0"); }}, ground);
    const bool admin = isAdminTab(tab);
    pane->setInputs(sampleInputs(tab, admin, manualConnection));
    navLayout->addWidget(pane->navigation());
    // Adding a widget to a layout does not show one that was hidden explicitly, so it is shown
    // here by name.
    pane->navigation()->show();
    row->addWidget(pane, 1);
    ground->setFixedSize(kWideWidth, kWideHeight);
    return ground;
}

// The Encryption tab of an account whose server refuses its history backup for good.
QWidget *backupRefusedScene()
{
    // Created without a parent because the scene does not exist yet, and filled before the pane is
    // built so that the pane finds the refusal already in place. The limit in the message is
    // 268435456 bytes, 256 MiB, and the number passed with it is larger.
    auto *state = new E2eBackupStateNotifier;
    state->set(E2eBackupRefusal{QStringLiteral("A backup holds at most 268435456 bytes"), 270400000});
    KavEncryptionActions encryption;
    encryption.backupState = state;
    QWidget *scene = wideScene(KavSettingsTab::encryption, true, std::move(encryption));
    // Ties the notifier's lifetime to the scene. The actions hold just a pointer to it, so it has
    // to outlive the pane's use of it, and without a parent nothing here would delete it.
    state->setParent(scene);
    return scene;
}

// The signed-in window in one pane in the Options view, a tab's pane over the list.
class SinglePaneScene final : public QWidget {
public:
    explicit SinglePaneScene(KavSettingsTab tab = KavSettingsTab::calls, int width = kNarrowWidth,
                             UiLanguage language = UiLanguage::English)
    {
        AdaptiveChatShellInputs inputs;
        inputs.state = &source_;
        inputs.closeChat = [] {};
        inputs.openFeedbackChat = [] {};
        inputs.feedback.accountJid = QStringLiteral("alice@varnel.chat");
        AdaptiveChatShellParts parts;
        // The shell calls this when it wants a settings pane and passes the parent that will own
        // it, so the pane is not created here.
        parts.makeSettingsPane = [](QWidget *parent) -> KavSettingsPaneView * {
            return new KavSettingsPane({.tabs = {}, .encryption = {}, .version = {}}, parent);
        };
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *shell = new AdaptiveChatShell(inputs, parts, this);
        shell->setLanguage(language);
        layout->addWidget(shell);
        setFixedSize(width, kNarrowHeight);
        // A layout hands out sizes only once it is activated, normally when the window is shown.
        // The shell adapts to its width, so it is given the scene's size by hand before it is told
        // which view to open.
        shell->resize(size());
        // The picture shows the pane in place, not a frame of its slide.
        KavMotion::setReduced(true);
        shell->go(KavShellView::settings);
        shell->selectSettingsTab(tab);
        // Lifts the override again. The setting is global, so leaving it on would stop the motion
        // of everything shown after this scene.
        KavMotion::setReduced(std::nullopt);
    }

private:
    StateSource<ChatState> source_{ChatState()};
};

// Dialogs on the window's ground, one under another, each at the width it asks for (narrower
// when the picture is) and as tall as its content at that width. Placed by hand: a box layout
// asks a child's height at the layout's whole width, wider than the dialog is drawn.
class DialogScene final : public QWidget {
public:
    explicit DialogScene(const QList<KavDialogFrame *> &dialogs) : dialogs_(dialogs)
    {
        // Setting the parent gives the scene ownership and turns each dialog from a window of its
        // own into an ordinary child, which appears when the scene does.
        for (KavDialogFrame *dialog : dialogs_)
            dialog->setParent(this);
        kavRepaintOnThemeChange(this);
    }

    // The scene has no layout to answer for it, and a plain widget says no by default, so callers
    // would otherwise not ask for the height at a given width.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // One pad on top and one after each dialog. Two dialogs 200 and 300 high give 40 + 240 +
        // 340 = 620. resizeEvent steps through the same sums, so both must change together or the
        // last dialog is cut off or the bottom gap is wrong.
        int height = kDialogScenePad;
        for (const KavDialogFrame *dialog : dialogs_)
            height += dialog->heightForWidth(dialogWidth(dialog, width)) + kDialogScenePad;
        return height;
    }
    QSize sizeHint() const override { return {kDialogSceneWidth, heightForWidth(kDialogSceneWidth)}; }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        int top = kDialogScenePad;
        for (KavDialogFrame *dialog : dialogs_) {
            const int width = dialogWidth(dialog, this->width());
            const int height = dialog->heightForWidth(width);
            // Centred across the scene, with the height taken at the width the dialog really gets,
            // since wrapped text grows taller as it narrows.
            dialog->setGeometry((this->width() - width) / 2, top, width, height);
            top += height + kDialogScenePad;
        }
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), kav().desktopBg(QRectF(rect())));
    }

private:
    static int dialogWidth(const KavDialogFrame *dialog, int width)
    {
        // Takes the dialog's preferred width but leaves a pad on both sides. In a scene 480 wide,
        // a dialog that asks for 420 gets 480 - 80 = 400 and starts at x = 40. The lower bound of
        // 1 matters for scenes of 80 pixels or less, where the difference would be zero or
        // negative.
        return qMax(1, qMin(dialog->sizeHint().width(), width - 2 * kDialogScenePad));
    }

    QList<KavDialogFrame *> dialogs_;
};

} // namespace

// The option controls as the keyboard finds them, each with the focus ring: a tab, Cancel and
// OK, a radio, a check and a link.
QWidget *focusRingScene(const KavGalleryContext &ctx)
{
    auto *ground = new Ground;
    ground->setFixedWidth(ctx.width);
    auto *column = new QVBoxLayout(ground);
    column->setContentsMargins(kDialogScenePad, kDialogScenePad, kDialogScenePad, kDialogScenePad);
    column->setSpacing(kDialogScenePad / 2);
    auto *tab = new KavSettingsTabButton(KavSettingsTab::appearance);
    tab->setLabel(QStringLiteral("Appearance"));
    tab->setFixedWidth(kNavWidth);
    auto *buttons = new QHBoxLayout;
    auto *cancel = new KavSettingsButton(QStringLiteral("Cancel"), KavSettingsButton::Kind::plain);
    auto *ok = new KavSettingsButton(QStringLiteral("OK"), KavSettingsButton::Kind::filled);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    buttons->addStretch();
    auto *radio = new KavSettingsRadio(QStringLiteral("Compact layout"), QStringLiteral("compact"));
    // The group's value is the same string the radio was built with, so the picture has this
    // choice selected.
    radio->setGroupValue(QStringLiteral("compact"));
    auto *check = new KavSettingsCheck(QStringLiteral("Show message previews"));
    check->setValue(true);
    auto *link = new KavSettingsLink(QStringLiteral("Restore default settings"), [] {});
    column->addWidget(tab);
    // The button row was built without a parent; this call adopts it and makes the ground the
    // parent of both buttons.
    column->addLayout(buttons);
    column->addWidget(radio, 0, Qt::AlignLeft);
    column->addWidget(check);
    column->addWidget(link, 0, Qt::AlignLeft);
    column->addStretch();
    // Runs after every control has been placed, when all six are children of the ground. Real
    // focus can rest on one widget at a time, so the rings are pinned to show them together.
    for (QWidget *control : QList<QWidget *>{tab, cancel, ok, radio, check, link})
        KavFocusRing::pinAround(control);
    return ground;
}

void registerSettingsScenes(KavGalleryRegistry &registry)
{
    registry.add({QStringLiteral("options-focus-rings"),
                  QStringLiteral("The focus ring on a tab, Cancel and OK, a radio, a check and a link"),
                  focusRingScene});
    // One wide scene for each tab, from "options-general" to "options-adminHost".
    for (int index = 0; index < kKavSettingsTabCount; ++index) {
        const auto tab = KavSettingsTab(index);
        const QString name = QString::fromLatin1(kTabNames[index]);
        // The lambda captures the tab by value because it is called long after this loop has
        // ended.
        registry.add({QStringLiteral("options-") + name,
                      QStringLiteral("The options window on its %1 tab beside the tab list").arg(name),
                      [tab](const KavGalleryContext &) { return wideScene(tab); }, kWideWidth});
    }
    // Uses the constructor's defaults: the Calls tab, 600 pixels, English. The width given to the
    // registry repeats that default and has to follow it if it changes.
    registry.add({QStringLiteral("options-600"),
                  QStringLiteral("The options window in one pane: the Calls tab slid in over the tab list"),
                  [](const KavGalleryContext &) -> QWidget * { return new SinglePaneScene; }, kNarrowWidth});
    registry.add({QStringLiteral("options-480-encryption"),
                  QStringLiteral("The Encryption tab in a window 480 pixels wide: its buttons wrap onto two lines"),
                  [](const KavGalleryContext &) -> QWidget * {
                      return new SinglePaneScene(KavSettingsTab::encryption, kPhoneWidth);
                  },
                  kPhoneWidth});
    registry.add({QStringLiteral("options-encryption-backup-refused"),
                  QStringLiteral("The Encryption tab once the server refuses the history backup for good"),
                  [](const KavGalleryContext &) { return backupRefusedScene(); }, kWideWidth});
    // Differs from "options-connection" only in the second argument, which leaves out the typed
    // server and proxy values.
    registry.add({QStringLiteral("options-connection-auto"),
                  QStringLiteral("The Connection tab chosen automatically: every field disabled, the password too"),
                  [](const KavGalleryContext &) { return wideScene(KavSettingsTab::connection, false); }, kWideWidth});
    registry.add({QStringLiteral("options-520-updates-ru"),
                  QStringLiteral("The Updates tab in Russian in a window 520 pixels wide: its lines wrap"),
                  [](const KavGalleryContext &) -> QWidget * {
                      return new SinglePaneScene(KavSettingsTab::updates, kHandsetWidth, UiLanguage::Russian);
                  },
                  kHandsetWidth});
    registry.add({QStringLiteral("options-restore-history"),
                  QStringLiteral("The restore-history dialog, empty in English and with a code typed in Russian"),
                  [](const KavGalleryContext &) -> QWidget * {
                      // Kept in a variable because both its field and its dialog are needed: the
                      // code is typed first, and then the scene takes over the dialog. The English
                      // one goes straight into the list and stays empty.
                      const KavRestoreHistoryDialog typed = makeKavRestoreHistoryDialog(UiLanguage::Russian);
                      typed.field->setText(QStringLiteral("ABCD-EFGH-IJKL-MNOP"));
                      return new DialogScene({makeKavRestoreHistoryDialog(UiLanguage::English).dialog, typed.dialog});
                  }});
    registry.add({QStringLiteral("options-sign-out"),
                  QStringLiteral("The sign-out confirmation in English, Russian and Ukrainian"),
                  [](const KavGalleryContext &) -> QWidget * {
                      return new DialogScene({new KavSignOutConfirmDialog(UiLanguage::English),
                                              new KavSignOutConfirmDialog(UiLanguage::Russian),
                                              new KavSignOutConfirmDialog(UiLanguage::Ukrainian)});
                  }});
    registry.add(
        {QStringLiteral("options-wipe"),
         QStringLiteral("The wipe confirmation, empty in English and Russian, with the word typed in Ukrainian"),
         [](const KavGalleryContext &) -> QWidget * {
             // Built ahead of the list so that its field can be filled; it is passed last and
             // therefore stands at the bottom.
             auto *typed = new KavWipeAllConfirmDialog(UiLanguage::Ukrainian);
             typed->field()->setText(QStringLiteral("видалити"));
             return new DialogScene({new KavWipeAllConfirmDialog(UiLanguage::English),
                                     new KavWipeAllConfirmDialog(UiLanguage::Russian), typed});
         }});
}

} // namespace varnel::ui
