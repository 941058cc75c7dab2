#pragma once
// The gallery scene of the smileys: every picture of the three sets in a grid (the 49 animated
// ones with their names, the 200 of the second set, the pixel set), and a line of text with
// inline smileys, in the theme in effect.

#include <QWidget>

namespace varnel::ui {

class KavGalleryRegistry;

// A new widget without a parent, laid out for `width`.
QWidget *buildSmileyScene(int width);
// Offers the scene "smileys" to varnel-gallery.
void registerSmileyScenes(KavGalleryRegistry &registry);

} // namespace varnel::ui
