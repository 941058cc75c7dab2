#pragma once
// The gallery scenes of the desktop pictures: "tray-badges" shows the application's icon, the
// tray icon without and with unread badges (1, 9, 42, 99) at full and panel size, and the
// taskbar badges.

namespace varnel::ui {

class KavGalleryRegistry;

void registerDesktopScenes(KavGalleryRegistry &registry);

} // namespace varnel::ui
