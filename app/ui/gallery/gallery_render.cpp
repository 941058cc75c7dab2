#include "varnel/ui/gallery/gallery_render.h"

#include "varnel/core/media/picture_source.h"
#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_theme.h"

#include <QApplication>
#include <QImage>
#include <QLayout>
#include <QPainter>

#include <memory>

namespace varnel::ui {

int renderScene(const KavGalleryRegistry &registry, const GalleryRequest &request, QString *error)
{
    const KavGalleryScene *scene = registry.find(request.scene);
    if (!scene) {
        *error = QString("no scene named \"%1\" (--list shows them)").arg(request.scene);
        return 2;
    }
    KavThemeController::instance().setDark(request.dark, false);

    const int width = scene->fixedWidth > 0 ? scene->fixedWidth : request.width;
    std::unique_ptr<QWidget> widget(scene->build({width, request.dark}));
    widget->setAttribute(Qt::WA_DontShowOnScreen);
    widget->ensurePolished();
    if (QLayout *layout = widget->layout())
        layout->activate();
    const int height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    widget->resize(width, qMax(1, height));
    widget->show();
    QApplication::processEvents();
    // Pictures decode on workers once a paint asks for them: a first paint starts them, and the
    // shot waits for what they give.
    {
        QImage first(widget->size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&first);
        widget->render(&painter);
    }
    PictureDecoder::waitForDone();
    QApplication::processEvents();

    QImage image(widget->size() * request.scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(request.scale);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        widget->render(&painter);
    }
    if (!image.save(request.out, "PNG")) {
        *error = QString("cannot write %1").arg(request.out);
        return 3;
    }
    return 0;
}

} // namespace varnel::ui
