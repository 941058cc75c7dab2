/*
 * Hands a call's diagnostic line, tag in front, to the logger.
 */
#include "varnel/calls/call_diagnostics.h"

#include "sorvo/log/log.h"

namespace varnel::calls {

void callDiagnostic(const QString &line)
{
    sorvo::Log::warning(kCallLogTag + line);
}

} // namespace varnel::calls
