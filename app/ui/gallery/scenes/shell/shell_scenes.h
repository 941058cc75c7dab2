#pragma once

namespace varnel::ui {

class KavGalleryRegistry;

// shell-1280, shell-900, shell-600: the signed-in window at each arrangement.
void registerShellScenes(KavGalleryRegistry &registry);

} // namespace varnel::ui
