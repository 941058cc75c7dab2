/*
 * Answers questions about a peer's identity key by passing them to the device lists of the
 * account's encryption layer, or with a neutral value once the service is gone.
 */
#include "varnel/core/account/safety_numbers.h"

#include "varnel/service/e2e/e2e_device_lists.h"
#include "varnel/service/e2e/e2e_manager.h"
#include "varnel/service/xmpp_service.h"

namespace varnel {

// Held in a QPointer, which turns null when the service is destroyed; each method tests it before
// use.
XmppSafetyNumbers::XmppSafetyNumbers(XmppService *service) : service_(service) {}

QCoro::Task<std::optional<QString>> XmppSafetyNumbers::safetyNumberFor(QString peerJid)
{
    if (!service_)
        co_return std::nullopt;
    QCoro::Task<std::optional<QString>> computing = service_->e2e().deviceLists().safetyNumberFor(peerJid);
    std::optional<QString> number = co_await computing;
    co_return number;
}

QCoro::Task<> XmppSafetyNumbers::verifyContact(QString peerJid)
{
    if (!service_)
        co_return;
    QCoro::Task<> verifying = service_->e2e().deviceLists().verifyContact(peerJid);
    co_await verifying;
}

QCoro::Task<bool> XmppSafetyNumbers::peerKeyChanged(QString peerJid)
{
    if (!service_)
        co_return false;
    QCoro::Task<bool> asking = service_->e2e().deviceLists().peerKeyChanged(peerJid);
    // Only the local result is used after the wait, not the service.
    const bool changed = co_await asking;
    co_return changed;
}

} // namespace varnel
