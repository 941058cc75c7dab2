/*
 * Shows real message bodies in sketched bubbles, as one conversation. BodyScene decodes the smiley
 * sheets, sets up a preview source that answers from two fixtures, and then adds its messages one
 * after another; the bodies take that source as they are built, so it has to be ready first.
 * SceneBubble wraps each body, gives it its width and side, and paints the bubble around it.
 * registerMessageScenes also registers the media scenes, so one call offers both groups.
 */
#include "varnel/ui/gallery/scenes/message/message_scenes.h"

#include "varnel/ui/gallery/scenes/message/media_scenes.h"
#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/message/kav_link_preview.h"
#include "varnel/ui/message/kav_message_body.h"
#include "varnel/ui/message/kav_message_helpers.h"
#include "varnel/ui/message/kav_message_metrics.h"
#include "varnel/ui/smileys/inline_smileys.h"
#include "varnel/ui/smileys/smiley_atlas.h"
#include "varnel/ui/smileys/smiley_manifest.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace varnel::ui {

namespace {

using S = KavMessageSceneMetrics;

// The preview source compares against these two addresses exactly, and the message texts below
// spell them out again. A change has to be made in both places, or the card falls back to the
// placeholder.
const QString kReleaseUrl = QStringLiteral("https://varnel.example/blog/spring-release");
const QString kDocsUrl = QStringLiteral("https://docs.varnel.example/start");

// The fixture preview's picture: a small painted landscape, so the strip shows a real cover.
QImage fixturePicture()
{
    // The light palette is used whatever the theme, so the cover behaves like a real picture and
    // does not change with it.
    const KavColors &c = KavColors::light();
    QImage image(S::kFixtureWidth, S::kFixtureHeight, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, image.height());
    sky.setColorAt(0, c.gradTop);
    sky.setColorAt(0.6, c.accentPale);
    sky.setColorAt(1, c.gradMid);
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(KavColors::withOpacity(c.onAccent, 0.85));
    // The sun's position scales with the image, but its radius is a fixed 38 pixels.
    p.drawEllipse(QPointF(image.width() * 0.78, image.height() * 0.28), 38, 38);
    // Both hills are closed along the bottom edge. The far one is drawn first, so that the near
    // one overlaps it.
    QPainterPath far;
    far.moveTo(0, image.height() * 0.72);
    far.cubicTo(image.width() * 0.25, image.height() * 0.48, image.width() * 0.45, image.height() * 0.62,
                image.width() * 0.62, image.height() * 0.55);
    far.cubicTo(image.width() * 0.8, image.height() * 0.48, image.width() * 0.9, image.height() * 0.6, image.width(),
                image.height() * 0.58);
    far.lineTo(image.width(), image.height());
    far.lineTo(0, image.height());
    p.setBrush(c.accentLight);
    p.drawPath(far);
    QPainterPath near;
    near.moveTo(0, image.height() * 0.86);
    near.cubicTo(image.width() * 0.3, image.height() * 0.7, image.width() * 0.6, image.height() * 0.95, image.width(),
                 image.height() * 0.78);
    near.lineTo(image.width(), image.height());
    near.lineTo(0, image.height());
    p.setBrush(c.accentDeep);
    p.drawPath(near);
    return image;
}

// The last field names a picture, which gives the card its image strip; the image itself is
// supplied by BodyScene::add, so nothing is loaded under that name.
LinkPreviewData releasePreview()
{
    return LinkPreviewData{kReleaseUrl, QStringLiteral("varnel.example"),
                           QStringLiteral("Spring release: faster history sync, calmer notifications and a "
                                          "redrawn smiley sheet for every chat"),
                           QStringLiteral("Everything that changed in this release, from archive paging to the "
                                          "new sheets, with notes for administrators."),
                           QStringLiteral("fixture:release")};
}

// The sparse case: no description and no picture, so the card is seen with a title and a host
// alone.
LinkPreviewData docsPreview()
{
    return LinkPreviewData{kDocsUrl, QStringLiteral("docs.varnel.example"), QStringLiteral("Getting started"),
                           QString(), std::nullopt};
}

// The row around a body: a bubble on its side, as wide as the text needs.
class SceneBubble final : public QWidget {
public:
    // Takes the body as a child, so it is deleted with the bubble. A false bubble places the body
    // in the same way but paints nothing around it.
    SceneBubble(KavMessageBody *body, bool outgoing, bool bubble) : body_(body), outgoing_(outgoing), bubble_(bubble)
    {
        body_->setParent(this);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        kavRepaintOnThemeChange(this);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // Measures the body at the width resizeEvent will give it, not at the row's full width;
        // otherwise the row would be too low for text that wraps.
        return body_->heightForWidth(bodyWidth(width)) + 2 * S::kBubblePadV;
    }
    // The height is left at 0 because it depends on the width; the layout gets it from
    // heightForWidth.
    QSize sizeHint() const override { return QSize(body_->sizeHint().width() + 2 * S::kBubblePadH, 0); }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        const int w = bodyWidth(width());
        // Incoming text starts one padding from the left edge, outgoing text ends one padding from
        // the right edge. That padding is the room the bubble is painted in.
        const int x = outgoing_ ? width() - w - S::kBubblePadH : S::kBubblePadH;
        body_->setGeometry(x, S::kBubblePadV, w, body_->heightForWidth(w));
    }

