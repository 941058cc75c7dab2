// A received picture's bytes, whatever they are, through the decode the message rows use (off
// the GUI thread in the program): the first byte picks the width the row asks for (full size, or
// 32, 320 or 1280 device pixels), the rest is the picture. The decoder gives a null image or one
// in the two formats painting expects, never throwing, at most as wide as asked and within the
// side limit; and whatever a header states, the decode stays far below a gigabyte (in the
// sanitizer build libFuzzer's own memory limits stand in for that check).

#include "fuzz_check.h"

#include "varnel/core/media/picture_source.h"
#include "varnel/service/media/picture_decode.h"

#include <QGuiApplication>
#include <QImage>

#include <array>
#include <memory>
#include <optional>

#include <sys/resource.h>

namespace {

const std::array<std::optional<int>, 4> kWidths{std::nullopt, 32, 320, 1280};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceLog();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    fuzz::startApplication<QGuiApplication>();
    // The first text drawn loads the fonts, which stay for the process.
    const fuzz::IgnoredLeaks fontsLoaded;
    varnel::PictureDecoder::decodeNow(
        QString(),
        QByteArrayLiteral("<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'><text>a</text></svg>"), {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::optional<int> width = kWidths[data[0] % kWidths.size()];
    const QByteArray picture = fuzz::bytesOf(data + 1, size - 1);
    if (picture.isEmpty())
        return 0; // empty bytes mean "read the path" to the decoder
    varnel::PictureFit fit;
    fit.width = width;
    const QImage image = varnel::PictureDecoder::decodeNow(QString(), picture, fit);
#ifndef FUZZ_LEAK_CHECKS
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    FUZZ_CHECK(usage.ru_maxrss < 1024 * 1024,
               QStringLiteral("peak of %1 KiB for %2 bytes").arg(usage.ru_maxrss).arg(picture.size()));
#endif
    if (image.isNull())
        return 0;
    const QString detail = QStringLiteral("width %1, %2 bytes, decoded %3 x %4")
                               .arg(width.value_or(0))
                               .arg(picture.size())
                               .arg(image.width())
                               .arg(image.height());
    FUZZ_CHECK(image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_RGB32, detail);
    FUZZ_CHECK(image.width() > 0 && image.height() > 0, detail);
    FUZZ_CHECK(!width || image.width() <= *width, detail);
    FUZZ_CHECK(image.width() <= varnel::PictureLimits::kMaxSide && image.height() <= varnel::PictureLimits::kMaxSide,
               detail);
    return 0;
}
