#pragma once
// One running program per instance profile. The first launch listens on a local socket; a later
// launch of the same profile (the desktop opening a "varnel:" invite link, the user starting the
// program again) hands its invite link to the running one and exits, so the link reaches the
// account that is already signed in instead of a second copy fighting over the same files.
//
//   SingleInstance instance(SingleInstance::serverNameFor(profile));
//   switch (instance.claim(args.inviteArg.value_or(QString()))) {
//   case SingleInstance::Claim::HandedOver: return 0;    // the running program has it
//   case SingleInstance::Claim::Failed: return 1;        // errorString() says why
//   case SingleInstance::Claim::First: break;            // inviteReceived follows
//   }
//
// The profile belongs to the process holding the lock on "<socket>.lock" beside the socket, for
// as long as it runs: two launches at the same instant cannot both become the first, and a launch
// while the first is still starting (or ending) waits for it.
//
// The socket lives in a folder only the user may enter: the runtime directory, else a private
// folder in the program's cache. A socket whose folder is not the user's own and 0700 is never
// used, and neither side talks to a peer of another user (its credentials are checked), so an
// invite link never reaches another local user. Each hand-off is one line of compact JSON
// ({"link": ...}), so a link holding a newline arrives whole; a line longer than
// kMaxMessageBytes, or one that is not such an object, is dropped with its connection. Main
// thread only.

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;

namespace varnel {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype kMaxMessageBytes = 16 * 1024;

    enum class Claim { First, HandedOver, Failed };

    // How long a launch waits for a program that holds the profile to answer: one that is
    // starting listens moments after taking it, one that is ending lets it go when it exits.
    static constexpr int kClaimWaitMs = 15000;

    // The socket of a profile ("" is the default profile), per user; empty when the user has no
    // private folder for it.
    static QString serverNameFor(const QString &profile);

    explicit SingleInstance(QString serverName, QObject *parent = nullptr);
    ~SingleInstance() override;

    // A launch: hands the link (empty: none, just show the window) to the program that holds the
    // profile, or becomes that program and listens. Failed (errorString) when neither can be done:
    // the holder does not answer within waitMs, or the socket is not private. `waiting` is called
    // once when the holder does not answer at first and the launch starts to wait for it.
    Claim claim(const QString &link, int waitMs = kClaimWaitMs, const std::function<void()> &waiting = {});

    // A later launch: gives the link (empty: none, just show the window) to the program already
    // listening on this name. True when it was handed over and this process should exit; false
    // when nobody listens, or the socket is not private or its peer is another user. Blocks
    // briefly; it never waits for the other program's event loop.
    bool tryHandOff(const QString &link);

    // The first launch: takes the profile and listens for later launches. A socket left behind
    // by a program that crashed is taken over; false (errorString) when another program holds the
    // profile or listens, or the socket cannot be made.
    bool listen();
    bool isListening() const;
    QString errorString() const { return error_; }
    QString serverName() const { return serverName_; }

signals:
    // A later launch asked to be shown (with or without a link).
    void activationRequested();
    // A later launch carried an invite link: the "onLink" of the "varnel/invite" channel.
    void inviteReceived(const QString &link);

private:
    void accept();
    void readFrom(QLocalSocket *socket);
    static void drop(QLocalSocket *socket);
    bool inPrivateFolder();
    bool takeProfile();

    QString serverName_;
    QLocalServer *server_ = nullptr;
    QString error_;
    // The lock on the profile, held from listen() to the end; -1 while not held.
    int lockFd_ = -1;
    // The last listen() failed because another process holds the profile.
    bool heldElsewhere_ = false;
    // The last hand-off found a peer of another user on the socket.
    bool foreignPeer_ = false;
};

} // namespace varnel
