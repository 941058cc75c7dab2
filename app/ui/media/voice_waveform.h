#pragma once
// The bars of an audio attachment's pill: 32 amplitudes in 0.1 .. 1, decoded from the audio on
// the first play and kept for the last 64 URLs asked (evicted in the order they were added; a
// read does not refresh an entry). Audio that cannot be decoded (a download or decryption error,
// a missing file, a format libavcodec does not read) gets 32 steady bars derived from its URL, so
// every message still has a waveform of its own; nothing is reported.
//
// Decoding runs on the thread pool (libavformat, libavcodec, libswresample): each bar is the RMS
// of its 32nd of the audio, scaled so the loudest bar is 1. Remote and encrypted audio is decoded
// from its plaintext bytes in memory, a local file from its path.
//
// Threads: called on the GUI thread; the cache needs no lock.

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace varnel::ui {

inline constexpr int kVoiceBarCount = 32;
inline constexpr int kVoiceWaveformCacheSize = 64;

QCoro::Task<QList<double>> loadVoiceWaveform(QString url, std::optional<QString> mime = std::nullopt,
                                             std::optional<QString> key = std::nullopt,
                                             std::optional<QString> nonce = std::nullopt);
// The 32 bars a pill shows before its waveform is there: ((7i mod 18) + 2) / 18.
QList<double> placeholderVoiceBars();
// 32 bars from the text's UTF-16 units; the same text always gives the same bars.
QList<double> fallbackVoiceBars(const QString &seed);
// The decoder's format hint: "mp3", "m4a", "aac", "ogg", "wav", "webm" or "flac".
QString voiceFormatHint(const QString &url, const std::optional<QString> &mime);

// The decoder itself: `count` per-file normalised amplitudes of a file or of encoded bytes;
// empty when there is no audio. Fails with std::runtime_error when libav cannot read it. Blocking:
// call it off the GUI thread.
QList<double> decodeWaveformFile(const QString &path, int count = kVoiceBarCount);
QList<double> decodeWaveformBytes(const QByteArray &bytes, const QString &hint, int count = kVoiceBarCount);

} // namespace varnel::ui
