#pragma once
// The tones' player over GStreamer: the asset's PCM looped through the default speaker (nowhere,
// on a machine without one). Assets are read from the program's resources, where
// "asset:///assets/sounds/x.wav" is ":/varnel/assets/sounds/x.wav". Part of the call engine
// (call_engine.h).

#include "varnel/calls/call_tones.h"

#include <memory>

namespace varnel::calls {

std::unique_ptr<TonePlayer> makeGstTonePlayer();

} // namespace varnel::calls
