#pragma once
// Whether the account's history backups go on. A refusal the server gives for good (the backup
// is over its bound, or the account may not store one) would come again at every run, so the
// periodic runs stop after one and the encryption tab says so, until a backup is stored again
// (a device link uploads one whatever this says) or the service starts anew.

#include <QObject>
#include <QString>

#include <optional>

namespace varnel {

struct E2eBackupRefusal {
    QString reason;   // the server's own text, as it came
    qint64 bytes = 0; // the size of the backup refused
    bool operator==(const E2eBackupRefusal &) const = default;
};

// Holds the refusal in force, if any, and says when it changed; setting an equal value says
// nothing.
class E2eBackupStateNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const std::optional<E2eBackupRefusal> &refusal() const { return refusal_; }
    void set(std::optional<E2eBackupRefusal> refusal);

signals:
    void changed();

private:
    std::optional<E2eBackupRefusal> refusal_;
};

} // namespace varnel
