#pragma once
// The palette's search in message texts: every query change restarts an 80 ms pause; when it
// ends the term (the query without its prefix) goes to the store. Each request carries a
// generation number and only the newest request's answer is kept; an empty term drops the hits
// at once and makes any answer still on its way stale. A failed search keeps the hits it had.

#include "sorvo/async/clock.h"
#include "sorvo/async/guard.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace varnel::ui {

inline constexpr std::chrono::milliseconds kCmdkBodyDebounce{80};

class CmdkBodySearch {
public:
    using Search = std::function<QCoro::Task<QSet<QString>>(QString term)>;

    // `onChanged` runs whenever the hit set changes.
    CmdkBodySearch(sorvo::Clock &clock, std::function<void()> onChanged);

    void setSearch(Search search) { search_ = std::move(search); }
    void queryChanged(const QString &rawQuery);
    const QSet<QString> &hits() const { return hits_; }

private:
    QCoro::Task<> run(QString term, quint64 generation);

    Search search_;
    std::function<void()> onChanged_;
    std::unique_ptr<sorvo::Timer> debounce_;
    quint64 generation_ = 0;
    QSet<QString> hits_;
    sorvo::LifetimeToken lifetime_;
};

} // namespace varnel::ui
