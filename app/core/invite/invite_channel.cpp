/*
 * Holds the launch link for getInitialLink() and chains the single instance's signal straight to
 * onLink, so later links pass through unchanged.
 */
#include "varnel/core/invite/invite_channel.h"

#include "varnel/core/start/single_instance.h"

namespace varnel {

InviteChannel::InviteChannel(std::optional<QString> initialLink, QObject *parent)
    : QObject(parent), initialLink_(std::move(initialLink))
{
}

void InviteChannel::follow(SingleInstance *instance)
{
    connect(instance, &SingleInstance::inviteReceived, this, &InviteChannel::onLink);
}

} // namespace varnel