    void paintEvent(QPaintEvent *) override
    {
        if (!bubble_)
            return;
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Derived from where the body actually lies, so the painted bubble follows every resize
        // without a geometry of its own.
        const QRect b = body_->geometry().adjusted(-S::kBubblePadH, -S::kBubblePadV, S::kBubblePadH, S::kBubblePadV);
        const qreal half = S::kBubbleBorder / 2;
        p.setPen(QPen(outgoing_ ? c.mediaOutBorder : c.border, S::kBubbleBorder));
        p.setBrush(outgoing_ ? c.successBg : c.bubbleInBg);
        p.drawRoundedRect(QRectF(b).adjusted(half, half, -half, -half), S::kBubbleRadius, S::kBubbleRadius);
    }

private:
    // The one source of the body's width, for both measuring and placing. The text may take up to
    // its share of the row less the bubble's padding, and takes less if it needs less. The floor
    // of 1 keeps the width positive in a row too narrow for the padding.
    int bodyWidth(int width) const
    {
        const int most = int(width * S::kBubbleMaxShare) - 2 * S::kBubblePadH;
        return std::max(1, body_->idealWidthFor(most));
    }

    KavMessageBody *body_;
    bool outgoing_;
    bool bubble_;
};

class BodyScene final : public QWidget {
public:
    explicit BodyScene(int width)
    {
        kavRepaintOnThemeChange(this);
        // Sheets are decoded now, so the picture has its smileys on the first paint.
        for (const char *name : {"smile", "rofl", "wink", "good", "aggressive"}) {
            // A name the manifest does not know is skipped, and the scene is built without its
            // sheet.
            if (const std::optional<SmileyEntry> entry = smileyByName(QString::fromLatin1(name)))
                SmileyAtlas::instance().loadNow(entry->index);
        }
        source_.cached = [](const QString &url) -> std::optional<LinkPreviewData> {
            if (url == kReleaseUrl)
                return releasePreview();
            if (url == kDocsUrl)
                return docsPreview();
            // Any other address has no cached preview, so its card stays in the placeholder state;
            // the news link below relies on this.
            return std::nullopt;
        };

        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(S::kPadding, S::kPadding, S::kPadding, S::kPadding);
        layout->setSpacing(S::kSpacing);
        // A question mark follows the address directly. The fixture is found only if link
        // detection leaves it out, so this message shows that case too.
        add(layout,
            QStringLiteral("Have you seen https://varnel.example/blog/spring-release? The new build is out "
                           ":smile:"),
            false);
        // This body is kept because part of it is selected afterwards. Its link stands in brackets
        // before a full stop, another case of punctuation next to an address.
        KavMessageBody *own =
            add(layout,
                QStringLiteral("Installed it this morning :good: the new sheets look great :dax-beer: :cool:\n"
                               "Setup notes are here (https://docs.varnel.example/start)."),
                true);
        if (KavAutolinkText *text = own->textPart()) {
            const QString selected = QStringLiteral("Setup notes");
            // Searched in the document, not in the message string: smiley tokens come before this
            // text, and positions may shift once they are drawn as smileys.
            const int at = int(text->document().toPlainText().indexOf(selected));
            text->select(at, at + int(selected.size()));
        }
        // The larger size has to be passed explicitly; add works out the missing bubble by itself,
        // but not the size.
        add(layout, QStringLiteral(":rofl:"), false, KavMessageBodyMetrics::kSmileyAlone);
        // An address alone between spaces, and one the source does not answer for.
        add(layout, QStringLiteral("  https://news.example.org/2026/12/release-party  "), true);
        add(layout,
            QStringLiteral("Nothing to preview here, just a longer line of plain text that wraps inside "
                           "its bubble :wink: :12: and a token that names nothing :Smile:"),
            false);
        // Has to come last, since the height is that of all the rows at this width.
        resize(width, heightForWidth(width));
    }

private:
    KavMessageBody *add(QVBoxLayout *layout, const QString &text, bool outgoing,
                        qreal smileySize = KavMessageBodyMetrics::kSmileyInText)
    {
        KavMessageBodyArgs args;
        args.text = text;
        args.outgoing = outgoing;
        args.smileySize = smileySize;
        // One test decides two things: a text of nothing but smileys gets neither a link preview
        // nor a bubble.
        const bool smileyOnly = isSmileyOnlyBody(text);
        args.showLinkPreview = !smileyOnly;
        auto *body = new KavMessageBody(source_, args);
        // A body may have no card, and a card may have no strip. Only where both exist is the
        // painted cover set, in place of a download.
        if (body->previewCard() && body->previewCard()->hasImageStrip())
            body->previewCard()->setImage(fixturePicture());
        layout->addWidget(new SceneBubble(body, outgoing, !smileyOnly));
        return body;
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), kav().surface);
    }

    KavLinkPreviewSource source_;
};

const QString kBodyScene = QStringLiteral("body");

} // namespace

QWidget *buildMessageBodyScene(int width)
{
    return new BodyScene(width);
}

void registerMessageScenes(KavGalleryRegistry &registry)
{
    registry.add({kBodyScene,
                  QStringLiteral("Message bodies in their bubbles: links, a preview card and its placeholder, "
                                 "inline smileys of the three sets, a lone smiley and a selection"),
                  [](const KavGalleryContext &context) -> QWidget * { return buildMessageBodyScene(context.width); }});
    registerMediaScenes(registry);
}

} // namespace varnel::ui
