/*
 * Registers no gallery scenes: the function leaves the registry it receives untouched.
 */
#include "varnel/ui/roster/roster_scenes.h"

#include "varnel/ui/kit/kav_gallery.h"

namespace varnel::ui {

void registerRosterScenes(KavGalleryRegistry &) {}

} // namespace varnel::ui
