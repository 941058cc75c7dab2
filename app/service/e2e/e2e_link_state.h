#pragma once
// The state of a device link as the service keeps it: the progress that the link panels show
// (`linkProgress`), and the one link this device waits for.
//
// A link waits for one answer and takes it once. The offer this device shows waits for the answer
// its role asks for (a `link-request` when it holds the account keys, a `link` when it is the new
// device), and only for kOfferLifetime: a QR code left on a screen must not let a later answer
// in. An offer this device scanned waits for its `link` without a limit, since the other device
// first uploads the whole history. An answer of the other kind leaves the wait as it was.

#include "varnel/e2e/e2e_backup.h"
#include "varnel/e2e/e2e_linking.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace varnel {

enum class E2eLinkPhase { idle, preparing, restoring, done, failed };
// Why a link ended without its history: the history restore's own reasons.
using E2eLinkFailure = e2e::E2eLinkFailure;

// "E2eLinkPhase.restoring", "E2eLinkFailure.noBackup".
QString toString(E2eLinkPhase phase);
// Accepts the bare name or the prefixed form.
std::optional<E2eLinkPhase> e2eLinkPhaseFromString(const QString &text);
std::optional<E2eLinkFailure> e2eLinkFailureFromString(const QString &text);

struct E2eLinkProgress {
    E2eLinkPhase phase = E2eLinkPhase::idle;
    qint64 done = 0;  // upload units done (only while preparing)
    qint64 total = 0; // upload units in all (only while preparing, once known)
    E2eLinkFailure failure = E2eLinkFailure::none;
    bool operator==(const E2eLinkProgress &) const = default;
};

// Holds the current progress and says when it changed; setting an equal value says nothing.
class E2eLinkProgressNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const E2eLinkProgress &value() const { return value_; }
    void set(const E2eLinkProgress &value);

signals:
    void changed();

private:
    E2eLinkProgress value_;
};

class PendingDeviceLink {
public:
    static constexpr std::chrono::minutes kOfferLifetime{10};

    enum class Awaits { linkRequest, link };
    struct Entry {
        e2e::LinkingEphemeral ephemeral;
        QString salt; // base64: the salt of the QR code, shown or scanned
        Awaits awaits = Awaits::link;
        std::optional<qint64> expiresAtMs; // none: waits without a limit
    };

    // An offer shown now; its salt is the ephemeral's own. Replaces any earlier wait.
    void offered(e2e::LinkingEphemeral ephemeral, Awaits awaits, qint64 nowMs);
    // An offer scanned: this device waits for the `link` sealed under the offer's salt.
    void scanned(e2e::LinkingEphemeral ephemeral, QString offerSaltB64);
    // The wait, handed out once: none when nothing waits, when the wait is for the other kind of
    // answer (it stays), or when the offer expired (it is dropped).
    std::optional<Entry> take(Awaits answer, qint64 nowMs);
    bool isWaiting() const { return entry_.has_value(); }

private:
    std::optional<Entry> entry_;
};

} // namespace varnel
