#include "varnel/ui/recovery/recovery_phrase_queue.h"

#include "varnel/ui/kit/kav_overlay.h"
#include "varnel/ui/recovery/recovery_phrase_dialogs.h"

namespace varnel::ui {

RecoveryPhraseQueue::RecoveryPhraseQueue(QObject *parent) : QObject(parent) {}

RecoveryPhraseQueue::~RecoveryPhraseQueue()
{
    // The route outlives the queue on its overlay; its close must not call back into us.
    if (route_)
        route_->disconnect(this);
}

void RecoveryPhraseQueue::enqueue(const QString &phrase)
{
    const QString trimmed = phrase.trimmed();
    if (trimmed.isEmpty() || trimmed == current_ || waiting_.contains(trimmed) || confirmed_.contains(trimmed))
        return;
    waiting_.append(trimmed);
    showNext();
}

void RecoveryPhraseQueue::setOverlay(KavOverlay *overlay)
{
    if (overlay_ == overlay)
        return;
    overlay_ = overlay;
    showNext();
}

RecoveryPhraseBackupDialog *RecoveryPhraseQueue::showing() const
{
    return route_ ? qobject_cast<RecoveryPhraseBackupDialog *>(route_->content()) : nullptr;
}

void RecoveryPhraseQueue::showNext()
{
    if (route_ || !overlay_ || waiting_.isEmpty())
        return;
    current_ = waiting_.takeFirst();
    auto *dialog = new RecoveryPhraseBackupDialog(current_, language_);
    connect(dialog, &RecoveryPhraseBackupDialog::confirmed, this, [this] { confirmed_.append(current_); });
    route_ = openRecoveryPhraseBackupDialog(overlay_, dialog);
    // The route closes on "I saved it", or when its overlay goes with the window: only the first
    // counts as seen.
    const QString phrase = current_;
    connect(route_, &KavRoute::closed, this, [this, phrase] { onClosed(phrase, confirmed_.contains(phrase)); });
    emit shown(current_);
}

void RecoveryPhraseQueue::onClosed(const QString &phrase, bool saved)
{
    if (current_ != phrase)
        return;
    current_.clear();
    route_.clear();
    if (saved)
        emit confirmed(phrase);
    else
        waiting_.prepend(phrase);
    // On the next turn: a route closed by its overlay's destructor must not open the next
    // dialog on that overlay, which by then has gone.
    QMetaObject::invokeMethod(this, &RecoveryPhraseQueue::showNext, Qt::QueuedConnection);
}

} // namespace varnel::ui
