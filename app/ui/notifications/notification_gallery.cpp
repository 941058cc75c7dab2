/*
 * Adds one gallery entry per notification scene, with the scene's description and a builder that
 * makes it at the width and theme asked for.
 */
#include "varnel/ui/notifications/notification_gallery.h"

#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/notifications/notification_scenes.h"

namespace varnel::ui {

void registerNotificationScenes(KavGalleryRegistry &registry)
{
    for (const QString &name : notificationSceneNames()) {
        registry.add({name, notificationSceneDescription(name), [name](const KavGalleryContext &context) -> QWidget * {
                          return buildNotificationScene(name, context.width, context.dark);
                      }});
    }
}

} // namespace varnel::ui
