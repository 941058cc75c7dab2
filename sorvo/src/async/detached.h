#pragma once
// Fire-and-forget coroutines: work nobody awaits (a background save, a re-subscription, a
// flush). Its failure is logged under a tag and swallowed, so it never reaches the event loop.

#include <QCoroTask>
#include <QString>

namespace sorvo {

// Runs the task to its end without an owner; a failure is logged as "TAG failed: ERROR".
void runDetached(QCoro::Task<> task, QString tag);
// The same as something to await: completes when the task has, its failure logged and swallowed.
QCoro::Task<> swallowing(QCoro::Task<> task, QString tag);

} // namespace sorvo
