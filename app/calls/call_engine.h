#pragma once
// The call's audio engine: WebrtcCallMedia and the tones' player, over GStreamer and webrtcbin.
// It lives in a library of its own, libvarnel_calls_media, opened by the first call or tone:
// linked into the program, GStreamer and the libraries it brings were mapped and relocated at
// every start although most starts make no call.
//
// The library is found as the native libraries are (sorvo/native/library_search.h): next to the
// program or in its ../lib, then the system's directories; it stays open for the process's life.
// Threads: any; the first caller opens it, a failure is not remembered, so a later call tries
// again. Errors: std::runtime_error when it cannot be opened.

#include "varnel/calls/call_media.h"
#include "varnel/calls/call_tones.h"

#include <memory>

namespace varnel::calls {

// What the engine offers, as plain functions.
struct CallEngine {
    std::unique_ptr<CallMediaController> (*makeMedia)(CallMediaController::CandidateCallback onIceCandidate,
                                                      CallMediaController::StateCallback onState,
                                                      CallMediaSettings settings);
    std::unique_ptr<TonePlayer> (*makeTonePlayer)();
};

const CallEngine &callEngine();

} // namespace varnel::calls

// The engine library's one entry point.
extern "C" const varnel::calls::CallEngine *varnel_call_engine();
