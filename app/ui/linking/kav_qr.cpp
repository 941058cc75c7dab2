#include "varnel/ui/linking/kav_qr.h"

#include "varnel/core/devices/system_devices.h"
#include "varnel/ui/linking/kav_linking_metrics.h"

#include <QPainter>

#include <memory>

#include <qrencode.h>

namespace varnel::ui {

namespace {

struct QrCodeFree {
    void operator()(QRcode *code) const { QRcode_free(code); }
};

} // namespace

QImage renderQr(const QString &text, int size, const QColor &background)
{
    if (text.isEmpty() || size <= 0)
        return {};
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the encoder choose the smallest symbol; the mode hint keeps the text as
    // bytes, and case is kept as written.
    std::unique_ptr<QRcode, QrCodeFree> code(QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1));
    if (!code || code->width <= 0)
        return {};

    QImage image(size, size, QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(KavQrMetrics::kInk));
    const int modules = code->width;
    // Each module spans from its own rounded edge to the next one's, so neighbours meet without
    // seams and the modules differ by at most one pixel.
    const auto edge = [&](int index) { return int((qint64(index) * size + modules / 2) / modules); };
    for (int row = 0; row < modules; ++row) {
        const int top = edge(row);
        const int bottom = edge(row + 1);
        for (int col = 0; col < modules; ++col) {
            if (code->data[row * modules + col] & 1)
                painter.drawRect(QRect(QPoint(edge(col), top), QPoint(edge(col + 1) - 1, bottom - 1)));
        }
    }
    return image;
}

QStringList decodeQr(const QImage &image)
{
    if (image.isNull())
        return {};
    try {
        return systemDevices().readQrCodes(image);
    } catch (const SystemDevicesError &) {
        // Without the reader a picture shows no code, as a picture without one does.
        return {};
    }
}

} // namespace varnel::ui
