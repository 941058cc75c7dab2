/*
 * Each query change raises a counter that is copied into the delayed request, and an answer is
 * stored only while its copy still equals the counter, so a slow answer to older text cannot
 * replace newer hits.
 */
#include "varnel/ui/command/cmdk_body_search.h"

#include "varnel/ui/command/cmdk_catalog.h"

namespace varnel::ui {

CmdkBodySearch::CmdkBodySearch(sorvo::Clock &clock, std::function<void()> onChanged)
    : onChanged_(std::move(onChanged)), debounce_(clock.createTimer())
{
}

void CmdkBodySearch::queryChanged(const QString &rawQuery)
{
    debounce_->cancel();
    const QString term = parseCmdkQuery(rawQuery).text;
    // Raised before the empty check, so that clearing the query also outdates a request already
    // running.
    const quint64 generation = ++generation_;
    if (term.isEmpty()) {
        if (!hits_.isEmpty()) {
            hits_.clear();
            if (onChanged_)
                onChanged_();
        }
        return;
    }
    debounce_->start(kCmdkBodyDebounce, [this, term, generation] { run(term, generation); });
}

QCoro::Task<> CmdkBodySearch::run(QString term, quint64 generation)
{
    if (!search_)
        co_return;
    const sorvo::OwnerGuard guard(lifetime_);
    // The callback's own copy lives in this frame, so it outlives a palette that closes meanwhile.
    const Search search = search_;
    QSet<QString> found;
    try {
        QCoro::Task<QSet<QString>> searching = search(term);
        found = co_await std::move(searching);
    } catch (...) {
        co_return;
    }
    // The guard is tested first: after the await this object may be gone, and generation_ with it.
    if (!guard || generation != generation_)
        co_return;
    hits_ = std::move(found);
    if (onChanged_)
        onChanged_();
}

} // namespace varnel::ui
