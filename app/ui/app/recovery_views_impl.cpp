// The body of libvarnel_ui_recovery_views (recovery_views.h says why it is a library of its own).

#include "varnel/ui/app/recovery_views.h"

#include "varnel/ui/recovery/recovery_phrase_queue.h"

namespace varnel::ui {

namespace {

// The queue belongs to `parent`; callers hold it as a plain QObject and pass it back to the
// functions below.
QObject *makePhraseQueue(UiLanguage language, KavOverlay *overlay, QObject *parent)
{
    auto *queue = new RecoveryPhraseQueue(parent);
    queue->setLanguage(language);
    queue->setOverlay(overlay);
    return queue;
}

void enqueuePhrase(QObject *queue, const QString &phrase)
{
    // A null or a QObject of another class fails the cast, and the phrase is dropped without a
    // word.
    if (auto *phrases = qobject_cast<RecoveryPhraseQueue *>(queue))
        phrases->enqueue(phrase);
}

void setPhraseLanguage(QObject *queue, UiLanguage language)
{
    if (auto *phrases = qobject_cast<RecoveryPhraseQueue *>(queue))
        phrases->setLanguage(language);
}

// The initializers are positional and must follow the order of the fields in RecoveryViews.
constexpr RecoveryViews kViews{makePhraseQueue, enqueuePhrase, setPhraseLanguage};

} // namespace

} // namespace varnel::ui

const varnel::ui::RecoveryViews *varnel_ui_recovery_views()
{
    return &varnel::ui::kViews;
}
