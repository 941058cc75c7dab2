#pragma once
// Gallery scene of the new-chat dialog over a sketch of the window: "new-chat" (a query typed and
// its directory hits listed).

namespace varnel::ui {

class KavGalleryRegistry;

// Offers the scenes to varnel-gallery.
void registerNewChatScenes(KavGalleryRegistry &registry);

} // namespace varnel::ui
