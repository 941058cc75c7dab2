#pragma once
// Gallery scene of the version chip: its states beside a roster title (idle, hovered, checking,
// the check mark after an answer, a build number, and no version yet).

#include <QStringList>
#include <QWidget>

namespace varnel::ui {

class KavGalleryRegistry;
struct KavGalleryContext;

QWidget *buildVersionBadgeScene(const KavGalleryContext &context);
// Offers the scene to varnel-gallery.
void registerVersionScenes(KavGalleryRegistry &registry);

} // namespace varnel::ui
