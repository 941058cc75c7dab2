// The desktop client: a Qt Widgets program that starts the root state and its window.

#include "varnel/ui/app/varnel_program.h"

#include "varnel/ui/kit/kav_type.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("varnel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Varnel"));
    QApplication::setDesktopFileName(QStringLiteral("varnel"));
    QApplication::setApplicationVersion(QStringLiteral(VARNEL_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    {
        // What the kit does not style (tooltips, menus, system dialogs) takes its family too: one
        // face in use, not the system's default font beside it.
        QFont font = QApplication::font();
        font.setFamilies(varnel::ui::KavType::sansFamilies());
        QApplication::setFont(font);
    }

    QStringList arguments = QApplication::arguments().mid(1);
    varnel::ui::VarnelProgramOptions options;
    options.smoke = arguments.removeAll(QStringLiteral("--smoke")) > 0;
    options.arguments = arguments;

    varnel::ui::VarnelProgram program(options);
    QObject::connect(&program, &varnel::ui::VarnelProgram::finished, &app,
                     [](int code) { QCoreApplication::exit(code); });
    QTimer::singleShot(0, &program, [&program] {
        [](varnel::ui::VarnelProgram *p) -> QCoro::Task<> {
            QCoro::Task<bool> starting = p->start();
            const bool running = co_await starting;
            if (!running)
                QCoreApplication::exit(p->exitCode());
        }(&program);
    });
    return app.exec();
}
