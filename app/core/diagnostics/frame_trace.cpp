/*
 * Defines the trace hook, null until something sets it.
 */
#include "varnel/core/diagnostics/frame_trace.h"

#ifdef VARNEL_FRAME_TRACE
namespace varnel {
void (*frameTraceHook)(const char *, long long) = nullptr;
} // namespace varnel
#endif
