/*
 * Turns logind's sleep announcements and Qt's network reachability into the signals sleeping and
 * woke. The constructor subscribes to the sources it is asked for; one that is unavailable is
 * logged and does not stop the other. Both sources can emit woke, so a receiver may get it twice
 * around one resume.
 */
#include "varnel/core/system_wake.h"

#include "sorvo/log/log.h"

#include <QDBusConnection>
#include <QNetworkInformation>

namespace varnel {

namespace {

const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kPrepareForSleep = QStringLiteral("PrepareForSleep");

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
    // The slot is looked up by its text at run time, so renaming it or changing its bool parameter
    // still compiles but makes this connect fail.
    listensForSleep_ =
        bus.connect(kLogind, kLogindPath, kLogindManager, kPrepareForSleep, this, SLOT(onPrepareForSleep(bool)));
    if (!listensForSleep_)
        sorvo::Log::info(QStringLiteral("[wake] cannot listen to logind: sleep and wake go unnoticed"));
}

void SystemWake::listenForNetwork()
{
    // The backend must load first: instance() is null until one has.
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        sorvo::Log::info(QStringLiteral("[wake] no network information: a returning network goes unnoticed"));
        return;
    }
    QNetworkInformation *info = QNetworkInformation::instance();
    listensForNetwork_ = true;
    const QNetworkInformation::Reachability now = info->reachability();
    // Unknown starts as online, so Unknown then Online emits nothing, while Disconnected then
    // Online emits woke.
    online_ = now == QNetworkInformation::Reachability::Online || now == QNetworkInformation::Reachability::Unknown;
    connect(info, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                using R = QNetworkInformation::Reachability;
                // Unknown says nothing either way: only a network known to be gone and then back
                // counts, so a backend that settles after start-up does not restart a connection.
                if (reachability == R::Unknown)
                    return;
                // Local and Site reachability count as offline here.
                const bool online = reachability == R::Online;
                // Compared before online_ is overwritten, so repeated Online reports emit nothing.
                const bool back = online && !online_;
                online_ = online;
                if (back) {
                    sorvo::Log::info(QStringLiteral("[wake] network back"));
                    emit woke();
                }
            });
}

// logind sends true before the system sleeps and false after it resumes.
void SystemWake::onPrepareForSleep(bool goingToSleep)
{
    sorvo::Log::info(goingToSleep ? QStringLiteral("[wake] going to sleep") : QStringLiteral("[wake] woke up"));
    if (goingToSleep)
        emit sleeping();
    else
        emit woke();
}

} // namespace varnel
