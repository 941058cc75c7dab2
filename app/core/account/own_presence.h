#pragma once
// The account's own presence: a standard status plus an optional extended status (picture id,
// title, description, birthday flag), remembered across restarts in the operating system's
// protected storage and sent again after every connect.
//
// One entry for the whole installation under kEntryKey: every account and instance profile
// shares it. Protected storage only: without a Secret Service the value is kept in this process's
// memory (so the choice survives reconnects) and never written to a plaintext file.
//
// Failure: load() and save() never throw; a failed or slow storage call is logged and load()
// falls back to the empty value (or to the copy kept in memory). Main thread only.

#include "varnel/service/xmpp_event.h"

#include "sorvo/async/guard.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace varnel {

// A snapshot of the own presence. Deliberately without value equality: each snapshot is a new
// value, so publishing one always counts as a change.
struct StoredPresence {
    std::optional<QString> standardId{};
    std::optional<QString> xStatus{};
    bool birthday = false;
    std::optional<QString> xstatusId{};
    std::optional<QString> xstatusDesc{};

    // Nothing worth sending: no standard status, no extended title or picture, no birthday. A
    // description alone does not count.
    bool isBlank() const { return !standardId && !xStatus && !xstatusId && !birthday; }

    // Keys only for set fields; "birthday" only when true.
    QJsonObject toJson() const;
    // The entry text: the same object, compact, its keys in field order (a QJsonObject sorts them).
    QString toJsonText() const;
    // Text keys may be absent, null or strings; any other type fails (nullopt). "birthday" is
    // set only by the value true.
    static std::optional<StoredPresence> fromJson(const QJsonObject &json);
};

// The mutable holder that the chat state publishes snapshots of.
class OwnPresence {
public:
    StoredPresence snapshot() const { return value_; }
    void loadFrom(const StoredPresence &stored) { value_ = stored; }

private:
    StoredPresence value_;
};

class PresenceStore : public QObject {
    Q_OBJECT

public:
    static inline const QString kEntryKey = QStringLiteral("ssmuix_kmw_hurtzzfm_z7");
    static constexpr std::chrono::milliseconds kTimeout{5000};

    explicit PresenceStore(QObject *parent = nullptr);
    // For tests: another service name (entries apart from the product's) and time limit.
    PresenceStore(QString service, std::chrono::milliseconds timeout, QObject *parent = nullptr);

    QCoro::Task<StoredPresence> load();
    QCoro::Task<> save(StoredPresence presence);
    // The erase-everything action: the entry and the copy in memory go.
    QCoro::Task<> erase();

    // What protected storage answered for one read.
    struct ReadOutcome {
        std::optional<QString> value{}; // none: no entry
        QString error{};                // non-empty: the read failed
    };

protected:
    // The storage itself, bounded by the time limit; a test may keep it in memory instead.
    virtual QCoro::Task<ReadOutcome> readEntry();
    // The empty text on success, else the error.
    virtual QCoro::Task<QString> writeEntry(QString value);
    virtual QCoro::Task<> removeEntry();

private:
    QString service_;
    std::chrono::milliseconds timeout_;
};

// Sends the own presence: show, standard id, status text (the extended title), birthday,
// extended description, extended picture id, in XmppService::broadcastStatus's order.
using PresenceBroadcast = std::function<void(std::optional<QString> show, std::optional<QString> standardId,
                                             std::optional<QString> statusText, bool birthday,
                                             std::optional<QString> xstatusDesc, std::optional<QString> xstatusId)>;
// The XMPP show value of a standard status id from the status table, none when it is unknown.
using StatusShowLookup = std::function<std::optional<QString>(const QString &standardId)>;

// The show value sent for a standard status: the table's show value, "online" when unknown, and
// "online" goes out as no show at all. Without a table, a status id that is itself a show value
// stands for that show.
std::optional<QString> presenceShowFor(const std::optional<QString> &standardId, const StatusShowLookup &lookup = {});

// Keeps the own presence: the user's choice is stored and sent, and after every connect the
// stored value is read back, published and sent again.
class OwnPresenceKeeper : public QObject {
    Q_OBJECT

public:
    OwnPresenceKeeper(PresenceStore &store, PresenceBroadcast broadcast, StatusShowLookup lookup = {},
                      QObject *parent = nullptr);
    ~OwnPresenceKeeper() override;

    StoredPresence current() const { return presence_.snapshot(); }

    // The user chose a presence: kept, stored (not awaited), sent, published.
    void set(StoredPresence presence);
    // Reads the stored value back; a blank one is published and not sent. A choice the user made
    // while the read was on its way wins: the read is dropped and the choice stays.
    QCoro::Task<StoredPresence> restore();
    // Connection events of the service's state stream: each connect restores.
    void onConnectionEvent(const varnel::XmppEvent &event);

signals:
    void changed(const varnel::StoredPresence &presence);

private:
    void send(const StoredPresence &presence);
    QCoro::Task<> restoreDetached();

    PresenceStore &store_;
    PresenceBroadcast broadcast_;
    StatusShowLookup lookup_;
    OwnPresence presence_;
    // Counts the user's choices, so a restore knows one came while it read.
    quint64 choices_ = 0;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel

Q_DECLARE_METATYPE(varnel::StoredPresence)
