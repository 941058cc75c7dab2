#pragma once
// Rendering one gallery scene to a PNG: the theme is set without animation, the scene's widget
// is laid out at the width (its height for that width, or its size hint's), shown offscreen,
// painted once and written out.

#include <QString>

namespace varnel::ui {

class KavGalleryRegistry;

struct GalleryRequest {
    QString scene;
    bool dark = false;
    int width = 960;
    double scale = 1;
    QString out;
};

// 0 when written; 2 for an unknown scene, 3 when the file cannot be written.
int renderScene(const KavGalleryRegistry &registry, const GalleryRequest &request, QString *error);

} // namespace varnel::ui
