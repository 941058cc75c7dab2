// The kit's own scenes: the palette with its gradients and text styles, the line icons, and the
// overlay with a dialog and a toast over a window.
#include "varnel/ui/kit/kav_colors.h"
#include "varnel/ui/kit/kav_dialog_frame.h"
#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_gallery_page.h"
#include "varnel/ui/kit/kav_icons.h"
#include "varnel/ui/kit/kav_layout.h"
#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/kit/kav_theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace varnel::ui {

namespace {

constexpr int kSwatchCardWidth = 208;
constexpr int kSwatchCardHeight = 56;
constexpr int kSwatchSize = 36;
constexpr int kGap = 12;
constexpr int kCardRadius = 10;
constexpr int kGradientHeight = 72;

QString hexOf(const QColor &c)
{
    return QString("#%1").arg(c.rgba(), 8, 16, QChar('0')).toUpper().replace("0X", "");
}

void paintSwatch(QPainter &p, const QRectF &box, const QColor &color)
{
    const KavColors &c = kav();
    // A checkerboard under the swatch shows what a translucent token lets through.
    QPainterPath clip;
    clip.addRoundedRect(box, 8, 8);
    p.save();
    p.setClipPath(clip);
    p.fillRect(box, c.bgElevated);
    const qreal cell = box.width() / 4;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            if ((x + y) % 2)
                p.fillRect(QRectF(box.left() + x * cell, box.top() + y * cell, cell, cell), c.bgStrong);
        }
    }
    p.fillRect(box, color);
    p.restore();
    p.setPen(QPen(c.border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

class PaletteScene final : public KavGalleryPage {
public:
    explicit PaletteScene(const KavGalleryContext &ctx)
        : KavGalleryPage(ctx, ctx.dark ? "Palette · dark" : "Palette · light")
    {
    }

protected:
    int contentHeight(int width) const override
    {
        const int columns = columnsFor(width);
        const int tokenRows = (KavColors::kTokenCount + columns - 1) / columns;
        const int memberRows = (int(kav().memberColors.size()) + columns - 1) / columns;
        return sectionHeight() + kGradientHeight + kGap + sectionHeight() + tokenRows * (kSwatchCardHeight + kGap) +
               sectionHeight() + memberRows * (kSwatchCardHeight + kGap) + sectionHeight() + textSampleHeight();
    }

    void paintContent(QPainter &p, const QRect &area) override
    {
        const KavColors &c = kav();
        int y = area.top();

        y = paintSection(p, area, y, "Gradients and nudge");
        const QList<QPair<QString, QBrush>> gradients = {
            {"gradient", c.gradient(QRectF(0, y, 1, kGradientHeight))},
            {"gradTitle", c.gradTitle(QRectF(0, y, 1, kGradientHeight))},
            {"gradSidebar", c.gradSidebar(QRectF(0, y, 1, kGradientHeight))},
            {"nudgeBg", c.nudgeBg(kavIsDark())},
        };
        const int wide = (area.width() - kGap * (int(gradients.size()))) / (int(gradients.size()) + 1);
        int x = area.left();
        for (const auto &[name, brush] : gradients) {
            const QRectF box(x, y, wide, kGradientHeight);
            p.setPen(QPen(name == "nudgeBg" ? c.nudgeBorder(kavIsDark()) : c.border, 1));
            p.setBrush(brush);
            p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
            paintCaption(p, box.adjusted(10, 0, 0, -8), name, name == "gradient" ? c.onAccent : c.text);
            x += wide + kGap;
        }
        const QRectF desk(x, y, area.right() - x, kGradientHeight);
        p.setPen(QPen(c.windowBorder, 1));
        p.setBrush(c.desktopBg(desk));
        p.drawRoundedRect(desk.adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
        paintCaption(p, desk.adjusted(10, 0, 0, -8), "desktopBg", c.text);
        y += kGradientHeight + kGap;

        y = paintSection(p, area, y, QString("Tokens (%1)").arg(KavColors::kTokenCount));
        const int columns = columnsFor(area.width());
        const int cardWidth = (area.width() - kGap * (columns - 1)) / columns;
        for (int i = 0; i < KavColors::kTokenCount; ++i) {
            const QRect card(area.left() + (i % columns) * (cardWidth + kGap),
                             y + (i / columns) * (kSwatchCardHeight + kGap), cardWidth, kSwatchCardHeight);
            paintTokenCard(p, card, KavColors::tokenName(i), c.token(i));
        }
        y += ((KavColors::kTokenCount + columns - 1) / columns) * (kSwatchCardHeight + kGap);

        y = paintSection(p, area, y, "Member colours");
        const int members = int(c.memberColors.size());
        for (int i = 0; i < members; ++i) {
            const QRect card(area.left() + (i % columns) * (cardWidth + kGap),
                             y + (i / columns) * (kSwatchCardHeight + kGap), cardWidth, kSwatchCardHeight);
            paintTokenCard(p, card, QString("memberColors[%1]").arg(i), c.memberColors[i]);
        }
        y += ((members + columns - 1) / columns) * (kSwatchCardHeight + kGap);

        y = paintSection(p, area, y, "Text styles");
        paintTextSamples(p, QRect(area.left(), y, area.width(), textSampleHeight()));
    }

private:
    static int columnsFor(int width) { return qMax(1, (width + kGap) / (kSwatchCardWidth + kGap)); }

    void paintTokenCard(QPainter &p, const QRect &card, const QString &name, const QColor &color)
    {
        const KavColors &c = kav();
        p.setPen(QPen(c.cardBorder, 1));
        p.setBrush(c.bgElevated);
        p.drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
        const QRectF swatch(card.left() + 10, card.top() + (card.height() - kSwatchSize) / 2.0, kSwatchSize,
                            kSwatchSize);
        paintSwatch(p, swatch, color);
        const int textLeft = int(swatch.right()) + 10;
        const KavTextStyle nameStyle = KavType::sansStyle({.size = 13, .weight = KavWeight::semibold});
        const KavTextStyle hexStyle = KavType::monoStyle(c.textMuted, 11);
        p.setFont(nameStyle.font);
        p.setPen(c.text);
        const QRect nameBox(textLeft, card.top() + 9, card.right() - textLeft - 8, int(nameStyle.lineHeightPx()));
        p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(name, Qt::ElideRight, nameBox.width()));
        p.setFont(hexStyle.font);
        p.setPen(*hexStyle.color);
        p.drawText(QRect(textLeft, nameBox.bottom() + 2, nameBox.width(), int(hexStyle.lineHeightPx()) + 2),
                   Qt::AlignLeft | Qt::AlignVCenter, hexOf(color));
    }

    static void paintCaption(QPainter &p, const QRectF &box, const QString &text, const QColor &color)
    {
        p.setFont(KavType::sansStyle({.size = 12, .weight = KavWeight::semibold}).font);
        p.setPen(color);
        p.drawText(box, Qt::AlignLeft | Qt::AlignBottom, text);
    }

    static int textSampleHeight() { return 250; }

    void paintTextSamples(QPainter &p, const QRect &box)
    {
        const KavColors &c = kav();
        p.setPen(QPen(c.cardBorder, 1));
        p.setBrush(c.cardTop);
        p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
        const KavTextTheme t = KavThemeController::instance().theme().textTheme();
        const QList<QPair<QString, KavTextStyle>> samples = {
            {"headlineMedium 24/600", t.headlineMedium},
            {"titleLarge 18/500", t.titleLarge},
            {"titleMedium 15/700", t.titleMedium},
            {"bodyMedium 13 · line 1.45", t.bodyMedium},
            {"bodySmall 12", t.bodySmall},
            {"labelMedium 13/500", t.labelMedium},
            {"labelSmall 11 · line 1.0", t.labelSmall},
        };
        qreal y = box.top() + 14;
        for (const auto &[label, style] : samples) {
            p.setFont(style.font);
            p.setPen(style.color.value_or(c.text));
            const QRectF line(box.left() + 16, y, box.width() - 32, style.lineHeightPx());
            p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, "The quick brown fox — " + label);
            y += style.lineHeightPx() + 8;
        }
        const KavTextStyle mono = KavType::monoStyle(c.secondary, 13);
        p.setFont(mono.font);
        p.setPen(*mono.color);
        p.drawText(QRectF(box.left() + 16, y, box.width() - 32, mono.lineHeightPx()), Qt::AlignLeft | Qt::AlignVCenter,
                   "monoStyle 13 · 0123456789 12 345 67890");
    }
};

constexpr int kIconCellWidth = 112;
constexpr int kIconCellHeight = 92;
constexpr int kIconSize = 24;
constexpr int kSmallIconSize = 16;

// Every glyph of the set in a cell: large in the text colour, and small in the accent on a
// selected chip, the two ways the interface mostly shows them.
class IconsScene final : public KavGalleryPage {
public:
    explicit IconsScene(const KavGalleryContext &ctx)
        : KavGalleryPage(
              ctx,
              QString("Line icons (%1) · %2").arg(KavIcons::instance().names().size()).arg(ctx.dark ? "dark" : "light"))
    {
    }

protected:
    int contentHeight(int width) const override
    {
        const int count = int(KavIcons::instance().names().size());
        return ((count + columnsFor(width) - 1) / columnsFor(width)) * (kIconCellHeight + kGap);
    }

    void paintContent(QPainter &p, const QRect &area) override
    {
        const KavColors &c = kav();
        const QStringList names = KavIcons::instance().names();
        const int columns = columnsFor(area.width());
        const int cellWidth = (area.width() - kGap * (columns - 1)) / columns;
        const KavTextStyle label = KavType::sansStyle({.size = 11, .color = c.textSecondary});
        for (int i = 0; i < names.size(); ++i) {
            const QRect cell(area.left() + (i % columns) * (cellWidth + kGap),
                             area.top() + (i / columns) * (kIconCellHeight + kGap), cellWidth, kIconCellHeight);
            p.setPen(QPen(c.cardBorder, 1));
            p.setBrush(c.bgElevated);
            p.drawRoundedRect(QRectF(cell).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
            const QRectF big(cell.center().x() - kIconSize - 4, cell.top() + 16, kIconSize, kIconSize);
            KavIcons::instance().paint(p, big, names[i], c.text);
            const QRectF chip(cell.center().x() + 4, cell.top() + 14, kSmallIconSize + 12, kSmallIconSize + 12);
            p.setPen(Qt::NoPen);
            p.setBrush(c.selectedBg);
            p.drawRoundedRect(chip, 6, 6);
            KavIcons::instance().paint(p, chip.adjusted(6, 6, -6, -6), names[i], c.railActive, 2);
            p.setFont(label.font);
            p.setPen(*label.color);
            const QRect text(cell.left() + 6, cell.bottom() - 30, cell.width() - 12, 22);
            p.drawText(text, Qt::AlignCenter, p.fontMetrics().elidedText(names[i], Qt::ElideRight, text.width()));
        }
    }

private:
    static int columnsFor(int width) { return qMax(1, (width + kGap) / (kIconCellWidth + kGap)); }
};

constexpr int kWindowHeight = 460;
constexpr int kRowHeight = 56;
constexpr int kSidebarWidth = 280;

// A window behind the overlay: a sidebar of conversation rows and an empty pane, enough to show
// what the scrim dims.
class BackdropWindow final : public QWidget {
public:
    explicit BackdropWindow(int width) { resize(width, kWindowHeight); }
    QSize sizeHint() const override { return {width(), kWindowHeight}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), c.appBg);
        const QRect side(0, 0, kSidebarWidth, height());
        p.fillRect(side, c.gradSidebar(side));
        p.fillRect(QRect(side.right(), 0, 1, height()), c.border);
        const QStringList names = {"Mira Kestrel", "Design crew", "Tomas Vey", "Saved messages", "Ilka Brandt"};
        const KavTextStyle name = KavType::sansStyle({.size = 13, .weight = KavWeight::semibold});
        const KavTextStyle preview = KavType::sansStyle({.size = 12});
        for (int i = 0; i < names.size(); ++i) {
            const QRect row(8, 12 + i * kRowHeight, kSidebarWidth - 16, kRowHeight - 4);
            if (i == 0) {
                p.setPen(Qt::NoPen);
                p.setBrush(c.selectedBg);
                p.drawRoundedRect(row, 8, 8);
            }
            const QRectF avatar(row.left() + 8, row.center().y() - 18, 36, 36);
            p.setPen(QPen(c.border, 1));
            p.setBrush(c.gradient(avatar));
            p.drawRoundedRect(avatar, 5, 5);
            p.setFont(name.font);
            p.setPen(c.onAccent);
            p.drawText(avatar, Qt::AlignCenter, names[i].left(1));
            p.setPen(c.text);
            p.drawText(QRect(row.left() + 54, row.top() + 8, row.width() - 60, 18), Qt::AlignLeft, names[i]);
            p.setFont(preview.font);
            p.setPen(c.textMuted);
            p.drawText(QRect(row.left() + 54, row.top() + 28, row.width() - 60, 16), Qt::AlignLeft,
                       "See you at the station at nine");
        }
        const QRect hint(kSidebarWidth, 0, width() - kSidebarWidth, height());
        KavIcons::instance().paint(p, QRectF(hint.center().x() - 22, hint.center().y() - 60, 44, 44), "search",
                                   c.textMuted, 1.5);
    }
};

