#pragma once
// Gallery scenes of device linking: the link-device screen with an offer (and while it waits
// for one, and shrunk in a short window), the progress dialog through its phases, the
// device-link panel, and the scanner with a camera picture and without a camera.

#include <QString>

namespace varnel::ui {

class KavGalleryRegistry;

// A link offer's QR text as the service makes it, with fixed keys, for pictures and tests.
QString sampleLinkOfferPayload();
// Offers the scenes to varnel-gallery.
void registerLinkingScenes(KavGalleryRegistry &registry);

} // namespace varnel::ui
