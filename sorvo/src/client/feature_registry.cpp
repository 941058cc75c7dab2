/*
 * Keeps named handlers in two structures that share the name: one for lookup, one sorted by
 * ascending priority.
 */
#include "sorvo/client/feature_registry.h"

#include <algorithm>

namespace sorvo {

void FeatureRegistry::registerFeature(const QString &name, Handler handler, int priority, bool restart)
{
    // The first registration of a name wins; a repeat changes neither handler nor priority.
    if (contains(name))
        return;
    handlers_.insert(name, Feature{std::move(handler), restart});
    order_.append({priority, name});
    // Stable, so equal priorities keep registration order: a at 10, b at 5, c at 10 gives b, a, c.
    std::stable_sort(
        order_.begin(), order_.end(),
        [](const std::pair<int, QString> &a, const std::pair<int, QString> &b) { return a.first < b.first; });
}

bool FeatureRegistry::contains(const QString &name) const
{
    for (const auto &entry : order_) {
        if (entry.second == name)
            return true;
    }
    return false;
}

const FeatureRegistry::Feature *FeatureRegistry::find(const QString &name) const
{
    auto found = handlers_.constFind(name);
    return found == handlers_.constEnd() ? nullptr : &found.value();
}

} // namespace sorvo
