/*
 * Converts link phases and failures from prefixed or bare names and phases back to prefixed ones,
 * announces progress when it differs, and holds at most one pending device link. An offered link
 * expires and a scanned one does not; either replaces the entry before it and is handed out once,
 * to the kind of answer it awaits.
 */
#include "varnel/service/e2e/e2e_link_state.h"

#include "varnel/e2e/e2e_crypto.h"

namespace varnel {

namespace {

// Names are found by casting the enum to an index and back, so their order must match the
// enumerators.
constexpr const char *kPhaseNames[] = {"idle", "preparing", "restoring", "done", "failed"};
constexpr const char *kFailureNames[] = {"none", "decrypt", "stale", "noBackup"};

template <typename Enum, std::size_t N>
std::optional<Enum> fromName(const QString &text, const char *const (&names)[N], QLatin1String prefix)
{
    const QString name = text.startsWith(prefix) ? text.mid(prefix.size()) : text;
    for (std::size_t i = 0; i < N; ++i) {
        if (name == QLatin1String(names[i]))
            return Enum(i);
    }
    return std::nullopt;
}

} // namespace

QString toString(E2eLinkPhase phase)
{
    return QLatin1String("E2eLinkPhase.") + QLatin1String(kPhaseNames[int(phase)]);
}

std::optional<E2eLinkPhase> e2eLinkPhaseFromString(const QString &text)
{
    return fromName<E2eLinkPhase>(text, kPhaseNames, QLatin1String("E2eLinkPhase."));
}

std::optional<E2eLinkFailure> e2eLinkFailureFromString(const QString &text)
{
    return fromName<E2eLinkFailure>(text, kFailureNames, QLatin1String("E2eLinkFailure."));
}

void E2eLinkProgressNotifier::set(const E2eLinkProgress &value)
{
    if (value == value_)
        return;
    value_ = value;
    emit changed();
}

void PendingDeviceLink::offered(e2e::LinkingEphemeral ephemeral, Awaits awaits, qint64 nowMs)
{
    const qint64 expires = nowMs + std::chrono::milliseconds(kOfferLifetime).count();
    // Encoded before the ephemeral is moved into the entry.
    QString salt = e2e::crypto::toBase64(ephemeral.salt);
    entry_ = Entry{std::move(ephemeral), std::move(salt), awaits, expires};
}

void PendingDeviceLink::scanned(e2e::LinkingEphemeral ephemeral, QString offerSaltB64)
{
    entry_ = Entry{std::move(ephemeral), std::move(offerSaltB64), Awaits::link, std::nullopt};
}

std::optional<PendingDeviceLink::Entry> PendingDeviceLink::take(Awaits answer, qint64 nowMs)
{
    if (!entry_ || entry_->awaits != answer)
        return std::nullopt;
    // The entry is removed before the expiry test, so an expired one is dropped too; a time equal
    // to the expiry already counts as expired.
    std::optional<Entry> taken = std::exchange(entry_, std::nullopt);
    if (taken->expiresAtMs && nowMs >= *taken->expiresAtMs)
        return std::nullopt;
    return taken;
}

} // namespace varnel
