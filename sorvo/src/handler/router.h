#pragma once
// The router: one ordered list of named handlers per client. A received packet goes to the
// first handler, in list order, of which one matcher accepts it, and to no other; an IQ request
// ("get" or "set") that nobody takes is answered with feature-not-implemented (501).
//
// Each client owns its router, so a second client in the process (after the first, or beside
// it) never sees the first one's handlers, and each handler's name is unique within one client.

#include "sorvo/jid/jabber_id.h"
#include "sorvo/stanza/packet.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace sorvo {

class IQ;

using PacketPtr = std::shared_ptr<Packet>;

class Matcher {
public:
    explicit Matcher(QString name) : name_(std::move(name)) {}
    virtual ~Matcher() = default;

    // The packet name a NameMatcher accepts, or the matcher's fixed label.
    const QString &name() const { return name_; }
    virtual bool match(const Packet &packet) const = 0;

private:
    QString name_;
};

using MatcherPtr = std::shared_ptr<const Matcher>;

// Accepts packets whose name() equals its name.
class NameMatcher : public Matcher {
public:
    explicit NameMatcher(QString packetName) : Matcher(std::move(packetName)) {}
    bool match(const Packet &packet) const override;
};

// Accepts the reply to one IQ request: an IQ of type "result" or "error" with the request's id,
// sent by the request's addressee. For a request without "to" the reply comes from the account's
// own server on the account's behalf: no "from", the own bare JID or the own domain. A request
// to the own bare JID also accepts a reply without "from". Anything else with that id (another
// request, a reply forged by a third party) is not the reply.
class IQIDMatcher : public Matcher {
public:
    IQIDMatcher(QString id, std::optional<JabberID> addressee, JabberID own);

    const QString &id() const { return id_; }
    bool match(const Packet &packet) const override;

    // Whether a reply from `from` answers a request sent to `addressee` by `own`.
    static bool isReplySender(const std::optional<JabberID> &from, const std::optional<JabberID> &addressee,
                              const JabberID &own);

private:
    QString id_;
    std::optional<JabberID> addressee_;
    JabberID own_;
};

// Accepts packets named like either name of the pair (an awaited answer and its failure).
class SuccessAndFailureMatcher : public Matcher {
public:
    SuccessAndFailureMatcher(QString successName, QString failureName);
    const QString &successName() const { return success_; }
    const QString &failureName() const { return failure_; }
    bool match(const Packet &packet) const override;

private:
    QString success_;
    QString failure_;
};

// Accepts a message whose first child element is named "event" and whose first grandchild
// element, in document order, is named "items" (a publish-subscribe notification). Names are
// compared by local name; namespaces are not tested. Any failure while looking is a no.
class DescendantMatcher : public Matcher {
public:
    static inline const QString kDefaultPath = QStringLiteral("message/event/items");

    explicit DescendantMatcher(QString path = kDefaultPath);
    const QStringList &segments() const { return segments_; }
    bool match(const Packet &packet) const override;

private:
    QStringList segments_;
};

class Handler {
public:
    using Callback = std::function<void(const PacketPtr &packet)>;

    Handler(QString name, Callback callback);

    const QString &name() const { return name_; }
    const Callback &callback() const { return callback_; }
    const QList<MatcherPtr> &matchers() const { return matchers_; }

    // Builders; each appends one matcher and returns the handler for chaining.
    Handler &packet(const QString &packetName);
    Handler &id(const QString &stanzaId, const std::optional<JabberID> &addressee, const JabberID &own);
    // The reply to this request, as sent by `own`.
    Handler &id(const IQ &request, const JabberID &own);
    Handler &sf(const QString &successName, const QString &failureName);
    Handler &descendant();
    Handler &matcher(MatcherPtr matcher);

    // True when one of the matchers accepts the packet.
    bool matches(const Packet &packet) const;

private:
    QString name_;
    Callback callback_;
    QList<MatcherPtr> matchers_;
};

class Router {
public:
    // How the router answers an unclaimed request: the client's send.
    using ReplySink = std::function<void(const PacketPtr &reply)>;

    // Replaces a handler of the same name at its position, else appends.
    void addHandler(Handler handler);
    // Removes every handler of that name; an unknown name changes nothing.
    void removeHandler(const QString &name);
    bool hasHandler(const QString &name) const;
    QStringList handlerNames() const;
    int size() const { return int(handlers_.size()); }

    // Hands the packet to the first matching handler and returns its name. A handler that
    // throws is logged; the packet counts as taken. Unclaimed "get"/"set" IQs are answered
    // through reply (when given) with the 501 error; other unclaimed packets are dropped.
    std::optional<QString> route(const PacketPtr &packet, const ReplySink &reply = {});

    // The reply to an unclaimed request: type "error", the request's id, addressed to its
    // sender, carrying copies of the request's children and the feature-not-implemented error.
    static std::shared_ptr<IQ> notImplementedReply(const IQ &request);

private:
    QList<Handler> handlers_;
};

} // namespace sorvo
