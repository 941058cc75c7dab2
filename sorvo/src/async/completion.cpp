/*
 * Queues fn on the application object, so it runs in that object's thread once control returns
 * there.
 */
#include "sorvo/async/completion.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace sorvo {

void postToEventLoop(std::function<void()> fn)
{
    QObject *context = QCoreApplication::instance();
    if (!context) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

} // namespace sorvo
