// The floor under the start-up figures: a bare Qt Widgets window with one label, shown and left
// running, for bench/ui/startup_memory.py to measure beside the program.

#include <QApplication>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Varnel"));
    window.resize(960, 640);
    window.show();
    return app.exec();
}
