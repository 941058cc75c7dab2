#pragma once
// Gallery scenes of the recovery-phrase dialogs over a sketch of the window: "recovery" (the
// backup dialog with a new phrase) and "recovery-restore" (the restore dialog after a phrase
// that did not work).

#include <QWidget>

namespace varnel::ui {

class KavGalleryRegistry;

// Offers the scenes to varnel-gallery.
void registerRecoveryScenes(KavGalleryRegistry &registry);

} // namespace varnel::ui
