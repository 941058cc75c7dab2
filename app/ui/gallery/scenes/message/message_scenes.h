#pragma once
// Gallery scenes of the message text: "body" shows message bodies in bubbles as a conversation
// would: links, a link-preview card from a fixture with its picture, the placeholder card of a
// preview on its way, animated, still and pixel smileys inline, a lone large smiley and a
// selected piece of text.

#include <QWidget>

namespace varnel::ui {

class KavGalleryRegistry;

// A new widget without a parent, drawn in the theme in effect, `width` wide.
QWidget *buildMessageBodyScene(int width);
// Offers the scenes to varnel-gallery.
void registerMessageScenes(KavGalleryRegistry &registry);

} // namespace varnel::ui
