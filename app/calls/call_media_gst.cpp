/*
 * Bridges the call code and GStreamer: one-time start, a device query and a hop to the
 * application's thread.
 */
#include "varnel/calls/call_media_gst.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

#include <gst/gst.h>

#include <mutex>
#include <stdexcept>

namespace varnel::calls {

void ensureGstreamer()
{
    static std::once_flag once;
    static QString failure;
    // Runs once even if it fails; the kept message makes later calls throw again without a new
    // attempt.
    std::call_once(once, [] {
        GError *error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            failure = QString::fromUtf8(error ? error->message : "unknown error");
            g_clear_error(&error);
        }
    });
    if (!failure.isEmpty())
        throw std::runtime_error("GStreamer did not start: " + failure.toStdString());
}

bool hasAudioDevice(const char *deviceClass)
{
    GstDeviceMonitor *monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, deviceClass, nullptr);
    GList *devices = gst_device_monitor_get_devices(monitor);
    // An empty GList is a null pointer, so this alone tells whether a device was found.
    const bool any = devices != nullptr;
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    return any;
}

void toAppThread(std::function<void()> fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // Queued even when called on the application's own thread, so fn never runs inside this call.
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

} // namespace varnel::calls
