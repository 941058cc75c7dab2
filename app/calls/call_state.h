#pragma once
// The values of the call the user sees: its state, its peer, the call log's entries and the
// "m:ss" timer text; the call preferences are an entry of the profile's settings (app_settings.h).
//
// Every value is immutable and compares by value. The enumerations' names are what the
// diagnostic log prints and, for the outcome and the direction, what a stored call record keeps,
// so their toString() texts are fixed.
//
// Threads: main thread only.

#include "varnel/store/call_preferences.h"

#include <QDateTime>
#include <QList>
#include <QObject>

#include <QString>
#include <QStringList>
#include <functional>

#include <optional>

namespace varnel::calls {

enum class CallStatus { ringing, connecting, active, ended };
enum class CallDirection { incoming, outgoing };
enum class CallEndReason { ended, busy, canceled, declined, noAnswer };
enum class CallOutcome { completed, missed, declined, canceled, noAnswer, busy };

QString toString(CallStatus status);
QString toString(CallDirection direction);
QString toString(CallEndReason reason);
QString toString(CallOutcome outcome);

// Who the call is with. Made by of(), so the name and the initials always agree; the default
// is the idle state's peer (no JID, no name, "?").
class CallPeer {
public:
    CallPeer() = default;
    // The trimmed name; a blank name stands as the JID with "?" as initials, otherwise the
    // initials are the name's first UTF-16 unit in upper case.
    static CallPeer of(const QString &jid, const QString &name);

    const QString &jid() const { return jid_; }
    const QString &name() const { return name_; }
    const QString &initials() const { return initials_; }

    bool operator==(const CallPeer &) const = default;

private:
    QString jid_;
    QString name_;
    QString initials_ = QStringLiteral("?");
};

// One field of copyWith(): absent keeps the old value.
template <typename T> using Keep = std::optional<T>;

struct CallStateChanges {
    Keep<CallStatus> status;
    Keep<bool> muted;
    Keep<bool> speaker;
    Keep<bool> minimized;
    Keep<QDateTime> startedAt;
    Keep<int> elapsed;
    Keep<int> quality;
    Keep<CallEndReason> endReason;
    Keep<bool> reconnecting;
    Keep<QStringList> safetyKey;
    Keep<bool> safetyVerified;
};

struct CallState {
    bool active = false; // false only while idle: "no call" for every reader
    CallDirection direction = CallDirection::outgoing;
    CallStatus status = CallStatus::ringing;
    CallPeer peer;
    bool muted = false;
    bool speaker = false;
    bool minimized = false;
    std::optional<QDateTime> startedAt; // when the call became active
    int elapsed = 0;                    // whole seconds since startedAt
    int quality = 3;                    // 1..4 for the quality bars
    std::optional<CallEndReason> endReason;
    bool reconnecting = false;
    QStringList safetyKey; // the call key's smiley names, empty until both fingerprints are known
    bool safetyVerified = false;

    // No call: the state the controller starts in and returns to after a call.
    static CallState idle() { return {}; }
    // A call that has just begun ringing: every flag clear, elapsed 0, quality 3, no key.
    static CallState ringing(CallPeer peer, CallDirection direction);

    // active, direction and peer stay: they change only with a new call's state. startedAt and
    // endReason cannot be cleared this way.
    CallState copyWith(const CallStateChanges &changes) const;

    bool isEnded() const { return status == CallStatus::ended; }
    bool isIncomingRinging() const { return direction == CallDirection::incoming && status == CallStatus::ringing; }
    // A call that may shrink to a strip: up, past an incoming ring, and not over.
    bool canMinimize() const { return active && !isIncomingRinging() && !isEnded(); }

    bool operator==(const CallState &) const = default;
};

struct CallLogEntry {
    QString id; // "call_" + the end time in microseconds since the epoch
    CallPeer peer;
    CallDirection direction = CallDirection::outgoing;
    CallOutcome outcome = CallOutcome::completed;
    int durationSeconds = 0;
    QDateTime time; // local time the call ended

    bool operator==(const CallLogEntry &) const = default;
};

// "m:ss": whole minutes without leading zeros (never folded into hours), two-digit seconds;
// negative input counts as 0.
QString formatCallTime(int seconds);

} // namespace varnel::calls

Q_DECLARE_METATYPE(varnel::calls::CallState)
Q_DECLARE_METATYPE(varnel::calls::CallLogEntry)
