/*
 * Maps raw progress to an indicator and passes on only real changes: the constructor reads the
 * first value without a signal, and later updates for the key are compared with the stored
 * indicator.
 */
#include "varnel/core/chat/upload_progress_watcher.h"

#include <utility>

namespace varnel {

UploadIndicator uploadIndicatorFor(std::optional<double> progress)
{
    // Written as negations so that NaN, which fails both comparisons, spins too.
    if (!progress || !(*progress > 0.0) || !(*progress < 1.0))
        return {};
    return {true, *progress};
}

UploadProgressWatcher::UploadProgressWatcher(MediaUploadProgress &progress, QString key, QObject *parent)
    : QObject(parent), progress_(progress), key_(std::move(key))
{
    if (key_.isEmpty())
        return;
    indicator_ = uploadIndicatorFor(progress_.of(key_));
    // The connection ends with either side, so progress_ is only read while it lives.
    connect(&progress_, &MediaUploadProgress::changed, this, &UploadProgressWatcher::onProgressChanged);
}

void UploadProgressWatcher::onProgressChanged(const QString &key)
{
    if (key != key_)
        return;
    const UploadIndicator next = uploadIndicatorFor(progress_.of(key_));
    if (next == indicator_)
        return;
    // Stored before the signal, so a directly connected slot calling indicator() gets the new
    // value.
    indicator_ = next;
    emit indicatorChanged(next);
}

} // namespace varnel
