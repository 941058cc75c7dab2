/*
 * Resolves a symbol in a shared library and logs one warning when that fails, so a caller has only
 * to test the returned address for null.
 */
#include "varnel/ui/app/view_library.h"

#include "sorvo/log/log.h"
#include "sorvo/native/library_search.h"

namespace varnel::ui {

void *viewLibraryEntry(const QString &fileName, const char *entry, const QString &what)
{
    QString why;
    if (void *address = sorvo::openLibrarySymbol(fileName, entry, &why))
        return address;
    reportViewLibraryMissing(what, why);
    return nullptr;
}

void reportViewLibraryMissing(const QString &what, const QString &why)
{
    sorvo::Log::warning(QStringLiteral("[shell] %1 not available: %2").arg(what, why));
}

} // namespace varnel::ui
