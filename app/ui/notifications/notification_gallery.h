#pragma once
// Offers the notification scenes to varnel-gallery (built where the interface kit is).

namespace varnel::ui {

class KavGalleryRegistry;

void registerNotificationScenes(KavGalleryRegistry &registry);

} // namespace varnel::ui
