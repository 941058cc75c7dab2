#pragma once
// The presence pictures, painted here rather than shipped as image files: the eleven standard
// statuses and offline, the 34 x-status pictograms, the unset picture and the birthday cake.
// Each is drawn on a 16-unit grid, so it stays crisp at 16 and 24 px and at any pixel ratio.
// They are addressed by the asset paths the presence tables give ("assets/statuses/...").

#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace varnel::ui {

// Every asset path a picture exists for.
QStringList statusPictureAssets();

// Paints the picture of an asset path into the box; false, painting nothing, for an unknown path.
bool paintStatusPicture(QPainter &painter, const QString &assetPath, const QRectF &box);

// The picture at a logical size and pixel ratio, cached; a null pixmap for an unknown path, which
// callers show as an empty box of the same size.
QPixmap statusPicture(const QString &assetPath, int logicalSize, qreal devicePixelRatio = 1.0);

} // namespace varnel::ui
