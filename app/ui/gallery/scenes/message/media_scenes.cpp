/*
 * Paints landscapes in code, puts them in the decoded-image cache under fixture URLs, and shows
 * them in the real album and lightbox widgets. sceneItems primes each picture before a view
 * receives its URL, and that order lets the view draw without a download. AlbumScene serves both
 * the plain albums and the uploading ones, whose progress comes from one object shared by the
 * process. LightboxScene opens the viewer over itself and can trigger its download as well.
 */
#include "varnel/ui/gallery/scenes/message/media_scenes.h"

#include "varnel/ui/kit/kav_colors.h"
#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/message/kav_cached_image.h"
#include "varnel/ui/message/kav_media_album.h"
#include "varnel/ui/message/kav_media_lightbox.h"
#include "varnel/ui/message/kav_media_upload_overlay.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

constexpr int kScenePadding = 16;
constexpr int kSceneGap = 14;
constexpr int kLightboxHeight = 620;

// One progress source for the veil scene, kept for the process.
MediaUploadProgress &sceneProgress()
{
    // The albums receive a pointer to this object in their arguments, so it has to outlive them; a
    // static does so however long the gallery keeps a scene.
    static MediaUploadProgress progress;
    return progress;
}

// Takes consecutive variants and primes each one on the way: sceneItems(3, 8) yields the URLs of
// variants 8, 9 and 10.
QList<KavMediaItem> sceneItems(int count, int firstVariant)
{
    QList<KavMediaItem> items;
    for (int i = 0; i < count; ++i)
        items << KavMediaItem{primeMediaScenePicture(firstVariant + i), {}, {}, QStringLiteral("hut.jpg"), false};
    return items;
}

KavMediaAlbum *sceneAlbum(QWidget *parent, int count, int firstVariant, bool own, const QString &caption = {})
{
    auto *album = new KavMediaAlbum(parent);
    KavMediaAlbumArgs args;
    args.items = sceneItems(count, firstVariant);
    args.isOwn = own;
    // Without a caption the field keeps its default instead of holding an empty text.
    if (!caption.isEmpty())
        args.caption = caption;
    album->setArgs(args);
    return album;
}

class AlbumScene final : public QWidget {
public:
    AlbumScene(int width, bool veils)
    {
        // Qt fills the background from the palette's Window colour only with this flag set. The
        // colour is read from the theme once, at construction.
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, kav().surface);
        setPalette(pal);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(kScenePadding, kScenePadding, kScenePadding, kScenePadding);
        column->setSpacing(kSceneGap);
        // The padding comes off both sides, then the chat's own limit applies: a scene 300 wide
        // leaves 300 - 32 = 268, or less if chatMediaMaxWidth is smaller.
        const int albumWidth = qMin(width - 2 * kScenePadding, int(chatMediaMaxWidth()));
        auto add = [&](KavMediaAlbum *album) {
            // The height depends on the items and the caption, so an album must have its arguments
            // before it is added. The size is taken once; the later setArgs calls for the veils
            // keep items and caption, so it still fits.
            album->setFixedSize(albumWidth, album->heightForWidth(albumWidth));
            column->addWidget(album, 0, Qt::AlignLeft);
            return album;
        };
        if (!veils) {
            // The first variants 0, 1, 3 and 6 follow from the counts 1, 2, 3 and 6, so no picture
            // appears twice in the scene.
            add(sceneAlbum(this, 1, 0, false, QStringLiteral("The hut at dawn :)")));
            add(sceneAlbum(this, 2, 1, true));
            add(sceneAlbum(this, 3, 3, false));
            add(sceneAlbum(this, 6, 6, true, QStringLiteral("All of the second day")));
        } else {
            MediaUploadProgress &progress = sceneProgress();
            // Set before the album learns the key, so the arc stands at 40 % from the first paint.
            progress.set(QStringLiteral("scene-veil-arc"), 0.4);
            KavMediaAlbum *arc = add(sceneAlbum(this, 1, 2, true));
            // Starts from a copy of the album's present arguments, because setArgs replaces the
            // whole set and the pictures would otherwise be lost.
            KavMediaAlbumArgs args = arc->args();
            args.progress = &progress;
            args.uploadKey = QStringLiteral("scene-veil-arc");
            args.uploading = true;
            arc->setArgs(args);
            KavMediaAlbum *spin = add(sceneAlbum(this, 2, 4, true));
            args = spin->args();
            args.progress = &progress;
            // No progress is set under this key, in contrast to the arc's; that is what makes the
            // ring spin.
            args.uploadKey = QStringLiteral("scene-veil-spin");
            args.uploading = true;
            spin->setArgs(args);
        }
        // Absorbs spare height, so the albums keep their gaps and stay at the top.
        column->addStretch();
    }
};

// There is no co_await inside, so the task is finished by the time the call returns, and the saved
// state can be reached without waiting.
QCoro::Task<ChatDownloadResult> savedAtOnce()
{
    co_return ChatDownloadResult::savedFile;
}

