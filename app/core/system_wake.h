#pragma once
// Tells the program when the machine wakes from sleep or gets its network back, so the account
// reconnects at once instead of waiting for its dead socket to be noticed.
//
// Two sources on Linux: logind's PrepareForSleep(bool) on the system bus (true before sleep,
// false after wake), and Qt's network information, where reachability coming back online counts
// as a wake. Either may be missing (no system bus in a container, no network backend): then it
// is just silent, and what is missing is logged once ("[wake] ").
//
// onPrepareForSleep() is the entry the bus calls; tests call it the same way.
//
// Threads: main thread only.

#include <QObject>

namespace varnel {

class SystemWake final : public QObject {
    Q_OBJECT
public:
    struct Sources {
        bool sleepSignal = true; // logind over the system bus
        bool network = true;     // Qt's network information
    };

    explicit SystemWake(QObject *parent = nullptr) : SystemWake(Sources(), parent) {}
    SystemWake(Sources sources, QObject *parent = nullptr);
    ~SystemWake() override;

    bool listensForSleep() const { return listensForSleep_; }
    bool listensForNetwork() const { return listensForNetwork_; }

public slots:
    // logind's signal: true as the machine goes to sleep, false once it is back.
    void onPrepareForSleep(bool goingToSleep);

signals:
    void sleeping();
    // The machine woke, or the network came back: connections are likely dead.
    void woke();

private:
    void listenForSleep();
    void listenForNetwork();

    bool listensForSleep_ = false;
    bool listensForNetwork_ = false;
    bool online_ = true;
};

} // namespace varnel
