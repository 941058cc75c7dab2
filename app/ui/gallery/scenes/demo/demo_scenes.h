#pragma once
// Gallery scenes of the demo workspace: "demo-mail" (the mail list with an open message) and
// "demo-contacts" (the contact groups with a contact's card), each as the roster column beside
// the main pane.

namespace varnel::ui {

class KavGalleryRegistry;

// Offers the scenes to varnel-gallery.
void registerDemoScenes(KavGalleryRegistry &registry);

} // namespace varnel::ui