class LightboxScene final : public QWidget {
public:
    // saved: just after Download, the toast above the bottom bar.
    explicit LightboxScene(int width, bool saved = false)
    {
        // Fixed before the viewer opens, because the viewer copies this rectangle further down and
        // nothing here resizes it later.
        setFixedSize(width, kLightboxHeight);
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, kav().appBg);
        setPalette(pal);
        MediaLightboxCaption caption;
        caption.text = QStringLiteral("The second night: the ridge above the hut, just after sunset.");
        caption.senderLabel = QStringLiteral("Mira Lindqvist");
        // No time zone is given, so this is local time: the milliseconds differ between machines,
        // while the local reading stays 21:40.
        caption.timestampMs = QDateTime(QDate(2026, 6, 14), QTime(21, 40)).toMSecsSinceEpoch();
        caption.message.localId = QStringLiteral("scene-lightbox");
        KavMediaLightboxActions actions;
        // Forward and reply do nothing, so clicking them in the gallery has no effect.
        actions.onForward = [](const ChatMessage &) {};
        actions.onReply = [](const ChatMessage &) {};
        actions.download = [](ChatAttachment) { return savedAtOnce(); };
        // The index counts from zero: 1 of three items is the second picture, with one to go to on
        // either side.
        KavMediaLightbox *box = KavMediaLightbox::show(this, caption, sceneItems(3, 8), 1, std::move(actions));
        box->setGeometry(rect());
        if (saved)
            box->download();
    }
};

} // namespace

// Uses the light palette whatever the theme, so a variant looks the same in both. The variant must
// not be negative, since it indexes the colour tables through %. The colours repeat after 5
// variants, the sun after 6 and the hill's curve after 3, so a whole picture recurs after 30.
QImage mediaScenePicture(int variant, QSize size)
{
    const KavColors &c = KavColors::light();
    const QColor skies[] = {c.gradTop, c.accentPale, c.titleTop, c.bgSheet, c.cardTop};
    const QColor hills[] = {c.accentLight, c.gradMid, c.secondary, c.accentDeep, c.heading};
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, size.height());
    // The lower colour is two places further on, wrapping round: variant 3 runs from skies[3] to
    // skies[0].
    sky.setColorAt(0, skies[variant % 5]);
    sky.setColorAt(1, skies[(variant + 2) % 5]);
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(KavColors::withOpacity(c.onAccent, 0.85));
    // Moves the sun through six positions, from 0.2 to 0.8 of the width.
    const qreal sunX = size.width() * (0.2 + 0.12 * (variant % 6));
    p.drawEllipse(QPointF(sunX, size.height() * 0.27), size.height() * 0.09, size.height() * 0.09);
    // The far hill is painted first and the nearer, lower one over it. Their colours are two
    // places apart in a table of five, so they always take different entries.
    for (int layer = 0; layer < 2; ++layer) {
        QPainterPath hill;
        const qreal base = size.height() * (layer == 0 ? 0.62 : 0.8);
        hill.moveTo(0, base);
        hill.cubicTo(size.width() * 0.3, base - size.height() * (0.15 + 0.03 * (variant % 3)), size.width() * 0.6,
                     base + size.height() * 0.1, size.width(), base - size.height() * 0.05);
        hill.lineTo(size.width(), size.height());
        hill.lineTo(0, size.height());
        p.setBrush(hills[(variant + layer * 2) % 5]);
        p.drawPath(hill);
    }
    return image;
}

// The URL serves only as the cache key here. Priming comes before the return, so a caller can hand
// the URL straight to a view.
QString primeMediaScenePicture(int variant)
{
    const QString url = QStringLiteral("https://media.varnel.example/scene/hut-%1.jpg").arg(variant);
    KavDecodedImageCache::prime(url, mediaScenePicture(variant));
    return url;
}

void registerMediaScenes(KavGalleryRegistry &registry)
{
    registry.add({QStringLiteral("album"),
                  QStringLiteral("Pictures in the conversation: a single picture with its caption, a duo, a tri and a "
                                 "quad of six with \"+2\""),
                  [](const KavGalleryContext &context) -> QWidget * { return new AlbumScene(context.width, false); }});
    registry.add({QStringLiteral("upload-veil"),
                  QStringLiteral("Outgoing pictures while they upload: a 40 % arc, and the spinning ring before the "
                                 "upload has begun"),
                  [](const KavGalleryContext &context) -> QWidget * { return new AlbumScene(context.width, true); }});
    registry.add({QStringLiteral("lightbox"),
                  QStringLiteral("The full-window viewer on the second of three pictures, with the sender, the "
                                 "counter, the actions and the caption"),
                  [](const KavGalleryContext &context) -> QWidget * { return new LightboxScene(context.width); }});
    registry.add(
        {QStringLiteral("lightbox-saved"),
         QStringLiteral("The full-window viewer just after Download: \"Image saved.\" above the bottom bar"),
         [](const KavGalleryContext &context) -> QWidget * { return new LightboxScene(context.width, true); }});
}

} // namespace varnel::ui
