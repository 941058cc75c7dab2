#pragma once
// The session of one stream: made for every stream:features element the server sends, it lives
// as the client's current session until the next one replaces it. Resource binding happens
// here; stream management keeps its per-stream state here.

#include "sorvo/jid/jabber_id.h"
#include "sorvo/session/stream_features.h"

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace sorvo {

class Transport;

class Session {
public:
    static constexpr std::chrono::seconds kBindTimeout{5};

    Session(Transport &transport, std::shared_ptr<const StreamFeatures> features)
        : transport_(transport), features_(std::move(features))
    {
    }
    virtual ~Session() = default;

    Transport &transport() const { return transport_; }
    const std::shared_ptr<const StreamFeatures> &features() const { return features_; }
    // The features element that made this session offered stream management.
    bool smOffered() const { return features_ && features_->sm; }

    // The full JID that resource binding returned.
    std::optional<JabberID> boundJid;
    // Set by kStartSessionEvent, cleared by clearSession.
    bool sessionStarted = false;

    virtual void clearSession()
    {
        boundJid.reset();
        sessionStarted = false;
    }

    // Binds a resource: an IQ set carrying the configured JID's resource (none: the server
    // picks one), answered within kBindTimeout. On a result with a JID that parses, that JID
    // becomes boundJid and the transport's ownJid() and, when this stream offers no stream
    // management, kStartSessionEvent is
    // emitted; true. An error reply, a result without a JID, or one whose JID does not parse or
    // belongs to another account: the warning "IQ bind result is missing" (or why the JID was
    // refused), false. No reply: StanzaException (the request's timeout) passes out.
    QCoro::Task<bool> bind();

private:
    Transport &transport_;
    std::shared_ptr<const StreamFeatures> features_;
};

} // namespace sorvo
