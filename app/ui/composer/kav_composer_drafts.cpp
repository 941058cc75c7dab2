/*
 * Keeps unsent drafts in a hash keyed by chat, so keeping replaces the earlier one and taking
 * removes it.
 */
#include "varnel/ui/composer/kav_composer_drafts.h"

namespace varnel::ui {

void KavComposerDrafts::keep(const QString &chatJid, KavComposerDraft draft)
{
    if (chatJid.isEmpty())
        return;
    if (draft.isEmpty())
        drafts_.remove(chatJid);
    else
        drafts_.insert(chatJid, std::move(draft));
}

std::optional<KavComposerDraft> KavComposerDrafts::take(const QString &chatJid)
{
    const auto found = drafts_.constFind(chatJid);
    if (found == drafts_.constEnd())
        return std::nullopt;
    // Copied first, because erasing the entry invalidates the iterator.
    KavComposerDraft draft = *found;
    drafts_.erase(found);
    return draft;
}

} // namespace varnel::ui