// A toast as a small card of its own: an icon and one line of text.
class ToastCard final : public QWidget {
public:
    explicit ToastCard(const QString &text) : text_(text) { kavRepaintOnThemeChange(this); }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(KavType::sansStyle({.size = 13}).font);
        return {metrics.horizontalAdvance(text_) + 64, 40};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c.border, 1));
        p.setBrush(c.bgSheet);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        KavIcons::instance().paint(p, QRectF(14, 11, 18, 18), "check-circle-2", c.success, 2);
        p.setFont(KavType::sansStyle({.size = 13}).font);
        p.setPen(c.text);
        p.drawText(rect().adjusted(42, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter, text_);
    }

private:
    QString text_;
};

QWidget *buildOverlayScene(const KavGalleryContext &ctx)
{
    auto *window = new BackdropWindow(ctx.width);
    auto *overlay = new KavOverlay(window);
    overlay->push(new KavRoute(KavRouteKind::Toast, new ToastCard("Link copied to the clipboard")));
    auto *dialog = new KavDialogFrame("Delete this chat?");
    dialog->setMessage("The conversation with Mira Kestrel is removed from this device and from the server, for "
                       "both of you.");
    auto *cancel = new QPushButton("Cancel");
    auto *remove = new QPushButton("Delete chat");
    remove->setDefault(true);
    dialog->actions()->addWidget(cancel);
    dialog->actions()->addWidget(remove);
    overlay->push(new KavRoute(KavRouteKind::Dialog, dialog));
    return window;
}

} // namespace

void registerKitScenes(KavGalleryRegistry &registry)
{
    registry.add({"overlay", "A dialog over a window, with the scrim, and a toast below it", buildOverlayScene});
    registry.add({"icons", "Every line icon, large in the text colour and small on a selected chip",
                  [](const KavGalleryContext &ctx) -> QWidget * { return new IconsScene(ctx); }});
    registry.add({"palette", "Every colour token, the gradients and the text styles",
                  [](const KavGalleryContext &ctx) -> QWidget * { return new PaletteScene(ctx); }});
}

} // namespace varnel::ui
