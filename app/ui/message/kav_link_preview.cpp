/*
 * Draws a link preview card (an optional picture strip, the site, the title and the description)
 * and opens its address on a click. The picture is asked for once the card comes near the window,
 * through an installed loader or else defaultLoad(), and arrives in setImage(). heightForWidth()
 * and paintEvent() each add up the same gaps and line counts, so a change to one needs the same
 * change in the other, or text is cut or space left over. The mouse handlers all test against
 * boxRect(), which leaves out the gap above the card.
 */
#include "varnel/ui/message/kav_link_preview.h"

#include "varnel/core/media/picture_source.h"
#include "varnel/core/media/url_file_cache.h"
#include "varnel/ui/message/kav_cached_image.h"

#include "sorvo/async/detached.h"
#include "sorvo/async/guard.h"

#include "varnel/core/account/account_network.h"
#include "varnel/core/media/link_preview_service.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"
#include "varnel/ui/message/kav_message_metrics.h"
#include "varnel/ui/message/kav_when_visible.h"
#include "varnel/ui/message/link_preview_utils.h"
#include "varnel/ui/message/preview_text_layout.h"

#include <QHostAddress>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>

namespace varnel::ui {

namespace {

using LP = KavLinkPreviewMetrics;

// Preview pictures larger than this are not read.
constexpr qint64 kMaxImageBytes = 8 * 1024 * 1024;
// Card pictures are decoded for a sharp strip on a high-density screen.
constexpr qreal kDecodeRatio = 2;

// Empty until a loader is set, and an empty one makes the card use defaultLoad(); setting an empty
// loader therefore brings the default back.
KavPreviewImageLoader &installedLoader()
{
    static KavPreviewImageLoader loader;
    return loader;
}

// Reports through `done`: a null image for an address that may not be opened, a failed download or
// an empty path. The refused address is answered before this returns, the others later. Once
// `context` is gone after the download, `done` is not called at all.
void defaultLoad(const QString &url, QObject *context, std::function<void(const QImage &)> done)
{
    // The picture's address comes from a remote page: only http(s) is asked for, and the image
    // cache fetches it only from public addresses (resolved once, redirects checked alike).
    const std::optional<QUrl> parsed = openableWebUrl(url);
    if (!parsed) {
        done(QImage());
        return;
    }
    const QPointer<QObject> guard(context);
    // The lambda captures nothing and takes everything as parameters. Parameters are copied into
    // the coroutine's frame, while captures would live in the lambda object, which is destroyed at
    // the end of this statement, long before the download resumes.
    QCoro::Task<> loading = [](QString url, QPointer<QObject> guard,
                               std::function<void(const QImage &)> done) -> QCoro::Task<> {
        QString path;
        try {
            // The download stops at the card's limit, and a picture found too large is not asked again.
            QCoro::Task<QString> fetching =
                UrlFileCache::instance().fetchFile(url, UrlFileCache::Source::remotePage, kMaxImageBytes);
            // A failure is swallowed here and leaves `path` empty, which the check below turns
            // into a null image.
            path = co_await std::move(fetching);
        } catch (...) {
        }
        // The card may have been destroyed during the wait, so this comes before anything is
        // reported or decoded.
        if (!guard)
            co_return;
        if (path.isEmpty()) {
            done(QImage());
            co_return;
        }
        // Decoded off the GUI thread, at the strip's width.
        PictureFit fit;
        // Twice the card's full width, within the decode limits, even if the card is shown
        // narrower. No band is asked for; paintEvent() cuts the picture to the strip.
        fit.width = kavImageDecodeWidth(LP::kWidth, std::nullopt, kDecodeRatio);
        PictureDecoder::decode(path, QByteArray(), fit, guard, [done](QImage image) { done(image); });
    }(parsed->toString(), guard, std::move(done));
    sorvo::runDetached(std::move(loading), QStringLiteral("[preview] picture"));
}

KavTextStyle siteStyle()
{
    return KavType::sansStyle(
        {.size = LP::kSiteSize, .weight = LP::kSiteWeight, .letterSpacing = LP::kSiteLetterSpacing});
}

KavTextStyle titleStyle()
{
    return KavType::sansStyle({.size = LP::kTitleSize, .weight = LP::kTitleWeight, .height = LP::kTitleLineHeight});
}

KavTextStyle descriptionStyle()
{
    return KavType::sansStyle({.size = LP::kDescriptionSize, .height = LP::kDescriptionLineHeight});
}

// The room for text between the side paddings. A box narrower than both paddings gives 0, not a
// negative width for the line breaking.
qreal textWidth(qreal boxWidth)
{
    return std::max<qreal>(0, boxWidth - 2 * LP::kPadH);
}

} // namespace

void setKavPreviewImageLoader(KavPreviewImageLoader loader)
{
    installedLoader() = std::move(loader);
}

// Outgoing is tested first, so an outgoing card takes the same two palette entries in light and
// dark; only incoming cards depend on `dark`.
LinkPreviewBoxColors linkPreviewBoxColors(const KavColors &colors, bool dark, bool outgoing)
{
    if (outgoing)
        return {colors.bgElevated, colors.mediaOutBorder};
    if (dark)
        return {colors.cardBg, colors.mediaInBorder};
    return {colors.bgElevated, colors.border};
}

qreal linkPreviewBoxWidth(qreal available)
{
    return std::max<qreal>(0, std::min(LP::kWidth, available));
}

KavLinkPreview::KavLinkPreview(LinkPreviewData preview, bool outgoing, QWidget *parent)
    : QWidget(parent), preview_(std::move(preview)), outgoing_(outgoing)
{
    setObjectName(QStringLiteral("linkPreviewCard"));
    // Without tracking, move events come only while a button is held, and the hover tint would not
    // follow the pointer.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setToolTip(preview_.url.toHtmlEscaped());
    kavRepaintOnThemeChange(this);
    if (preview_.imageUrl && !preview_.imageUrl->isEmpty()) {
        const QString imageUrl = *preview_.imageUrl;
        new KavWhenVisible(this, KavWhenVisibleMetrics::kImageMargin, [this, imageUrl] {
            const KavPreviewImageLoader &loader = installedLoader();
            // A picture already put in through setImage() is kept, and no load is started.
            if (!image_.isNull())
                return;
            // An installed loader may answer after the card is destroyed; the guard is what keeps
            // `this` from being used then.
            auto done = [this, guard = sorvo::OwnerGuard(this)](const QImage &image) {
                if (guard)
                    setImage(image);
            };
            if (loader)
                loader(imageUrl, this, std::move(done));
            else
                defaultLoad(imageUrl, this, std::move(done));
        });
    }
}

// Asks for a repaint only, not for a new layout. A null image from a failed load leaves the strip
// with its plain fill.
void KavLinkPreview::setImage(const QImage &image)
{
    image_ = image;
    update();
}

QString KavLinkPreview::siteText() const
{
    return preview_.site.simplified().toUpper();
}

QStringList KavLinkPreview::titleLines() const
{
    return clampedLines(preview_.title, titleStyle().font, textWidth(boxRect().width()), LP::kTitleLines);
}

QStringList KavLinkPreview::descriptionLines() const
{
    if (preview_.description.isEmpty())
        return {};
    return clampedLines(preview_.description, descriptionStyle().font, textWidth(boxRect().width()),
                        LP::kDescriptionLines);
}

// The card stands at the left edge, below the top gap, and stops growing at its full width however
// wide the widget is.
QRectF KavLinkPreview::boxRect() const
{
    const qreal w = linkPreviewBoxWidth(width());
    return QRectF(0, LP::kTopGap, w, height() - LP::kTopGap);
}

// Works from the width passed in, not from boxRect(), because a layout asks for heights before the
// widget has that size. The site counts as one line even when it is empty, while an empty
// description adds neither lines nor its gap.
int KavLinkPreview::heightForWidth(int width) const
{
    const qreal inner = textWidth(linkPreviewBoxWidth(width));
    qreal h = LP::kTopGap + LP::kPadTop + siteStyle().lineHeightPx() + LP::kSiteGap;
    const KavTextStyle title = titleStyle();
    h += clampedLines(preview_.title, title.font, inner, LP::kTitleLines).size() * title.lineHeightPx();
    if (!preview_.description.isEmpty()) {
        const KavTextStyle description = descriptionStyle();
        h += LP::kDescriptionGap +
             clampedLines(preview_.description, description.font, inner, LP::kDescriptionLines).size() *
                 description.lineHeightPx();
    }
    h += LP::kPadBottom;
    if (hasImageStrip())
        h += LP::kImageHeight;
    // Line heights can be fractions; rounding 96.2 up to 97 keeps the last line from being cut.
    return int(std::ceil(h));
}

QSize KavLinkPreview::sizeHint() const
{
    const int w = int(LP::kWidth);
    return QSize(w, heightForWidth(w));
}

// Width 0 lets a layout make the card narrower than its full width. The height is the one at full
// width; a narrower card can wrap into more lines, and heightForWidth() tells that height.
QSize KavLinkPreview::minimumSizeHint() const
{
    return QSize(0, heightForWidth(int(LP::kWidth)));
}

bool KavLinkPreview::open() const
{
    return openWebUrl(preview_.url);
}

void KavLinkPreview::paintEvent(QPaintEvent *)
{
    const KavColors &c = kav();
    const LinkPreviewBoxColors colors = linkPreviewBoxColors(c, kavIsDark(), outgoing_);
    const QRectF box = boxRect();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintLinkPreviewBox(p, box, colors);

    qreal y = box.top();
    if (hasImageStrip()) {
        // Set in by the border on the left, top and right, so that the picture does not cover the
        // frame painted just before.
        const QRectF strip(box.left() + LP::kBorder, y + LP::kBorder, box.width() - 2 * LP::kBorder, LP::kImageHeight);
        const QPainterPath clip = topRoundedPath(strip, LP::kImageRadius);
        // Saved so that the rounded clip ends with the strip; otherwise the text below it would be
        // clipped away.
        p.save();
        p.setClipPath(clip);
        p.fillRect(strip, c.bgPanel);
        if (!image_.isNull()) {
            // Cover: fill the strip, cut what overflows, keep the middle.
            const QSizeF scaled = QSizeF(image_.size()).scaled(strip.size(), Qt::KeepAspectRatioByExpanding);
            // Centred on the strip, so the overflow is shared. A 400 x 400 picture in a 300 x 150
            // strip scales to 300 x 300 and loses 75 at the top and 75 at the bottom.
            const QRectF target(strip.center().x() - scaled.width() / 2, strip.center().y() - scaled.height() / 2,
                                scaled.width(), scaled.height());
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(target, image_);
        }
        p.restore();
        // Moves on by the strip's height without the border, just as heightForWidth() counts it.
        y += LP::kImageHeight;
    }

    const qreal left = box.left() + LP::kPadH;
    const qreal inner = textWidth(box.width());
    y += LP::kPadTop;
    const KavTextStyle site = siteStyle();
    drawPreviewLines(p, {siteLine(siteText(), site.font, inner)}, site, c.heading, left, y);
    y += site.lineHeightPx() + LP::kSiteGap;
    const KavTextStyle title = titleStyle();
    const QStringList titles = titleLines();
    drawPreviewLines(p, titles, title, c.text, left, y);
    y += titles.size() * title.lineHeightPx();
    const QStringList descriptions = descriptionLines();
    if (!descriptions.isEmpty()) {
        y += LP::kDescriptionGap;
        drawPreviewLines(p, descriptions, descriptionStyle(), c.textSecondary, left, y);
    }

    // Drawn last, so the tint lies over the picture and the text as well as the box.
    if (hovered_) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.hoverTint);
        p.drawRoundedRect(box, LP::kRadius, LP::kRadius);
    }
}

void KavLinkPreview::setHovered(bool hovered)
{
    // Mouse moves arrive in a stream; only a real change sets the cursor and repaints.
    if (hovered_ == hovered)
        return;
    hovered_ = hovered;
    if (hovered)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    update();
}

void KavLinkPreview::mouseMoveEvent(QMouseEvent *event)
{
    setHovered(boxRect().contains(event->position()));
}

void KavLinkPreview::mousePressEvent(QMouseEvent *event)
{
    pressed_ = event->button() == Qt::LeftButton && boxRect().contains(event->position());
    // A press with another button or in the gap above the card is left unaccepted, so Qt passes it
    // on to the parent widget.
    event->setAccepted(pressed_);
}

// A click needs the press and the release both inside the card. Only the release point is checked,
// so a pointer that slid off and came back still clicks, and one let go outside does not.
void KavLinkPreview::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = pressed_ && event->button() == Qt::LeftButton && boxRect().contains(event->position());
    pressed_ = false;
    if (click)
        open();
}

// No move event follows once the pointer has left the widget, so the tint has to be cleared here.
void KavLinkPreview::leaveEvent(QEvent *)
{
    setHovered(false);
}

} // namespace varnel::ui
