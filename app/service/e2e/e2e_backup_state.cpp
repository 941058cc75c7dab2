/*
 * Swaps the held backup refusal and signals real changes.
 */
#include "varnel/service/e2e/e2e_backup_state.h"

namespace varnel {

void E2eBackupStateNotifier::set(std::optional<E2eBackupRefusal> refusal)
{
    if (refusal == refusal_)
        return;
    refusal_ = std::move(refusal);
    // Emitted after the store, so slots read the new value.
    emit changed();
}

} // namespace varnel
