#pragma once
// Gallery scenes of the conversation's pictures: "album" (single, duo, tri, quad with "+N"),
// "lightbox" (the viewer over a window, on the second of three) and "upload-veil" (an arc and a
// spinning ring). The pictures are painted fixtures handed to the picture views whole.

#include <QImage>
#include <QString>

namespace varnel::ui {

class KavGalleryRegistry;

void registerMediaScenes(KavGalleryRegistry &registry);

// A painted landscape of the palette's greens (variant picks the light and the hills), and its
// fixture URL, primed so that a view of that URL draws it at once.
QImage mediaScenePicture(int variant, QSize size = QSize(640, 480));
QString primeMediaScenePicture(int variant);

} // namespace varnel::ui
