#pragma once
// The gallery scenes of the shared controls: "controls", "inputs", "statuses" and "popup".

namespace varnel::ui {

class KavGalleryRegistry;

void registerControlsScenes(KavGalleryRegistry &registry);

} // namespace varnel::ui
