/*
 * Registers sample views of the options window and its two confirmations with a gallery. Each
 * entry holds a function that builds a fresh widget tree when it is called, so registering creates
 * no widgets. The tab scenes put a settings pane, fed with fixed inputs, beside its own tab list;
 * the dialog scenes place a dialog on a padded ground without an overlay or a route. Pressing a
 * dialog's button in a scene therefore emits answered with nothing connected to it here.
 */
#include "varnel/ui/settings/settings_scenes.h"

#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/settings/kav_settings_model.h"
#include "varnel/ui/settings/kav_settings_nav.h"
#include "varnel/ui/settings/kav_settings_pane.h"
#include "varnel/ui/settings/sign_out_dialog.h"
#include "varnel/ui/settings/wipe_all_dialog.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

constexpr int kWideWidth = 1280, kWideHeight = 800;
constexpr int kNavWidth = 280;
constexpr int kDialogSceneWidth = 480, kDialogScenePad = 40;

// The window's ground behind the scene's parts.
class Ground final : public QWidget {
public:
    // The colours are read from the theme inside paintEvent, so a theme change needs nothing more
    // than a repaint.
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
        // A 1-px line in the last pixel column: with the width at 280 it covers x = 279. The
        // layout in wideScene leaves that pixel free, since a child widget there would paint over
        // the line.
        p.fillRect(QRectF(width() - 1, 0, 1, height()), kav().border);
    }
};

// Indexed by the number of the KavSettingsTab value, so the order must follow that enum. A name
// too many does not compile, but a name too few leaves a null pointer at the end and a scene
// called just "options-".
const char *const kTabNames[kKavSettingsTabCount] = {
    "general",    "appearance",    "notifications", "messages",    "privacy",  "calls",
    "encryption", "history",       "connection",    "updates",     "advanced", "account",
    "adminUsers", "adminRequests", "adminOnline",   "adminServer", "adminHost"};

KavSettingsPaneInputs sampleInputs(KavSettingsTab tab, bool admin)
{
    KavSettingsPaneInputs in;
    in.tab = tab;
    in.values = KavSettingsValues();
    in.accountLocalPart = QStringLiteral("alice");
    in.accountDomain = QStringLiteral("varnel.chat");
    in.notificationStyle = QStringLiteral("custom");
    in.isAdmin = admin;
    in.language = UiLanguage::English;
    if (tab == KavSettingsTab::connection) {
        // The connection tab gets a manual mode and a SOCKS5 proxy with a login, so that its
        // server and proxy fields have values to show.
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

QWidget *wideScene(KavSettingsTab tab)
{
    auto *ground = new Ground;
    auto *row = new QHBoxLayout(ground);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *column = new NavColumn;
    column->setFixedWidth(kNavWidth);
    auto *navLayout = new QVBoxLayout(column);
    navLayout->setContentsMargins(0, 0, 1, 0);
    row->addWidget(column);
    auto *pane =
        new KavSettingsPane({.tabs = {}, .encryption = {}, .version = [] { return QStringLiteral("1.4.0"); }}, ground);
    const bool admin = isAdminTab(tab);
    pane->setInputs(sampleInputs(tab, admin));
    // The tab list belongs to the pane but is laid out in the column, which becomes its parent. A
    // layout does not show a widget that was hidden explicitly, hence the show() after it.
    navLayout->addWidget(pane->navigation());
    pane->navigation()->show();
    // The stretch gives the pane what the column leaves: 1280 - 280 = 1000 px.
    row->addWidget(pane, 1);
    ground->setFixedSize(kWideWidth, kWideHeight);
    return ground;
}

// A dialog on the window's dimmed ground.
QWidget *dialogScene(QWidget *dialog)
{
    auto *ground = new Ground;
    auto *column = new QVBoxLayout(ground);
    column->setContentsMargins(kDialogScenePad, kDialogScenePad, kDialogScenePad, kDialogScenePad);
    dialog->setParent(ground);
    column->addWidget(dialog);
    // Just the width is fixed, so the height follows the dialog and its wrapped text. The dialog
    // gets 480 - 2 × 40 = 400 px.
    ground->setFixedWidth(kDialogSceneWidth);
    return ground;
}

} // namespace

void registerSettingsScenes(KavGalleryRegistry &registry)
{
    for (int index = 0; index < kKavSettingsTabCount; ++index) {
        const auto tab = KavSettingsTab(index);
        const QString name = QString::fromLatin1(kTabNames[index]);
        // The lambda captures the tab by value because it runs after the loop has ended.
        registry.add({QStringLiteral("options-") + name,
                      QStringLiteral("The options window on its %1 tab beside the tab list").arg(name),
                      [tab](const KavGalleryContext &) { return wideScene(tab); }, kWideWidth});
    }
    registry.add(
        {QStringLiteral("options-sign-out"), QStringLiteral("The sign-out confirmation"),
         [](const KavGalleryContext &) { return dialogScene(new KavSignOutConfirmDialog(UiLanguage::English)); }});
    registry.add({QStringLiteral("options-wipe"),
                  QStringLiteral("The wipe confirmation, empty and with the word typed"),
                  [](const KavGalleryContext &) {
                      auto *both = new QWidget;
                      auto *column = new QVBoxLayout(both);
                      column->setContentsMargins(0, 0, 0, 0);
                      column->addWidget(dialogScene(new KavWipeAllConfirmDialog(UiLanguage::English)));
                      auto *typed = new KavWipeAllConfirmDialog(UiLanguage::Ukrainian);
                      // setText emits textChanged, so the confirm button is enabled as if the word
                      // had been typed. The lower-case spelling matches after upper-casing, and it
                      // has to be the Ukrainian word because the dialog was opened in Ukrainian.
                      typed->field()->setText(QStringLiteral("видалити"));
                      column->addWidget(dialogScene(typed));
                      return both;
                  }});
}

} // namespace varnel::ui
