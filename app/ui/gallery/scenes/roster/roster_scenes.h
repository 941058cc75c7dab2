#pragma once
// The roster's gallery scenes: "roster" (a dozen conversations in a fixed-width panel), the same
// with the footer's chip ("roster-connecting", "roster-unreachable"), "status-picker" and
// "xstatus-editor".

namespace varnel::ui {

class KavGalleryRegistry;
void registerRosterScenes(KavGalleryRegistry &registry);

} // namespace varnel::ui
