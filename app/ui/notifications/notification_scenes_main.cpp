// Renders a scene of the notification cards to a PNG, offscreen:
//   varnel-notification-scenes --scene NAME --theme light|dark --width W --out FILE.png
#include "varnel/ui/notifications/notification_scenes.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFontDatabase>
#include <QTextStream>

// Exits with 0 once the PNG is written, 1 when it could not be saved, and 2, with the scene names
// on stderr, when no widget was built or --out is missing.
int main(int argc, char **argv)
{
    // Set before QApplication is constructed, which is when Qt picks its platform plugin. A value
    // already in the environment wins.
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("offscreen")).toUtf8());
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption scene(QStringLiteral("scene"), QStringLiteral("Scene name"), QStringLiteral("NAME"));
    const QCommandLineOption theme(QStringLiteral("theme"), QStringLiteral("light or dark"), QStringLiteral("THEME"),
                                   QStringLiteral("light"));
    const QCommandLineOption width(QStringLiteral("width"), QStringLiteral("Width in pixels"), QStringLiteral("W"),
                                   QStringLiteral("720"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("PNG file"), QStringLiteral("FILE"));
    parser.addOptions({scene, theme, width, out});
    parser.addHelpOption();
    parser.process(app);

    // addApplicationFont() returns -1 for a font it cannot load, and then the default font stays.
    // Only the first file's id is kept, as it alone names the family to use.
    const int id = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"));
    if (id >= 0)
        QApplication::setFont(QFont(QFontDatabase::applicationFontFamilies(id).value(0)));

    QWidget *widget = varnel::ui::buildNotificationScene(parser.value(scene), parser.value(width).toInt(),
                                                         parser.value(theme) == QLatin1String("dark"));
    if (!widget || !parser.isSet(out)) {
        QTextStream(stderr) << "scenes: " << varnel::ui::notificationSceneNames().join(QLatin1Char(' ')) << "\n";
        return 2;
    }
    // Shown first so that the show event and the layout have run before the grab.
    widget->show();
    const bool saved = widget->grab().save(parser.value(out));
    delete widget;
    return saved ? 0 : 1;
}
