#pragma once
// Media files the media tests play and decode, made at test time by tools Debian ships: sox for
// a tone with a known loudness envelope, GStreamer (its test sources and encoders) for the Opus,
// AAC and video files. Nothing is downloaded or kept in the tree. Blocking; each returns false
// and says why in `error` when the tool is missing or fails.

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>

namespace varnel::test {

// A 440 Hz tone, mono, 48 kHz, 16 bit, rising from silence to full loudness and falling back
// over `seconds` (a triangle: loudest at the middle).
bool makeTriangleToneWav(const QString &path, int seconds, QString *error = nullptr);
// The WAV encoded as Opus in Ogg.
bool encodeOggOpus(const QString &wavPath, const QString &path, QString *error = nullptr);
// The WAV encoded as AAC in an MP4 (".m4a") container, as the voice recorder writes it.
bool encodeM4a(const QString &wavPath, const QString &path, QString *error = nullptr);
// One second of a single colour, 320 x 240 at 25 frames a second, MPEG-4 in an MP4 container.
bool makeSolidVideo(const QString &path, const QColor &colour, QString *error = nullptr);
// The same second as VP8 in a WebM container, its header stating a duration of 1e300 (in the
// segment's time scale): what a hostile file may claim.
bool makeWebmClaimingEndlessDuration(const QString &path, QString *error = nullptr);
// Mono 32-bit float WAV at 48 kHz of the given samples.
QByteArray floatWav(const QList<float> &samples);

} // namespace varnel::test
