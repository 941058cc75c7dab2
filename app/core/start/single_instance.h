#pragma once
// One running program per instance profile. The first launch listens on a local socket; a later
// launch of the same profile (the desktop opening a "varnel:" invite link, the user starting the
// program again) hands its invite link to the running one and exits, so the link reaches the
// account that is already signed in instead of a second copy fighting over the same files.
//
//   SingleInstance instance(SingleInstance::serverNameFor(profile));
//   if (instance.tryHandOff(args.inviteArg.value_or(QString())))
//       return 0;                                 // the running program has it
//   instance.listen();                             // we are the first: inviteReceived follows
//
// The socket lives in the user's runtime directory, which only the user may enter. Each hand-off
// is one line of compact JSON ({"link": ...}), so a link holding a newline arrives whole; a line
// longer than kMaxMessageBytes, or one that is not such an object, is dropped with its
// connection. Main thread only.

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace varnel {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype kMaxMessageBytes = 16 * 1024;

    // The socket of a profile ("" is the default profile), per user.
    static QString serverNameFor(const QString &profile);

    explicit SingleInstance(QString serverName, QObject *parent = nullptr);
    ~SingleInstance() override;

    // A later launch: gives the link (empty: none, just show the window) to the program already
    // listening on this name. True when it was handed over and this process should exit; false
    // when nobody listens. Blocks briefly; it never waits for the other program's event loop.
    bool tryHandOff(const QString &link);

    // The first launch: listens for later launches. A socket left behind by a program that
    // crashed is taken over; false (errorString) when another program listens or the socket
    // cannot be made.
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

    QString serverName_;
    QLocalServer *server_ = nullptr;
    QString error_;
};

} // namespace varnel
