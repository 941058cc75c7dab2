/*
 * Keeps the call list and the detail pane in step with the call log and one selected id. Row
 * presses, the close button and log changes lead to refresh(), which reads the log afresh and
 * pushes entries, selection and button actions into both widgets. A changed selection is then
 * reported through onChanged_; a change of the log alone is not.
 */
#include "varnel/ui/call/kav_calls_view.h"

#include "varnel/calls/call_cubit.h"
#include "varnel/ui/call/kav_calls_list.h"

namespace varnel::ui {

KavCallsView::KavCallsView(calls::CallCubit &cubit, std::function<void(const calls::CallPeer &)> callBack,
                           QWidget *parent)
    : QObject(parent), cubit_(cubit), callBack_(std::move(callBack)), list_(new KavCallsList(parent)),
      detail_(new KavCallDetail(parent))
{
    list_->setOnSelect([this](const QString &id) { select(id); });
    detail_->setOnClose([this] { clearSelection(); });
    connect(&cubit_, &calls::CallCubit::logChanged, this, [this] { refresh(); });
    refresh();
}

QWidget *KavCallsView::list() const
{
    return list_;
}

QWidget *KavCallsView::detail() const
{
    return detail_;
}

bool KavCallsView::hasSelection() const
{
    return selected_.has_value();
}

void KavCallsView::select(const QString &id)
{
    selected_ = id;
    refresh();
    // Comes after refresh(), so the listener finds both widgets already given the new selection.
    if (onChanged_)
        onChanged_();
}

void KavCallsView::clearSelection()
{
    if (!selected_)
        return;
    selected_.reset();
    refresh();
    if (onChanged_)
        onChanged_();
}

void KavCallsView::setLanguage(UiLanguage language)
{
    list_->setLanguage(language);
    detail_->setLanguage(language);
}

void KavCallsView::setNarrow(bool narrow)
{
    detail_->setNarrow(narrow);
}

void KavCallsView::refresh()
{
    const QList<calls::CallLogEntry> log = cubit_.log();
    list_->setEntries(log);
    list_->setSelectedId(selected_);
    std::optional<calls::CallLogEntry> entry;
    // An id that is no longer in the log matches nothing: the detail gets no entry, while
    // selected_ keeps the id.
    for (const calls::CallLogEntry &candidate : log) {
        if (selected_ && candidate.id == *selected_)
            entry = candidate;
    }
    std::function<void()> callBack, message;
    if (entry) {
        const calls::CallPeer peer = entry->peer;
        if (callBack_)
            callBack = [this, peer] { callBack_(peer); };
        // The peer is captured by value because clearSelection() replaces the detail's entry.
        // onMessage_ is tested at the press, so it may be set after this refresh.
        message = [this, peer] {
            if (onMessage_)
                onMessage_(peer.jid());
            clearSelection();
        };
    }
    detail_->setEntry(entry, std::move(callBack), std::move(message));
}

} // namespace varnel::ui
