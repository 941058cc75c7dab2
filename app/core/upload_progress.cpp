/*
 * Turns a stored upload fraction into what an overlay shows, and watches one key, signalling only
 * when that result changes.
 */
#include "varnel/core/upload_progress.h"

#include <utility>

namespace varnel {

UploadIndicator uploadIndicatorFor(std::optional<double> progress)
{
    // The negated tests also catch NaN, which fails both comparisons: 0, 1 and NaN hide the
    // indicator, 0.4 shows it.
    if (!progress || !(*progress > 0.0) || !(*progress < 1.0))
        return {};
    return {true, *progress};
}

UploadProgressWatcher::UploadProgressWatcher(Reader read, QString key, QObject *parent)
    : QObject(parent), read_(std::move(read)), key_(std::move(key))
{
    if (!key_.isEmpty() && read_)
        indicator_ = uploadIndicatorFor(read_(key_));
}

void UploadProgressWatcher::onProgressChanged(const QString &key)
{
    if (key_.isEmpty() || key != key_ || !read_)
        return;
    const UploadIndicator next = uploadIndicatorFor(read_(key_));
    if (next == indicator_)
        return;
    indicator_ = next;
    emit indicatorChanged(next);
}

} // namespace varnel
