#pragma once
// The media libraries behind the players and the voice waveforms (libmpv, libavformat,
// libavcodec, libswresample) live in a library of their own, libvarnel_ui_media_codecs, opened on
// the first play or decode. Linked into the program, they and the 160 libraries they bring were
// mapped and relocated at every start: about 30 MiB resident before anybody played anything.
//
// The library is found as the native libraries are (sorvo/native/library_search.h): next to the
// program or in its ../lib, then the system's directories; it stays open for the process's life.
// Threads: any; the first caller opens it, a failure is not remembered, so a later call tries
// again. Errors: MediaPlayerError when it cannot be opened.

#include "varnel/ui/media/media_player.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace varnel::ui {

// What the library offers, as plain functions.
struct MediaCodecs {
    std::unique_ptr<MediaPlayer> (*makePlayer)(const MediaPlayerOptions &options);
    QList<double> (*waveformFile)(const QString &path, int count);
    QList<double> (*waveformBytes)(const QByteArray &bytes, const QString &hint, int count);
};

const MediaCodecs &mediaCodecs();

// The library's own implementations, named apart from the forwarding functions of
// voice_waveform.h so that no symbol is defined twice.
QList<double> libavWaveformFile(const QString &path, int count);
QList<double> libavWaveformBytes(const QByteArray &bytes, const QString &hint, int count);

} // namespace varnel::ui

// The library's one entry point.
extern "C" const varnel::ui::MediaCodecs *varnel_media_codecs();
