/*
 * Keeps scenes in the order they were added and finds them by exact name with a linear search.
 */
#include "varnel/ui/kit/kav_gallery.h"

namespace varnel::ui {

bool KavGalleryRegistry::add(KavGalleryScene scene)
{
    if (scene.name.isEmpty() || !scene.build || find(scene.name))
        return false;
    scenes_.push_back(std::move(scene));
    return true;
}

// The pointer leads into the vector, so a later add() may invalidate it.
const KavGalleryScene *KavGalleryRegistry::find(const QString &name) const
{
    for (const KavGalleryScene &scene : scenes_) {
        if (scene.name == name)
            return &scene;
    }
    return nullptr;
}

} // namespace varnel::ui
