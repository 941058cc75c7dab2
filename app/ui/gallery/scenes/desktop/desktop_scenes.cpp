/*
 * Paints the application, tray, taskbar and window icons on one sheet, in four rows with a heading
 * each and a caption under each picture. The sheet is a single widget without children:
 * paintEvent() carries a y position down the page, and paintHeading() returns where the row below
 * it starts. sizeHint() adds up the same distances in advance, so a change to a row has to be made
 * in both places.
 */
#include "varnel/ui/gallery/scenes/desktop/desktop_scenes.h"

#include "varnel/ui/desktop/desktop_metrics.h"
#include "varnel/ui/desktop/desktop_pictures.h"
#include "varnel/ui/kit/kav_gallery.h"
#include "varnel/ui/kit/kav_theme.h"
#include "varnel/ui/kit/kav_type.h"

#include <QPainter>
#include <QtMath>

#include <array>

namespace varnel::ui {

namespace {

using M = KavDesktopMetrics;

// Covers badges with one and with two digits. The rows pick from it by index, so its order
// matters.
constexpr std::array<int, 4> kShownCounts{1, 9, 42, 99};

class TrayBadgesScene final : public QWidget {
public:
    TrayBadgesScene()
    {
        kavRepaintOnThemeChange(this);
        // The height does not depend on the width, so it can be fixed before the widget is laid
        // out.
        setFixedHeight(sizeHint().height());
    }

    // Three rows hold pictures of full icon height (application, tray and window icon) and the
    // taskbar row holds badges of half that height. Each row counts a gap after it, so the gap
    // after the last one is taken off again.
    QSize sizeHint() const override
    {
        const int heading = lineHeight() + M::kGallerySpacing / 2;
        const int iconRow = heading + M::kGalleryIcon + lineHeight() + M::kGallerySpacing;
        const int badgeRow = heading + M::kGalleryIcon / 2 + lineHeight() + M::kGallerySpacing;
        return QSize(width(), 2 * M::kGalleryPadding + 3 * iconRow + badgeRow - M::kGallerySpacing);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KavColors &c = kav();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), c.bgSubtle);
        int y = M::kGalleryPadding;

        y = paintHeading(p, y, QStringLiteral("Application icon"));
        int x = M::kGalleryPadding;
        for (const int size : {M::kGalleryIcon, M::kGalleryIcon / 2, M::kGalleryIcon / 4}) {
            // Lines the sizes up along their lower edge: with an icon of 64 px, the 32 px one
            // starts 32 px lower and the 16 px one 48 px lower.
            p.drawImage(QPoint(x, y + M::kGalleryIcon - size), appIconImage(size, c));
            paintCaption(p, QRect(x, y + M::kGalleryIcon, size, lineHeight()), QString::number(size) + "px");
            x += std::max(size, M::kGalleryIcon / 2) + M::kGallerySpacing;
        }
        y += M::kGalleryIcon + lineHeight() + M::kGallerySpacing;

        y = paintHeading(p, y, QStringLiteral("Tray icon"));
        x = M::kGalleryPadding;
        for (const int count : {0, kShownCounts[0], kShownCounts[1], kShownCounts[2], kShownCounts[3]}) {
            p.drawImage(QPoint(x, y), trayIconImage(count, M::kGalleryIcon, c));
            // The same icon at the size a panel shows it, beside the large one.
            const QPoint small(x + M::kGalleryIcon + M::kGalleryCaption / 2,
                               y + M::kGalleryIcon - M::kGallerySmallIcon);
            p.drawImage(small, trayIconImage(count, M::kGallerySmallIcon, c));
            paintCaption(p, QRect(x, y + M::kGalleryIcon, M::kGalleryIcon, lineHeight()),
                         count == 0 ? QStringLiteral("none") : QString::number(count));
            // Steps over both icons; the caption size added here also covers the small distance
            // between them.
            x += M::kGalleryIcon + M::kGallerySmallIcon + M::kGallerySpacing + M::kGalleryCaption;
        }
        y += M::kGalleryIcon + lineHeight() + M::kGallerySpacing;

        y = paintHeading(p, y, QStringLiteral("Taskbar badge"));
        x = M::kGalleryPadding;
        const int badge = M::kGalleryIcon / 2;
        for (const int count : kShownCounts) {
            p.drawImage(QPoint(x, y), taskbarBadgeImage(count, badge, c));
            paintCaption(p, QRect(x, y + badge, badge, lineHeight()), QString::number(count));
            x += badge + M::kGallerySpacing;
        }
        y += badge + lineHeight() + M::kGallerySpacing;

        // Where no launcher shows the count, the window's icon carries it.
        y = paintHeading(p, y, QStringLiteral("Window icon without a launcher"));
        x = M::kGalleryPadding;
        // Leaves out the count at index 1, the 9, so this row has four pictures.
        for (const int count : {0, kShownCounts[0], kShownCounts[2], kShownCounts[3]}) {
            p.drawPixmap(QPoint(x, y), unreadWindowIcon(count, c).pixmap(M::kGalleryIcon));
            paintCaption(p, QRect(x, y + M::kGalleryIcon, M::kGalleryIcon, lineHeight()),
                         count == 0 ? QStringLiteral("none") : QString::number(count));
            x += M::kGalleryIcon + M::kGallerySpacing + M::kGalleryCaption;
        }
    }

private:
    // Rounded up to whole pixels, so 12 px text with a factor of 1.3 gets 16 px and not 15.
    // Painting and sizeHint() share it, which keeps their rows equal.
    static int lineHeight() { return qCeil(M::kGalleryCaption * KavType::sansLineHeight(M::kGalleryCaption)); }

    // Returns the y of the row's pictures, one line and half a gap further down; that is the
    // heading height sizeHint() counts.
    int paintHeading(QPainter &p, int y, const QString &text) const
    {
        KavSansArgs args;
        args.size = M::kGalleryCaption;
        args.weight = KavWeight::semibold;
        p.setFont(KavType::sansStyle(args).font);
        p.setPen(kav().textSecondary);
        p.drawText(QRect(M::kGalleryPadding, y, width() - 2 * M::kGalleryPadding, lineHeight()),
                   Qt::AlignLeft | Qt::AlignVCenter, text);
        return y + lineHeight() + M::kGallerySpacing / 2;
    }

    void paintCaption(QPainter &p, const QRect &under, const QString &text) const
    {
        KavSansArgs args;
        args.size = M::kGalleryCaption;
        p.setFont(KavType::sansStyle(args).font);
        p.setPen(kav().textMuted);
        // Text is clipped to its rectangle, so the rectangle is widened equally on both sides: a
        // caption such as "16px" stays centred under a picture narrower than itself.
        p.drawText(under.adjusted(-M::kGallerySpacing, 0, M::kGallerySpacing, 0), Qt::AlignHCenter | Qt::AlignTop,
                   text);
    }
};

} // namespace

// The context is not used, as the scene fixes its own height and paints to whatever width it is
// given.
void registerDesktopScenes(KavGalleryRegistry &registry)
{
    registry.add({QStringLiteral("tray-badges"),
                  QStringLiteral("The application icon, the tray icon with unread badges, the taskbar badges and the "
                                 "window icon that carries the count where no launcher does"),
                  [](const KavGalleryContext &) -> QWidget * { return new TrayBadgesScene; }});
}

} // namespace varnel::ui
