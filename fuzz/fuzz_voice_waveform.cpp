// A voice message's waveform from its bytes, whatever they are, as the pill asks for it on the
// first play of received audio: the first byte picks the format hint the message's MIME type or
// URL would give (or none), the rest is the audio. The decoder either refuses the bytes with
// std::runtime_error, finds no audio (no bars), or gives the asked-for number of bars, each in
// 0 .. 1.

#include "fuzz_check.h"

#include "varnel/ui/media/voice_waveform.h"

#include <array>
#include <stdexcept>

namespace {

const std::array<QString, 8> kHints{QString(),
                                    QStringLiteral("mp3"),
                                    QStringLiteral("m4a"),
                                    QStringLiteral("aac"),
                                    QStringLiteral("ogg"),
                                    QStringLiteral("wav"),
                                    QStringLiteral("webm"),
                                    QStringLiteral("flac")};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QString hint = kHints[data[0] % kHints.size()];
    const QByteArray audio = fuzz::bytesOf(data + 1, size - 1);
    QList<double> bars;
    try {
        bars = varnel::ui::decodeWaveformBytes(audio, hint, varnel::ui::kVoiceBarCount);
    } catch (const std::runtime_error &) {
        return 0;
    }
    const QString detail = QStringLiteral("hint %1, %2 bytes").arg(hint).arg(audio.size());
    FUZZ_CHECK(bars.isEmpty() || bars.size() == varnel::ui::kVoiceBarCount, detail);
    for (const double bar : bars)
        FUZZ_CHECK(bar >= 0 && bar <= 1, detail + QStringLiteral(", bar %1").arg(bar));
    return 0;
}
