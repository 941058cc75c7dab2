#pragma once
// Gallery scenes of the bar above the open conversation and of the search over it: "header"
// shows a one-to-one chat with its presence, a group with its subject and the self chat;
// "search" shows the search panel with hits for a query over a sketched conversation.

namespace varnel::ui {

class KavGalleryRegistry;

void registerHeaderScenes(KavGalleryRegistry &registry);

} // namespace varnel::ui
