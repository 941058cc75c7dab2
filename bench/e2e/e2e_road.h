#pragma once
// Two accounts talking end-to-end encrypted over the whole road minus the network: each is a
// real XmppService with its own store, encryption worker and key store, connected through the
// scripted fake of libsorvo_transport. A small stand-in for the server, in this process, relays
// the message stanzas one account writes to the other (stamped as a server stamps them) and
// answers the key directory's requests (device lists, subscriptions, one-time keys, the secret
// storage) from what each account published.
//
// Why the services and not the two E2eManagers alone: sendEnvelope writes its stanza through
// the library's raw send and the bootstrap that attaches the worker asks the server for the
// secret storage, so a manager needs a connected client either way. With one, the road runs as
// the product runs it: sendMessage stores the message and delivers it (envelope, the worker's
// encrypt, the session save, the stanza text, the raw send, the status); on the other side the
// stanza is read by the library, routed to takeEncrypted, queued in the store, and the drain
// decrypts it, checks the envelope and commits message and session in one write.
//
// Threads and time: everything here runs on the calling (main) thread except the workers and the
// stores' threads. The services run on the system clock, so the drain's pause after the last
// queued ciphertext is the product's. The library's own timers (the 50 ms poll of the transport)
// run on a manual clock that the driver moves whenever frames wait for a poll, or when nothing
// else is left to do: no network time is counted. It runs one of those timers a turn, with what
// the last one posted handled in between, as the event loop runs them.

#include <QString>
#include <QStringList>

#include <memory>

namespace varnel::bench {

class E2eRoad {
public:
    // alice and bob connected and bootstrapped, each holding the other's device list, one message
    // and one reply exchanged (with their receipts) so that both sessions are past their first
    // (pre-key) messages. Throws std::runtime_error when the road does not get there.
    explicit E2eRoad(QString body);
    ~E2eRoad();
    E2eRoad(const E2eRoad &) = delete;
    E2eRoad &operator=(const E2eRoad &) = delete;

    // The seconds each phase took. Every phase throws std::runtime_error when the road stalls or
    // loses a message.

    // alice sends `count` messages to bob, all started at once as the outbox flush starts its
    // deliveries; done when every sendMessage has completed and written its stanza. The server
    // holds the stanzas for receive().
    double send(int count);
    // The held stanzas reach bob at once; done when bob has committed every one of them. bob's
    // receipts that go out meanwhile are part of his work; the server drops them (after the
    // phase the driver waits, untimed, until all of them are out).
    double receive();
    // send and receive at once: each stanza is relayed as it is written; done when every
    // sendMessage has completed and bob has committed every message.
    double round(int count);

    // How often the driver had to start a drain pass that the road left for the next stanza.
    int drainRestarts() const { return drainRestarts_; }
    // The CPU seconds this (the main) thread spent in the last phase: what the road's own thread
    // costs, apart from how busy the machine is.
    double lastPhaseCpu() const { return lastPhaseCpu_; }

private:
    struct Account;
    struct Server;

    void setUp();
    void tearDown();
    void connect(Account &account);
    bool step();
    template <typename Done> void driveUntil(Done done, const char *what);
    // bob's receipts are out and both inbound queues are empty.
    void quiesce();
    QString status() const;

    QString body_;
    int drainRestarts_ = 0;
    double lastPhaseCpu_ = 0;
    std::unique_ptr<Server> server_;
    std::unique_ptr<Account> alice_, bob_;
};

} // namespace varnel::bench
