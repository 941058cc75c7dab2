/*
 * Keeps the ids of running archive queries in a set: adding one twice counts once, and removing an
 * unknown one does nothing.
 */
#include "varnel/service/archive/archive_queries.h"

namespace varnel {

void OutstandingArchiveQueries::add(const QString &queryId)
{
    if (!queryId.isEmpty())
        ids_.insert(queryId);
}

void OutstandingArchiveQueries::remove(const QString &queryId)
{
    ids_.remove(queryId);
}

bool OutstandingArchiveQueries::isOutstanding(const QString &queryId) const
{
    return !queryId.isEmpty() && ids_.contains(queryId);
}

} // namespace varnel
