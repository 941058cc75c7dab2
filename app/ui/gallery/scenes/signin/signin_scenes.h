#pragma once
// Gallery scenes of the sign-in screen: the sign-in card with a name typed in, the registration
// card showing a failed check, the paste-invite dialog over the card, and the screen of an
// account whose store cannot be opened.

#include <QStringList>
#include <QWidget>

namespace varnel::ui {

class KavGalleryRegistry;

QStringList signinSceneNames();
// A new widget without a parent, or null for an unknown name; it draws in the theme in effect.
QWidget *buildSigninScene(const QString &name, int width);
// Offers the scenes to varnel-gallery.
void registerSigninScenes(KavGalleryRegistry &registry);

} // namespace varnel::ui
