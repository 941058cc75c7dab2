#pragma once
// Gallery scenes of the in-app notification cards, each a window-sized backdrop with the host
// and its cards in the bottom-right corner: one card, a full column with a queue (and so the
// "Hide all" chip), and long, blank and emoji names with long messages.

#include <QStringList>
#include <QWidget>

namespace varnel::ui {

class KavGalleryRegistry;

QStringList notificationSceneNames();
QString notificationSceneDescription(const QString &name);
// A new widget without a parent, or null for an unknown name; it draws in the theme in effect.
QWidget *buildNotificationScene(const QString &name, int width);
// Offers the scenes to varnel-gallery.
void registerNotificationScenes(KavGalleryRegistry &registry);

} // namespace varnel::ui
