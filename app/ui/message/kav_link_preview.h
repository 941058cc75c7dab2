#pragma once
// The link-preview card under a message text: an optional picture strip, then the site (upper
// case), the title (two lines at most) and the description (two lines at most), in a 320 px box
// (narrower only when the row has less room). A click opens the preview's address, but only an
// http or https one: the address may come from a remote page's metadata, so nothing else is
// handed to the platform (openWebUrl).
//
// Every text is peer text and is drawn as plain text. The picture is loaded once the card comes
// near the window (KavWhenVisible), through a process-wide loader seam; a picture that does not
// load leaves the strip's ground, so the card keeps its height.
//
// The placeholder card shown while a preview is awaited shares the box and its colours
// (paintLinkPreviewBox) and always has the picture strip.

#include "varnel/store/link_preview.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace varnel::ui {

struct KavColors;

// Loads the picture at `url` and calls `done` with it (a null image on failure), unless
// `context` is gone by then.
using KavPreviewImageLoader =
    std::function<void(const QString &url, QObject *context, std::function<void(const QImage &)> done)>;
// Installs the loader for the process (tests); an empty one restores the default, which fetches
// http(s) pictures of public hosts only (the address comes from a remote page).
void setKavPreviewImageLoader(KavPreviewImageLoader loader);

// The card box's background and border for a message direction in the theme in effect.
struct LinkPreviewBoxColors {
    QColor background;
    QColor border;
};
LinkPreviewBoxColors linkPreviewBoxColors(const KavColors &colors, bool dark, bool outgoing);

// The card's box width inside `available` width.
qreal linkPreviewBoxWidth(qreal available);

class KavLinkPreview : public QWidget {
    Q_OBJECT
public:
    KavLinkPreview(LinkPreviewData preview, bool outgoing, QWidget *parent = nullptr);

    const LinkPreviewData &preview() const { return preview_; }
    bool hasImageStrip() const { return preview_.imageUrl.has_value(); }
    bool imageLoaded() const { return !image_.isNull(); }
    // A picture already at hand (the gallery's fixture); the loader is then not asked.
    void setImage(const QImage &image);
    // The box within the widget (below the top gap).
    QRectF boxRect() const;
    // The lines the title and description take at the current width, after the cut.
    QStringList titleLines() const;
    QStringList descriptionLines() const;
    QString siteText() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // What a click does: opens the address when it is http(s). True when something opened.
    bool open() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setHovered(bool hovered);

    LinkPreviewData preview_;
    bool outgoing_;
    QImage image_;
    bool hovered_ = false;
    bool pressed_ = false;
};

} // namespace varnel::ui
