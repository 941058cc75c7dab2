#pragma once
// The drain of the durable inbound ciphertext queue. A received encrypted stanza is stored as a
// queue row first; the drain takes pending rows oldest first, finds the sender's verified device
// and the payload for this device, decrypts it on the worker, checks the envelope, hands the
// result to the caller's callbacks and commits the message (or the control message's effect)
// together with the updated session in one store write. A crash between receipt and commit
// therefore loses nothing and decrypts nothing twice: the row is still pending next time.

#include "varnel/e2e/e2e_envelope.h"
#include "varnel/store/chat_message.h"
#include "varnel/store/inbound_ciphertext.h"

#include "sorvo/async/clock.h"
#include "sorvo/async/completion.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace varnel {
class ChatDatabase;
}

namespace varnel::e2e {

class E2eWorker;

// Decryption states of placeholder messages.
inline constexpr char16_t kDecryptNotForThisDevice[] = u"notForThisDevice";
inline constexpr char16_t kDecryptFailed[] = u"failed";

// The queue's deduplication key: the sender's bare JID, "|", the stanza's origin id.
QString e2eDedupeKey(const QString &fromBareJid, const QString &originId);
// The origin id inside a deduplication key: the text after its last "|", or the whole key.
QString originIdOfDedupeKey(const QString &dedupeKey);

struct E2eRidPayload {
    QString text;
    int type = 0;
    bool operator==(const E2eRidPayload &) const = default;
};
// The first non-empty payload addressed to the device, from an `encrypted` element's text.
std::optional<E2eRidPayload> extractPayloadForRid(const QString &encryptedXml, qint64 deviceId);

struct E2eDrainCallbacks {
    // The message to store for a `msg` envelope.
    std::function<QCoro::Task<ChatMessage>(E2eEnvelope envelope, InboundCiphertext row)> buildMessage;
    // A placeholder with the given decryption state.
    std::function<ChatMessage(const InboundCiphertext &row, const QString &state)> buildPlaceholder;
    // Edits, receipts, displayed markers and reactions.
    std::function<QCoro::Task<>(E2eEnvelope envelope, InboundCiphertext row)> onControl;
    // Call signals.
    std::function<QCoro::Task<>(E2eEnvelope envelope, InboundCiphertext row)> onSignal;
    // No session of the sender's device could decrypt the row.
    std::function<QCoro::Task<>(InboundCiphertext row)> onWedged;
    // The message of a row was committed together with its session (optional).
    std::function<void(const ChatMessage &message, const InboundCiphertext &row)> committed;
    // The rows a page brought that the pass has not met yet, in the store's order, before any of
    // them is decrypted (optional): what buildMessage needs to know of them can be read here at
    // once instead of row by row. A failure here fails the page read.
    std::function<QCoro::Task<>(QList<InboundCiphertext> rows)> pageRead;
};

// What one pass did.
struct E2eDrainPass {
    // Rows carried to the end: stored with a message, a placeholder or their session.
    int handled = 0;
    // The pass stopped at its 40 rows after taking some of them out of the queue, handled or
    // dropped (a receipt meant only for other devices): more rows may be waiting.
    bool more = false;
};

// How drainPasses goes from one pass to the next.
struct E2eDrainRun {
    // Asked before each pass after the first, once the pass before it handled rows or says more
    // may wait: false ends the run there.
    std::function<bool()> goOn;
    // Each pass's outcome once its rows are committed, in order; by then the pass after it may
    // be working.
    std::function<void(const E2eDrainPass &pass)> passCommitted;
    // Asked of each row a pass reads, in the store's order: the first row refused ends the page
    // there, so no row behind it is taken before it. None: every row.
    std::function<bool(const InboundCiphertext &row)> admits;
};

class E2eInboxDrain {
public:
    // A pass gives a row up when its attempts plus this one reach this count.
    static constexpr qint64 kGiveUpAttempts = 3;

    // The store and the worker outlive the drain; the clock stamps committed sessions.
    E2eInboxDrain(ChatDatabase &database, E2eWorker &worker, sorvo::Clock &clock = sorvo::Clock::system());
    ~E2eInboxDrain();
    E2eInboxDrain(const E2eInboxDrain &) = delete;
    E2eInboxDrain &operator=(const E2eInboxDrain &) = delete;

    // One pass over at most 40 pending rows. The caller runs one pass at a time. Rows that stay
    // pending because their sender device is not verified or their envelope check failed do not
    // count towards the 40: the pass reads on past them. Work still running when the drain is
    // destroyed, or when the worker stops, stops at its next step and records nothing more.
    // When it returns, its rows are committed.
    QCoro::Task<E2eDrainPass> drain(E2eDrainCallbacks callbacks, QString ownBareJid, qint64 ownDeviceId);

    // Passes one after another, as long as each handled rows or says more may wait and the run's
    // goOn agrees, without stopping between them: a pass reads its page and has it decrypted
    // while the commits of the pass before it are still on their way (its page passes over
    // their rows), and reports once they have landed. Each row still commits with its session in
    // one write, in the order decrypted. When it returns, every row it took is committed. A row
    // the worker has decrypted is never asked of it again while this drain lives (its session is
    // past the row by then): one whose step or commit failed, or whose turn a failed run never
    // reached, is read next time from the decryption the drain kept.
    QCoro::Task<> drainPasses(E2eDrainCallbacks callbacks, QString ownBareJid, qint64 ownDeviceId, E2eDrainRun run);

    // Completes once every row whose decryption this drain has asked for so far is settled
    // (committed with its session, or its outcome written); none when none is open. A session
    // saved by anyone else (a send) must wait for it: stored first, it would be ahead of rows
    // still pending, which a crash would then leave undecryptable. Decryptions asked later do
    // not hold it back, so a long run of passes keeps no send waiting for its end.
    std::shared_ptr<sorvo::Completion<bool>> decryptionsCommitted();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace varnel::e2e
