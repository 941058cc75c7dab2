// varnel-gallery: renders one scene of the interface to a PNG, offscreen.
//
//   varnel-gallery --scene NAME --theme light|dark --width W --out FILE.png [--scale S]
//   varnel-gallery --list
#include "varnel/ui/gallery/gallery_render.h"
#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_style.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>

namespace varnel::ui {
void registerPartScenes(KavGalleryRegistry &registry);
void registerKitScenes(KavGalleryRegistry &registry);
} // namespace varnel::ui

int main(int argc, char **argv)
{
    using namespace varnel::ui;
    // Pictures come out the same with or without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName("varnel-gallery");
    KavStyle::install();

    QCommandLineParser parser;
    parser.setApplicationDescription("Renders a scene of the Varnel interface to a PNG.");
    parser.addHelpOption();
    const QCommandLineOption list("list", "Lists the scenes, one per line (with its width when it has one).");
    const QCommandLineOption scene("scene", "The scene to render.", "name");
    const QCommandLineOption theme("theme", "light or dark.", "theme", "light");
    const QCommandLineOption width("width", "Width in logical pixels.", "pixels", "960");
    const QCommandLineOption scale("scale", "Device pixel ratio of the picture.", "ratio", "1");
    const QCommandLineOption out("out", "The PNG to write.", "file");
    parser.addOptions({list, scene, theme, width, scale, out});
    parser.process(app);

    KavGalleryRegistry registry;
    registerKitScenes(registry);
    registerPartScenes(registry);

    QTextStream stdOut(stdout);
    QTextStream stdErr(stderr);
    if (parser.isSet(list)) {
        // A scene drawn at a width of its own says so after its name.
        for (const KavGalleryScene &s : registry.scenes()) {
            stdOut << s.name;
            if (s.fixedWidth > 0)
                stdOut << ' ' << s.fixedWidth;
            stdOut << '\n';
        }
        return 0;
    }

    GalleryRequest request;
    request.scene = parser.value(scene);
    request.out = parser.value(out);
    bool widthOk = false;
    bool scaleOk = false;
    request.width = parser.value(width).toInt(&widthOk);
    request.scale = parser.value(scale).toDouble(&scaleOk);
    const QString themeName = parser.value(theme);
    request.dark = themeName == "dark";
    if (request.scene.isEmpty() || request.out.isEmpty() || !widthOk || request.width <= 0 || !scaleOk ||
        request.scale <= 0 || (themeName != "light" && themeName != "dark")) {
        stdErr << "usage: varnel-gallery --scene NAME --theme light|dark --width W --out FILE.png\n";
        return 1;
    }
    QString error;
    const int code = renderScene(registry, request, &error);
    if (code != 0)
        stdErr << "varnel-gallery: " << error << '\n';
    return code;
}
