#pragma once
// A live view of the store: it holds a query's current result, emits updated() once right after
// it is created (on the next turn of the event loop) and again whenever a committed write touched
// one of its collections and the result came out different. Re-runs are coalesced: a burst of
// commits costs one query.

#include "varnel/store/store_schema.h"

#include "sorvo/async/guard.h"

#include <QObject>
#include <functional>
#include <utility>

namespace varnel {

class ChatDatabase;

class LiveQueryBase : public QObject {
    Q_OBJECT
public:
    ~LiveQueryBase() override;
    // False once the store closed under it; the last value stays readable.
    bool isActive() const { return !stopped_; }
    // Runs the query again on the next turn of the event loop, as after a commit.
    void refreshSoon();

signals:
    void updated();

protected:
    LiveQueryBase(ChatDatabase &db, Collections watched);
    // Runs the query again; true when the result changed.
    virtual bool rerun() = 0;
    void start();

private:
    void onCollectionsChanged(Collections changed);
    void refresh();

    sorvo::OwnerGuard store_;
    Collections watched_;
    bool refreshPending_ = false;
    bool stopped_ = false;
};

template <typename T> class LiveQuery : public LiveQueryBase {
public:
    using Query = std::function<T()>;

    LiveQuery(ChatDatabase &db, Collections watched, Query query)
        : LiveQueryBase(db, watched), query_(std::move(query)), value_(query_())
    {
        start();
    }
    // Starts from `current`, the query's result as just read elsewhere, instead of running it.
    LiveQuery(ChatDatabase &db, Collections watched, Query query, T current)
        : LiveQueryBase(db, watched), query_(std::move(query)), value_(std::move(current))
    {
        start();
    }

    const T &value() const { return value_; }

protected:
    bool rerun() override
    {
        T next = query_();
        if (next == value_)
            return false;
        value_ = std::move(next);
        return true;
    }

private:
    Query query_;
    T value_;
};

} // namespace varnel
