#pragma once
// Marks along the work a frame of the message list does (a page read, the window merged, the
// rows rebuilt, a layout pass), for the scroll benchmark's dumps of slow frames. Compiled in only
// when the build is configured with VARNEL_FRAME_TRACE; otherwise a mark is nothing.

#ifdef VARNEL_FRAME_TRACE
namespace varnel {
// Set by the benchmark; called on the GUI thread with a label and a number that goes with it.
extern void (*frameTraceHook)(const char *what, long long value);
} // namespace varnel
#define VARNEL_FRAME_MARK(what, value)                                                                                 \
    do {                                                                                                               \
        if (::varnel::frameTraceHook)                                                                                  \
            ::varnel::frameTraceHook(what, (long long)(value));                                                        \
    } while (0)
#else
#define VARNEL_FRAME_MARK(what, value) static_cast<void>(value)
#endif
