#pragma once
// Tells the program when the machine wakes from sleep or gets its network back, so the account
// reconnects at once instead of waiting for its dead socket to be noticed.
//
// Two sources on Linux, both on the system bus: logind's PrepareForSleep(bool) (true before
// sleep, false after wake), and NetworkManager's State property and StateChanged(u) signal, where
// the network coming back online counts as a wake. NetworkManager is read over its D-Bus API
// rather than through Qt's network information, whose plugins bring GLib, GIO and libmount into
// the process. Either source may be missing (no system bus in a container, no NetworkManager):
// then it is just silent, and what is missing is logged once ("[wake] ").
//
// Network states as Qt's own NetworkManager backend reads them: connected-global is online;
// disconnected, asleep, connected-local and connected-site are known to be offline; unknown and
// the transitional states (connecting, disconnecting) say nothing either way. Only a network
// known to be offline and then online counts as a wake, so a state that settles after start-up
// does not restart a connection. Nothing here blocks on the bus: the state is read with an
// asynchronous call, and NetworkManager starting later (or again) is followed through its name's
// owner; StateChanged is taken only from that owner.
//
// onPrepareForSleep() is the entry the bus calls; tests call it the same way.
//
// Threads: main thread only.

#include <QDBusMessage>
#include <QObject>

class QDBusPendingCallWatcher;

namespace varnel {

class SystemWake final : public QObject {
    Q_OBJECT
public:
    struct Sources {
        bool sleepSignal = true; // logind over the system bus
        bool network = true;     // NetworkManager over the system bus
    };

    explicit SystemWake(QObject *parent = nullptr) : SystemWake(Sources(), parent) {}
    SystemWake(Sources sources, QObject *parent = nullptr);
    ~SystemWake() override;

    bool listensForSleep() const { return listensForSleep_; }
    // True while NetworkManager is on the bus and has told its state; false before its first
    // answer, without it, and after it left.
    bool listensForNetwork() const { return listensForNetwork_; }

public slots:
    // logind's signal: true as the machine goes to sleep, false once it is back.
    void onPrepareForSleep(bool goingToSleep);

signals:
    void sleeping();
    // The machine woke, or the network came back: connections are likely dead.
    void woke();

private slots:
    void onNetworkStateChanged(uint state, const QDBusMessage &message);

private:
    void listenForSleep();
    void listenForNetwork();
    void readNetworkState();
    void onNetworkStateRead(QDBusPendingCallWatcher *call);
    void onNetworkOwnerChanged(const QString &oldOwner, const QString &newOwner);
    void applyNetworkState(uint state);

    bool listensForSleep_ = false;
    bool listensForNetwork_ = false;
    bool reportedNoNetwork_ = false;
    bool online_ = true;
    // NetworkManager's unique name on the bus, once its state was read: StateChanged from anyone
    // else is ignored.
    QString networkOwner_;
};

} // namespace varnel
