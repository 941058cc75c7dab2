#pragma once
// Gallery scenes of the administration console, over a sample server that answers at once:
// "admin-users" (the table from 620 px, the cards below), "admin-user-dialogs", "admin-invites",
// "admin-requests", "admin-online" and "admin-server".

namespace varnel::ui {

class KavGalleryRegistry;

void registerAdminScenes(KavGalleryRegistry &registry);

} // namespace varnel::ui
