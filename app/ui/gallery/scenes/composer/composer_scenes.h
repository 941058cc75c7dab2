#pragma once
// The composer's gallery scenes: "composer" (empty, with text, editing, replying, recording)
// and "smiley-picker".

namespace varnel::ui {

class KavGalleryRegistry;

void registerComposerScenes(KavGalleryRegistry &registry);

} // namespace varnel::ui
