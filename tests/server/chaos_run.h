#pragma once
// Two accounts on real services talk end-to-end encrypted through the test server, each through a
// ChaosProxy of its own that cuts its connections, while both send numbered messages. When the
// sending is over and the cutting stopped, the run waits until both stores have settled and then
// reads what happened from them: what each receiver holds of each sender's messages, in what
// order and how decrypted, what each sender's rows say, and which of them the server saw (a test
// module on the server notes the id of every chat message a client hands it).
//
// The suite runs it for about a minute; bench/chaos runs it for as long as asked and prints the
// figures. Everything runs on the calling thread, through the support library's waits.

#include "chaos_proxy.h"
#include "test_server.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace varnel {
class ChatDatabase;
}

namespace varnel::test {

struct ChaosRunOptions {
    quint32 seed = 1;
    int messagesPerSender = 100;
    std::chrono::milliseconds sendGapMin{250}; // between two messages of one sender
    std::chrono::milliseconds sendGapMax{650};
    ChaosProxy::Rules rules;       // the proxies' own cuts (window: the sending time at most)
    double resumedCutShare = 0.25; // of the resumptions, cut again right behind <resumed/>
    int maxResumedCuts = 6;        // per proxy
    std::chrono::milliseconds settleLimit{120000};
    std::function<void(const QString &)> progress; // a line now and then; may be empty
};

struct ChaosFigures {
    int messages = 0; // accepted by the senders' stores
    int cuts = 0;
    int handshakeCuts = 0;
    int resumedCuts = 0;
    int resets = 0;
    int fins = 0;
    int resumptions = 0;
    int lost = 0;
    int duplicated = 0;
    int outOfOrder = 0; // received rows that stand before an earlier message of the same sender
    int wrong = 0;      // a body or a sender that is not the one sent under that id
    int undecryptable = 0;
    int unsettled = 0;  // sender rows neither sent nor delivered when the run ended
    int sentUnseen = 0; // sender rows marked sent whose stanza the server never got
    bool settled = false;
    QList<qint64> reconnectMs; // from a cut to the next session of that client
    qint64 runMs = 0;
    QStringList problems; // one line per fault found, for the failure message

    qint64 reconnectMedian() const;
    qint64 reconnectMax() const;
    bool clean() const;
    // Everything but the order: nothing lost, twice, wrong, undecryptable, unsettled or unseen.
    bool intact() const;
    QString summary() const;
};

// The server options a chaos run needs: the product's modules, the two accounts (password
// "secret-<user>") and the module that notes what the server saw.
TestServerOptions chaosServerOptions(const QStringList &users);

// One run between two accounts of that server.
ChaosFigures runChaos(const TestServer &server, const QString &userA, const QString &userB,
                      const ChaosRunOptions &options);

// The text of the numbered messages of a user: the prefix, then the number.
QString chaosBodyPrefix(const QString &user);

// What `to` holds of the numbered messages that `from`'s store accepted, and how `from` settled
// them, added to the figures. seenFromSender: the ids the server took from the sender.
void checkDelivery(ChatDatabase &from, const QString &fromBare, ChatDatabase &to, const QString &toBare,
                   const QSet<QString> &seenFromSender, ChaosFigures &figures);

// The ids of the chat messages the server took from each account ("user id" per line).
QHash<QString, QSet<QString>> serverSeenIds(const TestServer &server);

} // namespace varnel::test
