#pragma once
// Call diagnostics: one warning line each, tagged so the diagnostic log can be filtered for calls.

#include <QString>

namespace varnel::calls {

inline constexpr QLatin1StringView kCallLogTag{"[call] "};

// Writes "[call] " + line as a warning through the library's logger.
void callDiagnostic(const QString &line);

} // namespace varnel::calls
