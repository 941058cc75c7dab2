#include "varnel/ui/desktop/desktop_pictures.h"

#include "varnel/ui/controls/kav_shared_controls.h"
#include "varnel/ui/desktop/desktop_metrics.h"

#include <QFont>
#include <QPainter>

#include <algorithm>
#include <functional>

namespace varnel::ui {

namespace {

using M = KavDesktopMetrics;

int clampCount(int count)
{
    return std::clamp(count, 0, M::kMaxBadge);
}

QImage blank(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A disc with the count in it, ringed in the surface colour so it stands off what lies under it.
void paintBadge(QPainter &painter, const QRectF &disc, int count, const KavColors &c)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const qreal ring = disc.width() * M::kBadgeRing;
    painter.setPen(Qt::NoPen);
    painter.setBrush(c.surface);
    painter.drawEllipse(disc);
    painter.setBrush(c.danger);
    painter.drawEllipse(disc.adjusted(ring, ring, -ring, -ring));
    const QString digits = QString::number(count);
    QFont font = painter.font();
    font.setBold(true);
    const qreal share = digits.size() > 1 ? M::kBadgeWideDigits : M::kBadgeDigits;
    font.setPixelSize(std::max(1, qRound(disc.height() * share)));
    painter.setFont(font);
    painter.setPen(c.onAccent);
    painter.drawText(disc, Qt::AlignCenter, digits);
    painter.restore();
}

QIcon iconOf(const std::function<QImage(int)> &draw)
{
    QIcon icon;
    for (const int size : M::kIconSizes)
        icon.addPixmap(QPixmap::fromImage(draw(size)));
    return icon;
}

} // namespace

QImage appIconImage(int size, const KavColors &colors)
{
    QImage image = blank(size);
    QPainter painter(&image);
    paintVarnelLogo(painter, QRectF(0, 0, size, size), colors);
    return image;
}

QImage trayIconImage(int count, int size, const KavColors &colors)
{
    count = clampCount(count);
    QImage image = blank(size);
    QPainter painter(&image);
    const qreal inset = size * M::kTrayTileInset;
    paintVarnelLogo(painter, QRectF(inset, inset, size - 2 * inset, size - 2 * inset), colors);
    if (count > 0) {
        const qreal diameter = size * (count > 9 ? M::kTrayBadgeWideDiameter : M::kTrayBadgeDiameter);
        paintBadge(painter, QRectF(size - diameter, 0, diameter, diameter), count, colors);
    }
    return image;
}

QImage taskbarBadgeImage(int count, int size, const KavColors &colors)
{
    count = clampCount(count);
    QImage image = blank(size);
    if (count > 0) {
        QPainter painter(&image);
        paintBadge(painter, QRectF(0, 0, size, size), count, colors);
    }
    return image;
}

QIcon appIcon(const KavColors &colors)
{
    return iconOf([&](int size) { return appIconImage(size, colors); });
}

QIcon trayIcon(int count, const KavColors &colors)
{
    return iconOf([&](int size) { return trayIconImage(count, size, colors); });
}

QIcon taskbarBadgeIcon(int count, const KavColors &colors)
{
    return iconOf([&](int size) { return taskbarBadgeImage(count, size, colors); });
}

QIcon unreadWindowIcon(int count, const KavColors &colors)
{
    count = clampCount(count);
    if (count == 0)
        return appIcon(colors);
    const QIcon badge = taskbarBadgeIcon(count, colors);
    return iconOf([&](int size) {
        QImage image = appIconImage(size, colors);
        QPainter painter(&image);
        const int half = size / 2;
        painter.drawPixmap(QRect(size - half, size - half, half, half), badge.pixmap(half));
        return image;
    });
}

} // namespace varnel::ui
