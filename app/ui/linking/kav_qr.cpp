#include "varnel/ui/linking/kav_qr.h"

#include "varnel/ui/linking/kav_linking_metrics.h"

#include <QPainter>

#include <memory>

#include <qrencode.h>
#include <zbar.h>

namespace varnel::ui {

// The C interface; the header puts it in a namespace when read as C++.
using namespace ::zbar;

namespace {

struct QrCodeFree {
    void operator()(QRcode *code) const { QRcode_free(code); }
};
struct ZbarScannerFree {
    void operator()(zbar_image_scanner_t *scanner) const { zbar_image_scanner_destroy(scanner); }
};
struct ZbarImageFree {
    void operator()(zbar_image_t *image) const { zbar_image_destroy(image); }
};

// "Y800": one byte of grey per pixel, rows packed.
constexpr unsigned long kGreyFourcc = 'Y' | ('8' << 8) | ('0' << 16) | (unsigned long)('0') << 24;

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
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    const int width = grey.width();
    const int height = grey.height();
    // ZBar wants packed rows; QImage pads each row to four bytes.
    QByteArray pixels(qsizetype(width) * height, Qt::Uninitialized);
    for (int y = 0; y < height; ++y)
        memcpy(pixels.data() + qsizetype(y) * width, grey.constScanLine(y), size_t(width));

    std::unique_ptr<zbar_image_scanner_t, ZbarScannerFree> scanner(zbar_image_scanner_create());
    zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    // The raw bytes, not ZBar's guess at their character set: the renderer wrote UTF-8.
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);

    std::unique_ptr<zbar_image_t, ZbarImageFree> frame(zbar_image_create());
    zbar_image_set_format(frame.get(), kGreyFourcc);
    zbar_image_set_size(frame.get(), unsigned(width), unsigned(height));
    zbar_image_set_data(frame.get(), pixels.constData(), size_t(pixels.size()), nullptr);

    QStringList texts;
    if (zbar_scan_image(scanner.get(), frame.get()) <= 0)
        return texts;
    for (const zbar_symbol_t *symbol = zbar_image_first_symbol(frame.get()); symbol;
         symbol = zbar_symbol_next(symbol)) {
        texts.append(QString::fromUtf8(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol)));
    }
    return texts;
}

} // namespace varnel::ui
