#include "varnel/ui/desktop/desktop_integration.h"

#include "varnel/ui/desktop/desktop_pictures.h"
#include "varnel/ui/desktop/desktop_texts.h"
#include "varnel/ui/kit/kav_theme.h"

#include "sorvo/log/log.h"

#include <QAction>
#include <QCloseEvent>
#include <QEvent>

#include <algorithm>

namespace varnel::ui {

namespace {

// The palette the theme is heading for: a theme change animates, and the icons follow its end.
const KavColors &settledColors()
{
    return kavIsDark() ? KavColors::dark() : KavColors::light();
}

} // namespace

DesktopIntegration::DesktopIntegration(std::unique_ptr<DesktopTray> tray, std::unique_ptr<TaskbarBadge> taskbar,
                                       QObject *parent)
    : QObject(parent), tray_(std::move(tray)), taskbar_(std::move(taskbar))
{
}

std::unique_ptr<DesktopIntegration> DesktopIntegration::forThisDesktop(QObject *parent)
{
    return std::make_unique<DesktopIntegration>(std::make_unique<SystemTray>(), makeTaskbarBadge(), parent);
}

DesktopIntegration::~DesktopIntegration()
{
    if (window_)
        window_->removeEventFilter(this);
    if (tray_)
        tray_->destroy();
}

void DesktopIntegration::init(QWidget *window)
{
    if (initialised_)
        return;
    initialised_ = true;
    if (!window)
        return;
    window_ = window;
    applyWindowIcon();
    preventClose_ = true;
    window->installEventFilter(this);
    connect(&KavThemeController::instance(), &KavThemeController::darkChanged, this, [this] {
        applyWindowIcon();
        applyTrayIcon();
    });
    try {
        initTray();
    } catch (...) {
        sorvo::Log::warning(QStringLiteral("[desktop] tray init failed"));
    }
}

void DesktopIntegration::initTray()
{
    if (!tray_ || !tray_->isAvailable())
        return;
    tray_->setIcon(trayIcon(0, settledColors()));
    tray_->setPressHandler([this](DesktopTray::Press press) { onTrayPress(press); });
    tray_->setToolTip(kProductName);
    buildMenu();
    tray_->setMenu(menu_.get());
    trayReady_ = tray_->show();
}

void DesktopIntegration::buildMenu()
{
    menu_ = std::make_unique<QMenu>();
    QAction *show = menu_->addAction(QString());
    show->setData(kShowKey);
    connect(show, &QAction::triggered, this, &DesktopIntegration::showWindow);
    menu_->addSeparator()->setEnabled(false);
    QAction *quitting = menu_->addAction(QString());
    quitting->setData(kQuitKey);
    connect(quitting, &QAction::triggered, this, &DesktopIntegration::quit);
    applyMenuWords();
}

void DesktopIntegration::applyMenuWords()
{
    if (!menu_)
        return;
    for (QAction *action : menu_->actions()) {
        const QString key = action->data().toString();
        if (key == kShowKey)
            action->setText(desktop_text::kShowApp.in(language_).arg(kProductName));
        else if (key == kQuitKey)
            action->setText(desktop_text::kQuitApp.in(language_).arg(kProductName));
    }
}

void DesktopIntegration::onTrayPress(DesktopTray::Press press)
{
    if (press == DesktopTray::Press::Right) {
        rightClickMark_ = true;
        tray_->popUpMenu();
        return;
    }
    if (rightClickMark_) {
        rightClickMark_ = false;
        return;
    }
    showWindow();
}

void DesktopIntegration::applyWindowIcon()
{
    if (!window_)
        return;
    // Where a launcher shows the count, the window keeps the plain icon.
    window_->setWindowIcon(unreadWindowIcon(taskbar_ ? 0 : lastUnreadCount_, settledColors()));
}

void DesktopIntegration::applyTrayIcon()
{
    if (trayReady_ && tray_)
        tray_->setIcon(trayIcon(lastUnreadCount_, settledColors()));
}

void DesktopIntegration::showWindow()
{
    if (!window_)
        return;
    window_->show();
    if (window_->isMinimized())
        window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window_->raise();
    window_->activateWindow();
}

bool DesktopIntegration::isWindowFocused() const
{
    if (!window_)
        return true;
    if (!window_->isVisible() || window_->isMinimized())
        return false;
    return window_->isActiveWindow();
}

bool DesktopIntegration::isWindowVisible() const
{
    if (!window_)
        return true;
    return window_->isVisible() && !window_->isMinimized();
}

void DesktopIntegration::setUnreadCount(int count)
{
    if (!initialised_)
        return;
    count = std::clamp(count, 0, 99);
    if (count == lastUnreadCount_)
        return;
    lastUnreadCount_ = count;
    if (taskbar_)
        applyTaskbarBadge();
    else
        applyWindowIcon();
    applyTrayIcon();
}

void DesktopIntegration::setLanguage(UiLanguage language)
{
    if (language == language_)
        return;
    language_ = language;
    applyMenuWords();
    if (initialised_ && taskbar_ && lastUnreadCount_ > 0)
        applyTaskbarBadge();
}

void DesktopIntegration::applyTaskbarBadge()
{
    if (lastUnreadCount_ > 0)
        taskbar_->show(lastUnreadCount_, desktop_text::kUnreadBadge.in(language_, lastUnreadCount_));
    else
        taskbar_->reset();
}

bool DesktopIntegration::trayShown() const
{
    return trayReady_ && tray_ && tray_->isShown();
}

void DesktopIntegration::quit()
{
    if (quitting_)
        return;
    quitting_ = true;
    if (tray_) {
        tray_->destroy();
        trayReady_ = false;
    }
    defaultQuit();
}

void DesktopIntegration::defaultQuit()
{
    preventClose_ = false;
    if (window_)
        window_->hide();
    orderedQuit_.run();
}

bool DesktopIntegration::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != window_ || event->type() != QEvent::Close || !preventClose_)
        return QObject::eventFilter(watched, event);
    event->ignore();
    // Hidden to a tray that is not there, the window could never come back: quit instead.
    if (trayShown())
        window_->hide();
    else
        quit();
    return true;
}

} // namespace varnel::ui
