#pragma once
// Gallery scene of the row pieces: "row-parts" shows the dividers, every delivery mark, the
// reply quote, the forward panel, the decryption placeholders, a reactions row, file chips (one
// inert, from a peer's local address) and call chips, as a conversation would place them.

#include <QWidget>

namespace varnel::ui {

class KavGalleryRegistry;

// A new widget without a parent, drawn in the theme in effect, `width` wide.
QWidget *buildRowPartsScene(int width);
// "rows": whole message rows, own and peer, grouped and not, with every mark, a reply, a
// forward, a placeholder, reactions, a file chip with its action strip pinned, and a call chip.
QWidget *buildMessageRowsScene(int width);
// "actions-sheet": the handset strip pinned with Reply and More, and the actions sheet open.
QWidget *buildActionsSheetScene(int width);
void registerRowScenes(KavGalleryRegistry &registry);

} // namespace varnel::ui
