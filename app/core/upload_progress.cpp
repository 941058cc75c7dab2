#include "varnel/core/upload_progress.h"

#include <algorithm>
#include <cmath>

namespace varnel {

MediaUploadProgress::MediaUploadProgress(QObject *parent) : QObject(parent) {}

MediaUploadProgress &MediaUploadProgress::instance()
{
    static MediaUploadProgress *progress = new MediaUploadProgress();
    return *progress;
}

void MediaUploadProgress::set(const QString &key, double fraction)
{
    if (key.isEmpty() || std::isnan(fraction))
        return;
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    const auto stored = fractions_.constFind(key);
    if (stored != fractions_.constEnd() && *stored == clamped)
        return;
    fractions_.insert(key, clamped);
    emit changed(key);
}

std::optional<double> MediaUploadProgress::of(const QString &key) const
{
    const auto stored = fractions_.constFind(key);
    if (stored == fractions_.constEnd())
        return std::nullopt;
    return *stored;
}

void MediaUploadProgress::clear(const QString &key)
{
    if (fractions_.remove(key) > 0)
        emit changed(key);
}

} // namespace varnel
