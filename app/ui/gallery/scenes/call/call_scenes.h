#pragma once
// Gallery scenes of the call views: "call-sheet-600", "call-card-900" and "call-card-1280" show
// the surface at each of its arrangements for a ringing incoming call, a call that connects, a
// call in progress with its key and an ended call; "call-strip" a minimised call; "calls-list"
// the recent calls with a selected and a missed call; "call-detail" a missed call's detail.

namespace varnel::ui {

class KavGalleryRegistry;

void registerCallScenes(KavGalleryRegistry &registry);

} // namespace varnel::ui
