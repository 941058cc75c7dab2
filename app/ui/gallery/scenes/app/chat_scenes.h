#pragma once
// Gallery scenes of the open conversation inside the signed-in window: a seeded chat with text,
// a day divider and a "New messages" divider, at 1280 pixels (rail, roster and pane) and at 600
// (one pane), with the program's message rows and composer.

namespace varnel::ui {

class KavGalleryRegistry;

void registerChatScenes(KavGalleryRegistry &registry);

} // namespace varnel::ui
