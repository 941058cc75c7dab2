#pragma once
// The archive queries this account has sent and not yet seen finished. An archive result is
// believed only when it answers one of them: anybody can send a stanza shaped like an archive
// result, so the query id is what ties a result to a question this client asked.

#include <QSet>
#include <QString>

#include <optional>

namespace varnel {

class ArchiveQueryLookup {
public:
    virtual ~ArchiveQueryLookup() = default;
    virtual bool isOutstanding(const QString &queryId) const = 0;
};

class OutstandingArchiveQueries : public ArchiveQueryLookup {
public:
    // The empty id is never outstanding.
    void add(const QString &queryId);
    void remove(const QString &queryId);
    void clear() { ids_.clear(); }
    bool isEmpty() const { return ids_.isEmpty(); }
    bool isOutstanding(const QString &queryId) const override;

private:
    QSet<QString> ids_;
};

// The one query an archive result answered when it came, if any: a result handled later is
// believed as it was then, whether or not its query has ended since.
class ArchiveQueryAnswered : public ArchiveQueryLookup {
public:
    explicit ArchiveQueryAnswered(std::optional<QString> queryId) : queryId_(std::move(queryId)) {}
    bool isOutstanding(const QString &queryId) const override
    {
        return queryId_ && !queryId.isEmpty() && queryId == *queryId_;
    }

private:
    std::optional<QString> queryId_;
};

} // namespace varnel
