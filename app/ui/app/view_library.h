#pragma once
// Opening one of the program's own view libraries (app_views.h and chat_views.h say which and
// why). A library is found as the native libraries are (sorvo/native/library_search.h): next to
// the program or in its ../lib, then the system's directories; it stays open for the process's
// life. GUI thread only.

#include <QString>

namespace varnel::ui {

// The address of `entry` in `fileName`; null when the library cannot be opened or lacks it, with
// a warning line naming `what` is missing and why. Nothing is remembered: a later call tries again.
void *viewLibraryEntry(const QString &fileName, const char *entry, const QString &what);

// The warning line viewLibraryEntry() gives when `what` cannot be opened, for one opened elsewhere.
void reportViewLibraryMissing(const QString &what, const QString &why);

} // namespace varnel::ui
