#pragma once
// Gallery scenes of the options window: each tab beside the tab list at 1280 pixels
// ("options-<tab>"), the single-pane stack at 600 ("options-600"), and the sign-out and wipe
// confirmations.

namespace varnel::ui {

class KavGalleryRegistry;

void registerSettingsScenes(KavGalleryRegistry &registry);

} // namespace varnel::ui
