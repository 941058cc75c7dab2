#pragma once
// IqRequests: the raw IQ request that the service's own protocol requests share (deletion sync,
// push, administration), the archive walk's page requests, and the user directory search.
//
// A raw request waits up to 8 s for a session and up to 8 s for its reply, and never throws:
// every failure is "no reply". Its reply handler is keyed by the request's id and accepts only a
// reply from the request's addressee, so a third party that guesses the id cannot answer in the
// server's name. XmppService owns one; the ConnectionManager it sends through outlives it. A
// request still waiting when it goes ends at once, rather than at its time limit: a raw one with
// no reply, a page query with the failure of a request that found no stream.

#include "sorvo/async/clock.h"
#include "sorvo/async/completion.h"
#include "sorvo/async/guard.h"

#include "sorvo/xml/xml_element.h"

#include <QCoroTask>
#include <QList>
#include <QMetaType>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvo {
class IQ;
}

namespace varnel {

class ConnectionManager;

// One hit of the user directory search.
struct SearchResult {
    QString jid;  // bare
    QString name; // empty when the server gave none

    bool operator==(const SearchResult &) const = default;
};

// The raw IQ request as a function value: the IQ text and its id give the reply element, or
// nothing when no reply came. Never throws.
using RawIqFunction = std::function<QCoro::Task<std::optional<sorvo::XmlElement>>(QString xml, QString id)>;

class IqRequests {
public:
    static constexpr std::chrono::milliseconds kRawIqSessionWait{8000};
    static constexpr std::chrono::milliseconds kRawIqReplyWait{8000};
    static constexpr std::chrono::milliseconds kSearchTimeout{8000};

    IqRequests(ConnectionManager &connection, sorvo::Clock &clock, QString ownBareJid);
    ~IqRequests();
    IqRequests(const IqRequests &) = delete;
    IqRequests &operator=(const IqRequests &) = delete;

    // Sends the IQ text (its id attribute is `id`) and gives the reply element ("result" or
    // "error"), or nothing: no session within 8 s, no reply within 8 s, unreadable text. Only
    // a reply from the request's addressee counts (for a request without `to`: no `from`, the
    // own bare JID or the own domain; the own JID is the bound one, which for an anonymous
    // account the server chose). Never throws.
    QCoro::Task<std::optional<sorvo::XmlElement>> sendIqXml(QString xml, QString id);
    // sendIqXml as a function value that answers nothing once this part is gone.
    RawIqFunction rawIqFunction();
    // The request written at once on the raw road, and its "result" or "error" reply as the
    // library reads it (the same addressee rule as the library's own IQ send). For a walk that
    // asks for one page after another: on the library's IQ send each page would also wait for
    // a token of its rate limiter, which the stream-management request and answer that go with
    // every page use up, so a long walk would go at the limiter's pace rather than the server's.
    // Throws when there is no live stream to write it into, when no reply came in time, or
    // when this part goes before the reply (then from the event loop, as "no live stream").
    QCoro::Task<std::shared_ptr<sorvo::IQ>> requestIq(std::shared_ptr<sorvo::IQ> request,
                                                      std::chrono::milliseconds timeout);
    // XEP-0055 search on the own domain, the text offered as nickname and e-mail. Empty for
    // fewer than two characters and on every failure.
    QCoro::Task<QList<SearchResult>> searchUsers(QString query);
    // The search request searchUsers sends: the text as nickname and e-mail, to the domain.
    // The request as a time-out line shows it: the text of every form <value> and <password>
    // blanked, since the administration commands carry passwords and the log reaches the
    // feedback chat; then cut to kLoggedStanzaChars.
    static QString loggableStanza(const QString &xml);
    static constexpr qsizetype kLoggedStanzaChars = 140;

    static sorvo::XmlElement searchRequest(const QString &id, const QString &domain, const QString &text);

private:
    QCoro::Task<std::optional<sorvo::XmlElement>> rawIq(QString xml, QString id);
    QString ownDomain() const;
    // requestIq's bookkeeping, outside the coroutine (GCC 12 and braced lists, lambdas).
    void notePageWaiting(QString id, std::shared_ptr<sorvo::Completion<std::shared_ptr<sorvo::IQ>>> reply);
    void forgetPage(const std::shared_ptr<sorvo::Completion<std::shared_ptr<sorvo::IQ>>> &reply);

    ConnectionManager &connection_;
    sorvo::Clock &clock_;
    QString ownBareJid_;
    // The raw requests waiting for their reply; each ends with none when this part goes.
    std::vector<std::shared_ptr<sorvo::Completion<std::optional<sorvo::XmlElement>>>> waitingReplies_;
    // The page queries waiting for their reply, by IQ id; each fails when this part goes.
    struct WaitingPage {
        QString id;
        std::shared_ptr<sorvo::Completion<std::shared_ptr<sorvo::IQ>>> reply;
    };
    std::vector<WaitingPage> waitingPages_;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel

Q_DECLARE_METATYPE(varnel::SearchResult)
