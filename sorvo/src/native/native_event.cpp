#include "sorvo/native/native_event.h"

#include "sorvo/log/log.h"

#include <QMetaObject>

#include <exception>

namespace sorvo {

QString toString(NativeEventKind kind)
{
    switch (kind) {
    case NativeEventKind::state:
        return QStringLiteral("state");
    case NativeEventKind::stanza:
        return QStringLiteral("stanza");
    case NativeEventKind::error:
        return QStringLiteral("error");
    }
    return QString();
}

NativeEventPort::NativeEventPort(QObject *parent) : QObject(parent) {}

void NativeEventPort::post(const NativeEvent &event)
{
    QMetaObject::invokeMethod(
        this, [this, event] { deliver(event); }, Qt::QueuedConnection);
}

void NativeEventPort::setListener(Listener listener)
{
    listener_ = std::move(listener);
}

void NativeEventPort::deliver(const NativeEvent &event)
{
    if (!listener_)
        return;
    // An exception must not unwind through Qt's event loop: it would end the process.
    try {
        listener_(event);
    } catch (const std::exception &e) {
        Log::error(QStringLiteral("[native transport] %1 event listener failed: %2")
                       .arg(toString(event.kind), QString::fromUtf8(e.what())));
    } catch (...) {
        Log::error(QStringLiteral("[native transport] %1 event listener failed").arg(toString(event.kind)));
    }
}

} // namespace sorvo
