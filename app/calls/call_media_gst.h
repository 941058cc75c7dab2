#pragma once
// What the call's GStreamer users share: starting GStreamer once, asking whether the machine
// has an audio device at all, and handing work from GStreamer's threads to the application's.

#include <functional>

namespace varnel::calls {

// Starts GStreamer on first use; throws std::runtime_error when it cannot start.
void ensureGstreamer();

// True when the device monitor knows a device of the class ("Audio/Source", "Audio/Sink").
// A machine without one gets a test source or a silent sink instead of an element that fails
// while it streams.
bool hasAudioDevice(const char *deviceClass);

// Runs fn later on the application's thread, from any thread; dropped when there is no
// application object.
void toAppThread(std::function<void()> fn);

} // namespace varnel::calls
