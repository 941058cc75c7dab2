#pragma once
// Gallery scenes of the conversation's sheets over a sketch of the window: "safety-number" (the
// panel with a number, above the key-change banner), "forward" (the target dialog) and
// "group-members" (the members sheet).

namespace varnel::ui {

class KavGalleryRegistry;

// Offers the scenes to varnel-gallery.
void registerSheetsScenes(KavGalleryRegistry &registry);

} // namespace varnel::ui
