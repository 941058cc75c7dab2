#pragma once
// The scenes of varnel-gallery: named pictures of the interface that the gallery renders to PNG
// offscreen, in either theme and at a given width, and that a test renders in both themes.
//
// A part offers its scenes with one registration function, declared in CMake next to its
// target:
//
//     varnel_gallery_scenes(varnel_ui_controls "varnel/ui/gallery/scenes/controls/controls_scenes.h"
//                           varnel::ui::registerControlsScenes)
//
// where registerControlsScenes(KavGalleryRegistry &) calls add() once per scene. The theme is
// already in effect when build() runs; the gallery sizes the widget to the width (and to its
// height for that width) and grabs it.

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace varnel::ui {

struct KavGalleryContext {
    int width = 0;
    bool dark = false;
};

struct KavGalleryScene {
    QString name;
    QString description;
    // A new widget without a parent; the gallery owns it.
    std::function<QWidget *(const KavGalleryContext &)> build;
    // A picture of a whole window at one size (the shell at each of its widths): it is drawn at
    // this width whatever width is asked. 0: the asked width.
    int fixedWidth = 0;
};

class KavGalleryRegistry {
public:
    // A second scene with a taken name is refused (false), so two parts cannot shadow each other.
    bool add(KavGalleryScene scene);
    const KavGalleryScene *find(const QString &name) const;
    const std::vector<KavGalleryScene> &scenes() const { return scenes_; }

private:
    std::vector<KavGalleryScene> scenes_;
};

} // namespace varnel::ui
