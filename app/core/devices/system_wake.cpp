/*
 * Turns two system bus sources into the sleeping() and woke() signals. The constructor subscribes
 * to the sources asked for; sleep notices pass straight through, while network states are filtered
 * so that only a change from offline to online emits woke(). The network side subscribes first,
 * then asks for the current state asynchronously, and the reply settles whose signals are
 * accepted. A change of the service's owner drops that sender and starts the reading again.
 */
#include "varnel/core/devices/system_wake.h"

#include "sorvo/log/log.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace varnel {

namespace {

const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kPrepareForSleep = QStringLiteral("PrepareForSleep");

const QString kNetworkManager = QStringLiteral("org.freedesktop.NetworkManager");
const QString kNetworkManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// NetworkManager's NMState.
enum class Reach { unknown, offline, online };

Reach reachOf(uint state)
{
    switch (state) {
    case 70: // connected-global
        return Reach::online;
    case 10: // asleep
    case 20: // disconnected
    case 50: // connected-local
    case 60: // connected-site
        return Reach::offline;
    default: // unknown, disconnecting, connecting, and anything newer
        return Reach::unknown;
    }
}

} // namespace

SystemWake::SystemWake(Sources sources, QObject *parent) : QObject(parent)
{
    if (sources.sleepSignal)
        listenForSleep();
    if (sources.network)
        listenForNetwork();
}

SystemWake::~SystemWake() = default;

void SystemWake::listenForSleep()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        sorvo::Log::info(QStringLiteral("[wake] no system bus: sleep and wake go unnoticed"));
        return;
    }
    // SLOT() names the slot as text that is looked up at run time, so changing the name or
    // parameters of onPrepareForSleep still compiles but makes connect() return false.
    listensForSleep_ =
        bus.connect(kLogind, kLogindPath, kLogindManager, kPrepareForSleep, this, SLOT(onPrepareForSleep(bool)));
    if (!listensForSleep_)
        sorvo::Log::info(QStringLiteral("[wake] cannot listen to logind: sleep and wake go unnoticed"));
}

void SystemWake::listenForNetwork()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    // Any sender matches here, and onNetworkStateChanged keeps only NetworkManager's: naming the
    // service would have Qt look its owner up with a call that waits for the bus.
    if (!bus.isConnected() ||
        !bus.connect(QString(), kNetworkManagerPath, kNetworkManager, QStringLiteral("StateChanged"), this,
                     SLOT(onNetworkStateChanged(uint, QDBusMessage)))) {
        reportedNoNetwork_ = true;
        sorvo::Log::info(QStringLiteral("[wake] no network information: a returning network goes unnoticed"));
        return;
    }
    // Watched before the first read, so a service that appears while that call is under way still
    // gets its state read.
    auto *owner = new QDBusServiceWatcher(kNetworkManager, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &oldOwner, const QString &newOwner) {
                onNetworkOwnerChanged(oldOwner, newOwner);
            });
    readNetworkState();
}

void SystemWake::readNetworkState()
{
    QDBusMessage get =
        QDBusMessage::createMethodCall(kNetworkManager, kNetworkManagerPath, kProperties, QStringLiteral("Get"));
    get << kNetworkManager << QStringLiteral("State");
    // A system without NetworkManager answers at once instead of trying to start it.
    get.setAutoStartService(false);
    auto *call = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(get), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &SystemWake::onNetworkStateRead);
}

void SystemWake::onNetworkStateRead(QDBusPendingCallWatcher *call)
{
    // Deferred, because this runs inside the watcher's own finished signal.
    call->deleteLater();
    const QDBusMessage reply = call->reply();
    bool read = reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1 &&
                reply.arguments().first().canConvert<QDBusVariant>();
    uint state = 0;
    // The same flag takes the conversion result, so a value that is not a number counts as a
    // failed read too.
    if (read)
        state = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toUInt(&read);
    if (!read) {
        // The flag is never reset, so failed reads after later owner changes stay quiet.
        if (!reportedNoNetwork_)
            sorvo::Log::info(QStringLiteral("[wake] no network information: a returning network goes unnoticed"));
        reportedNoNetwork_ = true;
        return;
    }
    // The reply's sender is a unique bus name, the form signals carry as well, so the two compare
    // directly.
    networkOwner_ = reply.service();
    listensForNetwork_ = true;
    applyNetworkState(state);
}

void SystemWake::onNetworkOwnerChanged(const QString &oldOwner, const QString &newOwner)
{
    // A restart may arrive as two calls, first (":1.7", "") and then ("", ":1.9"): the first
    // forgets the sender, the second reads the state again.
    if (!oldOwner.isEmpty() && oldOwner == networkOwner_) {
        // Whether the network is still there is unknown now: what was known stays.
        networkOwner_.clear();
        listensForNetwork_ = false;
    }
    if (!newOwner.isEmpty())
        readNetworkState();
}

void SystemWake::onNetworkStateChanged(uint state, const QDBusMessage &message)
{
    // Until a read has succeeded there is no sender to compare with, so signals are dropped.
    if (networkOwner_.isEmpty() || message.service() != networkOwner_)
        return;
    applyNetworkState(state);
}

void SystemWake::applyNetworkState(uint state)
{
    // Unknown says nothing either way: only a network known to be gone and then back counts.
    const Reach reach = reachOf(state);
    if (reach == Reach::unknown)
        return;
    // online_ starts true, so a first reading of 70 emits nothing. For 70, 20, 70 the 20 clears
    // online_ and the last 70 emits woke() once; an unknown state in between changes nothing.
    const bool back = reach == Reach::online && !online_;
    online_ = reach == Reach::online;
    if (back) {
        sorvo::Log::info(QStringLiteral("[wake] network back"));
        emit woke();
    }
}

void SystemWake::onPrepareForSleep(bool goingToSleep)
{
    // online_ is not touched here, so a network that is seen to drop and return around a sleep can
    // add a second woke().
    sorvo::Log::info(goingToSleep ? QStringLiteral("[wake] going to sleep") : QStringLiteral("[wake] woke up"));
    if (goingToSleep)
        emit sleeping();
    else
        emit woke();
}

} // namespace varnel
