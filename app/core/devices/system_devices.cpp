/*
 * Hands out one process-wide table of device functions, fetched on first use by a direct call in a
 * linked build or else by symbol lookup, and cached in an atomic pointer that later calls read
 * without the lock.
 */
#include "varnel/core/devices/system_devices.h"

#include "sorvo/native/library_search.h"

#include <atomic>
#include <mutex>

namespace varnel {

CameraFrames::~CameraFrames() = default;

namespace {

std::atomic<const SystemDevices *> &opened()
{
    static std::atomic<const SystemDevices *> devices{nullptr};
    return devices;
}

const SystemDevices *openDevices()
{
#ifdef VARNEL_SYSTEM_DEVICES_LINKED
    return varnel_system_devices();
#else
    QString why;
    using Entry = const SystemDevices *(*)();
    if (auto entry = reinterpret_cast<Entry>(
            sorvo::openLibrarySymbol(QStringLiteral("libvarnel_core_devices.so"), "varnel_system_devices", &why)))
        return entry();
    throw SystemDevicesError("audio, camera and QR reading not available: " + why.toStdString());
#endif
}

} // namespace

const SystemDevices &systemDevices()
{
    if (const SystemDevices *devices = opened().load(std::memory_order_acquire))
        return *devices;
    static std::mutex lock;
    const std::lock_guard<std::mutex> held(lock);
    // Checked again under the lock, as another thread may have stored the table meanwhile; a throw
    // from openDevices() leaves the pointer null.
    if (!opened().load(std::memory_order_relaxed))
        opened().store(openDevices(), std::memory_order_release);
    return *opened().load(std::memory_order_relaxed);
}

} // namespace varnel
