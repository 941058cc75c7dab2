#pragma once
// The voice recorder of the devices library (system_devices.h): a GStreamer pipeline of our own
// from the default microphone to an AAC-LC ".m4a" file,
//
//   pulsesrc (or autoaudiosrc) ! audioconvert ! audioresample ! audio/x-raw,rate,channels
//     ! queue ! audiobuffersplit ! [gate] ! audioconvert ! voaacenc (or avenc_aac) bitrate ! mp4mux ! filesink
//
// with no gain, echo or noise processing anywhere on the way. The pipeline exists only while a
// recording runs: stop, cancel and the recorder's end take it to NULL, which closes the capture
// stream, so the microphone is in use exactly as long as the user records.
//
// The gate, between the capture and the encoder, makes the file as long as the time recorded:
// it lets the audio through no faster than the clock from its first sample (a source that hands
// over seconds at once, as virtual and network sources do, is held back rather than written
// ahead of time), stamps each buffer with its place in the sample count (a source's own stamps
// jump where it dropped or slaved to another clock, and the muxer would write those gaps into the
// file's length), and on stop lets nothing more through before the end of the stream reaches
// the encoder. Start completes with the microphone's first sample, so a source that opens but
// gives nothing fails the start instead of writing silence.
//
// Threads: the recorder lives on the main thread; the gate runs on GStreamer's streaming thread
// and the bus's messages come back to the main thread through the event loop.

#include "varnel/core/media/voice_recorder.h"

#include <memory>

namespace varnel {

std::unique_ptr<AudioRecorder> makeGstAudioRecorder(sorvo::Clock &clock);

} // namespace varnel
