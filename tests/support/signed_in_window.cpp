#include "support/signed_in_window.h"

#include "support/wait.h"
#include "varnel/ui/kit/kav_frame_scheduler.h"
#include "varnel/ui/notifications/notification_overlay_host.h"

#include <QApplication>
#include <QLocale>
#include <QVBoxLayout>

namespace varnel::test {

SignedInWindow::SignedInWindow(SignedInRoot &signedIn, QRect geometry,
                               const std::function<void(ui::SignedInShellContext &)> &adjust)
    : account(signedIn), settings(signedIn.dir.path()), language(settings, [] { return QLocale(QLocale::English); })
{
    await(settings.load());
    ui::SignedInShellContext context;
    context.root = account.root.get();
    context.dataDirectory = account.dir.path();
    context.language = &language;
    context.settings = &settings;
    context.desktop = &desktop;
    if (adjust)
        adjust(context);
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    made = ui::makeSignedInShell(context, window.get());
    layout->addWidget(made.frame);
    overlay = new ui::KavOverlay(window.get());
    window->setGeometry(geometry);
    window->show();
}

SignedInWindow::~SignedInWindow()
{
    window.reset();
}

void settleWindow()
{
    for (int i = 0; i < 50; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents();
        if (ui::KavFrameScheduler::instance().pump() == 0)
            break;
    }
    QApplication::processEvents();
}

} // namespace varnel::test
