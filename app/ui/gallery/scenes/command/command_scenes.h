#pragma once
// Gallery scene of the command palette over a sketch of the window: "command-palette" (the
// default groups, a query found in message texts, and a query with no matches, one above the
// other).

namespace varnel::ui {

class KavGalleryRegistry;

// Offers the scenes to varnel-gallery.
void registerCommandScenes(KavGalleryRegistry &registry);

} // namespace varnel::ui
